#include "agents/connect/recognition.hpp"

#include "base/path.hpp"
#include "base/text.hpp"
#include "base/url.hpp"

namespace vantle::agents::connect {

std::optional<uint16_t> read_port(std::string_view text) {
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<uint32_t>(c - '0');
        if (value > 65535)
            return std::nullopt;
    }
    return static_cast<uint16_t>(value);
}

bool is_launcher_args(const std::vector<std::string>& args) {
    if (args.size() == 1)
        return args[0] == "mcp";
    if (args.size() == 3 && args[0] == "mcp" && args[1] == "--port") {
        auto port = read_port(args[2]);
        return port && *port > 0;
    }
    return false;
}

namespace {

// The last part of the path without its last extension; nothing when that part is not a name.
std::optional<std::string_view> file_stem(std::string_view path) {
    auto parts = base::path::components(path);
    if (parts.empty())
        return std::nullopt;
    std::string_view name = parts.back();
    if (name == "/" || name == "." || name == "..")
        return std::nullopt;
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return name;
    return name.substr(0, dot);
}

bool names_this_program(const std::string& command, const ServerEntry& launcher) {
    if (command == launcher.command)
        return true;
    auto stem = file_stem(command);
    if (!stem || !base::text::is_valid_utf8(*stem))
        return false;
    std::string lower = base::text::ascii_lower(*stem);
    return lower == "glassriver" || lower == "korvelan";
}

bool is_local_endpoint(const std::string& url, const ServerEntry& launcher) {
    uint16_t expected = default_mcp_port;
    if (launcher.args.size() == 3 && launcher.args[1] == "--port")
        expected = read_port(launcher.args[2]).value_or(default_mcp_port);
    auto parsed = base::url::Url::parse(url);
    if (!parsed || parsed->scheme() != "http")
        return false;
    if (parsed->hostname() != "127.0.0.1" && parsed->hostname() != "localhost")
        return false;
    if (parsed->port() != expected)
        return false;
    std::string_view path = parsed->pathname();
    while (path.ends_with('/'))
        path.remove_suffix(1);
    return path == "/mcp";
}

} // namespace

bool is_own_server_entry(const std::optional<std::string>& command,
                         const std::optional<std::vector<std::string>>& args,
                         const std::optional<std::string>& url, const ServerEntry& launcher) {
    if (command && !url)
        return names_this_program(*command, launcher) && args && is_launcher_args(*args);
    if (url && !command)
        return is_local_endpoint(*url, launcher);
    return false;
}

bool is_own_json_entry(const nlohmann::json& entry, const ServerEntry& launcher) {
    if (!entry.is_object())
        return false;
    auto text_member = [&](const char* name) -> std::optional<std::string> {
        auto it = entry.find(name);
        if (it == entry.end() || !it->is_string())
            return std::nullopt;
        return it->get<std::string>();
    };
    std::optional<std::vector<std::string>> args;
    if (auto it = entry.find("args"); it != entry.end() && it->is_array()) {
        std::vector<std::string> items;
        bool all_text = true;
        for (const auto& item : *it) {
            if (!item.is_string()) {
                all_text = false;
                break;
            }
            items.push_back(item.get<std::string>());
        }
        if (all_text)
            args = std::move(items);
    }
    return is_own_server_entry(text_member("command"), args, text_member("url"), launcher);
}

bool is_own_toml_entry(const toml::node& entry, const ServerEntry& launcher) {
    const toml::table* table = entry.as_table();
    if (!table)
        return false;
    auto text_member = [&](std::string_view name) -> std::optional<std::string> {
        const toml::node* node = table->get(name);
        if (!node || !node->is_string())
            return std::nullopt;
        return node->as_string()->get();
    };
    std::optional<std::vector<std::string>> args;
    if (const toml::node* node = table->get("args"); node && node->is_array()) {
        std::vector<std::string> items;
        bool all_text = true;
        for (const toml::node& item : *node->as_array()) {
            if (!item.is_string()) {
                all_text = false;
                break;
            }
            items.push_back(item.as_string()->get());
        }
        if (all_text)
            args = std::move(items);
    }
    return is_own_server_entry(text_member("command"), args, text_member("url"), launcher);
}

} // namespace vantle::agents::connect
