/*
 * Serves reads at file positions from one memory window and refills it when the position lies
 * outside. seek decides whether the window can be kept, read copies from it and calls fill, or
 * fetch in direct mode, until the count is met or nothing more comes, and readAt joins these steps
 * in one call. fetch signals failure by an exception, which read turns into a short count and
 * prefetch into false. Position, window and mode are shared state, so each call starts from what
 * the one before it left.
 */
#include "autofilebuffer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

namespace ktl::util {

namespace {

// readAt reads quietly; this is where its reports would point.
constexpr uint32_t kReadAtLine = 219;
constexpr const char* kSourceFile = "util\\autofilebuffer";

}  // namespace

FileSource::~FileSource() = default;

AutoFileBuffer::AutoFileBuffer(uint32_t size, FileSource* source) : AutoFileBuffer(size, source, nullptr) {}

// The source and the upstream buffer are borrowed: they are not deleted here and have to outlive
// the reads.
AutoFileBuffer::AutoFileBuffer(uint32_t size, FileSource* source, AutoFileBuffer* upstream)
    : m_size(size), m_upstream(upstream), m_source(source) {
    ensureWindow();
}

AutoFileBuffer::~AutoFileBuffer() { reset(-1, 0); }

bool AutoFileBuffer::ensureWindow() {
    // A window that could not be had at construction is tried again when it is needed.
    if (!m_buffer && m_size != 0) m_buffer.reset(new (std::nothrow) uint8_t[m_size]);
    return m_buffer != nullptr;
}

// m_windowStart keeps its old value; with m_valid at 0 no offset counts as inside the window.
// Direct mode is switched off too.
void AutoFileBuffer::reset(int32_t fd, FileOffset offset) {
    m_direct = false;
    m_fd = fd;
    m_valid = 0;
    m_pos = 0;
    m_position = offset;
}

bool AutoFileBuffer::seek(int32_t fd, FileOffset offset) {
    // The window holds bytes of one file: another descriptor never reads them.
    bool sameFile = fd == m_fd;
    if (sameFile && offset >= m_windowStart && offset < m_windowStart + static_cast<FileOffset>(m_valid)) {
        m_pos = static_cast<uint32_t>(offset - m_windowStart);
        m_position = offset;
        return false;
    }
    // This branch stays clear of reset, which would end direct mode inside a DirectModeGuard's
    // scope. Setting m_pos to m_valid marks the window used up, yet its bytes remain for a later
    // seek back in the same file.
    if (m_direct) {
        if (!sameFile) m_valid = 0;
        m_pos = m_valid;
        m_position = offset;
        m_fd = fd;
        return false;
    }
    reset(fd, offset);
    return true;
}

void AutoFileBuffer::loadWindow(FileOffset start) {
    // Emptied first: a refill that fails leaves nothing of the old window to be copied.
    m_windowStart = start;
    m_pos = static_cast<uint32_t>(m_position - start);
    m_valid = 0;
    m_valid = fetch(m_fd, start, m_buffer.get(), m_size);
}

void AutoFileBuffer::fill() {
    if (!ensureWindow()) throw FileReadException(RZString(u"file buffer has no window"));
    FileOffset start = m_position;
    if (m_mode == Centred) {
        // With m_size 100 and position 250, Centred loads from 200 and Backward from 150, which
        // puts m_pos at 50 or 100. Near the start of the file both load from 0.
        FileOffset half = m_size / 2;
        start = half < m_position ? m_position - half : 0;
    } else if (m_mode == Backward) {
        start = static_cast<FileOffset>(m_size) < m_position ? m_position - m_size : 0;
    }
    loadWindow(start);
}

uint32_t AutoFileBuffer::copyFromWindow(uint8_t* destination, uint32_t n) {
    // After a short refill m_pos may lie beyond m_valid, and the unsigned difference below would
    // wrap.
    if (m_pos >= m_valid) return 0;
    uint32_t k = std::min(n, m_valid - m_pos);
    std::memcpy(destination, m_buffer.get() + m_pos, k);
    m_pos += k;
    m_position += k;
    return k;
}

uint32_t AutoFileBuffer::read(void* destination, uint32_t n) {
    if (m_fd == -1 || !m_buffer || m_position < 0) return 0;
    auto* out = static_cast<uint8_t*>(destination);
    uint32_t copied = copyFromWindow(out, n);
    try {
        // Each round adds at least one byte, because fetch throws when nothing comes; the catch
        // then ends the loop and keeps the count reached so far.
        while (copied < n) {
            if (m_direct) {
                uint32_t got = fetch(m_fd, m_position, out + copied, n - copied);
                m_position += got;
                copied += got;
                continue;
            }
            fill();
            // A backward window ends just before the position, and a centred one may end with
            // the file before it: then the bytes are read at the position, and a read that
            // brings nothing there ends this one.
            if (m_pos >= m_valid) loadWindow(m_position);
            copied += copyFromWindow(out + copied, n - copied);
        }
    } catch (const FileReadException&) {
    }
    return copied;
}

uint32_t AutoFileBuffer::fetch(int32_t fd, FileOffset offset, void* destination, uint32_t n) {
    // Upstream takes precedence over the source. It gets the same mode, so its window is placed
    // alike, and the call moves its position too.
    if (m_upstream) {
        uint32_t got = m_upstream->readAt(fd, offset, destination, n, m_mode);
        if (got == 0) throw FileReadException(RZString(u"upstream file buffer read nothing"));
        return std::min(got, n);
    }
    int32_t got = m_source ? m_source->read(fd, offset, destination, n) : -1;
    if (got <= 0) throw FileReadException(RZString(u"file read brought nothing"));
    return std::min(static_cast<uint32_t>(got), n);
}

bool AutoFileBuffer::validateOffset(FileOffset offset, bool quiet) {
    if (offset >= 0) return true;
    if (quiet) return false;
    throw FileReadException(RZString(u"negative file offset"));
}

uint32_t AutoFileBuffer::readChecked(void* destination, uint32_t n, bool quiet, uint32_t line,
                                     const char* file, bool noThrow) {
    // Cleared so that the reported code is not left over from an earlier call, and saved before
    // the printing below can change it.
    errno = 0;
    uint32_t got = read(destination, n);
    int error = errno;
    if (got >= n || quiet) return got;
    char text[512];
    std::snprintf(text, sizeof text, "%s%u bytes, got %u file descriptor %d in file %s line %u",
                  got ? "FLV file read underrun, wanted " : "FLV file read failed, wanted ", n, got,
                  m_fd, file ? file : "", line);
    std::printf("%s error-code %d\n", text, error);
    std::fflush(stdout);
    if (!noThrow) throw FileReadException(RZString(text));
    return got;
}

uint32_t AutoFileBuffer::readAt(int32_t fd, FileOffset offset, void* destination, uint32_t n,
                                WindowMode mode) {
    if (!validateOffset(offset, true)) return 0;
    // read returns 0 without a window and does not retry the allocation itself, so that happens
    // here.
    ensureWindow();
    setMode(mode);
    seek(fd, offset);
    return readChecked(destination, n, true, kReadAtLine, kSourceFile, true);
}

bool AutoFileBuffer::prefetch(int32_t fd, FileOffset offset, WindowMode mode) {
    if (!ensureWindow()) return false;
    try {
        validateOffset(offset, false);
        setMode(mode);
        seek(fd, offset);
        // Refills even when offset already lies in the window, so the window is placed anew for
        // this mode.
        if (!m_direct) fill();
    } catch (const FileReadException&) {
        return false;
    }
    return true;
}

int AutoFileBuffer::overlap(FileOffset offset, uint32_t n) const {
    FileOffset start = m_windowStart;
    FileOffset end = m_windowStart + static_cast<FileOffset>(m_valid);
    // Clamped to the largest offset, since offset + n could overflow the signed type.
    FileOffset last = offset > std::numeric_limits<FileOffset>::max() - static_cast<FileOffset>(n)
                          ? std::numeric_limits<FileOffset>::max()
                          : offset + static_cast<FileOffset>(n);
    if (last < start || offset >= end) return 0;
    if (offset < start || last >= end) return 1;
    return 2;
}

}  // namespace ktl::util
