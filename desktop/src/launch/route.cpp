/*
 * Turns launch links into typed requests: a link's host picks one of four grammars, the grammar
 * checks the link, and the router sorts the results by type. Open, room and cloud requests are
 * gathered into batches and queued after the loop, while an OAuth callback has no queue and goes
 * out as an event during it. A bad link comes back as an error value, so it costs that link alone
 * and the others still go through. Nothing is kept here between calls; the queues and the sink
 * come with the caller's context.
 */
#include "launch/route.hpp"

#include "base/error.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

#include <variant>

namespace vantle::launch {

using base::url::Url;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct OAuthCallback {
    std::string provider;
    std::string query;
};

using Routed = std::variant<OpenRequest, RoomLink, CloudLink, OAuthCallback>;

std::string kind_name(LaunchError kind) {
    switch (kind) {
    case LaunchError::UnknownAction:
        return "UnknownAction";
    case LaunchError::MissingFile:
        return "MissingFile";
    case LaunchError::AbsolutePath:
        return "AbsolutePath";
    case LaunchError::ParentSegment:
        return "ParentSegment";
    case LaunchError::BadExtension:
        return "BadExtension";
    case LaunchError::BadRoom:
        return "BadRoom";
    case LaunchError::BadOAuthProvider:
        return "BadOAuthProvider";
    case LaunchError::BadCloudLink:
        return "BadCloudLink";
    }
    // Reached only when kind holds a value outside the enumerators. With no default label above, a
    // compiler that warns about switches can point out an enumerator added later.
    return "BadCloudLink";
}

std::unexpected<base::Error> refuse(LaunchError kind) {
    return base::fail(kind, kind_name(kind));
}

Pairs query_pairs(const std::optional<std::string>& text) {
    return text ? base::url::parse_form_urlencoded(*text) : Pairs{};
}

// The first match wins and later values of a repeated key are ignored. The pointer reaches into
// pairs, so callers keep the parsed vector in a local for as long as they use the result.
const std::string* first_value(const Pairs& pairs, std::string_view key) {
    for (const auto& [k, v] : pairs)
        if (k == key)
            return &v;
    return nullptr;
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Checks layout only: hex groups of 8, 4, 4, 4 and 12 digits with dashes at indexes 8, 13, 18 and
// 23. Either letter case passes, and the digits themselves are not interpreted.
bool uuid_shape(std::string_view s) {
    if (s.size() != 36)
        return false;
    for (size_t i = 0; i < s.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? s[i] != '-' : !is_hex(s[i]))
            return false;
    }
    return true;
}

// An http(s) address with a host and no user information: the shape of every server address a
// link may name.
bool web_address(const Url& url) {
    return (url.scheme() == "https" || url.scheme() == "http") && url.host() && url.username().empty() &&
           url.password().empty();
}

// Accepts a relative file name with a known extension and an optional node. Unlike the lookups
// through first_value, this loop overwrites, so the last of a repeated key wins; other keys are
// ignored.
base::Result<Routed> open_link(const Url& link) {
    std::optional<std::string> file, node;
    for (auto& [key, value] : query_pairs(link.query())) {
        if (key == "file")
            file = std::move(value);
        else if (key == "node")
            node = std::move(value);
    }
    // An empty name has to be refused first, because the next check reads the first character.
    if (!file || file->empty())
        return refuse(LaunchError::MissingFile);
    std::u32string chars = base::text::to_u32(*file);
    // Backslashes and drive letters count on every platform: "C:\a.stq" is caught by the colon in
    // second place. Working on code points makes "second" mean a character, not a byte.
    if (chars[0] == U'/' || chars[0] == U'\\' || (chars.size() >= 2 && chars[1] == U':'))
        return refuse(LaunchError::AbsolutePath);
    size_t start = 0;
    // The loop runs one step past the last byte so that the final segment is checked too. For
    // "a/../b.stq" the separator at index 4 closes the segment that starts at 2, which is ".." and
    // refuses the link.
    for (size_t i = 0; i <= file->size(); ++i) {
        if (i == file->size() || (*file)[i] == '/' || (*file)[i] == '\\') {
            std::string_view segment = std::string_view(*file).substr(start, i - start);
            if (segment == "." || segment == "..")
                return refuse(LaunchError::ParentSegment);
            start = i + 1;
        }
    }
    // The lowered copy serves the comparison alone: "Plan.STQ" passes and is handed on in its own
    // spelling.
    std::string lower = base::text::ascii_lower(*file);
    if (!lower.ends_with(".stq") && !lower.ends_with(".fig"))
        return refuse(LaunchError::BadExtension);
    // "node=" with nothing after it means the same as no node at all.
    if (node && node->empty())
        node.reset();
    return OpenRequest{std::move(*file), std::move(node), true};
}

bool valid_room(std::string_view room) {
    if (room.size() != 32)
        return false;
    for (char c : room)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

bool valid_pass(std::string_view pass) {
    if (pass.empty() || pass.size() > 4096)
        return false;
    for (char c : pass)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '.' || c == '_'))
            return false;
    return true;
}

// Only the room is mandatory. A server or pass that fails its check is left out without an error,
// so the link still yields its room.
base::Result<Routed> join_link(const Url& link) {
    Pairs pairs = query_pairs(link.query());
    const std::string* room = first_value(pairs, "room");
    if (!room || !valid_room(*room))
        return refuse(LaunchError::BadRoom);
    RoomLink result{*room, std::nullopt, std::nullopt};
    if (const std::string* server = first_value(pairs, "server")) {
        auto url = Url::parse(*server);
        if (url && web_address(*url) && (url->path().empty() || url->path() == "/") && !url->query() &&
            !url->fragment())
            result.server = url->origin();
    }
    // The pass is looked up in the fragment alone, read with the same key=value grammar as a
    // query; a "pass" in the query has no effect.
    Pairs fragment_pairs = query_pairs(link.fragment());
    if (const std::string* pass = first_value(fragment_pairs, "pass"); pass && valid_pass(*pass))
        result.pass = *pass;
    return result;
}

// Two addresses are at work: the link itself, and the target address in its "url" parameter. Kind,
// id, server and version come from the target, but the secret comes from the link's own fragment,
// so a target with a fragment is refused.
base::Result<Routed> cloud_link(const Url& link) {
    if (!link.path().empty() && link.path() != "/")
        return refuse(LaunchError::BadCloudLink);
    Pairs pairs = query_pairs(link.query());
    const std::string* target_text = first_value(pairs, "url");
    if (!target_text)
        return refuse(LaunchError::BadCloudLink);
    auto target = Url::parse(*target_text);
    if (!target || !web_address(*target) || target->fragment())
        return refuse(LaunchError::BadCloudLink);

    // Dropping the leading slash makes "/share/ID" split into "share" and "ID".
    auto pieces = base::text::split(std::string_view(target->path()).substr(1), '/');
    // An empty first piece means "/" or a path such as "//x"; server_cloud_link accepts the former
    // and refuses the latter.
    if (pieces[0].empty())
        return server_cloud_link(link, *target);

    CloudLink result;
    if (pieces[0] == "invitations")
        result.kind = CloudLinkKind::Invitations;
    else if (pieces[0] == "share")
        result.kind = CloudLinkKind::Share;
    else if (pieces[0] == "community")
        result.kind = CloudLinkKind::Community;
    else
        return refuse(LaunchError::BadCloudLink);
    if (pieces.size() < 2 || !uuid_shape(pieces[1]))
        return refuse(LaunchError::BadCloudLink);
    result.id = std::string(pieces[1]);
    result.server = target->origin();

    if (result.kind == CloudLinkKind::Community) {
        // Community links need exactly "/community/ID/open" and carry no secret, so even a
        // fragment on the link refuses them.
        if (pieces.size() != 3 || pieces[2] != "open" || link.fragment())
            return refuse(LaunchError::BadCloudLink);
        result.version = TRY(read_cloud_version(target->query()));
        return result;
    }
    // Invitations and shares are the reverse of community links: two pieces, no query on the
    // target, and a secret that must be present and well formed.
    if (pieces.size() != 2 || target->query() || !link.fragment() || !valid_secret(*link.fragment()))
        return refuse(LaunchError::BadCloudLink);
    result.secret = *link.fragment();
    return result;
}

base::Result<Routed> oauth_link(const Url& link) {
    std::string_view path = link.path();
    // A lone "/" has no provider name and is refused along with the empty path.
    if (path.size() < 2 || path[0] != '/')
        return refuse(LaunchError::BadOAuthProvider);
    // A slash is outside a to z as well, so "/abc" gives the provider "abc" and "/abc/d" is
    // refused.
    for (char c : path.substr(1))
        if (c < 'a' || c > 'z')
            return refuse(LaunchError::BadOAuthProvider);
    // The query travels undecoded with its "?" put back; without a query the text is empty.
    return OAuthCallback{std::string(path.substr(1)), link.query() ? "?" + *link.query() : std::string()};
}

base::Result<Routed> read_link(const Url& link, const std::string& action) {
    if (action == "open")
        return open_link(link);
    if (action == "join")
        return join_link(link);
    if (action == "cloud")
        return cloud_link(link);
    if (action == "oauth")
        return oauth_link(link);
    return base::fail(LaunchError::UnknownAction, "UnknownAction(" + base::text::quote(action) + ")");
}

// Appends a batch, announces it and asks for focus. The event and the focus request follow even
// when a broken queue dropped the batch.
template <class T>
void deliver(const LaunchContext& app, PendingQueue<T>& queue, std::string_view event, std::vector<T> batch) {
    if (batch.empty())
        return;
    // Queue first, announce second: a listener that reacts to the event by reading the queue then
    // finds the batch there. The event itself carries no data.
    queue.push(std::move(batch));
    app.sink.emit(event, nullptr);
    app.sink.focus_main();
}

} // namespace

bool is_launch_scheme(std::string_view scheme) {
    return scheme == "vantle" || scheme == "korvelan" || scheme == "glassriver";
}

bool valid_secret(std::string_view secret) {
    if (secret.size() < 32 || secret.size() > 128)
        return false;
    for (char c : secret)
        if (!is_hex(c))
            return false;
    return true;
}

base::Result<std::optional<std::string>> read_cloud_version(const std::optional<std::string>& query) {
    if (!query)
        return std::nullopt;
    Pairs pairs = base::url::parse_form_urlencoded(*query);
    // Requiring a single pair refuses a repeated "version" as well as any additional key.
    if (pairs.size() != 1 || pairs[0].first != "version" || !uuid_shape(pairs[0].second))
        return refuse(LaunchError::BadCloudLink);
    return std::move(pairs[0].second);
}

base::Result<CloudLink> server_cloud_link(const Url& link, const Url& target) {
    if (target.path() != "/" || target.query() || link.fragment())
        return refuse(LaunchError::BadCloudLink);
    return CloudLink{CloudLinkKind::Server, "", target.origin(), std::nullopt, std::nullopt};
}

void deliver_pending_open(const LaunchContext& app, std::vector<OpenRequest> requests) {
    deliver(app, app.open, "open-associated-files", std::move(requests));
}

void route_launch_urls(const LaunchContext& app, const std::vector<Url>& links) {
    std::vector<OpenRequest> opens;
    std::vector<RoomLink> rooms;
    std::vector<CloudLink> clouds;
    for (const Url& link : links) {
        if (!is_launch_scheme(link.scheme()))
            continue;
        std::string action = link.host().value_or(std::string());
        auto routed = read_link(link, action);
        if (!routed) {
            // The message holds the kind's name, plus the action for an unknown one, so a pass or
            // secret in the link's fragment is not written to the log.
            base::log("deep-link", "refused {}: {}", action, routed.error().message);
            continue;
        }
        if (auto* open = std::get_if<OpenRequest>(&*routed)) {
            opens.push_back(std::move(*open));
        } else if (auto* room = std::get_if<RoomLink>(&*routed)) {
            rooms.push_back(std::move(*room));
        } else if (auto* cloud = std::get_if<CloudLink>(&*routed)) {
            clouds.push_back(std::move(*cloud));
        } else {
            auto& oauth = std::get<OAuthCallback>(*routed);
            nlohmann::json payload = nlohmann::json::object();
            payload["provider"] = oauth.provider;
            payload["query"] = oauth.query;
            app.sink.emit("oauth-callback", payload);
            app.sink.focus_main();
        }
    }
    // All links are sorted by now, so each kind is announced at most once per call however many
    // links it had.
    deliver_pending_open(app, std::move(opens));
    deliver(app, app.rooms, "open-room-links", std::move(rooms));
    deliver(app, app.cloud_links, "open-cloud-links", std::move(clouds));
}

} // namespace vantle::launch
