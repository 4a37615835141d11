/*
 * Chooses between the desktop application and the MCP bridge, and for the bridge turns the
 * remaining arguments into a port, a help request or a refusal. The parser only returns that
 * decision; process_main prints and ends the process, with 0 for help, 2 for a refusal and
 * otherwise the code from run_proxy.
 */
#include "app/entry.hpp"

#include "app/run.hpp"
#include "base/files.hpp"
#include "base/runtime.hpp"
#include "base/text.hpp"
#include "mcp_stdio/run_proxy.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace vantle::app {

const std::string_view USAGE_TEXT =
    "Usage: Vantle mcp [--port <port>]\n"
    "\n"
    "Connects an MCP client, over its standard input and output, to the Vantle app running on this\n"
    "computer. Add it to a client once; it keeps working after Vantle restarts.\n"
    "\n"
    "  claude mcp add --scope user vantle -- <this program> mcp\n"
    "  codex mcp add vantle -- <this program> mcp\n"
    "\n"
    "Options:\n"
    "  --port <port>  The MCP port set in Vantle's settings, when it is not 7600.\n"
    "                 Without it, the most recently started Vantle is used.\n"
    "  -h, --help     Show this help.\n"
    "\n";

namespace {

constexpr std::string_view PORT_MESSAGE = "--port takes a port number, such as 7600.";

// Accepts one optional plus sign, then digits only, for 1 to 65535: "+7600" and "07600" both give
// 7600, while "", "+", "0" and "76x" give nothing.
std::optional<uint16_t> parse_port(std::string_view value) {
    if (!value.empty() && value.front() == '+')
        value.remove_prefix(1);
    if (value.empty())
        return std::nullopt;
    uint32_t n = 0;
    for (char c : value) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + static_cast<uint32_t>(c - '0');
        // Checking after each digit keeps n small enough for the next step (65535 * 10 + 9 =
        // 655359), so a long number cannot wrap round to a valid port.
        if (n > 65535)
            return std::nullopt;
    }
    if (n == 0)
        return std::nullopt;
    return static_cast<uint16_t>(n);
}

} // namespace

bool is_bridge_mode(int argc, char** argv) {
    return argc > 1 && std::strcmp(argv[1], "mcp") == 0;
}

BridgeCommand parse_bridge_options(const std::vector<std::string>& args) {
    std::optional<uint16_t> port;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-h" || arg == "--help")
            return ShowHelp{};
        std::optional<std::string_view> value;
        if (arg == "--port") {
            if (i + 1 >= args.size())
                return Refuse{std::string(PORT_MESSAGE)};
            // The next argument is taken as the value whatever it looks like: "--port --help" is
            // refused, not answered with help.
            value = args[++i];
        } else if (arg.starts_with("--port=")) {
            value = std::string_view(arg).substr(7);
        } else {
            return Refuse{"Unknown option " + base::text::quote(arg) + ". See `Vantle mcp --help`."};
        }
        auto parsed = parse_port(*value);
        if (!parsed)
            return Refuse{std::string(PORT_MESSAGE)};
        // When the option is repeated the last port wins, but each earlier one must still be
        // valid.
        port = parsed;
    }
    return RunBridge{port};
}

void process_main(int argc, char** argv) {
    // run ends the process itself, so only the bridge gets past this call.
    if (!is_bridge_mode(argc, argv))
        app::run(argc, argv);

    std::vector<std::string> args;
    for (int i = 2; i < argc; ++i)
        args.push_back(base::text::utf8_lossy(argv[i]));
    auto command = parse_bridge_options(args);
    if (std::holds_alternative<ShowHelp>(command)) {
        base::files::write_all(STDOUT_FILENO, USAGE_TEXT);
        std::exit(0);
    }
    if (auto* refuse = std::get_if<Refuse>(&command)) {
        base::files::write_all(STDERR_FILENO, refuse->message + "\n");
        std::exit(2);
    }
    // Relays that the bridge abandoned may still be running on the pool: the process ends below
    // without unwinding, so neither the pool nor static destructors wait for them.
    base::runtime::BlockingPool relays;
    int code = mcp_stdio::run_proxy(std::get<RunBridge>(command).port, relays);
    // _Exit need not flush stdio buffers, so pending output is written first.
    std::fflush(nullptr);
    std::_Exit(code);
}

} // namespace vantle::app
