/*
 * Turns loosely shaped JSON into small typed records. `record_fields` maps an object or a
 * positional array to one pointer per field, and the try functions check and copy those fields.
 * The public readers replace a failed read with an empty record, so a caller cannot tell a misfit
 * from a value with no fields.
 */
#include "host/agent/records.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace vantle::host {

namespace {

using base::json::Json;

// The members of a record, by field position: null where a field is absent. Nothing when the
// value is neither an object nor an array, or is an array longer than the field list.
template <size_t N>
std::optional<std::array<const Json*, N>> record_fields(const Json& value,
                                                        const std::array<std::string_view, N>& keys) {
    // All pointers start as null, and those set below point into `value`, so they must not outlive
    // it.
    std::array<const Json*, N> fields{};
    if (value.is_object()) {
        for (size_t i = 0; i < N; ++i) {
            auto found = value.find(keys[i]);
            // A member that is present with a JSON null still gets a pointer, so it counts as
            // present and fails the text check.
            if (found != value.end())
                fields[i] = &*found;
        }
        return fields;
    }
    if (value.is_array()) {
        // With the keys "sessionId" and "update", ["s1"] sets the first field and leaves the
        // second null, while an array of three elements is rejected.
        if (value.size() > N)
            return std::nullopt;
        for (size_t i = 0; i < value.size(); ++i)
            fields[i] = &value[i];
        return fields;
    }
    return std::nullopt;
}

// An absent text field reads as empty; a present one must be a JSON string.
bool read_text(const Json* field, std::string& out) {
    if (!field)
        return true;
    if (!field->is_string())
        return false;
    out = field->get<std::string>();
    return true;
}

std::optional<PermissionOption> read_option(const Json& value) {
    static constexpr std::array<std::string_view, 2> keys{"optionId", "kind"};
    auto fields = record_fields(value, keys);
    // Tests for presence only: a missing "optionId" rejects the option, but an empty string
    // passes. A missing "kind" reads as empty.
    if (!fields || !(*fields)[0])
        return std::nullopt;
    PermissionOption option;
    if (!read_text((*fields)[0], option.option_id) || !read_text((*fields)[1], option.kind))
        return std::nullopt;
    return option;
}

std::optional<PermissionRequest> try_read_permission_request(const Json& params) {
    static constexpr std::array<std::string_view, 3> keys{"sessionId", "toolCall", "options"};
    auto fields = record_fields(params, keys);
    if (!fields)
        return std::nullopt;
    auto [session, tool_call, options] = *fields;
    PermissionRequest request;
    if (!read_text(session, request.session_id))
        return std::nullopt;
    // Copied whole without a type check, so the record stays valid after `params` is gone.
    if (tool_call)
        request.tool_call = *tool_call;
    // Absent options leave the list empty, whereas a present value that is not an array rejects
    // the request.
    if (options) {
        if (!options->is_array())
            return std::nullopt;
        for (const Json& element : *options) {
            auto option = read_option(element);
            // One malformed option discards the whole request, including a session id that was
            // already read, and the public reader then returns the empty record.
            if (!option)
                return std::nullopt;
            request.options.push_back(std::move(*option));
        }
    }
    return request;
}

// Neither field is required, so an object without both still reads successfully, as a report with
// two empty texts.
std::optional<ToolCallReport> try_read_tool_call_report(const Json& value) {
    static constexpr std::array<std::string_view, 2> keys{"sessionUpdate", "toolCallId"};
    auto fields = record_fields(value, keys);
    if (!fields)
        return std::nullopt;
    ToolCallReport report;
    if (!read_text((*fields)[0], report.session_update) || !read_text((*fields)[1], report.tool_call_id))
        return std::nullopt;
    return report;
}

std::optional<SessionUpdate> try_read_session_update(const Json& params) {
    static constexpr std::array<std::string_view, 2> keys{"sessionId", "update"};
    auto fields = record_fields(params, keys);
    if (!fields)
        return std::nullopt;
    SessionUpdate update;
    if (!read_text((*fields)[0], update.session_id))
        return std::nullopt;
    // The update may be of any JSON type here; its inner fields are left to
    // `read_tool_call_report`.
    if ((*fields)[1])
        update.update = *(*fields)[1];
    return update;
}

} // namespace

PermissionRequest read_permission_request(const Json& params) {
    return try_read_permission_request(params).value_or(PermissionRequest{});
}

ToolCallReport read_tool_call_report(const Json& value) {
    return try_read_tool_call_report(value).value_or(ToolCallReport{});
}

SessionUpdate read_session_update(const Json& params) {
    return try_read_session_update(params).value_or(SessionUpdate{});
}

} // namespace vantle::host
