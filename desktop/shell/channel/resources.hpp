#pragma once
// The native objects that one web view's page holds by id (open files, update checks, menus,
// images). The page knows an object only by its id; the table owns it until the page closes the
// id or starts loading again.
//
// Ids are unsigned 32-bit numbers from 1 and never come back within one table, so a stale id of
// a page that has gone can never name a newer object. Any thread: the table has its own lock.

#include "base/error.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace shell {

using ResourceId = uint32_t;

class ResourceTable {
  public:
    // Takes a share of the object; the object lives at least until its id is closed.
    template <class T> ResourceId add(std::shared_ptr<T> object) {
        return add_erased(std::static_pointer_cast<void>(std::move(object)), std::type_index(typeid(T)));
    }

    // The object under `id` when it is a T; an error sentence for an unknown id or another type.
    template <class T> base::Result<std::shared_ptr<T>> get(ResourceId id) const {
        auto object = get_erased(id, std::type_index(typeid(T)));
        if (!object)
            return std::unexpected(object.error());
        return std::static_pointer_cast<T>(std::move(*object));
    }

    // Releases the table's share of the object; fails for an id that names nothing now.
    base::Result<void> close(ResourceId id);

    // Releases every object; ids already given stay used.
    void clear();

    size_t size() const;

  private:
    struct Entry {
        std::shared_ptr<void> object;
        std::type_index type;
    };
    ResourceId add_erased(std::shared_ptr<void> object, std::type_index type);
    base::Result<std::shared_ptr<void>> get_erased(ResourceId id, std::type_index type) const;

    mutable std::mutex m_mutex;
    ResourceId m_last = 0;
    std::map<ResourceId, Entry> m_entries;
};

} // namespace shell
