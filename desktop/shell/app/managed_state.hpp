#pragma once
// The application's managed state: one object per type, registered at start-up and living as
// long as the application. Each object guards its changing parts with locks of its own; the
// container itself is filled before any command runs and only read afterwards.

#include <memory>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

namespace shell {

class ManagedState {
  public:
    template <class T> T& manage(std::shared_ptr<T> object) {
        T& ref = *object;
        m_objects[std::type_index(typeid(T))] = std::move(object);
        return ref;
    }

    template <class T, class... Args> T& emplace(Args&&... args) {
        return manage(std::make_shared<T>(std::forward<Args>(args)...));
    }

    // nullptr when no object of that type was registered.
    template <class T> T* try_get() const {
        auto it = m_objects.find(std::type_index(typeid(T)));
        return it == m_objects.end() ? nullptr : static_cast<T*>(it->second.get());
    }

    // A share of the object, for work that may outlive the application's own hold on it (a
    // watcher thread of a page that is released at exit); nullptr when none was registered.
    template <class T> std::shared_ptr<T> share() const {
        auto it = m_objects.find(std::type_index(typeid(T)));
        return it == m_objects.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }

    // A missing object is a start-up bug: it panics, naming the type, in every build type.
    template <class T> T& get() const {
        T* object = try_get<T>();
        if (!object)
            missing(typeid(T));
        return *object;
    }

  private:
    [[noreturn]] static void missing(const std::type_info& type);

    std::unordered_map<std::type_index, std::shared_ptr<void>> m_objects;
};

} // namespace shell
