#include "ReadWriteLock.h"

namespace ktl {
namespace util {

void ReadWriteLock::lockRead() {
    RZScopedLock guard(m_inner);
    while (m_writerActive || m_waitingWriters > 0) {
        ++m_waitingReaders;
        m_readerCondition.wait(m_inner);
        --m_waitingReaders;
    }
    ++m_readers;
    // The reader condition wakes one waiter; pass it on while readers may still enter, so a
    // leaving writer admits all of them and not only the first.
    if (m_waitingReaders > 0) m_readerCondition.signal();
}

void ReadWriteLock::unlockRead() {
    RZScopedLock guard(m_inner);
    if (m_readers > 0 && --m_readers == 0) m_writerCondition.signal();
}

void ReadWriteLock::lockWrite() {
    RZScopedLock guard(m_inner);
    ++m_waitingWriters;
    while (m_readers > 0 || m_writerActive) m_writerCondition.wait(m_inner);
    --m_waitingWriters;
    m_writerActive = true;
}

void ReadWriteLock::unlockWrite() {
    RZScopedLock guard(m_inner);
    m_writerActive = false;
    if (m_waitingWriters != 0) {
        m_writerCondition.signal();
    } else {
        m_readerCondition.signal();
    }
}

int32_t ReadWriteLock::waitingWriters() {
    RZScopedLock guard(m_inner);
    return m_waitingWriters;
}

int32_t ReadWriteLock::waitingReaders() {
    RZScopedLock guard(m_inner);
    return m_waitingReaders;
}

ReadWriteLockGuard::ReadWriteLockGuard(ReadWriteLock& lock, int mode) : m_lock(lock), m_mode(mode) {
    if (m_mode == kRead) m_lock.lockRead();
    else if (m_mode == kWrite) m_lock.lockWrite();
}

ReadWriteLockGuard::~ReadWriteLockGuard() {
    if (m_mode == kRead) m_lock.unlockRead();
    else if (m_mode == kWrite) m_lock.unlockWrite();
}

}  // namespace util
}  // namespace ktl
