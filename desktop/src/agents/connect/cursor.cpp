/*
 * Builds a deep link that carries the launcher's command and arguments, and passes it to the
 * desktop's default handler. The configuration is written as JSON, then Base64, then
 * form-urlencoded into the query.
 */
#include "agents/connect/cursor.hpp"

#include "agents/connect/merge.hpp"
#include "base/crypto.hpp"
#include "base/json_text.hpp"
#include "base/url.hpp"
#include "system/opener.hpp"

namespace vantle::agents::connect {

std::string cursor_config_text(std::string_view own_executable, std::optional<uint16_t> port) {
    std::string text = "{\"command\":" + base::json::quote(own_executable) + ",\"args\":[";
    bool first = true;
    for (const auto& arg : launcher_args(port)) {
        if (!first)
            text += ',';
        first = false;
        text += base::json::quote(arg);
    }
    return text + "]}";
}

std::string cursor_install_link(std::string_view own_executable, std::optional<uint16_t> port) {
    auto config = base::crypto::base64_encode(cursor_config_text(own_executable, port));
    // Base64 may contain '+', '/' and '='; unescaped, a '+' in a query would be read as a space
    // and spoil the configuration.
    return std::string(cursor_install_base) + "?name=vantle&config=" + base::url::form_urlencode(config);
}

base::Result<void> open_cursor_install(std::optional<uint16_t> port, const Surroundings& around) {
    auto own = TRY(own_executable(around));
    auto opened = system::open_with_default_application(cursor_install_link(own, port));
    // Success means only that the opener took the link, not that anything was installed.
    if (!opened)
        return agent_config_failure(AgentConfigError::Io, opened.error().message);
    return {};
}

} // namespace vantle::agents::connect
