// Reference-counted base object and its intrusive smart pointer.
#pragma once

#include <cstdint>

namespace rzatomic {
// 32-bit counter operations used by the counted classes.
void setZero(volatile int32_t* p);
int32_t read(volatile int32_t* p);
int32_t increment(volatile int32_t* p);
int32_t decrement(volatile int32_t* p);
int32_t exchangeZero(volatile int32_t* p);
}  // namespace rzatomic

class RZObject {
public:
    RZObject() : m_nRefCount(0) {}
    RZObject(const RZObject&) = delete;
    RZObject& operator=(const RZObject&) = delete;

    virtual int32_t getRefCount() const;
    virtual int32_t addRef();
    // Destroys the object when the count drops to 0 or below; returns the new count (0 then).
    virtual int32_t release();
    virtual RZObject* getObject();
    virtual ~RZObject();
    virtual bool isValid();
    virtual void cleanup();

private:
    volatile int32_t m_nRefCount;
};

class IMutex;

// Counts activations under a mutex it is given (and does not own), and tells its subclass about
// the first activation and the last deactivation, with the mutex held.
class ActiveObject : public RZObject {
public:
    explicit ActiveObject(IMutex* mutex);
    ~ActiveObject() override;

    void activate();
    void deactivate();
    bool isActive();

protected:
    // Called when the count goes from 0 to 1, and from 1 to 0.
    virtual void onActivate() = 0;
    virtual void onDeactivate() = 0;

private:
    int32_t m_activations;
    IMutex* m_mutex;
};

// Null-tolerant reference helpers.
void rzAddRef(RZObject* p);
void rzRelease(RZObject* p);

template <class T, class Base = RZObject>
class RZPtr {
public:
    RZPtr() : m_pObject(nullptr) {}
    RZPtr(T* p) : m_pObject(p) {
        if (m_pObject) static_cast<Base*>(m_pObject)->addRef();
    }
    RZPtr(const RZPtr& other) : m_pObject(other.m_pObject) {
        if (m_pObject) static_cast<Base*>(m_pObject)->addRef();
    }
    template <class U>
    RZPtr(const RZPtr<U, Base>& other) : RZPtr(other.get()) {}

    virtual ~RZPtr() {
        if (m_pObject) {
            // Cleared first: a destructor reached from release() must see this pointer as null.
            T* p = m_pObject;
            m_pObject = nullptr;
            static_cast<Base*>(p)->release();
        }
    }

    RZPtr& operator=(const RZPtr& other) { return assign(other.m_pObject); }
    RZPtr& operator=(T* p) { return assign(p); }

    T* get() const { return m_pObject; }
    T* operator->() const { return m_pObject; }
    T& operator*() const { return *m_pObject; }
    operator T*() const { return m_pObject; }
    bool isNull() const { return m_pObject == nullptr; }
    explicit operator bool() const { return m_pObject != nullptr; }

protected:
    RZPtr& assign(T* p) {
        if (p == m_pObject) return *this;
        // The new reference is taken before the old one is dropped: the old object may be
        // the only thing keeping the new one alive.
        T* old = m_pObject;
        m_pObject = p;
        if (p) static_cast<Base*>(p)->addRef();
        if (old) static_cast<Base*>(old)->release();
        return *this;
    }

    T* m_pObject;
};

class RZObjectPtr : public RZPtr<RZObject, RZObject> {
public:
    using RZPtr<RZObject, RZObject>::RZPtr;
    RZObjectPtr() = default;
    RZObjectPtr(const RZObjectPtr&) = default;
    RZObjectPtr& operator=(const RZObjectPtr& o) { assign(o.get()); return *this; }
    RZObjectPtr& operator=(RZObject* p) { assign(p); return *this; }
    ~RZObjectPtr() override = default;
};

// Scoped holders of single resources.
// The descriptor holder RZScopedFd lives in RZFileUtil.h.

class RZScopedModule {
public:
    explicit RZScopedModule(void* module = nullptr) : m_module(module) {}
    ~RZScopedModule() { release(); }
    RZScopedModule(const RZScopedModule&) = delete;
    RZScopedModule& operator=(const RZScopedModule&) = delete;
    void set(void* module) { m_module = module; }
    void* get() const { return m_module; }
    // Unloads the module; true when there was none or unloading succeeded.
    bool release();

private:
    void* m_module;
};

template <class T>
class RZScopedDelete {
public:
    explicit RZScopedDelete(T* p = nullptr) : m_p(p) {}
    ~RZScopedDelete() { release(); }
    RZScopedDelete(const RZScopedDelete&) = delete;
    RZScopedDelete& operator=(const RZScopedDelete&) = delete;
    void set(T* p) { m_p = p; }
    T* get() const { return m_p; }
    void release() {
        delete m_p;
        m_p = nullptr;
    }

private:
    T* m_p;
};
