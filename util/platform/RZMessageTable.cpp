#include "platform/RZMessageTable.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace rzplatform {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view nextField(std::string_view& line) {
    size_t i = 0;
    while (i < line.size() && isBlank(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !isBlank(line[i])) ++i;
    std::string_view field = line.substr(start, i - start);
    line.remove_prefix(i);
    return field;
}

// Parses a whole decimal or 0x-hexadecimal 32-bit number.
bool parseNumber(std::string_view s, uint32_t& out) {
    if (s.empty()) return false;
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    uint64_t v = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        v = v * base + d;
        if (v > 0xffffffffull) return false;
    }
    out = static_cast<uint32_t>(v);
    return true;
}

bool parseSeverity(std::string_view s, int& out) {
    if (s == "success") out = 0;
    else if (s == "information") out = 1;
    else if (s == "warning") out = 2;
    else if (s == "error") out = 3;
    else if (s == "category") out = -1;
    else return false;
    return true;
}

std::string unescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '\\' && i + 1 < s.size()) {
            char n = s[i + 1];
            if (n == 'n') { out += '\n'; ++i; continue; }
            if (n == 'r') { out += '\r'; ++i; continue; }
            if (n == 't') { out += '\t'; ++i; continue; }
            if (n == '\\') { out += '\\'; ++i; continue; }
        }
        out += c;
    }
    return out;
}

std::string dirOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::string();
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

int MessageTable::parse(std::string_view text) {
    m_entries.clear();
    m_loaded = true;
    int bad = 0;
    // A byte-order mark is tolerated at the very start.
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
        text.remove_prefix(3);
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        std::string_view rest = line;
        std::string_view idField = nextField(rest);
        if (idField.empty() || idField[0] == '#') continue;
        std::string_view sevField = nextField(rest);
        std::string_view catField = nextField(rest);
        while (!rest.empty() && isBlank(rest.front())) rest.remove_prefix(1);
        while (!rest.empty() && isBlank(rest.back())) rest.remove_suffix(1);

        uint32_t id = 0;
        Entry e;
        if (!parseNumber(idField, id) || !parseSeverity(sevField, e.severity) || catField.empty()) {
            ++bad;
            continue;
        }
        if (catField != "-") {
            uint32_t cat = 0;
            if (!parseNumber(catField, cat) || cat > 0xffff) {
                ++bad;
                continue;
            }
            e.category = static_cast<int>(cat);
        }
        e.text = utf8ToUtf16(unescape(rest));
        m_entries.emplace(id, std::move(e));  // a repeated id keeps its first text
    }
    return bad;
}

bool MessageTable::load(const std::string& path) {
    m_entries.clear();
    m_loaded = false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return false;
    parse(ss.str());
    return true;
}

const MessageTable::Entry* MessageTable::find(uint32_t id) const {
    auto it = m_entries.find(id);
    return it == m_entries.end() ? nullptr : &it->second;
}

std::u16string fillInserts(std::u16string_view templ, const char16_t* const* inserts, int count) {
    std::u16string out;
    out.reserve(templ.size());
    for (size_t i = 0; i < templ.size(); ++i) {
        char16_t c = templ[i];
        if (c != u'%' || i + 1 >= templ.size()) {
            out += c;
            continue;
        }
        char16_t n = templ[i + 1];
        if (n == u'%') {
            out += u'%';
            ++i;
            continue;
        }
        if (n < u'1' || n > u'9') {
            out += c;
            continue;
        }
        int index = n - u'0';
        ++i;
        if (i + 1 < templ.size() && templ[i + 1] >= u'0' && templ[i + 1] <= u'9') {
            index = index * 10 + (templ[i + 1] - u'0');
            ++i;
        }
        if (inserts && index <= count && inserts[index - 1]) out += inserts[index - 1];
    }
    return out;
}

std::u16string utf8ToUtf16(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    size_t i = 0;
    const size_t n = bytes.size();
    auto cont = [&](size_t k) {
        return k < n && (static_cast<unsigned char>(bytes[k]) & 0xC0) == 0x80;
    };
    while (i < n) {
        unsigned char b = static_cast<unsigned char>(bytes[i]);
        uint32_t cp;
        size_t len;
        if (b < 0x80) {
            cp = b;
            len = 1;
        } else if (b >= 0xC2 && b <= 0xDF && cont(i + 1)) {
            cp = (b & 0x1F) << 6 | (bytes[i + 1] & 0x3F);
            len = 2;
        } else if (b >= 0xE0 && b <= 0xEF && cont(i + 1) && cont(i + 2)) {
            cp = (b & 0x0F) << 12 | (bytes[i + 1] & 0x3F) << 6 | (bytes[i + 2] & 0x3F);
            len = 3;
            if (cp < 0x800) cp = 0xFFFD;
        } else if (b >= 0xF0 && b <= 0xF4 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
            cp = (b & 0x07) << 18 | (bytes[i + 1] & 0x3F) << 12 | (bytes[i + 2] & 0x3F) << 6 |
                 (bytes[i + 3] & 0x3F);
            len = 4;
            if (cp < 0x10000 || cp > 0x10FFFF) cp = 0xFFFD;
        } else {
            cp = 0xFFFD;
            len = 1;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += len;
    }
    return out;
}

std::string executableDirectory() {
    char buf[PATH_MAX + 1];
    ssize_t len = readlink("/proc/self/exe", buf, PATH_MAX);
    if (len <= 0) return std::string();
    buf[len] = 0;
    return dirOf(buf);
}

std::string moduleDirectory(const void* address) {
    Dl_info info{};
    struct link_map* map = nullptr;
    if (!dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP)) return std::string();
    // The main program's link map has an empty name; dladdr then reports argv[0].
    if (!map || !map->l_name || map->l_name[0] == 0 || !info.dli_fname) return executableDirectory();
    char* real = realpath(info.dli_fname, nullptr);
    if (!real) return dirOf(info.dli_fname);
    std::string dir = dirOf(real);
    free(real);
    return dir;
}

std::string libraryDirectory() {
    static const char anchor = 0;
    return moduleDirectory(&anchor);
}

bool fileExists(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace rzplatform
