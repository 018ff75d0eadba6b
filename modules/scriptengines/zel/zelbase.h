// The root of every interface between the core, the adaptor, the script host and the bindings:
// one reference count per object, shared by all of its interfaces, and a lookup of its other
// interfaces by name. The core implements the same root for its own objects.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <utility>

#include "RZString.h"

#if defined(__GNUC__)
#define ZEL_EXPORT __attribute__((visibility("default")))
#else
#define ZEL_EXPORT
#endif

namespace ktl::script {

// Always inherited virtually, so an object with several interfaces has exactly one count.
class IBase {
public:
    virtual uint32_t addRef() = 0;
    // Returns the new count; 0 when the object was deleted.
    virtual uint32_t release() = 0;
    // True when the object answers the name; out then receives the pointer. No reference is added.
    virtual bool getInterface(const char* name, void** out) = 0;

protected:
    // Objects are deleted through their implementation's virtual destructor, never through IBase.
    ~IBase() = default;
};

inline void safeAddRef(IBase* p) {
    if (p) p->addRef();
}
inline void safeRelease(IBase* p) {
    if (p) p->release();
}

// True for a null pointer or an empty text.
inline bool isEmptyCString(const char* text) { return text == nullptr || text[0] == '\0'; }

// The counted pointer through which every long-lived holder, and every reference that crosses
// threads, keeps an interface object. One instance is not shared between threads; copies are.
template <class T>
class IntrusivePtr {
public:
    IntrusivePtr() noexcept : m_p(nullptr) {}
    IntrusivePtr(std::nullptr_t) noexcept : m_p(nullptr) {}
    IntrusivePtr(T* p) : m_p(p) { safeAddRef(base(p)); }
    IntrusivePtr(const IntrusivePtr& other) : m_p(other.m_p) { safeAddRef(base(m_p)); }
    IntrusivePtr(IntrusivePtr&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
    template <class U>
    IntrusivePtr(const IntrusivePtr<U>& other) : m_p(other.get()) {
        safeAddRef(base(m_p));
    }
    ~IntrusivePtr() {
        // Cleared before the release: a destructor reached from it must see this pointer empty.
        T* p = m_p;
        m_p = nullptr;
        safeRelease(base(p));
    }

    IntrusivePtr& operator=(const IntrusivePtr& other) { return assign(other.m_p); }
    IntrusivePtr& operator=(T* p) { return assign(p); }
    IntrusivePtr& operator=(std::nullptr_t) { return assign(nullptr); }
    IntrusivePtr& operator=(IntrusivePtr&& other) noexcept {
        if (this != &other) {
            T* old = m_p;
            m_p = other.m_p;
            other.m_p = nullptr;
            safeRelease(base(old));
        }
        return *this;
    }

    T* get() const noexcept { return m_p; }
    T* operator->() const noexcept { return m_p; }
    T& operator*() const noexcept { return *m_p; }
    explicit operator bool() const noexcept { return m_p != nullptr; }
    bool operator!() const noexcept { return m_p == nullptr; }
    void reset() { assign(nullptr); }
    void swap(IntrusivePtr& other) noexcept { std::swap(m_p, other.m_p); }

private:
    static IBase* base(T* p) { return p; }

    IntrusivePtr& assign(T* p) {
        // The new reference first: assigning a pointer to itself (or to something only the
        // old object keeps alive) must not delete it.
        safeAddRef(base(p));
        T* old = m_p;
        m_p = p;
        safeRelease(base(old));
        return *this;
    }

    T* m_p;
};

template <class T, class U>
bool operator==(const IntrusivePtr<T>& a, const IntrusivePtr<U>& b) {
    return a.get() == b.get();
}
template <class T, class U>
bool operator==(const IntrusivePtr<T>& a, U* b) {
    return a.get() == b;
}
template <class T>
bool operator==(const IntrusivePtr<T>& a, std::nullptr_t) {
    return a.get() == nullptr;
}

// The name of an interface. The primary template answers the empty name (the name of IBase);
// every interface that objects answer has a specialisation (ZEL_INTERFACE_NAME).
template <class I>
struct InfID {
    static const RZMBString& name() {
        static const RZMBString* s = new RZMBString("");
        return *s;
    }
};

#define ZEL_INTERFACE_NAME(I, text)                          \
    template <>                                              \
    struct InfID<I> {                                        \
        static const RZMBString& name() {                    \
            static const RZMBString* s = new RZMBString(text); \
            return *s;                                       \
        }                                                    \
    }

// The reference count and the interface lookup of one interface I. X is InfID<I> for plain
// interfaces and IQueueHandler for result classes, whose completion the result queue reaches
// through that second name.
template <class I, class X = InfID<I>>
class ImplBase : public I, public X {
public:
    ImplBase() : m_nRefCount(0) {}
    ImplBase(const ImplBase&) = delete;
    ImplBase& operator=(const ImplBase&) = delete;

    uint32_t addRef() override {
        return static_cast<uint32_t>(m_nRefCount.fetch_add(1, std::memory_order_relaxed) + 1);
    }
    uint32_t release() override {
        int32_t before = m_nRefCount.fetch_sub(1, std::memory_order_acq_rel);
        if (before == 1) {
            delete this;
            return 0;
        }
        return static_cast<uint32_t>(before - 1);
    }
    bool getInterface(const char* name, void** out) override {
        if (name == nullptr) return false;
        if (std::strcmp(name, InfID<I>::name().c_str()) == 0) {
            if (out) *out = static_cast<I*>(this);
            return true;
        }
        if (std::strcmp(name, InfID<X>::name().c_str()) == 0) {
            if (out) *out = static_cast<X*>(this);
            return true;
        }
        return false;
    }

    virtual ~ImplBase() {}

    // For tests and diagnosis only: the count may change at any moment on other threads.
    int32_t refCount() const { return m_nRefCount.load(std::memory_order_relaxed); }

private:
    std::atomic<int32_t> m_nRefCount;
};

}  // namespace ktl::script
