/*
 * Exposes a loopback sign-in as three commands, listen, wait and cancel, which share one
 * ChatGPTOAuthLoopback kept in managed state. Listen hands it the expected state value and the
 * page texts, wait gives back the outcome as JSON text, and cancel passes a state value. The
 * bodies only convert arguments and answers.
 */
#include "credentials/oauth_loopback.hpp"
#include "base/error.hpp"
#include "commands/road.hpp"
#include "credentials/commands/fronts.hpp"

namespace vantle::commands {

// `pages` of chatgpt_oauth_listen: three required strings; other members are ignored.
template <> struct Reader<credentials::CallbackPages> {
    static base::Result<credentials::CallbackPages> read(const Json& value) {
        if (!value.is_object())
            return std::unexpected(invalid_type(value, "struct CallbackPages"));
        credentials::CallbackPages pages;
        // TRY returns at the first failure, so a value lacking both "signedIn" and "stale" is
        // refused for "signedIn".
        pages.signed_in = TRY(read_field<std::string>(value, "signedIn"));
        pages.cancelled = TRY(read_field<std::string>(value, "cancelled"));
        pages.stale = TRY(read_field<std::string>(value, "stale"));
        return pages;
    }
};

} // namespace vantle::commands

namespace vantle::credentials {

namespace {

using commands::Call;
using Loopback = commands::State<ChatGPTOAuthLoopback, "loopback">;

// A failure answers its sentence, the bare code.
base::Result<void> listen_command(Call&, Loopback loopback, std::string state, CallbackPages pages) {
    return loopback->listen(std::move(state), std::move(pages));
}

base::Result<commands::JsonText> wait_command(Call&, Loopback loopback) {
    OAuthLoopbackState outcome = TRY(loopback->wait());
    return commands::JsonText{to_json_text(outcome)};
}

commands::Json cancel_command(Call&, Loopback loopback, std::string state) {
    // The answer is null whatever the call did, so the editor cannot tell from it whether a
    // sign-in was waiting.
    loopback->cancel(state);
    return nullptr;
}

// A body that ends abnormally answers with the bare code, never the runtime's text.
const commands::AddOptions FAILED_ON_FAULT{.on_failure = [](shell::Responder& reply, const std::string&) {
    commands::answer(reply, base::Result<void>(std::unexpected(oauth_error(OAuthLoopbackError::Failed))));
}};

} // namespace

void install_oauth_loopback(commands::Dispatcher& dispatcher, shell::ManagedState& state) {
    // Put in place before the commands are added, since each body takes this object from managed
    // state as its Loopback argument.
    state.emplace<ChatGPTOAuthLoopback>();
    commands::add(dispatcher, "chatgpt_oauth_listen", listen_command, FAILED_ON_FAULT);
    commands::add(dispatcher, "chatgpt_oauth_wait", wait_command, FAILED_ON_FAULT);
    commands::add(dispatcher, "chatgpt_oauth_cancel", cancel_command);
}

} // namespace vantle::credentials
