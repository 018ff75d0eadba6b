// Random reads of a media file through one read-ahead window held in memory.
//
// A read inside the window is a memory copy; a read outside refills the window from the file,
// placed forward of (Forward), around (Centred) or behind (Backward) the read position, so that
// reading forward, scrubbing around a point or walking back through a file mostly hit the window.
// Refills read through the owner's FileSource, or through a second buffer stacked upstream.
// A buffer belongs to one reader at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "serializeutil.h"

namespace ktl::util {

// File offsets are plain signed 64-bit values.
using FileOffset = int64_t;

// The owner's access to the file.
class FileSource {
public:
    virtual ~FileSource();
    // Reads up to length bytes at offset into destination: the count read, 0 or less on failure
    // or at the end of the file.
    virtual int32_t read(int32_t fd, FileOffset offset, void* destination, uint32_t length) = 0;
};

class AutoFileBuffer {
public:
    enum WindowMode { Forward = 0, Centred = 1, Backward = 2 };

    AutoFileBuffer(uint32_t size, FileSource* source);
    AutoFileBuffer(uint32_t size, FileSource* source, AutoFileBuffer* upstream);
    ~AutoFileBuffer();
    AutoFileBuffer(const AutoFileBuffer&) = delete;
    AutoFileBuffer& operator=(const AutoFileBuffer&) = delete;

    FileOffset tell() const { return m_position; }
    // Forgets the window and starts reading fd at offset.
    void reset(int32_t fd, FileOffset offset);
    void setMode(WindowMode mode) { m_mode = mode; }
    WindowMode mode() const { return m_mode; }

    // Moves to offset: true when the window was given up, false when it stays (offset inside it,
    // or direct mode, which only marks it used up).
    bool seek(int32_t fd, FileOffset offset);
    // Refills the window for the current position in the current mode; throws FileReadException
    // when nothing came (the window is then empty).
    void fill();
    // Copies up to n bytes from the current position on; the count copied, short at the end of
    // the file or on a failed refill, 0 without a file or a window.
    uint32_t read(void* destination, uint32_t n);
    // Reads straight from upstream or the source; throws FileReadException when nothing came.
    uint32_t fetch(int32_t fd, FileOffset offset, void* destination, uint32_t n);
    // True for offset >= 0; a negative one gives false when quiet, else throws.
    bool validateOffset(FileOffset offset, bool quiet);
    // read, reporting a short count on standard output unless quiet, and throwing after the
    // report unless noThrow.
    uint32_t readChecked(void* destination, uint32_t n, bool quiet, uint32_t line, const char* file,
                         bool noThrow);
    // seek and read in the given mode, quietly; 0 for a negative offset.
    uint32_t readAt(int32_t fd, FileOffset offset, void* destination, uint32_t n, WindowMode mode);
    // Loads the window for offset ahead of the reads; false when the offset is negative or the
    // refill failed.
    bool prefetch(int32_t fd, FileOffset offset, WindowMode mode);
    // Against the window [start, start + valid): 0 apart, 1 partly inside, 2 inside.
    int overlap(FileOffset offset, uint32_t n) const;

    // What the window holds, for callers that look before they read.
    FileOffset windowStart() const { return m_windowStart; }
    uint32_t validBytes() const { return m_valid; }
    uint32_t windowPos() const { return m_pos; }
    uint32_t size() const { return m_size; }
    bool isDirect() const { return m_direct; }

    // Sets direct mode for its scope: reads the window cannot satisfy go straight to the file.
    class DirectModeGuard {
    public:
        explicit DirectModeGuard(AutoFileBuffer& buffer) : m_buffer(buffer) { m_buffer.m_direct = true; }
        ~DirectModeGuard() { m_buffer.m_direct = false; }
        DirectModeGuard(const DirectModeGuard&) = delete;
        DirectModeGuard& operator=(const DirectModeGuard&) = delete;

    private:
        AutoFileBuffer& m_buffer;
    };

private:
    bool ensureWindow();
    // Loads the window with the bytes from start on; the read position stays.
    void loadWindow(FileOffset start);
    // Copies what the window holds at pos, up to n bytes.
    uint32_t copyFromWindow(uint8_t* destination, uint32_t n);

    int32_t m_fd = -1;
    uint32_t m_valid = 0;
    uint32_t m_pos = 0;
    FileOffset m_position = 0;
    FileOffset m_windowStart = 0;
    uint32_t m_size;
    std::unique_ptr<uint8_t[]> m_buffer;
    bool m_direct = false;
    WindowMode m_mode = Forward;
    AutoFileBuffer* m_upstream;
    FileSource* m_source;
};

}  // namespace ktl::util
