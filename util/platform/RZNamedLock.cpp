/*
 * Keeps threads and processes apart in two layers: a Node per lock path records the owning thread
 * and its hold count, and flock on the Node's file keeps other processes out. A registry maps each
 * path to its Node, so objects of one name in a process share one descriptor. acquire settles
 * ownership among the threads first and then calls flock; unlock gives both up at the last hold.
 * After a failed constructor m_node is empty, and lock, tryLock and unlock return false.
 */
#include "platform/RZNamedLock.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/RZUtf8.h"

namespace rzplatform {

// A flock belongs to the open file, so a second flock on the same fd succeeds at once whichever
// thread asks. Only owner and count, guarded by m, exclude threads of one process.
struct NamedLock::Node {
    explicit Node(int f) : fd(f) {}
    ~Node() {
        if (fd >= 0) ::close(fd);
    }
    int fd;
    std::mutex m;
    std::condition_variable cv;
    pthread_t owner{};
    int count = 0;  // holds of the owning thread
};

namespace {

struct Registry {
    std::mutex m;
    // Weak, so the registry does not keep a file open: the last NamedLock of a path closes it.
    std::map<std::string, std::weak_ptr<NamedLock::Node>> nodes;
};

Registry* g_registry = nullptr;
std::once_flag g_registryOnce;

// A forked child must not share the parent's lock states: its locks open their files anew. The
// old registry is dropped without destruction, since a parent thread may have held its mutex.
void afterForkInChild() { g_registry = new Registry; }

Registry& registry() {
    std::call_once(g_registryOnce, [] {
        g_registry = new Registry;
        pthread_atfork(nullptr, nullptr, afterForkInChild);
    });
    return *g_registry;
}

bool usableDirectory(const std::string& dir) {
    struct stat st;
    // lstat does not follow a link, so a link fails S_ISDIR even when it leads to a directory. Of
    // the modes, 0755 passes and 0775 does not.
    if (lstat(dir.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 022) == 0;
}

}  // namespace

std::string NamedLock::lockDirectory(int* error) {
    std::string base = "/tmp";
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && xdg[0] == '/') {
        struct stat st;
        if (stat(xdg, &st) == 0 && S_ISDIR(st.st_mode)) base = xdg;
    }
    std::string dir = base + "/zel-" + std::to_string(static_cast<unsigned long>(geteuid()));
    // An existing entry is no error here; the check below decides whether it can be used.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        if (error) *error = errno;
        return std::string();
    }
    // Someone else's folder, a link or a folder others may write to is not used.
    if (!usableDirectory(dir)) {
        if (error) *error = EPERM;
        return std::string();
    }
    return dir;
}

std::string NamedLock::fileNameFor(const std::u16string& name) { return objectNameFor(name) + ".lock"; }

std::string NamedLock::objectNameFor(const std::u16string& name) {
    std::string utf8 = utf16ToUtf8(name);
    std::string out;
    for (unsigned char c : utf8) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '_' || c == '-';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            // '%' itself is escaped too, as %25, so different names stay different at this stage.
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    // Escaping can triple the length of a name. The shortened form has at most 150 + 17 = 167
    // characters, and the hash covers the whole name, so names with the same beginning still get
    // their own tails, barring a collision.
    if (out.size() > 200) {
        uint64_t h = 1469598103934665603ull;
        for (unsigned char c : utf8) h = (h ^ c) * 1099511628211ull;
        char tail[24];
        std::snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(h));
        out = out.substr(0, 150) + tail;
    }
    return out;
}

NamedLock::NamedLock(const std::u16string& name) {
    std::string dir = lockDirectory(&m_error);
    if (dir.empty()) return;
    std::string path = dir + "/" + fileNameFor(name);
    Registry& reg = registry();
    // Held across lookup, open and insertion, so two threads that construct the same name at once
    // end up with one Node.
    std::lock_guard<std::mutex> lock(reg.m);
    auto& slot = reg.nodes[path];
    m_node = slot.lock();
    if (m_node) return;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        m_error = errno;
        reg.nodes.erase(path);
        return;
    }
    m_node = std::make_shared<Node>(fd);
    slot = m_node;
}

NamedLock::~NamedLock() {
    if (!m_node) return;
    // The registry entry is dropped with the last object of the name.
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.m);
    // Must come before the sweep, or this object's own entry would not count as expired yet.
    m_node.reset();
    for (auto it = reg.nodes.begin(); it != reg.nodes.end();) {
        if (it->second.expired()) it = reg.nodes.erase(it);
        else ++it;
    }
}

bool NamedLock::acquire(bool wait) {
    if (!m_node) return false;
    Node& n = *m_node;
    pthread_t self = pthread_self();
    std::unique_lock<std::mutex> lk(n.m);
    if (n.count > 0 && pthread_equal(n.owner, self)) {
        ++n.count;
        return true;
    }
    if (!wait && n.count > 0) return false;
    n.cv.wait(lk, [&] { return n.count == 0; });
    n.count = 1;
    n.owner = self;
    // flock may block for long, so m is let go first. The count of 1 already claims the node:
    // other threads wait on cv, and tryLock returns false instead of hanging on m.
    lk.unlock();
    int r;
    do {
        r = flock(n.fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r == 0) return true;
    // Gives the claim back, for instance when tryLock finds another process holding the file, and
    // lets one waiting thread try.
    lk.lock();
    n.count = 0;
    n.cv.notify_one();
    return false;
}

bool NamedLock::lock() { return acquire(true); }
bool NamedLock::tryLock() { return acquire(false); }

bool NamedLock::unlock() {
    if (!m_node) return false;
    Node& n = *m_node;
    std::lock_guard<std::mutex> lk(n.m);
    if (n.count == 0 || !pthread_equal(n.owner, pthread_self())) return false;
    if (--n.count > 0) return true;
    // Done while m is held: were the next thread able to claim the node earlier, this call would
    // drop the flock it had just taken on the shared fd.
    bool ok = flock(n.fd, LOCK_UN) == 0;
    n.cv.notify_one();
    return ok;
}

}  // namespace rzplatform
