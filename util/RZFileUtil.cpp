#include "RZFileUtil.h"

#include "RZException.h"
#include "platform/RZOsPath.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/time.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using U16 = std::u16string;
using U16View = std::u16string_view;

U16View view(const RZString& s) { return U16View(s.c_str(), static_cast<size_t>(s.length())); }

RZString make(U16View s) {
    if (s.empty()) return RZString();
    return RZString(s.data(), static_cast<int32_t>(s.size()));
}

bool isSep(char16_t u) { return u == u'\\' || u == u'/'; }

// The system form of a path handed to a status call: one trailing separator removed, except
// where it is all there is (the root folder).
std::string statPath(const RZString& path) {
    U16View v = view(path);
    if (v.size() > 1 && isSep(v.back())) v.remove_suffix(1);
    return rzplatform::toOsPath(v);
}

std::string osPath(const RZString& path) { return rzplatform::toOsPath(view(path)); }

fs::path fsPath(const RZString& path) { return fs::path(osPath(path)); }

// Length of the root of a native path: "\\name\", "X:\", "X:" or "\".
size_t rootLength(U16View p) {
    if (p.size() >= 2 && p[0] == u'\\' && p[1] == u'\\') {
        size_t i = 2;
        while (i < p.size() && p[i] != u'\\') ++i;
        if (i < p.size()) ++i;
        return i;
    }
    if (p.size() >= 2 && p[1] == u':') return (p.size() >= 3 && p[2] == u'\\') ? 3 : 2;
    if (!p.empty() && p[0] == u'\\') return 1;
    return 0;
}

}  // namespace

// ---------------------------------------------------------------- path text

void RZFileUtil::toNativeSeparators(RZString& path) {
    U16View v = view(path);
    if (v.find(u'/') == U16View::npos) return;
    U16 s(v);
    for (auto& u : s)
        if (u == u'/') u = u'\\';
    path = make(s);
}

bool RZFileUtil::isAbsolutePath(const RZString& path) {
    U16View v = view(path);
    if (v.size() >= 2 && v[1] == u':') return true;
    return v.find(u"\\\\") != U16View::npos;
}

bool RZFileUtil::isRootedSystemPath(const RZString& path) {
    U16View v = view(path);
    return isAbsolutePath(path) || (!v.empty() && isSep(v[0]));
}

bool RZFileUtil::hasNoParentReference(const RZString& path) {
    U16View v = view(path);
    const size_t n = v.size();
    if (v == u"..") return false;
    for (size_t c = v.find(u".."); c != U16View::npos; c = v.find(u"..", c + 1)) {
        bool before = c == 0 || isSep(v[c - 1]);
        bool after = c + 2 == n || isSep(v[c + 2]);
        if (before && after) return false;
    }
    return true;
}

bool RZFileUtil::joinPath(const RZString& base, const RZString& relative, RZString& out,
                          bool allowAbsolute) {
    if (allowAbsolute && isAbsolutePath(relative)) {
        out = relative;
        return true;
    }
    U16View b = view(base);
    U16 s(b);
    if (!s.empty() && s.back() != u'\\') s.push_back(u'\\');
    if (!hasNoParentReference(relative) || (!allowAbsolute && isAbsolutePath(relative))) {
        out = make(s);
        return false;
    }
    U16View r = view(relative);
    if (!r.empty() && isSep(r[0])) r.remove_prefix(1);
    s.append(r);
    for (auto& u : s)
        if (u == u'/') u = u'\\';
    out = make(s);
    return true;
}

void RZFileUtil::splitPath(const RZString& path, RZString& folder, RZString& name) {
    U16View v = view(path);
    size_t i = v.rfind(u'\\');
    if (i == U16View::npos) {
        // Copy first: path may be the same object as name or folder.
        RZString whole = path;
        folder = RZString();
        name = whole;
        return;
    }
    RZString f = make(v.substr(0, i));
    RZString n = make(v.substr(i + 1));
    folder = f;
    name = n;
}

RZString RZFileUtil::normalizeDirectoryPath(const RZString& path) {
    U16View v = view(path);
    if (v.size() == 2 && v[1] == u':') return make(U16(v) + u'\\');
    if (v.size() == 3 && v[1] == u':' && v[2] == u'\\') return path;
    // The system root is a root as well: "\" stays.
    if (v.size() == 1 && v[0] == u'\\') return path;
    if (!v.empty() && v.back() == u'\\') return make(v.substr(0, v.size() - 1));
    return path;
}

RZString RZFileUtil::getParentDirectory(const RZString& path) {
    U16 p(view(path));
    for (auto& u : p)
        if (u == u'/') u = u'\\';
    const size_t root = rootLength(p);
    // Trailing separators name the same folder: "a\b\" has the parent "a".
    while (p.size() > root && p.back() == u'\\') p.pop_back();
    if (p.size() <= root) {
        // A root's parent is its name part ("X:\" -> "X:", "\\srv\" -> "\\srv"); a bare root
        // name or "\" has none.
        U16View r(p);
        if (!r.empty() && r.back() == u'\\' && r.size() > 1) return make(r.substr(0, r.size() - 1));
        return RZString();
    }
    size_t i = p.rfind(u'\\');
    if (i == U16::npos || i + 1 <= root) {
        // Only the root precedes the last element.
        return make(U16View(p).substr(0, root));
    }
    size_t end = i;
    while (end > root && p[end - 1] == u'\\') --end;
    return make(U16View(p).substr(0, end));
}

RZString RZFileUtil::toForwardSlashes(const RZString& path) {
    U16 s(view(path));
    if (s.size() >= 2 && s[0] == u'\\' && s[1] == u'\\') s.erase(0, 2);
    else if (s.size() >= 2 && s[1] == u':') s.erase(1, 1);
    for (auto& u : s)
        if (u == u'\\') u = u'/';
    return make(s);
}

RZString RZFileUtil::toSafeFileName(const RZString& text) {
    U16 s(view(text));
    for (auto& u : s) {
        switch (u) {
        case u'\\': case u'/': case u':': case u'*': case u'?':
        case u'"': case u'<': case u'>': case u'|':
            u = u'_';
            break;
        default:
            break;
        }
    }
    return make(s);
}

RZString RZFileUtil::getFullPath(const RZString& path) {
    std::string p = osPath(path);
    if (p.empty()) {
        std::string cwd = rzplatform::currentDirectory();
        return cwd.empty() ? RZString() : make(rzplatform::fromOsPath(cwd));
    }
    fs::path full;
    if (!p.empty() && p[0] == '/') {
        full = fs::path(p);
    } else {
        std::string cwd = rzplatform::currentDirectory();
        if (cwd.empty()) return RZString();
        full = fs::path(cwd) / p;
    }
    std::string text = full.lexically_normal().string();
    U16 out = rzplatform::fromOsPath(text);
    if (out.size() > rzplatform::kMaxFullPath) return RZString();
    return make(out);
}

RZString RZFileUtil::getExecutableDirectory() {
    std::string exe;
    int error = 0;
    if (!rzplatform::executablePath(exe, error)) {
        U16 msg = u"GetModuleFileName failed. Error was ";
        for (char c : std::to_string(error)) msg.push_back(static_cast<char16_t>(c));
        throw RZException(make(msg));
    }
    RZString folder, name;
    splitPath(make(rzplatform::fromOsPath(exe)), folder, name);
    return folder;
}

// ---------------------------------------------------------------- queries

int RZFileUtil::stat(const RZString& path, struct ::stat& status) {
    return ::stat(statPath(path).c_str(), &status) == 0 ? 0 : -1;
}

int RZFileUtil::stat64(const RZString& path, struct ::stat& status) { return stat(path, status); }

int RZFileUtil::statDescriptor(int descriptor, struct ::stat& status) {
    if (descriptor < 0) return -1;
    return ::fstat(descriptor, &status) == 0 ? 0 : -1;
}

int RZFileUtil::access(const RZString& path) {
    return ::access(osPath(path).c_str(), F_OK) == 0 ? 0 : -1;
}

bool RZFileUtil::exists(const RZString& path) {
    struct ::stat st;
    return stat(path, st) == 0;
}

bool RZFileUtil::isFile(const RZString& path) {
    struct ::stat st;
    return stat(path, st) == 0 && S_ISREG(st.st_mode);
}

bool RZFileUtil::isDirectory(const RZString& path) {
    RZString p = normalizeDirectoryPath(path);
    struct ::stat st;
    if (stat(p, st) == 0) return S_ISDIR(st.st_mode);
    return access(p) == 0;
}

bool RZFileUtil::isReadOnly(const RZString& path) {
    struct ::stat st;
    if (stat(path, st) != 0) return false;
    return (st.st_mode & S_IRUSR) && !(st.st_mode & S_IWUSR);
}

int64_t RZFileUtil::getFileSize(const RZString& path) {
    struct ::stat st;
    return stat(path, st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

int64_t RZFileUtil::getFileSize(int descriptor) {
    struct ::stat st;
    return statDescriptor(descriptor, st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

int64_t RZFileUtil::getModificationTime(const RZString& path) {
    struct ::stat st;
    return stat(path, st) == 0 ? static_cast<int64_t>(st.st_mtime) : 0;
}

int64_t RZFileUtil::getModificationTime(int descriptor) {
    struct ::stat st;
    return statDescriptor(descriptor, st) == 0 ? static_cast<int64_t>(st.st_mtime) : 0;
}

// ---------------------------------------------------------------- changes

bool RZFileUtil::createDirectories(const RZString& path) {
    std::error_code ec;
    fs::path p = fsPath(path);
    if (p.empty()) return false;
    fs::create_directories(p, ec);
    if (ec) return false;
    // create_directories reports no error when the last element exists as a file.
    return fs::is_directory(p, ec);
}

bool RZFileUtil::createParentDirectories(const RZString& path) {
    RZString parent = getParentDirectory(path);
    // No parent: the path lies in the current folder, which exists.
    if (parent.length() == 0) return true;
    return createDirectories(parent);
}

bool RZFileUtil::removeTree(const RZString& path) {
    std::error_code ec;
    fs::path p = fsPath(path);
    if (p.empty()) return false;
    fs::remove_all(p, ec);
    return !ec;
}

bool RZFileUtil::removeDirectory(const RZString& path) {
    return ::rmdir(osPath(path).c_str()) == 0;
}

bool RZFileUtil::deleteFile(const RZString& path) {
    return ::unlink(osPath(path).c_str()) == 0;
}

int RZFileUtil::renameFile(const RZString& from, const RZString& to) {
    return ::rename(osPath(from).c_str(), osPath(to).c_str()) == 0 ? 0 : -1;
}

int RZFileUtil::moveFile(const RZString& from, const RZString& to) {
    return ::rename(osPath(from).c_str(), osPath(to).c_str()) == 0 ? 0 : -1;
}

bool RZFileUtil::copyFile(const RZString& from, const RZString& to) {
    // O_NONBLOCK: a FIFO in place of the source fails the check below instead of blocking.
    RZScopedFd in(::open(osPath(from).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (in.get() < 0) return false;
    struct ::stat st;
    if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::string target = osPath(to);
    // O_EXCL: an existing target is never touched, not even in a race.
    RZScopedFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777));
    if (out.get() < 0) return false;
    char buf[65536];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(in.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        if (writeFully(out.get(), buf, static_cast<uint32_t>(n)) != n) {
            ok = false;
            break;
        }
    }
    if (ok) {
        // The copy keeps the source's modification time.
        struct timespec ts[2] = {st.st_atim, st.st_mtim};
        ::futimens(out.get(), ts);
    }
    if (::close(out.release()) != 0) ok = false;
    if (!ok) ::unlink(target.c_str());
    return ok;
}

int RZFileUtil::setTimes(const RZString& path, const RZFileTimes& times) {
    struct timespec ts[2];
    ts[0].tv_sec = static_cast<time_t>(times.accessTime);
    ts[0].tv_nsec = 0;
    ts[1].tv_sec = static_cast<time_t>(times.modificationTime);
    ts[1].tv_nsec = 0;
    return ::utimensat(AT_FDCWD, osPath(path).c_str(), ts, 0) == 0 ? 0 : -1;
}

int RZFileUtil::touch(int descriptor) {
    if (descriptor < 0) return -1;
    return ::futimens(descriptor, nullptr) == 0 ? 0 : -1;
}

bool RZFileUtil::appendLogLine(const char* path, const char* format, ...) {
    if (path == nullptr) return false;
    std::string p(path);
    for (auto& c : p)
        if (c == '\\') c = '/';
    FILE* f = ::fopen(p.c_str(), "a+");
    if (f == nullptr) return false;
    if (format != nullptr) {
        va_list args;
        va_start(args, format);
        int n = ::vfprintf(f, format, args);
        va_end(args);
        if (n >= 0) ::fputs("\n", f);
    }
    ::fclose(f);
    return true;
}

// ---------------------------------------------------------------- streams

FILE* RZFileUtil::openFile(const RZString& path, const RZString& mode) {
    // Keep the parts of the mode that mean something to a byte stream here; the text-mode
    // letter and encoding options (", ccs=...") have no counterpart.
    std::string m;
    for (char16_t u : view(mode)) {
        if (u == u',') break;
        if (u == u'r' || u == u'w' || u == u'a' || u == u'+' || u == u'b' || u == u'x')
            m.push_back(static_cast<char>(u));
    }
    if (m.empty() || (m[0] != 'r' && m[0] != 'w' && m[0] != 'a')) return nullptr;
    std::string p = osPath(path);
    if (p.empty()) return nullptr;
    return ::fopen(p.c_str(), m.c_str());
}

bool RZFileUtil::closeFile(FILE* stream) { return stream != nullptr && ::fclose(stream) == 0; }

int64_t RZFileUtil::tell(FILE* stream) {
    return stream == nullptr ? -1 : static_cast<int64_t>(::ftello(stream));
}

bool RZFileUtil::seek(FILE* stream, int64_t offset, int origin) {
    return stream != nullptr && ::fseeko(stream, static_cast<off_t>(offset), origin) == 0;
}

bool RZFileUtil::isEof(FILE* stream) { return stream == nullptr || ::feof(stream) != 0; }

int RZFileUtil::getChar(FILE* stream) { return stream == nullptr ? -1 : ::fgetc(stream); }

int RZFileUtil::putChar(int character, FILE* stream) {
    return stream == nullptr ? -1 : ::fputc(character, stream);
}

int RZFileUtil::ungetChar(int character, FILE* stream) {
    return stream == nullptr ? -1 : ::ungetc(character, stream);
}

char16_t RZFileUtil::readChar(FILE* stream, bool utf8) {
    if (stream == nullptr) return static_cast<char16_t>(0xFFFF);
    int b = ::fgetc(stream);
    if (b == EOF) return static_cast<char16_t>(0xFFFF);
    // Without the UTF-8 flag a byte widens to the unit of the same value.
    if (!utf8) return static_cast<char16_t>(b);
    const char16_t asSignedByte = static_cast<char16_t>(static_cast<int16_t>(static_cast<int8_t>(b)));
    int len = 0;
    if (b < 0x80) len = 1;
    else if (b >= 0xC2 && b <= 0xDF) len = 2;
    else if (b >= 0xE0 && b <= 0xEF) len = 3;
    if (len <= 1) return asSignedByte;

    const off_t mark = ::ftello(stream);
    int more[2] = {EOF, EOF};
    int got = 0;
    bool valid = true;
    for (int k = 0; k < len - 1; ++k) {
        int c = ::fgetc(stream);
        if (c == EOF) {
            valid = false;
            break;
        }
        more[got++] = c;
        if (c < 0x80 || c > 0xBF || (k == 0 && b == 0xE0 && c < 0xA0)) {
            valid = false;
            break;
        }
    }
    if (!valid) {
        if (mark >= 0) {
            ::fseeko(stream, mark, SEEK_SET);
        } else {
            // Unseekable stream: push back what was read past the lead byte.
            ::clearerr(stream);
            for (int k = got - 1; k >= 0; --k) ::ungetc(more[k], stream);
        }
        return asSignedByte;
    }
    if (len == 2) return static_cast<char16_t>(((b & 0x1F) << 6) | (more[0] & 0x3F));
    return static_cast<char16_t>(((b & 0x0F) << 12) | ((more[0] & 0x3F) << 6) | (more[1] & 0x3F));
}

size_t RZFileUtil::write(const void* data, size_t count, FILE* stream) {
    if (stream == nullptr || data == nullptr) return 0;
    return ::fwrite(data, 1, count, stream);
}

size_t RZFileUtil::read(void* buffer, size_t count, FILE* stream) {
    if (stream == nullptr || buffer == nullptr) return 0;
    return ::fread(buffer, 1, count, stream);
}

int RZFileUtil::flush(FILE* stream) { return stream == nullptr ? -1 : ::fflush(stream); }

void RZFileUtil::skipUtf8Bom(FILE* stream) {
    if (stream == nullptr) return;
    unsigned char bom[3] = {0, 0, 0};
    size_t n = ::fread(bom, 1, 3, stream);
    if (n == 3 && bom[0] == 0xEF && bom[1] == 0xBB && bom[2] == 0xBF) return;
    ::fseeko(stream, 0, SEEK_SET);
}

void RZFileUtil::skipUtf8Bom(const char*& data, int32_t& length) {
    if (data != nullptr && length > 2 && static_cast<unsigned char>(data[0]) == 0xEF &&
        static_cast<unsigned char>(data[1]) == 0xBB && static_cast<unsigned char>(data[2]) == 0xBF) {
        data += 3;
        length -= 3;
    }
}

void RZFileUtil::skipUtf8Bom(const unsigned char*& data, uint32_t& length) {
    if (data != nullptr && length > 2 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
        data += 3;
        length -= 3;
    }
}

// ---------------------------------------------------------------- descriptors

int RZFileUtil::openDescriptor(const RZString& path, int flags, int permission) {
    std::string p = osPath(path);
    if (p.empty()) return -1;
    return ::open(p.c_str(), flags, static_cast<mode_t>(permission));
}

int RZFileUtil::closeDescriptor(int descriptor) {
    if (descriptor < 0) return -1;
    return ::close(descriptor);
}

int RZFileUtil::setDescriptorSize(int descriptor, int64_t size) {
    if (descriptor < 0 || size < 0) return EINVAL;
    return ::ftruncate(descriptor, static_cast<off_t>(size)) == 0 ? 0 : errno;
}

bool RZFileUtil::setSparse(int descriptor) {
    // Files here hold holes without being asked; a valid descriptor is all that is needed.
    struct ::stat st;
    return descriptor >= 0 && ::fstat(descriptor, &st) == 0 && S_ISREG(st.st_mode);
}

int64_t RZFileUtil::seekDescriptor(int descriptor, int64_t offset) {
    if (descriptor < 0) return -1;
    return static_cast<int64_t>(::lseek(descriptor, static_cast<off_t>(offset), SEEK_SET));
}

int RZFileUtil::readDescriptor(int descriptor, void* buffer, uint32_t count) {
    if (descriptor < 0) return -1;
    if (count > 0x7fffffffu) count = 0x7fffffffu;
    ssize_t n;
    do {
        n = ::read(descriptor, buffer, count);
    } while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}

int RZFileUtil::writeDescriptor(int descriptor, const void* data, uint32_t count) {
    if (descriptor < 0) return -1;
    if (count > 0x7fffffffu) count = 0x7fffffffu;
    ssize_t n;
    do {
        n = ::write(descriptor, data, count);
    } while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}

int RZFileUtil::readFully(int descriptor, void* buffer, uint32_t count) {
    if (count > 0x7fffffffu) count = 0x7fffffffu;
    auto* p = static_cast<char*>(buffer);
    uint32_t total = 0;
    while (total < count) {
        int n = readDescriptor(descriptor, p + total, count - total);
        if (n < 0) return -1;
        if (n == 0) break;
        total += static_cast<uint32_t>(n);
    }
    return static_cast<int>(total);
}

int RZFileUtil::writeFully(int descriptor, const void* data, uint32_t count) {
    if (count > 0x7fffffffu) count = 0x7fffffffu;
    auto* p = static_cast<const char*>(data);
    uint32_t total = 0;
    while (total < count) {
        int n = writeDescriptor(descriptor, p + total, count - total);
        if (n < 0) return -1;
        if (n == 0) break;
        total += static_cast<uint32_t>(n);
    }
    return static_cast<int>(total);
}

int64_t RZFileUtil::extendTo(int descriptor, int64_t offset) {
    if (descriptor < 0 || offset < 0 || offset == INT64_MAX) return -1;
    // A descriptor that cannot write cannot extend, whether or not the file is long enough.
    int mode = ::fcntl(descriptor, F_GETFL);
    if (mode < 0 || (mode & O_ACCMODE) == O_RDONLY) return -1;
    struct ::stat st;
    if (::fstat(descriptor, &st) != 0) return -1;
    // Grow only; a byte already at offset keeps its value.
    if (static_cast<int64_t>(st.st_size) < offset + 1 &&
        ::ftruncate(descriptor, static_cast<off_t>(offset + 1)) != 0)
        return -1;
    if (::lseek(descriptor, static_cast<off_t>(offset + 1), SEEK_SET) < 0) return -1;
    return offset;
}

void RZScopedFd::reset(int descriptor) {
    if (m_fd != -1) ::close(m_fd);
    m_fd = descriptor;
}
