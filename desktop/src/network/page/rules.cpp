#include "network/page/rules.hpp"

#include <array>
#include <variant>

namespace vantle::network::page {

namespace {

bool is_loopback_address(const address::IpAddress& ip) {
    if (const auto* v4 = std::get_if<address::Ipv4>(&ip))
        return (*v4)[0] == 127;
    const auto& v6 = std::get<address::Ipv6>(ip);
    bool first_ten_zero = true;
    for (int i = 0; i < 10; ++i)
        first_ten_zero = first_ten_zero && v6[i] == 0;
    if (!first_ten_zero)
        return false;
    bool is_one = v6[10] == 0 && v6[11] == 0 && v6[12] == 0 && v6[13] == 0 && v6[14] == 0 && v6[15] == 1;
    bool mapped_127 = v6[10] == 0xff && v6[11] == 0xff && v6[12] == 127;
    return is_one || mapped_127;
}

} // namespace

namespace {

std::string render_sentence(PageRenderError kind, std::string_view detail) {
    using enum PageRenderError;
    switch (kind) {
    case NotAWebAddress:
        return "Not a web address: " + std::string(detail);
    case NotAWebPage:
        return "Only web pages can be rendered";
    case NotPublic:
        return "Only public web pages can be rendered: addresses on this computer or its network are refused";
    case TooLarge:
        return "The page is too large to import";
    case Cancelled:
        return "The render was cancelled";
    case OpenFailed:
        return "Could not open the page: " + std::string(detail);
    case NoPageView:
        return "Could not open the page";
    case Shell:
        return std::string(detail);
    case NoAnswer:
        return "The page stopped answering";
    case Closed:
        return "The page closed";
    case Unreadable:
        return "The page answered unreadably: " + std::string(detail);
    }
    return std::string(detail);
}

} // namespace

base::Error render_error(PageRenderError kind, std::string_view detail) {
    return base::Error::of(kind, render_sentence(kind, detail));
}

bool is_loopback_host(const base::url::Url& url) {
    if (!url.host() || url.host()->empty())
        return false;
    if (auto ip = address::parse_ip_literal(*url.host()))
        return is_loopback_address(*ip);
    return address::is_localhost_name(*url.host());
}

bool is_allowed_page_address(Loopback loopback, const address::IpAddress& ip) {
    if (address::is_public_ip(ip))
        return true;
    return loopback == Loopback::allowed && is_loopback_address(ip);
}

bool check_page_url(const base::url::Url& url, Loopback loopback) {
    if (url.scheme() != "http" && url.scheme() != "https")
        return false;
    if (is_loopback_host(url))
        return loopback == Loopback::allowed;
    if (!url.host())
        return true;
    if (auto ip = address::parse_ip_literal(*url.host()))
        return is_allowed_page_address(loopback, *ip);
    std::string name = *url.host();
    while (!name.empty() && name.back() == '.')
        name.pop_back();
    for (char& c : name)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    if (name.find('.') == std::string::npos)
        return false;
    for (const char* suffix : {".local", ".internal", ".intranet", ".lan", ".home", ".home.arpa", ".corp"})
        if (name.ends_with(suffix))
            return false;
    return true;
}

Loopback allow_loopback_for(const RenderRequest& request, const base::url::Url& page) {
    return request.typed_local && is_loopback_host(page) ? Loopback::allowed : Loopback::refused;
}

} // namespace vantle::network::page
