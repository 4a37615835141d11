#pragma once
// Addresses that leave the application: web and mail links go to the desktop's default
// application through the first system launcher that starts. Nothing here waits for the
// launcher; the process facility reaps it.

#include "base/error.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace vantle::system {

// Why a link was not handed to the desktop, carried by base::Error: "The link is not a valid
// address", "The link does not open in a browser", or the launcher's own text (Opener).
enum class OpenLinkError { NotValidAddress, NotBrowserLink, Opener };

// Starts the desktop's default application for `url` through xdg-open, `gio open`, gnome-open
// or kde-open, the first of them found on PATH that starts. The launcher runs detached, with the
// child environment cleaned of an AppImage's folders. When none starts, the last failure is the
// error (a missing program: "No such file or directory (os error 2)").
base::Result<void> open_with_default_application(const std::string& url);

// Opens a web or mail address: parsed as a URL, only http, https and mailto pass, and the
// parser's serialisation (not `text`) is what the launcher receives.
base::Result<void> open_external_link(std::string_view text);

// The web view's request for a new window: the window is refused by the shell, the address is
// opened here, and a failure is written to standard error as "[opener] {url}: {message}".
void on_new_window_request(const std::string& url);

} // namespace vantle::system
