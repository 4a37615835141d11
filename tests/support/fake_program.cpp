// A stand-in for the programs the agent host runs, for process-level tests: it reports what it
// was started with and obeys a few commands on its standard input. Tests copy it under the
// host's program names. No dependencies, so it starts fast and shows nothing of its own.
//
// $FAKE_LOG, when set, receives one record per line, "<kind> <value>" (value escaped: \\, \n,
// \t, \r and other control bytes as \xNN):
//   arg <argv entry>        one per entry, in order
//   cwd <working folder>
//   env <NAME=value>        one per variable, in the order of environ
//   fd <number>             one per open descriptor, ascending
//   sigpipe default|ignored|handled
//   stdin <line>            one per line read, without its line feed
//   stdin-closed            after fake/close_stdin closed descriptor 0
//   eof                     standard input ended
// Commands are JSON-RPC-looking lines whose "method" is one of:
//   fake/emit         writes the base64 bytes of params "data" to standard output
//   fake/stderr       the same to standard error
//   fake/exit         exits with params "code"
//   fake/close_stdin  closes standard input and waits to be killed
// Named vantle-mcp, it first prints $FAKE_CONSENT_SCRIPT to standard output, and it exits
// when its standard input ends; under any other name it then waits to be killed. It never
// lives longer than ten minutes, so a test that loses it leaves nothing running.

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

int log_fd = -1;

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

std::string escape(std::string_view value) {
    std::string out;
    for (unsigned char c : value) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                static const char digits[] = "0123456789ABCDEF";
                out += "\\x";
                out += digits[c >> 4];
                out += digits[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

// One record in one write, so a reader never sees half of it.
void record(std::string_view kind, std::string_view value = {}) {
    if (log_fd < 0)
        return;
    std::string line(kind);
    if (!value.empty() || kind == "stdin" || kind == "arg" || kind == "env") {
        line += ' ';
        line += escape(value);
    }
    line += '\n';
    write_all(log_fd, line);
}

std::vector<int> open_descriptors() {
    std::vector<int> fds;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return fds;
    int own = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        int fd = std::atoi(entry->d_name);
        if (fd != own)
            fds.push_back(fd);
    }
    ::closedir(dir);
    std::sort(fds.begin(), fds.end());
    return fds;
}

std::string base64_decode(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    };
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        int v = value(c);
        if (v < 0)
            continue;
        bits = (bits << 6) | static_cast<unsigned>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

// The value after "key": in a line, as raw text up to the next '"' (a string) or the next
// ',' or '}' (a number). Enough for the commands above; no JSON escapes are needed in them.
std::string member(std::string_view line, std::string_view key) {
    std::string quoted = "\"" + std::string(key) + "\"";
    size_t at = line.find(quoted);
    if (at == std::string_view::npos)
        return {};
    at += quoted.size();
    while (at < line.size() && (line[at] == ' ' || line[at] == ':'))
        ++at;
    if (at < line.size() && line[at] == '"') {
        size_t end = line.find('"', at + 1);
        return std::string(line.substr(at + 1, end == std::string_view::npos ? end : end - at - 1));
    }
    size_t end = line.find_first_of(",} ", at);
    return std::string(line.substr(at, end == std::string_view::npos ? end : end - at));
}

[[noreturn]] void wait_to_be_killed() {
    for (;;)
        ::pause();
}

void obey(std::string_view line) {
    std::string method = member(line, "method");
    if (method == "fake/emit") {
        write_all(1, base64_decode(member(line, "data")));
    } else if (method == "fake/stderr") {
        write_all(2, base64_decode(member(line, "data")));
    } else if (method == "fake/exit") {
        std::_Exit(std::atoi(member(line, "code").c_str()));
    } else if (method == "fake/close_stdin") {
        ::close(0);
        record("stdin-closed");
        wait_to_be_killed();
    }
}

} // namespace

int main(int argc, char** argv) {
    ::alarm(600);
    // Looked at before the log is opened, so the log's own descriptor is not among them.
    std::vector<int> fds = open_descriptors();
    if (const char* path = std::getenv("FAKE_LOG"))
        log_fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);

    for (int i = 0; i < argc; ++i)
        record("arg", argv[i]);
    char cwd[4096];
    record("cwd", ::getcwd(cwd, sizeof cwd) ? cwd : "");
    for (char** entry = environ; *entry; ++entry)
        record("env", *entry);
    for (int fd : fds)
        record("fd", std::to_string(fd));
    struct sigaction pipe_action {};
    ::sigaction(SIGPIPE, nullptr, &pipe_action);
    record("sigpipe", pipe_action.sa_handler == SIG_DFL   ? "default"
                      : pipe_action.sa_handler == SIG_IGN ? "ignored"
                                                          : "handled");

    std::string_view name = argv[0];
    if (auto slash = name.rfind('/'); slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    bool is_mcp = name == "vantle-mcp";
    if (is_mcp)
        if (const char* script = std::getenv("FAKE_CONSENT_SCRIPT"))
            write_all(1, script);

    std::string held;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        held.append(buffer, static_cast<size_t>(n));
        size_t start = 0;
        for (size_t end; (end = held.find('\n', start)) != std::string::npos; start = end + 1) {
            std::string_view line(held.data() + start, end - start);
            record("stdin", line);
            obey(line);
        }
        held.erase(0, start);
    }
    record("eof");
    if (is_mcp)
        return 0;
    wait_to_be_killed();
}
