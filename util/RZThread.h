// The library's threads: started only through rzCreateThread, each wrapped in an RZThread that a
// process-wide registry keeps while its routine runs, detached (never joined), with the kernel's
// thread ids.
#pragma once

#include "RZObject.h"
#include "RZThreadWorker.h"

#include <cstdint>
#include <functional>
#include <set>

class RZThread : public KTLThreadMutexDelegate {
public:
    // Made on the thread it stands for: records that thread's id and the process id.
    RZThread();
    ~RZThread() override;
    RZThread(const RZThread&) = delete;
    // Copies the two ids and the user value.
    RZThread& operator=(const RZThread& other);

    int getType() override { return kThread; }

    uint32_t getThreadId() const { return m_threadId; }
    uint32_t getProcessId() const { return m_processId; }
    uint64_t getUserValue() const { return m_userValue.load(); }
    void setUserValue(uint64_t value) { m_userValue.store(value); }

    bool operator==(const RZThread& other) const { return m_threadId == other.m_threadId; }
    bool operator<(const RZThread& other) const { return m_threadId < other.m_threadId; }

private:
    uint32_t m_threadId;
    uint32_t m_processId;
    std::atomic<uint64_t> m_userValue{0};
};

class RZThreadPtr : public RZPtr<RZThread, RZObject> {
public:
    using RZPtr<RZThread, RZObject>::RZPtr;
    RZThreadPtr() = default;
    RZThreadPtr(const RZThreadPtr&) = default;
    RZThreadPtr& operator=(const RZThreadPtr& o) { assign(o.get()); return *this; }
    RZThreadPtr& operator=(RZThread* p) { assign(p); return *this; }
    ~RZThreadPtr() override = default;
};

// Orders thread pointers by the address of the object.
struct RZThreadPtrLess {
    bool operator()(const RZThreadPtr& a, const RZThreadPtr& b) const {
        return std::less<RZThread*>()(a.get(), b.get());
    }
};
using RZThreadSet = std::set<RZThreadPtr, RZThreadPtrLess>;

using RZThreadRoutine = int32_t (*)(void* argument);

// Starts a detached thread that runs routine(argument) inside the library's thread entry. Returns
// the new thread's id, 0 when no thread could be made. The thread is registered under the
// argument (its owner key) and counted as running before this returns.
uint32_t rzCreateThread(RZThreadRoutine routine, void* argument);

// Prepares the calling thread's slot table and stores the thread in slot 7. Always true.
bool rzInitThread(const RZThreadPtr& thread);

void rzRegisterThread(const RZThreadPtr& thread, uint64_t key);
void rzUnregisterThread(const RZThreadPtr& thread);
// Adds every registered thread of the owner key (of every owner when the key is 0) to the set.
void rzCollectThreads(RZThreadSet& threads, uint64_t key);
// Sets the user value of the registered thread with that id, if there is one.
void rzSetThreadUserValue(uint32_t threadId, uint64_t value);
// Threads currently inside their routine.
int rzRunningThreadCount();
// Undoes the fiber conversion, then releases every slot of the calling thread.
void rzThreadCleanup();

uint32_t rzCurrentThreadId();
uint32_t rzCurrentProcessId();

// Reports of the thread layer. An exception that leaves a thread routine or a pool work item is
// caught there and reported with message 0xc0000455 (category 258) naming where it was caught;
// one that is not the library's own is also counted, and never ends the process.
void rzReportEscapedException(const char* where, bool libraryException);
int64_t rzEscapedExceptionCount();
