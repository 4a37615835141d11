#pragma once
// The updater: from the updater plugin's configuration, the update-signature key and the running
// version, a builder on which a caller sets the endpoint list and the rule that decides whether
// a release is offered; the built updater fetches the feed and answers nothing or an Update.
//
// The feed is a JSON object {"version", "notes", "pub_date", "platforms"}, where "platforms"
// maps "linux-x86_64" or "linux-aarch64" to {"url", "signature"}. It decides what is offered,
// so it is fetched over HTTPS only (plain HTTP to 127.0.0.1 only where the settings allow it,
// in the test programs).
//
// Blocking: check() waits for the network; call it from a blocking-pool thread.

#include "base/curl.hpp"
#include "base/error.hpp"
#include "base/semver.hpp"
#include "base/url.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantle::updates {

// What start-up gives the updater, and the feed of this build.
struct UpdateSettings {
    std::string endpoint;                                    // the build's feed, trimmed
    std::string pubkey;                                      // the update-signature key, trimmed
    std::string current_version;                             // the running version
    nlohmann::json plugin_config = nlohmann::json::object(); // the "updater" plugin configuration
    base::curl::PlainHttp plain_http = base::curl::PlainHttp::Refused;
};

// Decides whether the release in the feed is offered to the running version.
using VersionComparator =
    std::function<bool(const base::semver::Version& running, const base::semver::Version& release)>;

class DownloadedRelease;

// An offered release: what the download and install steps need, kept on the native side.
struct Update {
    std::string current_version;
    std::string version; // as the feed gives it
    std::optional<std::string> notes;
    nlohmann::json raw_json; // the whole feed document
    std::string target;      // "linux-x86_64", ...
    std::string download_url;
    std::string signature;
    std::string pubkey;
    // Where the release may be fetched from: HTTPS, or plain HTTP to 127.0.0.1 in test programs.
    base::curl::PlainHttp plain_http = base::curl::PlainHttp::Refused;
    // Its verified download, kept between a download call and an install call.
    std::shared_ptr<DownloadedRelease> downloaded;
};

class Updater {
  public:
    // Tries each endpoint in turn; the first that answers a readable feed decides.
    base::Result<std::optional<Update>> check() const;

  private:
    friend class UpdaterBuilder;
    std::vector<base::url::Url> m_endpoints;
    VersionComparator m_comparator;
    base::semver::Version m_current;
    std::string m_current_text;
    std::string m_pubkey;
    std::string m_target;
    base::curl::PlainHttp m_plain_http = base::curl::PlainHttp::Refused;
};

class UpdaterBuilder {
  public:
    // The endpoints start as the plugin configuration's own list; an entry that is no URL
    // fails build().
    explicit UpdaterBuilder(const UpdateSettings& settings);

    UpdaterBuilder& endpoints(std::vector<base::url::Url> endpoints);
    UpdaterBuilder& version_comparator(VersionComparator comparator);

    // Fails with "The updater has no update address." without endpoints.
    base::Result<Updater> build() const;

  private:
    UpdateSettings m_settings;
    std::vector<base::url::Url> m_endpoints;
    std::optional<std::string> m_bad_endpoint;
    VersionComparator m_comparator;
};

// The platform key of this program in the feed's "platforms".
std::string_view platform_target();

enum class UpdateChannel { Stable, Nightly };

// A running version is a nightly build when its first pre-release identifier is "nightly".
UpdateChannel build_channel(const base::semver::Version& running);

// Across channels any difference is offered (even a lower version); within the build's own
// channel only a greater version, build metadata breaking a tie of precedence.
bool should_offer(UpdateChannel requested, const base::semver::Version& running,
                  const base::semver::Version& release);

} // namespace vantle::updates
