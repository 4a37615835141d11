/*
 * Fetches the update feed and decides whether its release is offered to the running version.
 * UpdaterBuilder collects endpoints and a comparison rule, and build() checks them and copies them
 * into an Updater that no longer depends on the builder. Updater::check() then takes the first
 * endpoint that yields a JSON object, validates the version and notes, asks the comparator, and
 * reads the platform entry last. Failures travel as Result errors, and a release that is not
 * wanted is a success holding no Update.
 */
#include "updates/updater.hpp"

#include <fmt/format.h>

namespace vantle::updates {

namespace {

using Json = nlohmann::json;

// The feed is a small document; anything near this size is not one.
constexpr size_t MAX_FEED_BYTES = 4 * 1024 * 1024;

// `why` is a clause without a full stop: "it is not JSON" becomes "The update feed could not be
// read: it is not JSON."
std::unexpected<base::Error> unreadable(const std::string& why) {
    return base::fail(fmt::format("The update feed could not be read: {}.", why));
}

// One endpoint's feed document, or why it could not be had.
base::Result<Json> fetch_feed(const base::url::Url& endpoint, base::curl::PlainHttp plain_http,
                              const std::string& current_version) {
    auto response = base::curl::get(endpoint.href(), {.max_bytes = MAX_FEED_BYTES,
                                                      .plain_http = plain_http,
                                                      .headers = {{"Accept", "application/json"}},
                                                      .user_agent = "vantle-desktop/" + current_version});
    if (!response)
        return unreadable(response.error().message);
    if (response->status < 200 || response->status > 299)
        return unreadable(fmt::format("the server answered HTTP {}", response->status));
    // With exceptions turned off, the parser reports bad text as a discarded value, which has to
    // be tested before any other use.
    Json document = Json::parse(response->body, nullptr, false);
    if (document.is_discarded())
        return unreadable("it is not JSON");
    if (!document.is_object())
        return unreadable("it is not a JSON object");
    return document;
}

} // namespace

std::string_view platform_target() {
#if defined(__aarch64__)
    // Chosen at compile time; the text must equal a key of the feed's "platforms", because check()
    // looks it up as it stands.
    return "linux-aarch64";
#else
    return "linux-x86_64";
#endif
}

UpdaterBuilder::UpdaterBuilder(const UpdateSettings& settings) : m_settings(settings) {
    auto configured = settings.plugin_config.find("endpoints");
    if (configured != settings.plugin_config.end() && configured->is_array()) {
        for (const Json& entry : *configured) {
            // An entry that is not a string takes the same path as a string that does not parse.
            auto url = entry.is_string() ? base::url::Url::parse(entry.get<std::string>()) : std::nullopt;
            if (!url) {
                // The entry is kept as JSON text for build()'s message, since a constructor has no
                // Result to return. Reading stops at the first bad entry.
                m_bad_endpoint = entry.dump();
                break;
            }
            m_endpoints.push_back(std::move(*url));
        }
    }
}

UpdaterBuilder& UpdaterBuilder::endpoints(std::vector<base::url::Url> endpoints) {
    m_endpoints = std::move(endpoints);
    // The caller's list replaces the configured one whole, so a bad configured entry no longer
    // matters and must not fail build().
    m_bad_endpoint.reset();
    return *this;
}

UpdaterBuilder& UpdaterBuilder::version_comparator(VersionComparator comparator) {
    m_comparator = std::move(comparator);
    return *this;
}

base::Result<Updater> UpdaterBuilder::build() const {
    // Tested before the empty list: a configuration of just ["nope"] leaves no endpoints, and the
    // bad entry is the more useful thing to report.
    if (m_bad_endpoint)
        return base::fail(fmt::format("The updater's update address {} is not a URL.", *m_bad_endpoint));
    if (m_endpoints.empty())
        return base::fail("The updater has no update address.");
    auto current = base::semver::parse(m_settings.current_version);
    if (!current)
        return base::fail(
            fmt::format("The running version {} is not a semantic version.", m_settings.current_version));
    Updater updater;
    updater.m_endpoints = m_endpoints;
    updater.m_current = std::move(*current);
    updater.m_current_text = m_settings.current_version;
    updater.m_pubkey = m_settings.pubkey;
    updater.m_target = std::string(platform_target());
    updater.m_plain_http = m_settings.plain_http;
    // Without a rule of the caller's, a release is offered when it ranks above the running one.
    updater.m_comparator = m_comparator ? m_comparator : [](const auto& running, const auto& release) {
        // The comparator receives the running version first, but compare() is given the release
        // first, so a positive result means newer: 1.3.0 against a running 1.2.0 is offered.
        return base::semver::compare(release, running) > 0;
    };
    return updater;
}

base::Result<std::optional<Update>> Updater::check() const {
    // Starts as an error so that a loop over no endpoints still has something to return.
    base::Result<Json> document = base::fail("The updater has no update address.");
    for (const base::url::Url& endpoint : m_endpoints) {
        // Each failure overwrites the one before, so when all endpoints fail the last one's error
        // is reported.
        document = fetch_feed(endpoint, m_plain_http, m_current_text);
        if (document)
            break;
    }
    if (!document)
        return std::unexpected(document.error());

    auto version_member = document->find("version");
    if (version_member == document->end() || !version_member->is_string())
        return unreadable("its \"version\" is missing or not a string");
    const std::string version_text = version_member->get<std::string>();
    auto release = base::semver::parse(version_text);
    if (!release)
        return unreadable(fmt::format("its version {} is not a semantic version", version_text));
    std::optional<std::string> notes;
    // A missing or null "notes" means none. Another type fails the check even when the release
    // would not have been offered, because this runs before the comparator.
    if (auto member = document->find("notes"); member != document->end() && !member->is_null()) {
        if (!member->is_string())
            return unreadable("its \"notes\" is not a string");
        notes = member->get<std::string>();
    }

    if (!m_comparator(m_current, *release))
        return std::optional<Update>();

    // The platform entry matters only for a release that is offered.
    auto platforms = document->find("platforms");
    if (platforms == document->end() || !platforms->is_object())
        return unreadable("it has no \"platforms\" object");
    auto entry = platforms->find(m_target);
    if (entry == platforms->end())
        return base::fail(fmt::format("The update feed has no release for {}.", m_target));
    // An entry that is not an object yields end() for both members, so one test below covers a
    // wrong entry, a missing member and a member of the wrong type.
    auto url = entry->is_object() ? entry->find("url") : entry->end();
    auto signature = entry->is_object() ? entry->find("signature") : entry->end();
    if (url == entry->end() || !url->is_string() || signature == entry->end() || !signature->is_string())
        return unreadable(fmt::format("the {} entry needs a \"url\" and a \"signature\" string", m_target));

    // Copied out before the document is moved into raw_json below, because both iterators point
    // into it.
    std::string download_url = url->get<std::string>();
    std::string signature_text = signature->get<std::string>();
    return std::optional<Update>(Update{
        .current_version = m_current_text,
        .version = version_text,
        .notes = std::move(notes),
        .raw_json = std::move(*document),
        .target = m_target,
        .download_url = std::move(download_url),
        .signature = std::move(signature_text),
        .pubkey = m_pubkey,
        .plain_http = m_plain_http,
    });
}

UpdateChannel build_channel(const base::semver::Version& running) {
    if (running.pre_release.empty())
        return UpdateChannel::Stable;
    // A numeric identifier gives a null pointer here and counts as stable. So 1.2.0-nightly.5 is a
    // nightly build, while 1.2.0-beta.1 is stable.
    const auto* first = std::get_if<std::string>(&running.pre_release.front());
    return first && *first == "nightly" ? UpdateChannel::Nightly : UpdateChannel::Stable;
}

bool should_offer(UpdateChannel requested, const base::semver::Version& running,
                  const base::semver::Version& release) {
    // Someone running 1.5.0-nightly.3 who asks for stable is offered 1.4.2, since leaving a
    // channel may mean going down.
    if (requested != build_channel(running))
        return !(release == running);
    return base::semver::compare_with_build(release, running) > 0;
}

} // namespace vantle::updates
