/*
 * Writes the queued launch records as JSON for the take commands. The library finds these to_json
 * overloads by argument type when to_json_text appends a record, and ordered_json keeps insertion
 * order, so the order of the assignments is the order in the reply.
 */
#include "launch/pending.hpp"

namespace vantle::launch {

namespace {

nlohmann::ordered_json or_null(const std::optional<std::string>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

} // namespace

std::string_view to_string(CloudLinkKind kind) {
    switch (kind) {
    case CloudLinkKind::Invitations:
        return "invitations";
    case CloudLinkKind::Share:
        return "share";
    case CloudLinkKind::Community:
        return "community";
    case CloudLinkKind::Server:
        return "server";
    }
    // Reached only by a value outside the enumeration; the switch has no default, so compilers can
    // warn about a missing kind.
    return "server";
}

void to_json(nlohmann::ordered_json& j, const OpenRequest& r) {
    j = nlohmann::ordered_json::object();
    j["path"] = r.path;
    if (r.node)
        j["node"] = *r.node;
    j["deepLink"] = r.deep_link;
}

void to_json(nlohmann::ordered_json& j, const RoomLink& r) {
    j = nlohmann::ordered_json::object();
    j["room"] = r.room;
    j["server"] = or_null(r.server);
    j["pass"] = or_null(r.pass);
}

void to_json(nlohmann::ordered_json& j, const CloudLink& r) {
    j = nlohmann::ordered_json::object();
    j["kind"] = to_string(r.kind);
    j["id"] = r.id;
    j["server"] = r.server;
    j["secret"] = or_null(r.secret);
    j["version"] = or_null(r.version);
}

} // namespace vantle::launch
