// Path text rules and thin file-system wrappers.
//
// Inside the library '\' is the path separator and '/' is read as '\'. Every call into the
// system turns the path back into '/' and UTF-8. isAbsolutePath and joinPath keep their own
// rules (only "\\..." and "X:..." are absolute), so a path that a script or a peer gives,
// such as "\x" or "/x", joins under its base and never reaches the filesystem root.
// Stream and descriptor wrappers tolerate a null stream / -1 descriptor with a fixed result.
#pragma once

#include "RZString.h"

#include <cstdint>
#include <cstdio>
#include <sys/stat.h>

// Access and modification times in seconds since 1970.
struct RZFileTimes {
    int64_t accessTime = 0;
    int64_t modificationTime = 0;
};

class RZFileUtil {
public:
    RZFileUtil() = delete;

    // --- path text ---
    static void toNativeSeparators(RZString& path);
    static bool isSeparator(char16_t unit) { return unit == u'\\' || unit == u'/'; }
    // True for "\\..." anywhere (a network path) or ':' at position 1 (a drive path).
    static bool isAbsolutePath(const RZString& path);
    // Only for paths that come from configuration or the core (application folder, library
    // paths, configuration folder, key-value files): there a leading separator is a rooted
    // system path as well. Never use it on a path from a script or a peer.
    static bool isRootedSystemPath(const RZString& path);
    // False when ".." stands as a whole segment.
    static bool hasNoParentReference(const RZString& path);
    // base + '\' + relative (one leading separator dropped); false for a ".." segment or an
    // absolute relative path unless allowAbsolute. On false, out must not be used.
    static bool joinPath(const RZString& base, const RZString& relative, RZString& out,
                         bool allowAbsolute = false);
    static void splitPath(const RZString& path, RZString& folder, RZString& name);
    static RZString normalizeDirectoryPath(const RZString& path);
    static RZString getParentDirectory(const RZString& path);
    static RZString toForwardSlashes(const RZString& path);
    static RZString toSafeFileName(const RZString& text);
    // Absolute, lexically normalised form of the path; empty on failure.
    static RZString getFullPath(const RZString& path);

    // Folder of the host executable, no trailing '\'. Throws RZException on failure.
    static RZString getExecutableDirectory();

    // --- queries (one trailing separator removed first) ---
    static bool exists(const RZString& path);
    static bool isFile(const RZString& path);
    static bool isDirectory(const RZString& path);
    static bool isReadOnly(const RZString& path);
    static int64_t getFileSize(const RZString& path);
    static int64_t getFileSize(int descriptor);
    static int64_t getModificationTime(const RZString& path);
    static int64_t getModificationTime(int descriptor);
    static int stat(const RZString& path, struct ::stat& status);
    static int stat64(const RZString& path, struct ::stat& status);
    static int statDescriptor(int descriptor, struct ::stat& status);
    // 0 when the path exists.
    static int access(const RZString& path);

    // --- changes to the file system ---
    static bool createDirectories(const RZString& path);
    static bool createParentDirectories(const RZString& path);
    static bool removeTree(const RZString& path);
    static bool removeDirectory(const RZString& path);
    static bool deleteFile(const RZString& path);
    static int renameFile(const RZString& from, const RZString& to);
    // Replaces an existing target; 0 on success, -1 on failure.
    static int moveFile(const RZString& from, const RZString& to);
    // Refuses to overwrite an existing target.
    static bool copyFile(const RZString& from, const RZString& to);
    static int setTimes(const RZString& path, const RZFileTimes& times);
    static int touch(int descriptor);
    // Appends the formatted text and "\n"; false only when the file cannot be opened.
    static bool appendLogLine(const char* path, const char* format, ...)
        __attribute__((format(printf, 2, 3)));

    // --- streams ---
    // mode as for fopen ("r", "wb", "a+"...); text-mode and encoding options are accepted
    // and ignored, since streams here are byte streams.
    static FILE* openFile(const RZString& path, const RZString& mode);
    static bool closeFile(FILE* stream);
    static int64_t tell(FILE* stream);
    // origin: 0 start, 1 current, 2 end.
    static bool seek(FILE* stream, int64_t offset, int origin);
    static bool isEof(FILE* stream);
    static int getChar(FILE* stream);
    static int putChar(int character, FILE* stream);
    static int ungetChar(int character, FILE* stream);
    // One unit: with utf8 a 1-3 byte sequence decoded, else one byte widened. End of file
    // gives 0xFFFF; an invalid lead byte b gives b as a signed byte.
    static char16_t readChar(FILE* stream, bool utf8);
    static size_t write(const void* data, size_t count, FILE* stream);
    static size_t read(void* buffer, size_t count, FILE* stream);
    static int flush(FILE* stream);
    static void skipUtf8Bom(FILE* stream);
    static void skipUtf8Bom(const char*& data, int32_t& length);
    static void skipUtf8Bom(const unsigned char*& data, uint32_t& length);

    // --- descriptors (POSIX open flags and permission bits) ---
    static int openDescriptor(const RZString& path, int flags, int permission = 0);
    static int closeDescriptor(int descriptor);
    // 0 on success, else the error code.
    static int setDescriptorSize(int descriptor, int64_t size);
    static bool setSparse(int descriptor);
    static int64_t seekDescriptor(int descriptor, int64_t offset);
    static int readDescriptor(int descriptor, void* buffer, uint32_t count);
    static int writeDescriptor(int descriptor, const void* data, uint32_t count);
    static int readFully(int descriptor, void* buffer, uint32_t count);
    static int writeFully(int descriptor, const void* data, uint32_t count);
    // Makes the file at least offset + 1 bytes long without changing bytes already there and
    // leaves the position at offset + 1; the offset, or -1 on failure.
    static int64_t extendTo(int descriptor, int64_t offset);
};

// Owns one descriptor and closes it.
class RZScopedFd {
public:
    explicit RZScopedFd(int descriptor = -1) : m_fd(descriptor) {}
    ~RZScopedFd() { reset(); }
    RZScopedFd(const RZScopedFd&) = delete;
    RZScopedFd& operator=(const RZScopedFd&) = delete;
    RZScopedFd(RZScopedFd&& other) noexcept : m_fd(other.release()) {}
    RZScopedFd& operator=(RZScopedFd&& other) noexcept {
        if (this != &other) {
            reset();
            m_fd = other.release();
        }
        return *this;
    }
    int get() const { return m_fd; }
    int release() {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int descriptor = -1);

private:
    int m_fd;
};
