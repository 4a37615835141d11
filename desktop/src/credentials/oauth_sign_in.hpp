#pragma once
// What one OAuth sign-in through the loopback listener is made of, as both the managed state
// (oauth_loopback) and the serving (oauth_callback) see it: its page texts, its cancel flag, the
// bound listener that waits to be served, how it ended, and the kinds of its failures.

#include "base/error.hpp"
#include "base/unique_fd.hpp"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vantle::credentials {

// The three page texts of a sign-in, plain text (escaped when a page is built).
struct CallbackPages {
    std::string signed_in; // the redirect brought a code
    std::string cancelled; // the right state value but no code
    std::string stale;     // a missing or wrong state value
};

// The kinds the OAuth commands fail with; the failure's sentence is the bare code.
enum class OAuthLoopbackError { PortInUse, NotListening, Failed };

// "port-in-use", "not-listening", "failed".
std::string_view error_code(OAuthLoopbackError error);

// The error of that kind, its code as its sentence.
base::Error oauth_error(OAuthLoopbackError error);

// How a sign-in ended, the reply of wait.
struct OAuthLoopbackState {
    enum class Kind { Code, Denied, Expired, Cancelled };
    Kind kind = Kind::Denied;
    std::string code;                     // Kind::Code only
    std::optional<std::string> client_id; // Kind::Code only; never empty

    bool operator==(const OAuthLoopbackState&) const = default;
};

// {"kind":"code","code":…,"clientId":…}, {"kind":"denied"}, … with the members in this order.
std::string to_json_text(const OAuthLoopbackState& state);

// Set once, never cleared; shared by a sign-in's holders, read and written without a lock.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// A bound listener that no wait has taken yet. Destroying it closes the socket.
struct PendingListener {
    std::string state;
    CallbackPages pages;
    CancelFlag cancel;
    base::UniqueFd socket;
};

} // namespace vantle::credentials
