/*
 * Finds a running local server through the small JSON files it leaves in a per-user folder.
 * Candidate paths are listed, each file is checked and parsed into a port and an optional token,
 * and the records are sorted newest first. The first one whose port accepts a connection on the
 * loopback address is the answer. A file that fails a check is passed over without a message, so
 * the caller sees only a server or nothing.
 */
#include "mcp_stdio/discovery.hpp"

#include "base/files.hpp"
#include "base/text.hpp"
#include "base/unique_handle.hpp"
#include "host/client_token.hpp"
#include "mcp_stdio/json_text.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace vantle::mcp_stdio::proxy {

namespace {

constexpr uint16_t DEFAULT_PORT = 7600;
constexpr int PROBE_LIMIT_MS = 400;
// Discovery files are a few hundred bytes; anything far larger is not one.
constexpr size_t MAX_FILE_SIZE = 1 << 20;

// Negative numbers, fractions and strings are refused by type. The range check comes before the
// cast, which would turn 65536 into 0. Zero itself passes here and is refused in
// read_discovery_file.
std::optional<uint16_t> read_port(const Json& value) {
    if (!value.is_number_unsigned())
        return std::nullopt;
    auto n = value.get<uint64_t>();
    if (n > 65535)
        return std::nullopt;
    return static_cast<uint16_t>(n);
}

// A string or null; anything else makes the file invalid.
bool read_optional_text(const Json& value, std::optional<std::string>& out) {
    if (value.is_null())
        return true;
    if (!value.is_string())
        return false;
    out = value.get<std::string>();
    return true;
}

// Shared by the object and the array form; a null pointer means the field is absent. Port and
// required flag must be there, the two tokens may be missing or null, but a token of another type
// spoils the whole file.
std::optional<DiscoveryFile> from_fields(const Json* port, const Json* required, const Json* auth,
                                         const Json* client) {
    if (!port || !required)
        return std::nullopt;
    DiscoveryFile file;
    auto p = read_port(*port);
    if (!p || !required->is_boolean())
        return std::nullopt;
    file.http_port = *p;
    file.auth_required = required->get<bool>();
    if (auth && !read_optional_text(*auth, file.auth_token))
        return std::nullopt;
    if (client && !read_optional_text(*client, file.client_token))
        return std::nullopt;
    return file;
}

std::optional<std::string> read_small_file(int fd) {
    std::string data;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal may interrupt the read before any data arrives; that is no failure, so it is
        // tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return data;
        data.append(buffer, static_cast<size_t>(n));
        // Checked as the data grows rather than from the file's size, so a file that gets longer
        // while being read is still cut off.
        if (data.size() > MAX_FILE_SIZE)
            return std::nullopt;
    }
}

// Strictly newer: equal times give false in both directions, as the sort in discover_server
// requires of its comparison.
bool newer(const timespec& a, const timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

} // namespace

std::optional<DiscoveryFile> parse_discovery_file(std::string_view text) {
    static constexpr std::string_view KEYS[] = {"httpPort", "authRequired", "authToken", "clientToken"};
    // The JSON parser would skip a byte order mark by itself, so it has to be refused beforehand.
    if (text.starts_with("\xEF\xBB\xBF"))
        return std::nullopt;
    // nlohmann keeps the last of a repeated key; a repeated known key must make the file invalid.
    bool repeated = false;
    bool seen[4] = {};
    Json value = Json::parse(
        text,
        [&](int depth, Json::parse_event_t event, Json& parsed) {
            // Depth 1 is the outermost object; the same names inside nested values do not count as
            // repeats.
            if (event == Json::parse_event_t::key && depth == 1) {
                for (size_t i = 0; i < 4; ++i) {
                    if (parsed.get_ref<const std::string&>() == KEYS[i]) {
                        repeated = repeated || seen[i];
                        seen[i] = true;
                    }
                }
            }
            // Returning false would drop the element from the result; the callback only watches.
            return true;
        },
        false);
    // With exceptions turned off, a syntax error shows up as a discarded value.
    if (value.is_discarded() || repeated)
        return std::nullopt;
    if (value.is_object()) {
        auto field = [&](std::string_view key) -> const Json* {
            auto it = value.find(key);
            return it == value.end() ? nullptr : &*it;
        };
        return from_fields(field(KEYS[0]), field(KEYS[1]), field(KEYS[2]), field(KEYS[3]));
    }
    // The array form gives the same fields by position, as in [7600, true, null, "abc"]; the last
    // two may be left off.
    if (value.is_array() && value.size() >= 2 && value.size() <= 4)
        return from_fields(&value[0], &value[1], value.size() > 2 ? &value[2] : nullptr,
                           value.size() > 3 ? &value[3] : nullptr);
    return std::nullopt;
}

bool is_discovery_file_name(std::string_view name) {
    if (name == "mcp.json")
        return true;
    // "mcp-" and ".json" take 9 characters, so a length of 10 guarantees at least one digit.
    // "mcp-7601.json" has 13, which leaves the 4 digits "7601".
    if (name.size() < 10 || !name.starts_with("mcp-") || !name.ends_with(".json"))
        return false;
    std::string_view digits = name.substr(4, name.size() - 9);
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::filesystem::path> discovery_folder() {
    // An empty XDG_RUNTIME_DIR counts as unset. Note the folder name: it has a leading dot only
    // under the home folder.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        return std::filesystem::path(runtime) / "korvelan";
    const char* home = std::getenv("HOME");
    if (!home)
        home = std::getenv("USERPROFILE");
    if (!home)
        return std::nullopt;
    return std::filesystem::path(home) / ".korvelan";
}

std::vector<std::filesystem::path> discovery_candidates(const std::optional<std::filesystem::path>& folder,
                                                        std::optional<uint16_t> port) {
    std::vector<std::filesystem::path> candidates;
    if (!folder)
        return candidates;
    if (port) {
        // A known port leads straight to one name, 7600 to "mcp.json" and 7601 to "mcp-7601.json".
        // Whether the file exists comes out when it is opened.
        candidates.push_back(*folder / (*port == DEFAULT_PORT ? std::string("mcp.json")
                                                              : "mcp-" + std::to_string(*port) + ".json"));
        return candidates;
    }
    auto entries = base::files::list_folder(folder->string());
    if (!entries)
        return candidates;
    for (const auto& entry : *entries) {
        if (base::text::is_valid_utf8(entry.name) && is_discovery_file_name(entry.name))
            candidates.push_back(*folder / entry.name);
    }
    return candidates;
}

std::optional<DiscoveryRecord> read_discovery_file(const std::filesystem::path& path,
                                                   std::optional<uint16_t> port) {
    // O_NONBLOCK keeps the open from hanging on a pipe that has no writer; the regular-file check
    // below then turns such a pipe away.
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return std::nullopt;
    struct stat info {};
    // Asking the descriptor rather than the path ties these checks to the very file that is read
    // afterwards.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
        return std::nullopt;
    // A file others may write is as good as theirs: they could point us, with our client token,
    // at a server of their own. The same holds for a folder where others may swap the file.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return std::nullopt;
    struct stat folder {};
    if (::stat(path.parent_path().c_str(), &folder) != 0 ||
        ((folder.st_mode & S_IWOTH) != 0 && (folder.st_mode & S_ISVTX) == 0))
        return std::nullopt;
    auto text = read_small_file(fd.get());
    if (!text || !base::text::is_valid_utf8(*text))
        return std::nullopt;
    auto file = parse_discovery_file(*text);
    if (!file || file->http_port == 0)
        return std::nullopt;
    DiscoveredServer server{.port = file->http_port};
    // The client token is preferred; otherwise one is derived from the auth token, and with
    // neither the server could not be used. When no authentication is required, tokens in the file
    // are ignored.
    if (file->auth_required) {
        if (file->client_token)
            server.token = file->client_token;
        else if (file->auth_token)
            server.token = host::client_token_for(*file->auth_token);
        else
            return std::nullopt;
    }
    // The port inside the file decides, not the one in its name.
    if (port && file->http_port != *port)
        return std::nullopt;
    return DiscoveryRecord{.modified = info.st_mtim, .server = std::move(server)};
}

bool probe_port(uint16_t port, int limit_ms) {
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return true;
    // Both errors leave the connection attempt running in the background; the loop below waits for
    // its outcome.
    if (errno != EINPROGRESS && errno != EINTR)
        return false;
    for (;;) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        // The nanosecond part may be negative and still adds up: from 1.9 s to 2.1 s gives 1000 -
        // 800 = 200 ms. Measuring anew each round keeps repeated signals from stretching the
        // limit.
        long elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (elapsed >= limit_ms)
            return false;
        pollfd p{fd.get(), POLLOUT, 0};
        int ready = ::poll(&p, 1, static_cast<int>(limit_ms - elapsed));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        // A socket also becomes writable when connecting failed, so SO_ERROR has to tell the two
        // apart.
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            return false;
        return error == 0 && !(p.revents & (POLLERR | POLLHUP));
    }
}

std::optional<DiscoveredServer> discover_server(std::optional<uint16_t> port,
                                                const std::vector<std::filesystem::path>& candidates) {
    std::vector<DiscoveryRecord> records;
    for (const auto& path : candidates)
        if (auto record = read_discovery_file(path, port))
            records.push_back(std::move(*record));
    // The newest file is tried first; files with equal times keep their candidate order.
    std::stable_sort(records.begin(), records.end(), [](const DiscoveryRecord& a, const DiscoveryRecord& b) {
        return newer(a.modified, b.modified);
    });
    // Probing stops at the first port that answers. Each silent one can cost up to 400 ms, so
    // three of them may delay the result by 1.2 s.
    for (auto& record : records)
        if (probe_port(record.server.port, PROBE_LIMIT_MS))
            return std::move(record.server);
    return std::nullopt;
}

std::optional<DiscoveredServer> discover_task(std::optional<uint16_t> port) {
    return discover_server(port, discovery_candidates(discovery_folder(), port));
}

} // namespace vantle::mcp_stdio::proxy
