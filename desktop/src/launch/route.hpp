#pragma once
// Launch routing of links: links of the schemes "vantle", "korvelan" and "glassriver" become
// open requests, room links and cloud links in the launch queues, or an immediate
// "oauth-callback" event. A link that breaks its grammar is refused with one line on standard
// error, "[deep-link] refused <action>: <reason>", and yields nothing.

#include "base/error.hpp"
#include "base/url.hpp"
#include "launch/sink.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::launch {

// Why a link is refused, carried by base::Error. The sentence is the kind's name, the log's
// form; UnknownAction adds the action in parentheses as a quoted literal.
enum class LaunchError {
    UnknownAction,
    MissingFile,
    AbsolutePath,
    ParentSegment,
    BadExtension,
    BadRoom,
    BadOAuthProvider,
    BadCloudLink,
};

// "vantle", "korvelan" or "glassriver": the schemes whose links are the application's.
bool is_launch_scheme(std::string_view scheme);

// Sorts the links (in order), refuses the bad ones with a log line, emits "oauth-callback" for
// each oauth link at once, then appends and announces the batches: opens, rooms, cloud links.
// Links of other schemes are skipped silently. Runs on the caller's thread; never fails.
void route_launch_urls(const LaunchContext& app, const std::vector<base::url::Url>& links);

// Appends the requests to PendingOpen, announces "open-associated-files" and focuses "main";
// nothing for an empty list.
void deliver_pending_open(const LaunchContext& app, std::vector<OpenRequest> requests);

// Steps of the cloud grammar, exposed for the callers that read cloud links one by one.
// A target whose path is "/": kind server, when the target has no query and the link no fragment.
base::Result<CloudLink> server_cloud_link(const base::url::Url& link, const base::url::Url& target);
// The version of a community link from the target's query: absent without a query; otherwise
// exactly one pair "version" whose value has the UUID shape.
base::Result<std::optional<std::string>> read_cloud_version(const std::optional<std::string>& query);
// 32 to 128 hexadecimal digits of either case.
bool valid_secret(std::string_view secret);

} // namespace vantle::launch
