#pragma once
// Decoding a command's arguments by key, with the texts the editor expects:
//   "invalid args `{key}` for command `{name}`: {reason}"
// where the reason is "command {name} missing required key {key}", the bytes-payload text or
// the JSON reader's own reason. Take the parameters in their declared order and answer the
// first failure; the body must not run after one.

#include "base/error.hpp"
#include "commands/json_reader.hpp"
#include "shell/app/managed_state.hpp"
#include "shell/channel/command.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vantle::commands {

class Args {
  public:
    explicit Args(const shell::CommandRequest& request) : m_request(request) {}

    template <class T> base::Result<T> required(std::string_view key) const {
        auto member = find(key);
        if (!member)
            return std::unexpected(member.error());
        if (!*member)
            return std::unexpected(wrap(
                key, base::Error{"command " + m_request.name + " missing required key " + std::string(key)}));
        auto value = read<T>(**member);
        if (!value)
            return std::unexpected(wrap(key, value.error()));
        return std::move(*value);
    }

    // Absent or null is nothing.
    template <class T> base::Result<std::optional<T>> optional(std::string_view key) const {
        auto member = find(key);
        if (!member)
            return std::unexpected(member.error());
        if (!*member || (*member)->is_null())
            return std::optional<T>();
        auto value = read<T>(**member);
        if (!value)
            return std::unexpected(wrap(key, value.error()));
        return std::optional<T>(std::move(*value));
    }

    // A channel argument: "__CHANNEL__:<u32>", bound to the calling web view.
    base::Result<shell::Channel> channel(std::string_view key) const;

    // A managed-state parameter, taken by its type; `key` names the parameter in the failure,
    // which cannot happen once start-up has registered every state.
    template <class T>
    base::Result<T*> state(const shell::ManagedState& registry, std::string_view key) const {
        if (T* object = registry.try_get<T>())
            return object;
        return std::unexpected(state_not_managed(key));
    }

    const shell::CommandRequest& request() const { return m_request; }

  private:
    // The reader's answer, with the payload's repeated keys in view.
    template <class T> base::Result<T> read(const Json& member) const {
        RepeatedKeysScope scope(m_request.notes.get());
        return Reader<T>::read(member);
    }
    // The member, nullptr when absent, or the bytes-payload failure.
    base::Result<const Json*> find(std::string_view key) const;
    base::Error wrap(std::string_view key, const base::Error& reason) const;
    base::Error state_not_managed(std::string_view key) const;

    const shell::CommandRequest& m_request;
};

// Turns the payload's packed byte arrays back into plain arrays, except inside the members named
// by `kept` (those whose readers take them packed), so that bodies and readers see the JSON the
// page sent.
void unpack_payload(shell::CommandRequest& request, std::span<const std::string_view> kept);

} // namespace vantle::commands
