/*
 * Carries a command's outcome to its caller: one reply through a responder, further messages
 * through a channel. The first reply wins; destroying a pending call that has none sends an error
 * instead, and destroying a channel's link tells the caller that the channel has ended. With no
 * caller, all of this is dropped.
 */
#include "shell/command.hpp"

namespace shell {

void Responder::PendingCall::send(CommandReply reply) noexcept {
    // The exchange claims the reply before it is delivered, so of two threads answering at once
    // one gets through and the other returns.
    if (!caller || done.exchange(true))
        return;
    try {
        caller->answer(call_id, std::move(reply));
        return;
    } catch (const std::exception& e) {
        try {
            caller->answer(
                call_id, {CommandReply::Kind::Error, Json(std::string(undelivered_text) + e.what()).dump()});
            return;
        } catch (...) {
        }
    } catch (...) {
        try {
            caller->answer(call_id, {CommandReply::Kind::Error, Json(unanswered_text).dump()});
            return;
        } catch (...) {
        }
    }
    // Nothing reached the caller: a later answer, or the last copy's release, tries again.
    done = false;
}

Responder::PendingCall::~PendingCall() {
    send({CommandReply::Kind::Error, Json(unanswered_text).dump()});
}

void Responder::json(const Json& value) {
    std::string text;
    try {
        // Strict dumping throws on text that is not UTF-8, and the caller then gets an error
        // reply; error() replaces such bytes, so it cannot fail the same way.
        text = value.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const std::exception& e) {
        error(Json(e.what()));
        return;
    }
    json_text(std::move(text));
}

void Responder::error(const Json& value) {
    send({CommandReply::Kind::Error, value.dump(-1, ' ', false, Json::error_handler_t::replace)});
}

Channel::Link::~Link() {
    if (caller)
        caller->channel_end(id);
}

void Channel::send(const Json& value) const {
    if (m_link && m_link->caller)
        m_link->caller->channel_send(m_link->id,
                                     {false, value.dump(-1, ' ', false, Json::error_handler_t::replace)});
}

void Channel::send_json_text(std::string text) const {
    if (m_link && m_link->caller)
        m_link->caller->channel_send(m_link->id, {false, std::move(text)});
}

void Channel::send_bytes(std::string data) const {
    if (m_link && m_link->caller)
        m_link->caller->channel_send(m_link->id, {true, std::move(data)});
}

const std::string& CommandRequest::label() const {
    // Static because a reference is returned, which must outlive the call.
    static const std::string none;
    return caller() ? caller()->label() : none;
}

} // namespace shell
