#include "shell/channel/resources.hpp"

#include "base/panic.hpp"

#include <fmt/format.h>

#include <limits>

namespace shell {

namespace {

std::string invalid(ResourceId id) {
    return fmt::format("resource id {} is invalid", id);
}

} // namespace

ResourceId ResourceTable::add_erased(std::shared_ptr<void> object, std::type_index type) {
    std::lock_guard lock(m_mutex);
    // Four billion objects in one web view is a broken page, not a case to wrap around for.
    if (m_last == std::numeric_limits<ResourceId>::max())
        base::panic("the resource ids of a web view are used up");
    ResourceId id = ++m_last;
    m_entries.emplace(id, Entry{std::move(object), type});
    return id;
}

base::Result<std::shared_ptr<void>> ResourceTable::get_erased(ResourceId id, std::type_index type) const {
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(id);
    if (it == m_entries.end())
        return base::fail(invalid(id));
    if (it->second.type != type)
        return base::fail(fmt::format("resource id {} holds another kind of object", id));
    return it->second.object;
}

base::Result<void> ResourceTable::close(ResourceId id) {
    std::shared_ptr<void> object; // released after the lock, so its destructor may use the table
    {
        std::lock_guard lock(m_mutex);
        auto it = m_entries.find(id);
        if (it == m_entries.end())
            return base::fail(invalid(id));
        object = std::move(it->second.object);
        m_entries.erase(it);
    }
    return {};
}

void ResourceTable::clear() {
    std::map<ResourceId, Entry> objects;
    {
        std::lock_guard lock(m_mutex);
        objects.swap(m_entries);
    }
}

size_t ResourceTable::size() const {
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

} // namespace shell
