// Reader-writer lock that lets writers first: a reader that arrives while a writer waits queues
// behind it. When a writer leaves and no other writer waits, every waiting reader gets in.
#pragma once

#include "RZConditionSignal.h"
#include "RZMutex.h"

#include <cstdint>

namespace ktl {
namespace util {

class ReadWriteLock {
public:
    ReadWriteLock() = default;
    virtual ~ReadWriteLock() = default;
    ReadWriteLock(const ReadWriteLock&) = delete;
    ReadWriteLock& operator=(const ReadWriteLock&) = delete;

    void lockRead();
    void unlockRead();
    void lockWrite();
    void unlockWrite();

    // For diagnosis: writers and readers waiting right now.
    int32_t waitingWriters();
    int32_t waitingReaders();

private:
    RZThreadOnlyMutex m_inner{true};
    RZConditionSignal m_readerCondition;
    RZConditionSignal m_writerCondition;
    int32_t m_readers = 0;
    int32_t m_waitingWriters = 0;
    bool m_writerActive = false;
    // Readers asleep on the reader condition; each one let in passes the wake-up on.
    int32_t m_waitingReaders = 0;
};

// Takes the lock in the constructor (mode 0 reading, mode 1 writing) and releases it in the same
// mode in the destructor; other modes take nothing.
class ReadWriteLockGuard {
public:
    static constexpr int kRead = 0;
    static constexpr int kWrite = 1;

    ReadWriteLockGuard(ReadWriteLock& lock, int mode);
    ~ReadWriteLockGuard();
    ReadWriteLockGuard(const ReadWriteLockGuard&) = delete;
    ReadWriteLockGuard& operator=(const ReadWriteLockGuard&) = delete;

private:
    ReadWriteLock& m_lock;
    int m_mode;
};

}  // namespace util
}  // namespace ktl
