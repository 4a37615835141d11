#pragma once
// The three launch queues: files and links that arrived at a launch wait here until the editor
// takes them. Each queue is a list behind its own lock; the router appends whole batches, a take
// moves everything out, so a take sees a batch either whole or not at all. Appends may come from
// any thread (a later launch is handed over off the main thread).

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantle::launch {

// A document the editor is asked to open: a launch file (canonical absolute path, deep_link
// false) or an open link (the relative path written in the link, deep_link true).
struct OpenRequest {
    std::string path;
    std::optional<std::string> node; // open links only; never empty
    bool deep_link = false;

    bool operator==(const OpenRequest&) const = default;
};

// An invitation to join a collaboration room.
struct RoomLink {
    std::string room;                  // 32 characters of a-z and 0-9
    std::optional<std::string> server; // origin of the room's server
    std::optional<std::string> pass;

    bool operator==(const RoomLink&) const = default;
};

enum class CloudLinkKind { Invitations, Share, Community, Server };

std::string_view to_string(CloudLinkKind kind);

// A link to an object kept on a cloud server.
struct CloudLink {
    CloudLinkKind kind = CloudLinkKind::Server;
    std::string id;                     // the UUID as written; empty for kind Server
    std::string server;                 // origin of the link's target
    std::optional<std::string> secret;  // invitations and share only: the fragment as written
    std::optional<std::string> version; // community only

    bool operator==(const CloudLink&) const = default;
};

// The JSON forms the take commands reply with; members in this order. An absent node leaves the
// member out, every other absent field is null.
void to_json(nlohmann::ordered_json& j, const OpenRequest& r);
void to_json(nlohmann::ordered_json& j, const RoomLink& r);
void to_json(nlohmann::ordered_json& j, const CloudLink& r);

// A list of records behind a lock. An append that fails half-way (allocation) marks the queue
// broken: from then on appends drop their batches and takes return nothing, so a half-written
// batch never reaches the editor.
template <class T> class PendingQueue {
  public:
    // Appends the batch in order. Returns false when the batch was dropped (broken queue).
    bool push(std::vector<T> batch) {
        std::lock_guard lock(m_mutex);
        if (m_broken)
            return false;
        try {
            m_items.insert(m_items.end(), std::make_move_iterator(batch.begin()),
                           std::make_move_iterator(batch.end()));
        } catch (...) {
            m_broken = true;
            return false;
        }
        return true;
    }

    // Moves every entry out, oldest first; an empty list when the queue is empty or broken.
    std::vector<T> take_all() {
        std::lock_guard lock(m_mutex);
        if (m_broken)
            return {};
        return std::exchange(m_items, {});
    }

  private:
    std::mutex m_mutex;
    std::vector<T> m_items;
    bool m_broken = false;
};

using PendingOpen = PendingQueue<OpenRequest>;
using PendingRooms = PendingQueue<RoomLink>;
using PendingCloudLinks = PendingQueue<CloudLink>;

// The compact JSON array a take command replies with ("[]" when empty).
template <class T> std::string to_json_text(const std::vector<T>& records) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto& record : records)
        array.push_back(record);
    // Records hold valid UTF-8; replacing keeps a take from ever throwing all the same.
    return array.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace vantle::launch
