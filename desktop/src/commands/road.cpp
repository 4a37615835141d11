/*
 * Turns a body's outcome into the matching responder call, choosing by the reply's type or, for
 * failures, by the row's error mapping.
 */
#include "commands/road.hpp"

namespace vantle::commands {

void send_reply(shell::Responder& reply, Reply&& value) {
    std::visit(
        [&](auto&& v) {
            using V = std::remove_cvref_t<decltype(v)>;
            // Later matches no branch, so nothing is sent here and the body still owes the answer.
            if constexpr (std::is_same_v<V, Json>)
                reply.json(v);
            else if constexpr (std::is_same_v<V, JsonText>)
                reply.json_text(std::move(v.text));
            else if constexpr (std::is_same_v<V, Bytes>)
                reply.bytes(std::move(v.data));
        },
        std::move(value));
}

void send_error(shell::Responder& reply, const base::Error& error, const ErrorAnswer* mapping) {
    // Both a null pointer and an empty mapping fall back to the plain sentence.
    if (mapping && *mapping)
        reply.error((*mapping)(error));
    else
        reply.error_text(error.message);
}

} // namespace vantle::commands
