/*
 * Reads consent requests from the MCP server sidecar's output lines and sends each answer back on
 * its input. read_server_line parses a line strictly and gives a request or nothing;
 * ask_consent_requests turns each request into a question and passes its receiver to consent_task.
 * That task waits for the outcome, gives the editor the path when a document tool needs it, and
 * only then writes the answer line. Two ids run side by side: the sidecar's own, echoed in the
 * answer, and the question's, used for waiting.
 */
#include "host/mcp/consent.hpp"

#include "base/json_text.hpp"
#include "base/log.hpp"
#include "base/path.hpp"
#include "base/process.hpp"
#include "base/runtime.hpp"
#include "host/input_writer.hpp"
#include "host/lines.hpp"
#include "host/permission/permissions.hpp"
#include "shell/files/file_scope.hpp"

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

namespace vantle::host {

namespace {

using Json = nlohmann::json;

// The order is a contract: a name's index selects the case in read_field, the array form lists its
// values in this order after the tag, and the first four are the required ones.
constexpr std::string_view record_keys[] = {"id",     "tool", "access", "path",
                                            "client", "kind", "action", "detail"};

// Parses the line, refusing a repeated "type" or record member of the outer object and any
// nesting deeper than the limit.
std::optional<Json> parse_line(std::string_view line) {
    // The JSON parser would skip a leading byte order mark by itself, so such a line is refused
    // here. The depth check also comes before any value is built.
    if (line.starts_with("\xEF\xBB\xBF") || base::json::too_deep_at(line))
        return std::nullopt;
    bool refused = false;
    std::vector<std::string> outer_keys;
    // The finished object holds one value per key, so a repeat can only be seen while parsing.
    // Depth 1 is a key of the outer object; a "type" inside a nested object has a greater depth
    // and does not count. Other names may repeat.
    auto callback = [&](int depth, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::key && depth == 1) {
            const auto& key = parsed.get_ref<const std::string&>();
            bool watched = key == "type" || std::find(std::begin(record_keys), std::end(record_keys), key) !=
                                                std::end(record_keys);
            if (watched && std::find(outer_keys.begin(), outer_keys.end(), key) != outer_keys.end())
                refused = true;
            outer_keys.push_back(key);
        }
        return !refused;
    };
    // The last argument turns exceptions off: bad syntax, or text after the value, gives a
    // discarded value. Refusal has its own flag, because a false from the callback only leaves
    // parts out.
    Json value = Json::parse(line.begin(), line.end(), callback, false);
    if (refused || value.is_discarded())
        return std::nullopt;
    return value;
}

// The parser stores 7 as unsigned but -0 as signed, so the second test accepts -0 as 0 and leaves
// -1 out. Numbers such as 7.0, or those beyond 64 bits, are floating point and do not fit.
std::optional<uint64_t> read_id(const Json& v) {
    if (v.is_number_unsigned())
        return v.get<uint64_t>();
    if (v.is_number_integer() && v.get<int64_t>() >= 0)
        return static_cast<uint64_t>(v.get<int64_t>());
    return std::nullopt;
}

std::optional<std::string> read_text(const Json& v) {
    if (!v.is_string())
        return std::nullopt;
    return v.get<std::string>();
}

// A string, or null for absent; nothing (the outer optional) for any other value.
std::optional<std::optional<std::string>> read_optional_text(const Json& v) {
    if (v.is_null())
        return std::optional<std::string>();
    if (!v.is_string())
        return std::nullopt;
    return std::optional<std::string>(v.get<std::string>());
}

// One item that is not a string fails the whole list, so the user is not shown a shortened detail.
std::optional<std::vector<std::string>> read_detail(const Json& v) {
    if (!v.is_array())
        return std::nullopt;
    std::vector<std::string> detail;
    for (const auto& item : v) {
        if (!item.is_string())
            return std::nullopt;
        detail.push_back(item.get<std::string>());
    }
    return detail;
}

// Reads field `index` (in the record's order) into the request; false when the value does not fit.
bool read_field(ConsentRequest& request, size_t index, const Json& v) {
    switch (index) {
    case 0:
        if (auto id = read_id(v)) {
            request.id = *id;
            return true;
        }
        return false;
    case 1:
    case 3:
        if (auto text = read_text(v)) {
            (index == 1 ? request.tool : request.path) = std::move(*text);
            return true;
        }
        return false;
    case 2:
        if (v == "read" || v == "write") {
            request.access = v == "write" ? ConsentAccess::Write : ConsentAccess::Read;
            return true;
        }
        return false;
    case 4:
    case 5:
    case 6: {
        auto text = read_optional_text(v);
        if (!text)
            return false;
        (index == 4 ? request.client : index == 5 ? request.kind : request.action) = std::move(*text);
        return true;
    }
    // Index 7, the detail. Null does not fit here, unlike for the three optional texts before it;
    // a request without detail leaves the member out.
    default:
        if (auto detail = read_detail(v)) {
            request.detail = std::move(*detail);
            return true;
        }
        return false;
    }
}

} // namespace

std::optional<ConsentRequest> read_server_line(std::string_view line) {
    auto value = parse_line(line);
    if (!value)
        return std::nullopt;
    ConsentRequest request;
    if (value->is_array()) {
        // Five elements are the tag and the four required fields, nine add all four optional ones.
        // The size is tested first, so element 0 exists when it is compared.
        if (value->size() < 5 || value->size() > 9 || (*value)[0] != "consent")
            return std::nullopt;
        for (size_t i = 1; i < value->size(); ++i)
            if (!read_field(request, i - 1, (*value)[i]))
                return std::nullopt;
        return request;
    }
    if (!value->is_object())
        return std::nullopt;
    auto type = value->find("type");
    if (type == value->end() || *type != "consent")
        return std::nullopt;
    bool given[4] = {};
    for (const auto& [key, item] : value->items()) {
        auto known = std::find(std::begin(record_keys), std::end(record_keys), key);
        // Unknown members are ignored, but a known one with an unfit value fails the whole line,
        // even an optional one.
        if (known == std::end(record_keys))
            continue;
        size_t index = static_cast<size_t>(known - std::begin(record_keys));
        if (!read_field(request, index, item))
            return std::nullopt;
        if (index < 4)
            given[index] = true;
    }
    if (!std::all_of(std::begin(given), std::end(given), [](bool b) { return b; }))
        return std::nullopt;
    return request;
}

// A work question without an action shows the path in its place. Any other kind, or none, becomes
// a file question, which carries the tool and whether it writes.
permission::PermissionQuestion consent_question(const ConsentRequest& request) {
    if (request.kind == "work")
        return permission::question::Work{request.client.value_or(""), request.action.value_or(request.path),
                                          request.detail};
    return permission::question::File{request.client.value_or(""), request.tool,
                                      request.access == ConsentAccess::Write, request.path};
}

std::string consent_answer_line(uint64_t id, bool allowed) {
    // The ordered type keeps the members as inserted; the plain one would sort them, with
    // "allowed" first.
    nlohmann::ordered_json line;
    line["type"] = "consent";
    line["id"] = id;
    line["allowed"] = allowed;
    return line.dump();
}

void ask_consent_requests(HostApp app, uint32_t sidecar, std::vector<ConsentRequest> requests) {
    for (auto& request : requests) {
        // The question is built from the request before the next line moves the request into the
        // task.
        auto asked = permission::ask(app.permissions, app.events, consent_question(request), sidecar, "");
        mcp::consent_task(app, std::move(request), asked.id, std::move(asked.answer), sidecar);
    }
}

namespace mcp {

base::Result<void> grant_path(shell::FileScope* scope, const std::string& path, ConsentAccess access) {
    auto parts = base::path::components(path);
    if (parts.empty() || parts.front() != "/" || std::find(parts.begin(), parts.end(), "..") != parts.end())
        return base::fail("only an absolute path without .. components can be given");
    // For "/a/b/c.txt" this creates "/a/b" where it does not exist yet; "/" alone has a single
    // component and no parent to create.
    if (access == ConsentAccess::Write && parts.size() > 1) {
        std::filesystem::path parent = std::filesystem::path(path).parent_path();
        std::error_code error;
        std::filesystem::create_directories(parent, error);
        if (error)
            return std::unexpected(base::Error{base::process::os_error_text(error.value()), error.value()});
    }
    if (!scope)
        return base::fail("the editor's file access is not set up");
    return scope->allow_file(path);
}

void consent_task(HostApp app, ConsentRequest request, uint64_t question, permission::AnswerReceiver answer,
                  uint32_t sidecar) {
    // The answer may come on the thread that settles the question; the grant touches the disk,
    // so the rest runs on the blocking pool.
    permission::wait_answer(
        app.permissions, app.events, app.runtime, question, std::move(answer),
        [app, request = std::move(request), sidecar](permission::PermissionAnswer outcome) mutable {
            app.runtime.spawn_blocking(
                [app, request = std::move(request), sidecar, outcome = std::move(outcome)] {
                    bool allowed = false;
                    // An outcome other than Chosen leaves `allowed` false, and the sidecar still
                    // gets that answer if it is registered.
                    if (std::holds_alternative<permission::answer::Chosen>(outcome)) {
                        bool document = std::find(std::begin(DOCUMENT_TOOLS), std::end(DOCUMENT_TOOLS),
                                                  request.tool) != std::end(DOCUMENT_TOOLS);
                        if (!document) {
                            allowed = true;
                        } else if (auto granted = grant_path(app.scope, request.path, request.access)) {
                            allowed = true;
                        } else {
                            // A failed grant turns the user's consent into a refusal, so the
                            // sidecar is not told to go on with a document the editor was not
                            // given.
                            base::log("mcp", "could not give the editor {}: {}", request.path,
                                      granted.error().message);
                        }
                    }
                    // Taken only after the disk work, so a slow grant does not hold up the
                    // registry. The sidecar is looked up by id because it may have ended while the
                    // user was deciding; the lock stays held for the write, as the writer belongs
                    // to the entry.
                    std::lock_guard lock(app.processes.registry_lock);
                    auto found = app.processes.processes.find(sidecar);
                    if (found == app.processes.processes.end())
                        return;
                    (void)write_line_to_program(found->second.input.writer,
                                                lines::join_lines({consent_answer_line(request.id, allowed)}),
                                                StopOnFailure::Yes);
                });
        });
}

} // namespace mcp

} // namespace vantle::host
