#include "platform/RZNamedEvent.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/RZNamedLock.h"

namespace rzplatform {

struct NamedEvent::State {
    uint32_t magic;
    uint32_t pending;   // a signal nobody waited for yet
    uint32_t waiters;   // waiting now
    uint32_t released;  // wake-ups not yet taken by a waiter
    pthread_mutex_t mutex;
    pthread_cond_t cond;
};

namespace {

constexpr uint32_t kMagic = 0x5a455645;  // state layout version
// Byte ranges of the file's record locks: open-file locks, so each opener (even in one process)
// holds its own, and the kernel drops them with the process.
constexpr off_t kPresenceByte = 0;  // shared while open; exclusive only when nobody else has it
constexpr off_t kOpenGuardByte = 1;  // serialises the openers' check-and-reset

bool recordLock(int fd, off_t byte, short type, bool wait) {
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    while (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

bool initState(NamedEvent::State* s) {
    pthread_mutexattr_t ma;
    pthread_condattr_t ca;
    if (pthread_mutexattr_init(&ma) != 0) return false;
    pthread_mutexattr_setpshared(&ma, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&ma, PTHREAD_MUTEX_ROBUST);
    int rc = pthread_mutex_init(&s->mutex, &ma);
    pthread_mutexattr_destroy(&ma);
    if (rc != 0) return false;
    if (pthread_condattr_init(&ca) != 0) return false;
    pthread_condattr_setpshared(&ca, PTHREAD_PROCESS_SHARED);
    rc = pthread_cond_init(&s->cond, &ca);
    pthread_condattr_destroy(&ca);
    if (rc != 0) return false;
    s->pending = 0;
    s->waiters = 0;
    s->released = 0;
    __atomic_store_n(&s->magic, kMagic, __ATOMIC_RELEASE);
    return true;
}

}  // namespace

NamedEvent::NamedEvent(const std::u16string& name) {
    int err = 0;
    std::string dir = NamedLock::lockDirectory(&err);
    if (dir.empty()) {
        m_error = err ? err : ENOENT;
        return;
    }
    std::string base = NamedLock::fileNameFor(name);
    // The lock files end in ".lock"; the event files beside them in ".event".
    if (base.size() > 5 && base.compare(base.size() - 5, 5, ".lock") == 0) base.resize(base.size() - 5);
    std::string path = dir + "/" + base + ".event";

    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno == EEXIST) fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        m_error = errno;
        return;
    }
    auto fail = [&](int e) {
        m_error = e;
        ::close(fd);
    };
    struct stat st;
    if (fstat(fd, &st) != 0) { fail(errno); return; }
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) { fail(EPERM); return; }
    if (!recordLock(fd, kOpenGuardByte, F_WRLCK, true)) { fail(errno); return; }
    bool reset = recordLock(fd, kPresenceByte, F_WRLCK, false);
    if (reset && ftruncate(fd, sizeof(State)) != 0) { fail(errno); return; }
    if (!reset && fstat(fd, &st) == 0 && st.st_size < static_cast<off_t>(sizeof(State))) {
        fail(EINVAL);
        return;
    }
    void* p = mmap(nullptr, sizeof(State), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) { fail(errno); return; }
    auto* state = static_cast<State*>(p);
    if (reset ? !initState(state) : __atomic_load_n(&state->magic, __ATOMIC_ACQUIRE) != kMagic) {
        munmap(p, sizeof(State));
        fail(EINVAL);
        return;
    }
    // Held shared from now on (record-lock conversions are atomic), then let the next opener in.
    if (!recordLock(fd, kPresenceByte, F_RDLCK, true)) {
        int err = errno;
        munmap(p, sizeof(State));
        fail(err);
        return;
    }
    recordLock(fd, kOpenGuardByte, F_UNLCK, false);
    m_fd = fd;
    m_state = state;
    m_preexisted = !reset;
}

NamedEvent::~NamedEvent() {
    if (m_state) munmap(m_state, sizeof(State));
    if (m_fd >= 0) ::close(m_fd);
}

bool NamedEvent::lockState() {
    int rc = pthread_mutex_lock(&m_state->mutex);
    if (rc == EOWNERDEAD) {
        // A process died holding it; the counters stay usable as they are.
        pthread_mutex_consistent(&m_state->mutex);
        rc = 0;
    }
    if (rc != 0) m_error = rc;
    return rc == 0;
}

bool NamedEvent::set() {
    if (!m_state) {
        m_error = EBADF;
        return false;
    }
    if (!lockState()) return false;
    if (m_state->waiters > m_state->released) {
        ++m_state->released;
        pthread_cond_signal(&m_state->cond);
    } else {
        m_state->pending = 1;
    }
    pthread_mutex_unlock(&m_state->mutex);
    return true;
}

bool NamedEvent::wait() {
    if (!m_state) {
        m_error = EBADF;
        return false;
    }
    if (!lockState()) return false;
    if (m_state->pending) {
        m_state->pending = 0;
        pthread_mutex_unlock(&m_state->mutex);
        return true;
    }
    ++m_state->waiters;
    int rc = 0;
    while (m_state->released == 0) {
        rc = pthread_cond_wait(&m_state->cond, &m_state->mutex);
        if (rc == EOWNERDEAD) {
            pthread_mutex_consistent(&m_state->mutex);
            rc = 0;
        }
        if (rc != 0) break;
    }
    --m_state->waiters;
    if (rc == 0) --m_state->released;
    pthread_mutex_unlock(&m_state->mutex);
    if (rc != 0) m_error = rc;
    return rc == 0;
}

}  // namespace rzplatform
