#pragma once
// Owning pointers for GLib reference-counted objects. Every GObject, GBytes and similar handle
// that this shell keeps is held by one of these, so no path forgets an unref.
//
// `adopt` takes over a reference the caller already owns (and sinks a floating one); `retain`
// adds a reference to a borrowed pointer. The choice shows at every call site.
//
// The reference counting is done out of line (gobject_ptr.cpp), so a header can hold these
// pointers to opaque types (shell/platform/opaque.hpp) without GLib's headers.

#include "shell/platform/opaque.hpp"

#include <utility>

namespace shell {

namespace gobject {
void ref(void* object);
void unref(void* object);
void sink(void* object); // sinks a floating reference
void bytes_ref(GBytes* bytes);
void bytes_unref(GBytes* bytes);
void variant_ref(GVariant* variant);
void variant_unref(GVariant* variant);
void variant_sink(GVariant* variant); // takes over a floating reference
} // namespace gobject

template <class T> struct GObjectTraits {
    static void ref(T* p) { gobject::ref(p); }
    static void unref(T* p) { gobject::unref(p); }
    static void sink(T* p) { gobject::sink(p); }
};

template <> struct GObjectTraits<GBytes> {
    static void ref(GBytes* p) { gobject::bytes_ref(p); }
    static void unref(GBytes* p) { gobject::bytes_unref(p); }
    static void sink(GBytes*) {}
};

template <> struct GObjectTraits<GVariant> {
    static void ref(GVariant* p) { gobject::variant_ref(p); }
    static void unref(GVariant* p) { gobject::variant_unref(p); }
    static void sink(GVariant* p) { gobject::variant_sink(p); }
};

template <class T, class Traits = GObjectTraits<T>> class GObjectPtr {
  public:
    GObjectPtr() = default;
    GObjectPtr(const GObjectPtr&) = delete;
    GObjectPtr& operator=(const GObjectPtr&) = delete;
    GObjectPtr(GObjectPtr&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr&& other) noexcept {
        if (this != &other)
            reset(std::exchange(other.m_ptr, nullptr));
        return *this;
    }
    ~GObjectPtr() { reset(); }

    // Takes over one owned reference; a floating reference is sunk.
    static GObjectPtr adopt(T* p) {
        if (p)
            Traits::sink(p);
        return GObjectPtr(p);
    }
    // Adds a reference to a borrowed pointer.
    static GObjectPtr retain(T* p) {
        if (p)
            Traits::ref(p);
        return GObjectPtr(p);
    }

    T* get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }
    // Gives the reference back to the caller.
    T* release() { return std::exchange(m_ptr, nullptr); }
    void reset(T* p = nullptr) {
        if (T* old = std::exchange(m_ptr, p))
            Traits::unref(old);
    }

  private:
    explicit GObjectPtr(T* p) : m_ptr(p) {}
    T* m_ptr = nullptr;
};

} // namespace shell
