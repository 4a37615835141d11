#pragma once
// A key-ring client kept in memory, standing in for the Secret Service where a test needs to
// choose the failure (every category of the sorting table), throw inside a task, or slow a call
// down. Tests against the real gnome-keyring are in invoke_key_ring_test.cpp.

#include "credentials/key_ring.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace credentials_test {

using vantle::credentials::key_ring_failure;
using vantle::credentials::KeyRingFailure;
using vantle::credentials::Unlock;

struct FakeState {
    std::mutex mutex;
    std::map<std::string, std::string> entries;
    std::optional<KeyRingFailure> fail_with; // every call fails with this
    bool locked = false;                     // reads without unlocking see a locked store
    std::function<void()> on_call;           // runs inside every call (throw, sleep, ...)
    std::atomic<int> inside = 0, most_inside = 0, calls = 0;
};

class FakeKeyRing : public vantle::credentials::KeyRing {
  public:
    explicit FakeKeyRing(std::shared_ptr<FakeState> state) : m_state(std::move(state)) {}

    base::Result<void> set_password(std::string_view user, std::string_view secret) override {
        Inside in(*m_state);
        if (auto failure = fails())
            return std::unexpected(key_ring_failure(*failure));
        std::lock_guard lock(m_state->mutex);
        m_state->entries[std::string(user)] = std::string(secret);
        return {};
    }
    base::Result<std::string> get_password(std::string_view user, Unlock unlock) override {
        Inside in(*m_state);
        if (auto failure = fails())
            return std::unexpected(key_ring_failure(*failure));
        std::lock_guard lock(m_state->mutex);
        if (m_state->locked && unlock == Unlock::No)
            return std::unexpected(key_ring_failure(KeyRingFailure::Locked));
        auto it = m_state->entries.find(std::string(user));
        if (it == m_state->entries.end())
            return std::unexpected(key_ring_failure(KeyRingFailure::NoEntry));
        return it->second;
    }
    base::Result<void> delete_credential(std::string_view user) override {
        Inside in(*m_state);
        if (auto failure = fails())
            return std::unexpected(key_ring_failure(*failure));
        std::lock_guard lock(m_state->mutex);
        if (!m_state->entries.erase(std::string(user)))
            return std::unexpected(key_ring_failure(KeyRingFailure::NoEntry));
        return {};
    }

  private:
    // Counts the calls running at once, to show that none overlap.
    struct Inside {
        explicit Inside(FakeState& s) : state(s) {
            int now = ++state.inside;
            int most = state.most_inside.load();
            while (now > most && !state.most_inside.compare_exchange_weak(most, now)) {
            }
            ++state.calls;
            try {
                if (state.on_call)
                    state.on_call();
            } catch (...) {
                --state.inside;
                throw;
            }
        }
        ~Inside() { --state.inside; }
        FakeState& state;
    };
    std::optional<KeyRingFailure> fails() {
        std::lock_guard lock(m_state->mutex);
        return m_state->fail_with;
    }
    std::shared_ptr<FakeState> m_state;
};

} // namespace credentials_test
