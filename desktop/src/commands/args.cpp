/*
 * Finds a command's arguments in its JSON payload and words the failures. The typed readers in the
 * header go through find, which keeps three outcomes apart: an error for a bytes payload, a null
 * pointer for an absent key, and otherwise a pointer to the member. Channel arguments are read as
 * strings first and then parsed here.
 */
#include "commands/args.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace vantle::commands {

base::Result<const Json*> Args::find(std::string_view key) const {
    if (m_request.is_raw())
        return std::unexpected(
            wrap(key, base::Error{fmt::format(
                          "command {} expected a value for key {} but the IPC call used a bytes payload",
                          m_request.name, key)}));
    const Json& payload = std::get<Json>(m_request.payload);
    if (!payload.is_object())
        return nullptr;
    auto it = payload.find(key);
    if (it == payload.end())
        return nullptr;
    // Points into the request's own payload, so it is valid only while the request lives and that
    // payload is unchanged.
    return &*it;
}

void unpack_payload(shell::CommandRequest& request, std::span<const std::string_view> kept) {
    if (!request.notes || !request.notes->packed)
        return;
    Json* payload = std::get_if<Json>(&request.payload);
    if (!payload)
        return;
    // A payload that is not an object has no member names to match against `kept`, so it is
    // unpacked whole.
    if (!payload->is_object())
        return shell::unpack_bytes(*payload);
    // Only top-level names are compared with `kept`; a kept member is left packed at every depth.
    for (auto& [key, member] : payload->items())
        if (std::find(kept.begin(), kept.end(), key) == kept.end())
            shell::unpack_bytes(member);
}

base::Error Args::wrap(std::string_view key, const base::Error& reason) const {
    return base::Error{
        fmt::format("invalid args `{}` for command `{}`: {}", key, m_request.name, reason.message)};
}

base::Error Args::state_not_managed(std::string_view key) const {
    return base::Error{
        fmt::format("state not managed for field `{}` on command `{}`. You must call `.manage()` "
                    "before using this command",
                    key, m_request.name)};
}

base::Result<shell::Channel> Args::channel(std::string_view key) const {
    auto text = required<std::string>(key);
    if (!text)
        return std::unexpected(text.error());
    auto refuse = [&] {
        return std::unexpected(base::Error{fmt::format(
            "invalid channel value `{}`, expected a string in the `__CHANNEL__:ID` format", *text)});
    };
    constexpr std::string_view prefix = "__CHANNEL__:";
    std::string_view rest = *text;
    if (!rest.starts_with(prefix))
        return refuse();
    rest.remove_prefix(prefix.size());
    // One leading plus sign is accepted, so "+7" gives 7, but "+" alone is refused just below as
    // empty.
    if (!rest.empty() && rest.front() == '+')
        rest.remove_prefix(1);
    if (rest.empty())
        return refuse();
    uint64_t id = 0;
    for (char c : rest) {
        if (c < '0' || c > '9')
            return refuse();
        id = id * 10 + static_cast<uint64_t>(c - '0');
        // Checking after each digit keeps the 64-bit value from overflowing however long the text
        // is: 4294967295 passes, and 4294967296 is refused at its last digit.
        if (id > UINT32_MAX)
            return refuse();
    }
    return shell::Channel(m_request.caller(), static_cast<uint32_t>(id));
}

} // namespace vantle::commands
