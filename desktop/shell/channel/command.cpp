/*
 * Delivers the single answer of a command call and meters what channels send. An answer goes from
 * Responder through the shared PendingCall to the Caller; the `done` flag lets the first one win,
 * and the last copy's destructor sends an error if there was none. A channel send adds its bytes
 * to the shared Flow, then travels with a receipt; releasing the receipt returns the bytes and
 * wakes producers waiting for room.
 */
#include "shell/channel/command.hpp"

#include "shell/app/main_queue.hpp"

#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace shell {

// The exchange claims the call before the caller is tried, so of two racing threads one delivers
// and the other returns. It is noexcept because the destructor answers through it too.
void Responder::PendingCall::send(CommandReply reply) noexcept {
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
        // Strict dumping throws on invalid UTF-8, which turns the reply into an error; error()
        // replaces such bytes, so the rejection itself can be written.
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

struct Channel::Flow {
    std::mutex mutex;
    std::condition_variable room;
    // Bytes sent and not yet given back. With room_bytes at 8 MiB and 6 MiB here, 2 MiB more fit
    // and 3 MiB do not; at zero even a 20 MiB message fits.
    size_t in_flight = 0;
    std::vector<std::pair<size_t, std::function<void()>>> waiting;

    // Lock held.
    bool fits(size_t bytes) const { return in_flight == 0 || in_flight + bytes <= room_bytes; }

    void give_back(size_t bytes) {
        // Callbacks are moved out and called after unlocking, because one that sends or asks for
        // room locks this same mutex.
        std::vector<std::function<void()>> ready;
        {
            std::lock_guard lock(mutex);
            in_flight -= bytes;
            for (auto it = waiting.begin(); it != waiting.end();) {
                if (fits(it->first)) {
                    ready.push_back(std::move(it->second));
                    it = waiting.erase(it);
                } else {
                    ++it;
                }
            }
        }
        room.notify_all();
        for (auto& call : ready)
            call();
    }
};

struct SendReceipt::Held {
    Held(std::shared_ptr<Channel::Flow> f, size_t n) : flow(std::move(f)), bytes(n) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { flow->give_back(bytes); }
    std::shared_ptr<Channel::Flow> flow;
    size_t bytes;
};

Channel::Link::Link(std::shared_ptr<Caller> c, uint32_t i)
    : caller(std::move(c)), id(i), flow(std::make_shared<Flow>()) {}

Channel::Link::~Link() {
    if (caller)
        caller->channel_end(id);
}

void Channel::send_message(ChannelMessage message) const {
    if (!m_link || !m_link->caller)
        return;
    // Read before the message is moved, and counted before the caller gets it: a caller that drops
    // the receipt at once would otherwise subtract bytes not yet added.
    size_t bytes = message.body.size();
    {
        std::lock_guard lock(m_link->flow->mutex);
        m_link->flow->in_flight += bytes;
    }
    m_link->caller->channel_send_counted(
        m_link->id, std::move(message),
        SendReceipt(std::make_shared<SendReceipt::Held>(m_link->flow, bytes)));
}

void Channel::send(const Json& value) const {
    if (m_link && m_link->caller)
        send_message({false, value.dump(-1, ' ', false, Json::error_handler_t::replace)});
}

void Channel::send_json_text(std::string text) const {
    send_message({false, std::move(text)});
}

void Channel::send_bytes(std::string data) const {
    send_message({true, std::move(data)});
}

bool Channel::has_room(size_t bytes) const {
    if (!m_link)
        return true;
    std::lock_guard lock(m_link->flow->mutex);
    return m_link->flow->fits(bytes);
}

void Channel::wait_for_room(size_t bytes) const {
    if (!m_link || !m_link->caller || is_main_thread())
        return;
    std::unique_lock lock(m_link->flow->mutex);
    m_link->flow->room.wait(lock, [&] { return m_link->flow->fits(bytes); });
}

bool Channel::room_or_notify(size_t bytes, std::function<void()> on_room) const {
    if (!m_link)
        return true;
    std::lock_guard lock(m_link->flow->mutex);
    if (m_link->flow->fits(bytes))
        return true;
    // Tested and queued under one lock, so room freed in between cannot be missed.
    m_link->flow->waiting.emplace_back(bytes, std::move(on_room));
    return false;
}

size_t Channel::in_flight() const {
    if (!m_link)
        return 0;
    std::lock_guard lock(m_link->flow->mutex);
    return m_link->flow->in_flight;
}

const std::string& CommandRequest::label() const {
    static const std::string none;
    return caller() ? caller()->label() : none;
}

} // namespace shell
