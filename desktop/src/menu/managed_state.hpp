#pragma once
// The editor's NativeMenuState for the life of the application, behind one lock that a failure
// poisons: a body that throws while it holds the lock leaves the state broken for good, and every
// later holder is refused ("Menu state is unavailable"), since a half-made change cannot be told
// from a whole one. Main thread in practice; the lock makes no assumption.

#include "context/generated_tables.hpp"
#include "menu/native_menu_state.hpp"

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vantle::menu {

class ManagedNativeMenuState {
  public:
    class Guard {
      public:
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard(Guard&& other) noexcept
            : m_owner(std::exchange(other.m_owner, nullptr)), m_lock(std::move(other.m_lock)),
              m_exceptions(other.m_exceptions) {}
        ~Guard() {
            // An exception unwinding through the holder poisons the state before it is released.
            if (m_owner && std::uncaught_exceptions() > m_exceptions)
                m_owner->m_poisoned = true;
        }
        NativeMenuState& operator*() const { return m_owner->m_state; }
        NativeMenuState* operator->() const { return &m_owner->m_state; }

      private:
        friend class ManagedNativeMenuState;
        Guard(ManagedNativeMenuState& owner, std::unique_lock<std::mutex> lock)
            : m_owner(&owner), m_lock(std::move(lock)), m_exceptions(std::uncaught_exceptions()) {}
        ManagedNativeMenuState* m_owner;
        std::unique_lock<std::mutex> m_lock;
        int m_exceptions;
    };

    // Nothing when the state is poisoned.
    std::optional<Guard> lock() {
        std::unique_lock lock(m_mutex);
        if (m_poisoned)
            return std::nullopt;
        return Guard(*this, std::move(lock));
    }

    bool poisoned() const { return m_poisoned.load(); }

    // The definition text the bar is built from and the commands check ids against: the built-in
    // one, or the stand-in a test build handed over. Read without the lock: it is only set before
    // start-up.
    std::string_view definition_text() const {
        return m_definition ? std::string_view(*m_definition) : context::tables::menu_definition_text;
    }
    // The probe programs hand a broken definition to the builder with this; before start-up only.
    void set_definition_for_testing(std::string text) { m_definition = std::move(text); }

    // Whether the editor has hidden the bar; outlives every bar. Outside the lock, so that showing
    // and hiding the bar go on working when the state is poisoned.
    bool bar_hidden() const { return m_bar_hidden.load(); }
    void set_bar_hidden(bool hidden) { m_bar_hidden.store(hidden); }

  private:
    std::mutex m_mutex;
    NativeMenuState m_state;
    std::atomic<bool> m_poisoned = false;
    std::optional<std::string> m_definition;
    std::atomic<bool> m_bar_hidden = false;
};

} // namespace vantle::menu
