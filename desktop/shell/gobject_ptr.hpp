#pragma once
// Owning pointers for GLib reference-counted objects. Every GObject, GBytes and similar handle
// that this shell keeps is held by one of these, so no path forgets an unref.
//
// `adopt` takes over a reference the caller already owns (and sinks a floating one); `retain`
// adds a reference to a borrowed pointer. The choice shows at every call site.

#include <glib-object.h>

#include <utility>

namespace shell {

template <class T> struct GObjectTraits {
    static void ref(T* p) { g_object_ref(p); }
    static void unref(T* p) { g_object_unref(p); }
    static void sink(T* p) {
        if (g_object_is_floating(p))
            g_object_ref_sink(p);
    }
};

template <> struct GObjectTraits<GBytes> {
    static void ref(GBytes* p) { g_bytes_ref(p); }
    static void unref(GBytes* p) { g_bytes_unref(p); }
    static void sink(GBytes*) {}
};

template <> struct GObjectTraits<GVariant> {
    static void ref(GVariant* p) { g_variant_ref(p); }
    static void unref(GVariant* p) { g_variant_unref(p); }
    static void sink(GVariant* p) { g_variant_take_ref(p); }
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
