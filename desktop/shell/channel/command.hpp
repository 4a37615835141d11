#pragma once
// One call of a command by web content, and its single answer.
//
// The shell builds a CommandRequest for every call that a trusted page makes and hands it to
// the command handler on the main thread. The request carries a Responder: the first answer
// consumes it, later ones are ignored, and it may be used from any thread. A request released
// without an answer leaves the page's call unanswered, so every path must answer.

#include "base/error.hpp"
#include "shell/channel/payload.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace shell {

using Json = nlohmann::json;
struct PageState;
struct ScopeLists;

// What the permission table gave an admitted plugin call: its plugin's global scope and the
// command scopes of the grants that matched the caller. Borrowed from the table, which lives as
// long as the process; empty for the application's own commands.
struct PluginScopes {
    const ScopeLists* global = nullptr;
    std::vector<const ScopeLists*> commands;
};

struct CommandReply {
    enum class Kind { Json, Bytes, Error };
    Kind kind = Kind::Json;
    // JSON text for Json and Error, raw bytes for Bytes.
    std::string body;
};

// One message on a channel: a JSON value or a run of raw bytes.
struct ChannelMessage {
    bool is_bytes = false;
    std::string body; // JSON text, or the bytes
};

// The room that one send takes on its channel until the page has taken the message. The room
// comes back when the last copy of the receipt goes: the caller keeps it until it has handed the
// message to the page (or dropped it). An empty receipt holds nothing.
class SendReceipt {
  public:
    SendReceipt() = default;

  private:
    friend class Channel;
    struct Held;
    explicit SendReceipt(std::shared_ptr<Held> held) : m_held(std::move(held)) {}
    std::shared_ptr<Held> m_held;
};

// The calling web view as the command layer sees it. The shell implements it over a real web
// view (answers are queued to the main thread in order); the command harness prints them.
class Caller {
  public:
    virtual ~Caller() = default;
    virtual const std::string& label() const = 0;
    // Called once per call id, from any thread. A throw means the answer was not taken: the
    // responder then answers an error in its place, or again when its last copy goes.
    virtual void answer(uint64_t call_id, CommandReply reply) = 0;
    // Sends on one channel arrive in the order in which they were made; any thread.
    virtual void channel_send(uint32_t channel_id, ChannelMessage message) = 0;
    // A send with its receipt, which the caller lets go once the page has the message. A caller
    // that hands messages on as it gets them keeps this default: the message counts as taken
    // when channel_send returns.
    virtual void channel_send_counted(uint32_t channel_id, ChannelMessage message, SendReceipt /*taken*/) {
        channel_send(channel_id, std::move(message));
    }
    // The channel's last holder let it go: nothing more will be sent on it. Comes after the
    // channel's last send; any thread.
    virtual void channel_end(uint32_t /*channel_id*/) {}
    // The page of the calling web view as it was when the call was made (its objects held by id,
    // its event listeners); null for callers that are no web view. Valid while the caller lives.
    virtual PageState* page() { return nullptr; }
    // The address the calling web view shows now, read on the main thread while the caller
    // waits: never call it on the main thread's own work. Fails with a sentence when the view
    // is gone or the caller is no web view.
    virtual base::Result<std::string> current_url() { return base::fail("The caller has no web view."); }
};

// Answers one call, once. Copies share the same "answered" flag. When the last copy goes
// without an answer (a body that forgot one, a task dropped on some path), the call is
// rejected with `unanswered_text`, so no call of the page waits for ever. An answer that the
// caller could not take (it threw while taking it, out of memory for one) is replaced by the
// error `undelivered_text` and the thrown reason; when even that cannot be taken, the call
// counts as unanswered.
class Responder {
  public:
    static constexpr const char* unanswered_text = "The command ended without an answer.";
    static constexpr const char* undelivered_text = "The answer could not be delivered: ";

    Responder() = default;
    Responder(std::shared_ptr<Caller> caller, uint64_t call_id)
        : m_call(std::make_shared<PendingCall>(std::move(caller), call_id)) {}

    // Writes the value as JSON; a value that cannot be written rejects with the writer's text.
    void json(const Json& value);
    // Sends JSON text that the caller already wrote.
    void json_text(std::string text) { send({CommandReply::Kind::Json, std::move(text)}); }
    void bytes(std::string data) { send({CommandReply::Kind::Bytes, std::move(data)}); }
    void error(const Json& value);
    // A plain sentence as the rejection value.
    void error_text(const std::string& sentence) { error(Json(sentence)); }

    bool answered() const { return m_call && m_call->done.load(); }
    const std::shared_ptr<Caller>& caller() const {
        static const std::shared_ptr<Caller> none;
        return m_call ? m_call->caller : none;
    }

  private:
    struct PendingCall {
        PendingCall(std::shared_ptr<Caller> c, uint64_t id) : caller(std::move(c)), call_id(id) {}
        PendingCall(const PendingCall&) = delete;
        PendingCall& operator=(const PendingCall&) = delete;
        ~PendingCall();
        void send(CommandReply reply) noexcept;

        std::shared_ptr<Caller> caller;
        uint64_t call_id;
        std::atomic<bool> done = false;
    };
    void send(CommandReply reply) {
        if (m_call)
            m_call->send(std::move(reply));
    }

    std::shared_ptr<PendingCall> m_call;
};

// A channel bound to the calling web view: the page's callback named by "__CHANNEL__:<id>".
// Copies share one link; when the last copy goes, the page is told that the channel ended.
//
// Every send counts its bytes in flight until the page has taken them (see SendReceipt). Sends
// never wait by themselves; a producer that can outrun the page (a program's output, an HTTP
// body) asks for room first, so that what waits for the page stays within `room_bytes`.
class Channel {
  public:
    // The bytes in flight on one channel beyond which a producer waits. One message larger than
    // this still goes, alone.
    static constexpr size_t room_bytes = size_t(8) << 20;
    // What a channel's copies and receipts share of its bytes in flight; opaque.
    struct Flow;

    Channel() = default;
    Channel(std::shared_ptr<Caller> caller, uint32_t id)
        : m_link(std::make_shared<Link>(std::move(caller), id)) {}
    void send(const Json& value) const;
    // Sends JSON text that the caller already wrote (members in the order it chose).
    void send_json_text(std::string text) const;
    void send_bytes(std::string data) const;
    uint32_t id() const { return m_link ? m_link->id : 0; }

    // Whether `bytes` more fit now: nothing is in flight, or they fit within room_bytes.
    bool has_room(size_t bytes) const;
    // Waits until `bytes` more fit. Never waits on the main thread, which is what delivers them.
    void wait_for_room(size_t bytes) const;
    // For producers on an event loop: true when `bytes` more fit now; otherwise false, and
    // `on_room` is called once when they do, on the thread that freed the room, no lock held.
    bool room_or_notify(size_t bytes, std::function<void()> on_room) const;
    // The sends of this channel that the page has not taken yet, in bytes.
    size_t in_flight() const;

    // Sends after waiting for room.
    void send_json_text_waiting(std::string text) const {
        wait_for_room(text.size());
        send_json_text(std::move(text));
    }
    void send_bytes_waiting(std::string data) const {
        wait_for_room(data.size());
        send_bytes(std::move(data));
    }

  private:
    struct Link {
        Link(std::shared_ptr<Caller> c, uint32_t i);
        Link(const Link&) = delete;
        Link& operator=(const Link&) = delete;
        ~Link();
        std::shared_ptr<Caller> caller;
        uint32_t id;
        std::shared_ptr<Flow> flow; // outlives the link while receipts are held
    };
    void send_message(ChannelMessage message) const;
    std::shared_ptr<Link> m_link;
};

struct RawBody {
    std::string bytes;
};

struct CommandRequest {
    std::string name;
    std::variant<Json, RawBody> payload = Json::object();
    std::map<std::string, std::string> headers; // names in lower case
    Responder reply;
    PluginScopes scopes; // set by the shell's check of a plugin call
    // What the payload's reader noticed (repeated keys, packed byte arrays); none for a payload
    // built in code.
    std::shared_ptr<const PayloadNotes> notes;

    const std::string& label() const;
    const std::shared_ptr<Caller>& caller() const { return reply.caller(); }
    bool is_raw() const { return std::holds_alternative<RawBody>(payload); }
};

} // namespace shell
