#pragma once
// UniqueHandle: the one owner of a C resource (a descriptor, a DIR*, a curl or brotli handle, a
// libgit2 object). Traits name the handle type, its invalid value and how it is freed:
//
//     struct Traits {
//         using Handle = ...;
//         static Handle invalid();        // what an empty owner holds
//         static void free(Handle handle); // called once, never with invalid()
//     };
//
// A C function that hands over a new handle through a `**out` parameter receives straight into
// the owner: `git_repository_open(out(repo), path)`. Only what the caller owns is wrapped, never
// a handle borrowed from its parent.

#include <unistd.h>

#include <cstddef>
#include <type_traits>
#include <utility>

namespace base {

template <class Traits> class UniqueHandle {
  public:
    using Handle = typename Traits::Handle;

    UniqueHandle() = default;
    explicit UniqueHandle(Handle handle) : m_handle(handle) {}
    // An empty pointer owner, as `nullptr` makes an empty std::unique_ptr.
    UniqueHandle(std::nullptr_t) requires std::is_pointer_v<Handle> {}
    UniqueHandle(UniqueHandle&& other) noexcept : m_handle(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    // Borrowed: valid while this owner holds it.
    Handle get() const { return m_handle; }
    explicit operator bool() const { return m_handle != Traits::invalid(); }
    // A pointer handle's members, as through the pointer itself.
    Handle operator->() const requires std::is_pointer_v<Handle> { return m_handle; }
    // Gives up ownership; the caller frees what it gets.
    [[nodiscard]] Handle release() { return std::exchange(m_handle, Traits::invalid()); }
    void reset(Handle handle = Traits::invalid()) {
        Handle old = std::exchange(m_handle, handle);
        if (old != Traits::invalid())
            Traits::free(old);
    }
    // Frees what it holds and lends its slot to a `**out` parameter.
    Handle* receive() {
        reset();
        return &m_handle;
    }

  private:
    Handle m_handle = Traits::invalid();
};

// The slot of a handle for a C `**out` parameter; the owner holds the result once the call returns.
template <class Traits> typename Traits::Handle* out(UniqueHandle<Traits>& handle) {
    return handle.receive();
}

// Traits for a pointer freed by a C function, e.g. UniquePtr<DIR, ::closedir>: the owner for
// every pointer a C library hands over, instead of a std::unique_ptr with a deleter.
template <class T, auto Free> struct PointerTraits {
    using Handle = T*;
    static constexpr T* invalid() { return nullptr; }
    static void free(T* pointer) { Free(pointer); }
};

template <class T, auto Free> using UniquePtr = UniqueHandle<PointerTraits<T, Free>>;

struct FdTraits {
    using Handle = int;
    static constexpr int invalid() { return -1; }
    static void free(int fd) { ::close(fd); }
};

// An owned file descriptor.
using UniqueFd = UniqueHandle<FdTraits>;

} // namespace base
