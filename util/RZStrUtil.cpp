/*
 * Cuts writable text into tokens in place, formats wide and narrow text into buffers or streams,
 * and copies, dumps, escapes and splits strings. Four of the tokenizers pass a TokenRules set to
 * the shared tokenize, which advances the caller's cursor and writes zeros into the caller's
 * buffer; nextCommaItem scans by itself. The printf functions end in rzstr_detail::formatUnits:
 * the stream ones by way of writeWide, which turns the text into UTF-8, the bounded ones directly,
 * each with its own treatment of cut output. A token walk lives in the cursor alone, so the same
 * cursor is passed again until null comes back.
 */
#include "RZStrUtil.h"

#include <cstring>
#include <string>

#include "RZProcess.h"
#include "RZStringFormat.h"
#include "RZStringInternal.h"

using rzstr_detail::formatUnits;

namespace {

const char kStrUtilSource[] = "..\\..\\..\\util\\RZStrUtil";

inline bool isBlank(char c) { return rzstr_detail::isSpace(c); }

// Steps over a group opened at *p (the opening mark included) up to its closing mark, with '\'
// taking the next character. Returns the closing mark's address or the terminator's.
char* skipGroup(char* p, char close) {
    // Step off the opening mark first: a double quote is also its own closing mark and would end
    // the group at once.
    ++p;
    // Groups do not nest: (a(b)c) ends at the mark behind b.
    while (*p && *p != close) {
        // The p[1] test keeps a backslash at the very end from carrying p past the terminator.
        if (*p == '\\' && p[1]) p += 2;
        else ++p;
    }
    return p;
}

struct TokenRules {
    bool (*skip)(char c);    // separators before a token
    bool (*ends)(char c);    // ends a plain token
    bool groups;             // "..." and <...> groups, (...) comments
};

// Tokens point into the caller's buffer, so it must outlive them. Runs of separators collapse:
// a,,b gives a and b with no empty token between.
char* tokenize(char** cursor, const TokenRules& rules) {
    if (!cursor || !*cursor) return nullptr;
    char* p = *cursor;
    // Loops because a skipped comment may be followed by more separators or another comment; an
    // unclosed comment runs to the terminator and ends the walk.
    for (;;) {
        while (*p && rules.skip(*p)) ++p;
        if (rules.groups && *p == '(') {
            p = skipGroup(p, ')');
            if (*p) ++p;
            continue;
        }
        break;
    }
    if (!*p) {
        *cursor = p;
        return nullptr;
    }
    // Group marks count only where a token starts: under nextToken, x"a b" gives x"a and then b".
    // The marks are dropped, backslashes inside stay in the token, and "" yields an empty token.
    if (rules.groups && (*p == '"' || *p == '<')) {
        char close = *p == '"' ? '"' : '>';
        char* start = p + 1;
        p = skipGroup(p, close);
        if (*p) *p++ = 0;
        *cursor = p;
        return start;
    }
    char* start = p;
    while (*p && !rules.ends(*p)) ++p;
    if (*p) *p++ = 0;
    *cursor = p;
    return start;
}

bool tokenSeparator(char c) { return isBlank(c) || c == ',' || c == ';' || c == '='; }
bool listSeparator(char c) { return c == ',' || c == ';'; }
bool segmentSeparator(char c) { return c == ';'; }

// Formats into a growing buffer; returns the units.
std::u16string formatAll(const char16_t* format, va_list args) {
    std::u16string out(256, u'\0');
    int64_t n = formatUnits(out.data(), static_cast<int64_t>(out.size()), format, args);
    // Exactly 256 units still fit, because the string carries its own length and needs no
    // terminator from the formatter.
    if (n > static_cast<int64_t>(out.size())) {
        out.assign(static_cast<size_t>(n), u'\0');
        formatUnits(out.data(), n, format, args);
    }
    out.resize(static_cast<size_t>(n));
    return out;
}

// Returns UTF-16 units, not bytes: é counts 1 though two bytes are written. A null stream or a
// short write gives -1.
int writeWide(FILE* stream, const char16_t* format, va_list args) {
    if (!stream) return -1;
    std::u16string text = formatAll(format, args);
    RZMBString utf8 = RZString(text.data(), static_cast<int64_t>(text.size())).toUtf8();
    if (utf8.length() > 0 && std::fwrite(utf8.c_str(), 1, size_t(utf8.length()), stream) != size_t(utf8.length()))
        return -1;
    return static_cast<int>(text.size());
}

}  // namespace

void RZStrUtil::swapFormatSpecifiers(char16_t* format, int32_t count) {
    if (!format) return;
    // With a count, zero units do not stop the scan; a negative count ends it at the terminator.
    for (int64_t i = 0; count < 0 ? format[i] != 0 : i < count; ++i) {
        if (format[i] != u'%') continue;
        if (count >= 0 ? i + 1 >= count : format[i + 1] == 0) break;
        char16_t& c = format[i + 1];
        if (c == u's') c = u'S';
        else if (c == u'S') c = u's';
        else if (c == u'c') c = u'C';
        else if (c == u'C') c = u'c';
        else continue;
        ++i;
    }
}

int RZStrUtil::wprintf(const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    int n = writeWide(stdout, format, args);
    va_end(args);
    return n;
}

int RZStrUtil::fwprintf(FILE* stream, const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    int n = writeWide(stream, format, args);
    va_end(args);
    return n;
}

int RZStrUtil::vfwprintf(FILE* stream, const char16_t* format, va_list args) {
    return writeWide(stream, format, args);
}

int32_t RZStrUtil::vsnwprintf(char16_t* target, int32_t size, const char16_t* format, va_list args) {
    if (!target || size <= 0) return -1;
    int64_t n = formatUnits(target, size, format, args);
    // The terminator needs a unit of its own: with size 4, "abc" returns 3, while "abcd" leaves
    // "abc" and returns -1.
    if (n >= size) {
        target[size - 1] = 0;
        return -1;
    }
    target[n] = 0;
    return static_cast<int32_t>(n);
}

int32_t RZStrUtil::snwprintf(char16_t* target, int32_t size, const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    int32_t n = vsnwprintf(target, size, format, args);
    va_end(args);
    return n;
}

int RZStrUtil::vsnprintf(char* target, size_t size, const char* format, va_list args) {
    // Clamped so that the result fits the int returned below.
    int64_t capacity = size > size_t(INT32_MAX) ? INT32_MAX : static_cast<int64_t>(size);
    // A null target is given no room, so the output is only counted, yet the count is still judged
    // against capacity.
    int64_t n = formatUnits(target, target ? capacity : 0, format, args);
    // The count as the platform's formatter gives it: -1 when the output passes the size, the
    // size itself (without room for the terminator) when it fills it exactly.
    int64_t result = n > capacity ? -1 : n;
    // With size 4, "abc" returns 3, "abcd" returns 4 and "abcde" returns -1; the last two leave
    // "abc" in the target and are reported.
    if (result == -1 || result == capacity) {
        if (target && capacity > 0) target[capacity - 1] = 0;
        rzAssertFailed(kStrUtilSource, 500);
    } else if (target) {
        target[n] = 0;
    }
    return static_cast<int>(result);
}

int RZStrUtil::snprintf(char* target, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = vsnprintf(target, size, format, args);
    va_end(args);
    return n;
}

size_t RZStrUtil::strlcpy(char* target, const char* source, size_t size) {
    if (!source) source = "";
    size_t n = std::strlen(source);
    if (size > 0 && target) {
        // The size > 0 test above keeps size - 1 from wrapping. With size 4, "hello" leaves "hel"
        // and returns 5, so a result of size or more tells the caller of a cut.
        size_t copy = n < size - 1 ? n : size - 1;
        std::memmove(target, source, copy);
        target[copy] = 0;
    }
    return n;
}

size_t RZStrUtil::strlcat(char* target, const char* source, size_t size) {
    if (!source) source = "";
    size_t srcLen = std::strlen(source);
    if (!target) return size + srcLen;
    // Without a terminator inside size bytes there is no place to append, so the target stays
    // untouched.
    const void* end = std::memchr(target, 0, size);
    if (!end) return size + srcLen;
    size_t len = static_cast<size_t>(static_cast<const char*>(end) - target);
    // For "ab" in 5 bytes room is 2: appending "cdef" leaves "abcd" and returns 6.
    size_t room = size - len - 1;
    size_t copy = srcLen < room ? srcLen : room;
    std::memmove(target + len, source, copy);
    target[len + copy] = 0;
    return len + srcLen;
}

// The bytes 'A' and 0x0A come out as "A 0A ", with a blank behind the last one too.
RZString RZStrUtil::dumpBytes(const void* bytes, int32_t count) {
    if (!bytes || count <= 0) return RZString();
    if (count > 1024) count = 1024;
    static const char16_t digits[] = u"0123456789ABCDEF";
    std::u16string out;
    out.reserve(size_t(count) * 3);
    const auto* b = static_cast<const unsigned char*>(bytes);
    for (int32_t i = 0; i < count; ++i) {
        if (b[i] >= 32 && b[i] <= 126) {
            out += static_cast<char16_t>(b[i]);
        } else {
            out += digits[b[i] >> 4];
            out += digits[b[i] & 0xF];
        }
        out += u' ';
    }
    return RZString(out.data(), static_cast<int64_t>(out.size()));
}

char* RZStrUtil::nextToken(char** cursor) {
    static const TokenRules rules{&tokenSeparator, &tokenSeparator, true};
    return tokenize(cursor, rules);
}

char* RZStrUtil::nextWord(char** cursor) {
    static const TokenRules rules{&isBlank, &isBlank, false};
    return tokenize(cursor, rules);
}

// Blanks are not skipped, so a quote behind one opens no group: a, "b,c" splits into a, then blank
// and "b, then c".
char* RZStrUtil::nextListItem(char** cursor) {
    static const TokenRules rules{&listSeparator, &listSeparator, true};
    return tokenize(cursor, rules);
}

char* RZStrUtil::nextSegment(char** cursor) {
    static const TokenRules rules{&segmentSeparator, &segmentSeparator, true};
    return tokenize(cursor, rules);
}

char* RZStrUtil::nextCommaItem(char** cursor) {
    if (!cursor || !*cursor) return nullptr;
    char* p = *cursor;
    while (*p && (isBlank(*p) || *p == ',')) ++p;
    if (!*p) {
        *cursor = p;
        return nullptr;
    }
    char* start = p;
    // Stays false while the scan is still in leading groups; the first character outside them
    // turns it true and from then on commas split.
    bool ordinary = false;
    while (*p) {
        // <a,b>c,d gives <a,b>c and d, the marks kept; in f(a,b) the bracket comes too late and
        // the item ends at f(a.
        if (!ordinary && (*p == '<' || *p == '(')) {
            p = skipGroup(p, *p == '<' ? '>' : ')');
            if (*p) ++p;
            continue;
        }
        if (*p == ',' && ordinary) break;
        ordinary = true;
        ++p;
    }
    if (*p) *p++ = 0;
    *cursor = p;
    return start;
}

bool RZStrUtil::escapeInnerQuotes(RZString& text, const char16_t* characters, bool found) {
    int32_t n = text.length();
    if (n == 0 || !characters || !characters[0]) return false;
    const char16_t* t = text.c_str();
    // The length test keeps a single quote mark from serving as both ends of a pair.
    bool quoted = n >= 2 && t[0] == u'"' && t[n - 1] == u'"';
    std::u16string out;
    out.reserve(size_t(n) + 8);
    bool changed = false;
    for (int32_t i = 0; i < n; ++i) {
        // Looks at the source text, not at out, so a backslash just inserted does not count.
        bool escaped = i > 0 && t[i - 1] == u'\\';
        if (t[i] == u'"' && !escaped && !(quoted && (i == 0 || i == n - 1))) {
            out += u'\\';
            changed = true;
        }
        if (!found && !quoted && !escaped) {
            for (const char16_t* c = characters; *c; ++c)
                if (*c == t[i]) {
                    found = true;
                    break;
                }
        }
        out += t[i];
    }
    // t points into text's own buffer, so text may be replaced only after the loop has finished
    // reading.
    if (changed) text.assign(static_cast<int32_t>(out.size()), out.data());
    return found;
}

// Works from left to right: "1F" gives 1, then 1 * 16 + 15 = 31. An empty text gives 0.
uint32_t RZStrUtil::hexToInt(const RZString& text) {
    uint32_t value = 0;
    const char16_t* t = text.c_str();
    for (int32_t i = 0, n = text.length(); i < n; ++i) {
        unsigned c = t[i] & 0xFF;
        uint32_t d = 0;
        if (c >= '1' && c <= '9') d = c - '0';
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        value = value * 16 + d;  // places beyond the eighth fall out of 32 bits
    }
    return value;
}

int32_t RZStrUtil::split(const RZString& text, char16_t delimiter, std::vector<RZString>& out) {
    // Clearing comes before reading, so text must not be an element of out. Splitting ",a,,b" at a
    // comma gives a and b.
    out.clear();
    const char16_t* t = text.c_str();
    int32_t n = text.length();
    int32_t i = 0;
    while (i < n) {
        while (i < n && t[i] == delimiter) ++i;
        int32_t start = i;
        while (i < n && t[i] != delimiter) ++i;
        if (i > start) out.emplace_back(t + start, static_cast<int64_t>(i - start));
    }
    return static_cast<int32_t>(out.size());
}

// Same scan as RZStrUtil::split, so a change to one belongs in the other; here too text must not
// lie in out.
int32_t splitString(const RZMBString& text, char delimiter, std::vector<RZMBString>& out) {
    out.clear();
    const char* t = text.c_str();
    int32_t n = text.length();
    int32_t i = 0;
    while (i < n) {
        while (i < n && t[i] == delimiter) ++i;
        int32_t start = i;
        while (i < n && t[i] != delimiter) ++i;
        if (i > start) out.emplace_back(t + start, i - start);
    }
    return static_cast<int32_t>(out.size());
}
