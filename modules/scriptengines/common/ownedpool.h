// Shutting down a thread pool that a queue owns. A queue may lose its last reference on one of its
// own pool's workers (a work item holding the queue is destroyed there); the pool cannot wait
// for, or be deleted under, the worker that is stopping it, so that case finishes on a thread of
// its own.
#pragma once

class RZThreadPool;

namespace ktl::script {

// Marks the calling thread as a worker of the pool; the queues' work items call it as they run.
void markPoolWorker(RZThreadPool* pool);
// True on a thread that ran a work item of the pool.
bool isPoolWorker(RZThreadPool* pool);

// Takes the pool over: shuts it down without draining on a thread of its own and deletes it once
// its workers have left.
void reapPool(RZThreadPool* pool);

}  // namespace ktl::script
