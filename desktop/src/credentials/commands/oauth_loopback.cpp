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
void listen_command(Call& call, Loopback loopback, std::string state, CallbackPages pages) {
    auto listening = loopback->listen(std::move(state), std::move(pages));
    if (!listening)
        return call.reply().error_text(listening.error().message);
    call.reply().json(nullptr);
}

void wait_command(Call& call, Loopback loopback) {
    auto outcome = loopback->wait();
    if (!outcome)
        return call.reply().error_text(outcome.error().message);
    call.reply().json_text(to_json_text(*outcome));
}

void cancel_command(Call& call, Loopback loopback, std::string state) {
    loopback->cancel(state);
    call.reply().json(nullptr);
}

// A body that ends abnormally answers with the bare code, never the runtime's text.
const commands::AddOptions FAILED_ON_FAULT{.on_failure = [](shell::Responder& reply, const std::string&) {
    reply.error_text(std::string(error_code(OAuthLoopbackError::Failed)));
}};

} // namespace

void install_oauth_loopback(commands::Dispatcher& dispatcher, shell::ManagedState& state) {
    state.emplace<ChatGPTOAuthLoopback>();
    commands::add(dispatcher, "chatgpt_oauth_listen", listen_command, FAILED_ON_FAULT);
    commands::add(dispatcher, "chatgpt_oauth_wait", wait_command, FAILED_ON_FAULT);
    commands::add(dispatcher, "chatgpt_oauth_cancel", cancel_command);
}

} // namespace vantle::credentials
