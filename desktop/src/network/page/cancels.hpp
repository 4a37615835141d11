#pragma once
// RENDER_CANCELS: the running renders by the editor's id, each with the sender that cancels it.
// A render's cancel channel carries an empty message; sending it or letting the sender go both
// end the render as cancelled, which the render sees through its stop token.
//
// Every entry carries the generation of the render that registered it, so a render that ends
// removes only its own entry: when a second render took its id, the second one runs on.

#include <cstdint>
#include <mutex>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <utility>

namespace vantle::network::page {

// The sending half of a render's cancel channel. Sending, or releasing it unsent, requests the
// render's stop; a render that has ended is not affected.
class CancelSender {
  public:
    CancelSender() = default;
    explicit CancelSender(std::stop_source source) : m_source(std::move(source)) {}
    CancelSender(CancelSender&& other) noexcept
        : m_source(std::exchange(other.m_source, std::stop_source(std::nostopstate))) {}
    CancelSender& operator=(CancelSender&& other) noexcept;
    ~CancelSender() { release(); }

    // signal_cancel_once: the empty message, then the sender is gone.
    void send() { release(); }

  private:
    void release();
    std::stop_source m_source{std::nostopstate};
};

class RenderCancels {
  public:
    struct Registration {
        uint64_t generation;
        std::stop_token cancelled;
    };

    // Registers a render under `id`. An entry already there is replaced, and its sender is
    // released after the lock, ending that render as cancelled.
    Registration add(const std::string& id);

    // Removes the entry under `id` when it is still the one this render registered.
    void remove(const std::string& id, uint64_t generation);

    // cancel_web_page_render: removes the entry under `id`, if any, and signals it after the lock.
    void cancel(const std::string& id);

  private:
    struct Entry {
        uint64_t generation;
        CancelSender sender;
    };
    std::mutex m_mutex; // one map operation at a time, never held across a wait or a signal
    std::unordered_map<std::string, Entry> m_entries;
    uint64_t m_next_generation = 0;
};

} // namespace vantle::network::page
