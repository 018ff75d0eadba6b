/*
 * Implements the intrusive reference count, the activation counter and module unloading. A new
 * RZObject starts at 0, so the first addRef makes it 1 and the matching release destroys it.
 * ActiveObject changes its count and calls its subclass under one lock, so callbacks follow the
 * order of the count changes.
 */
#include "RZObject.h"

#include "RZMutex.h"
#include "RZProcess.h"

#include <dlfcn.h>
#include <unistd.h>

namespace rzatomic {
void setZero(volatile int32_t* p) { __atomic_store_n(p, 0, __ATOMIC_SEQ_CST); }
// Adding 0 reads by a read-modify-write, so the pointer must be writable and getRefCount casts
// const away.
int32_t read(volatile int32_t* p) { return __atomic_fetch_add(p, 0, __ATOMIC_SEQ_CST); }
int32_t increment(volatile int32_t* p) { return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST); }
int32_t decrement(volatile int32_t* p) { return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST); }
int32_t exchangeZero(volatile int32_t* p) { return __atomic_exchange_n(p, 0, __ATOMIC_SEQ_CST); }
}  // namespace rzatomic

int32_t RZObject::getRefCount() const {
    return rzatomic::read(const_cast<volatile int32_t*>(&m_nRefCount));
}

int32_t RZObject::addRef() { return rzatomic::increment(&m_nRefCount); }

int32_t RZObject::release() {
    int32_t n = rzatomic::decrement(&m_nRefCount);
    // Releasing an object that was never referenced gives -1, which destroys it too.
    if (n <= 0) {
        delete this;
        return 0;
    }
    return n;
}

RZObject* RZObject::getObject() { return this; }
RZObject::~RZObject() = default;
bool RZObject::isValid() { return true; }
void RZObject::cleanup() {}

ActiveObject::ActiveObject(IMutex* mutex) : m_activations(0), m_mutex(mutex) {
    if (!mutex) rzAssertFailed("..\\..\\..\\util\\RZObject", 70);
}

ActiveObject::~ActiveObject() = default;

// Without a mutex the count is kept unguarded rather than dereferencing null.
void ActiveObject::activate() {
    RZScopedLock guard(m_mutex);
    if (++m_activations == 1) onActivate();
}

void ActiveObject::deactivate() {
    RZScopedLock guard(m_mutex);
    // After two activate calls, 2 to 1 is silent and 1 to 0 calls onDeactivate.
    if (--m_activations == 0) onDeactivate();
}

bool ActiveObject::isActive() {
    RZScopedLock guard(m_mutex);
    return m_activations > 0;
}

void rzAddRef(RZObject* p) {
    if (p) p->addRef();
}

void rzRelease(RZObject* p) {
    if (p) p->release();
}

bool RZScopedModule::release() {
    if (!m_module) return true;
    void* m = m_module;
    // Cleared before dlclose, so the destructor after an explicit release does not close the
    // handle twice.
    m_module = nullptr;
    return ::dlclose(m) == 0;
}
