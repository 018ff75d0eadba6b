/*
 * Translates paths between UTF-16 with backslashes and UTF-8 with slashes, and asks the system for
 * the executable and the working folder. toOsPath uses the shared encoder, while fromOsPath
 * decodes by itself so that it can pass malformed bytes through singly. The two are not exact
 * inverses: a stray byte 0xFF becomes U+00FF, which goes back as the two bytes C3 BF.
 */
#include "platform/RZOsPath.h"

#include "platform/RZUtf8.h"

#include <cerrno>
#include <climits>
#include <unistd.h>
#include <vector>

namespace rzplatform {

namespace {

void appendUtf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        // U+1F600 leaves 0xF600 here and gives the pair D83D DE00.
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
}

bool isCont(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

std::string toOsPath(std::u16string_view path) {
    std::string out;
    out.reserve(path.size() + 8);
    for (std::size_t i = 0; i < path.size(); ++i) {
        char16_t u = path[i];
        if (u == 0) break;
        if (u == u'\\') {
            out.push_back('/');
            continue;
        }
        // For a surrogate pair this moves i onto the second unit, and the loop's ++i then steps
        // past it.
        appendUtf8(out, nextCodePoint(path.data(), path.size(), i));
    }
    return out;
}

std::u16string fromOsPath(std::string_view path) {
    std::u16string out;
    out.reserve(path.size());
    const auto* p = reinterpret_cast<const unsigned char*>(path.data());
    std::size_t n = path.size();
    std::size_t i = 0;
    while (i < n) {
        unsigned char b = p[i];
        if (b == '/') {
            out.push_back(u'\\');
            ++i;
            continue;
        }
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        char32_t c = 0;
        std::size_t len = 0;
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
            c = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            c = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            c = b & 0x07;
        }
        // The length is checked before any continuation byte is read, so a sequence cut off at the
        // end falls back to single bytes.
        bool ok = len != 0 && i + len <= n;
        for (std::size_t k = 1; ok && k < len; ++k) {
            if (!isCont(p[i + k])) ok = false;
            else c = (c << 6) | (p[i + k] & 0x3F);
        }
        // Overlong forms and values beyond the last plane are not valid text.
        if (ok && ((len == 3 && c < 0x800) || (len == 4 && (c < 0x10000 || c > 0x10FFFF)))) ok = false;
        if (!ok) {
            out.push_back(b);
            ++i;
            continue;
        }
        // ED A0 80 arrives here as 0xD800 and is stored as that one unit, so a lone surrogate
        // written by toOsPath survives the way back.
        appendUtf16(out, c);
        i += len;
    }
    return out;
}

bool executablePath(std::string& out, int& error) {
    std::vector<char> buf(PATH_MAX + 1);
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n < 0) {
        error = errno;
        return false;
    }
    // readlink cuts a long path without an error, so a completely filled buffer is treated as too
    // long.
    if (static_cast<std::size_t>(n) >= buf.size() - 1) {
        error = ENAMETOOLONG;
        return false;
    }
    out.assign(buf.data(), static_cast<std::size_t>(n));
    error = 0;
    return true;
}

std::string currentDirectory() {
    std::vector<char> buf(PATH_MAX + 1);
    if (::getcwd(buf.data(), buf.size()) == nullptr) return {};
    return std::string(buf.data());
}

}  // namespace rzplatform
