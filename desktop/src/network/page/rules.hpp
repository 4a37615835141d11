#pragma once
// What every step of a page render shares: the request, its failure texts, the allow-loopback
// decision and the address rules that keep a render off this computer and its network. Pure
// decisions; nothing here holds state.

#include "base/error.hpp"
#include "base/url.hpp"
#include "network/address.hpp"

#include <string>
#include <string_view>

namespace vantle::network::page {

struct RenderRequest {
    std::string id;
    std::string url;
    double width = 0;
    double height = 0;
    std::string settle_script;
    std::string snapshot_script;
    bool typed_local = false;
};

// The kinds of a render's failure. Its error's sentence is the kind's text, followed by the
// detail for the kinds that carry one.
enum class PageRenderError {
    NotAWebAddress, // detail: the URL parser's text
    NotAWebPage,
    NotPublic,
    TooLarge,
    Cancelled,
    OpenFailed, // detail: the shell's text
    NoPageView,
    Shell, // detail: the shell's text, unchanged
    NoAnswer,
    Closed,
    Unreadable, // detail: the JSON reader's message with its place
};

// A render's failure of `kind`, with the text the editor is shown.
base::Error render_error(PageRenderError kind, std::string_view detail = {});

// Whether a render may reach this computer (its loopback host) besides public addresses.
enum class Loopback : bool { refused, allowed };

bool is_loopback_host(const base::url::Url& url);
bool is_allowed_page_address(Loopback loopback, const address::IpAddress& address);
bool check_page_url(const base::url::Url& url, Loopback loopback);

// The render's one allow-loopback value: typedLocal and a loopback page host.
Loopback allow_loopback_for(const RenderRequest& request, const base::url::Url& page);

} // namespace vantle::network::page
