// A named lock shared by every process of the user: flock on a lock file named after the lock, in
// a private folder ($XDG_RUNTIME_DIR/zel-<uid>, else /tmp/zel-<uid>, mode 0700). The kernel
// releases it when the holding process dies. Like a named kernel mutex it is owned by a thread and
// recursive; locks of the same name in one process share one state, so two objects of one name
// exclude each other's threads but not a thread that holds it already.
#pragma once

#include <memory>
#include <string>

namespace rzplatform {

class NamedLock {
public:
    explicit NamedLock(const std::u16string& name);
    ~NamedLock();
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;

    // False when the lock file could not be made; error() then holds the errno value.
    bool valid() const { return m_node != nullptr; }
    int error() const { return m_error; }

    bool lock();     // waits without limit; false when the wait failed
    bool tryLock();  // never waits
    bool unlock();   // false when the calling thread does not hold it

    // The folder of the lock files (made when missing); empty when none is usable.
    static std::string lockDirectory(int* error = nullptr);
    // The file name for a lock name: objectNameFor(name) + ".lock".
    static std::string fileNameFor(const std::u16string& name);
    // Any name as a file or object name: [A-Za-z0-9_-] as they stand, every other byte of the
    // UTF-8 name as %XX, long names shortened with a hash.
    static std::string objectNameFor(const std::u16string& name);

    struct Node;

private:
    bool acquire(bool wait);

    std::shared_ptr<Node> m_node;
    int m_error = 0;
};

}  // namespace rzplatform
