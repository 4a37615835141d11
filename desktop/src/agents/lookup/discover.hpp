#pragma once
// Agent discovery: which coding-agent programs are installed, where the sidecars lie, where npm
// puts global programs and whether a global install could write there, and the search path all
// of it was found on. Each run also replaces the npm folder that the agent host's program search
// paths use: one NpmBinCache for the application, which the agents area makes when it is
// installed and both areas reach through the managed state.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantle::agents::lookup {

// The accepted npm global program folder: not looked up yet (nullopt), looked up and none, or
// a folder. Once looked up it never goes back.
class NpmBinCache {
  public:
    using Value = std::optional<std::optional<std::string>>;

    void replace(std::optional<std::string> folder);
    Value read() const;
    // The value, first filled by `look_up` when not looked up yet. The lock is held meanwhile,
    // so callers that arrive during a look-up wait for its outcome.
    template <class F> std::optional<std::string> fill_once(F&& look_up) {
        std::lock_guard lock(m_mutex);
        if (!m_value)
            m_value = look_up();
        return *m_value;
    }

  private:
    mutable std::mutex m_mutex;
    Value m_value;
};

// The programs looked for, in the order they are looked up.
inline constexpr std::string_view probed_programs[] = {
    "claude", "claude-agent-acp", "codex", "codex-acp", "gemini", "agy", "cursor-agent", "grok", "npm"};

struct AgentLookup {
    std::vector<std::pair<std::string, std::optional<std::string>>> executables; // names in byte order
    std::optional<std::string> mcp_server;
    std::optional<std::string> harness;
    std::optional<bool> npm_global_writable;
    std::optional<std::string> npm_global_bin; // the prefix's "bin", accepted or not
    std::string search_path;
    std::optional<std::string> accepted_npm_bin; // not sent: feeds the search path and the cache

    // The six members, compact, in their fixed order; paths as UTF-8 with U+FFFD.
    std::string to_json() const;
};

// Whether a global npm install could create files under `prefix`: probes "lib/node_modules" or
// its nearest existing folder above with an exclusive create and removal. Nothing when no
// folder of that path exists.
std::optional<bool> npm_global_writable(std::string_view prefix);

// The whole pass; blocking. Replaces `cache` as its last step.
AgentLookup discover_agents_task(NpmBinCache& cache);

} // namespace vantle::agents::lookup
