/*
 * Implements a UTF-16 string whose text lives in buffers from RZStringPool, and RZOemString, which
 * owns a heap copy of narrow text. Strings without text point at the pool's shared empty buffer.
 * Assigning and appending store whatever pointer the pool returns, while edits in place first call
 * makePrivateUcs2 and then setLength if the length changed. UTF-8 input passes through convertUtf8
 * into a temporary string that is taken over only on success. Formatted text is produced in
 * scratch memory by vformat and interned before the old buffer is released.
 */
#include "RZString.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "RZProcess.h"
#include "RZStringFormat.h"
#include "RZStringInternal.h"
#include "RZStringLog.h"
#include "RZStringPool.h"
#include "typeconvertor.h"

using namespace rzstr_detail;

namespace {

const char kStringSource[] = "..\\..\\..\\util\\RZString";
// One below INT32_MAX, so that length + 1 for the terminator still fits in int32_t.
constexpr int32_t kSafeLimit = 0x7ffffffe;
// Largest output of format/vformat.
constexpr int64_t kMaxFormatUnits = 65535;

inline RZStringPool* pool() { return RZStringPool::instance(); }

inline size_t unitLength(const char16_t* s) {
    size_t n = 0;
    while (s[n] != 0) ++n;
    return n;
}

// First half of a surrogate pair; isLow matches the second half.
inline bool isHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool isLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Units to UTF-8 over a given count (zero units included): bytes written + 1, or 0 when fewer
// than 6 bytes of room are left before a unit, or no room for the terminator.
int32_t unitsToUtf8(const char16_t* units, int32_t count, char* target, int32_t size) {
    int64_t written = 0;
    for (int32_t i = 0; i < count; ++i) {
        // Six bytes are asked for before each unit although no step writes more than four, so even
        // a lone 'A' needs a size of at least 6, not 2.
        if (written + 6 > size) return 0;
        char16_t u = units[i];
        if (u < 0x80) {
            target[written++] = static_cast<char>(u);
            continue;
        }
        // A half without its partner falls through to encodeUtf8 and becomes three bytes, which
        // decodeUtf8 turns back into the same unit.
        if (isHigh(u) && i + 1 < count && isLow(units[i + 1])) {
            // A surrogate pair is one character: four bytes.
            uint32_t c = 0x10000 + ((uint32_t(u) - 0xD800) << 10) + (uint32_t(units[i + 1]) - 0xDC00);
            // D83D DE00 gives c = 0x10000 + 0xF400 + 0x200 = 0x1F600, written as F0 9F 98 80.
            target[written++] = static_cast<char>(0xF0 | (c >> 18));
            target[written++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            target[written++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            target[written++] = static_cast<char>(0x80 | (c & 0x3F));
            // The low half has been used up here; without this step it would be encoded a second
            // time.
            ++i;
            continue;
        }
        // At least 6 bytes are left at this point, so encodeUtf8 can neither refuse the unit nor
        // take the room as a request to measure.
        written += RZString::encodeUtf8(u, target + written, static_cast<int32_t>(size - written));
    }
    // After a unit the check above leaves two bytes or more, so this matters only for an empty
    // text with no room at all.
    if (written >= size) return 0;
    target[written] = 0;
    return static_cast<int32_t>(written + 1);
}

// Has to sort units the way unitsToUtf8 does, or the size would not match the bytes written. 'A',
// é and € need 1 + 2 + 3 bytes and the terminator, so the result is 7.
int32_t measureUtf8(const char16_t* units, int64_t count) {
    int64_t n = 0;
    for (int64_t i = 0; i < count; ++i) {
        char16_t u = units[i];
        if (isHigh(u) && i + 1 < count && isLow(units[i + 1])) {
            n += 4;
            ++i;
        } else {
            n += u < 0x80 ? 1 : (u < 0x800 ? 2 : 3);
        }
    }
    return static_cast<int32_t>(std::min<int64_t>(n + 1, INT32_MAX));
}

// Scratch space: on the stack up to N units, else on the heap.
template <typename T, size_t N>
class Scratch {
public:
    // A count of exactly N still uses the stack. For the character types used here the memory
    // starts out uninitialised.
    explicit Scratch(size_t count) {
        if (count > N) {
            m_heap.reset(new T[count]);
            m_ptr = m_heap.get();
        } else {
            // m_ptr points into the object itself, so a Scratch must stay where it was made.
            m_ptr = m_stack;
        }
    }
    T* get() { return m_ptr; }

private:
    T m_stack[N];
    std::unique_ptr<T[]> m_heap;
    T* m_ptr;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction

RZString::RZString() : m_text(RZStringPool::emptyUcs2()) {}

RZString::RZString(const char16_t* text) : m_text(RZStringPool::emptyUcs2()) {
    if (text) init(text, static_cast<int64_t>(unitLength(text)));
}

RZString::RZString(const char16_t* units, int64_t length) : m_text(RZStringPool::emptyUcs2()) {
    init(units, length);
}

RZString::RZString(char16_t unit) : m_text(RZStringPool::emptyUcs2()) { init(&unit, 1); }

RZString::RZString(const RZString& other) : m_text(RZStringPool::emptyUcs2()) {
    init(other.m_text, other.length());
}

// The source is left on the shared empty buffer, so the text taken over is released once, by this
// string.
RZString::RZString(RZString&& other) noexcept : m_text(other.m_text) { other.m_text = RZStringPool::emptyUcs2(); }

RZString::RZString(const char* utf8) : m_text(RZStringPool::emptyUcs2()) {
    if (utf8) {
        size_t n = std::strlen(utf8);
        // A text too long for int32_t is passed as -1, which initFromUtf8 turns into an empty
        // string.
        initFromUtf8(utf8, n > size_t(INT32_MAX) ? -1 : static_cast<int32_t>(n));
    }
}

RZString::RZString(const char* utf8, int32_t length) : m_text(RZStringPool::emptyUcs2()) {
    initFromUtf8(utf8, length);
}

RZString::RZString(const std::string& utf8) : m_text(RZStringPool::emptyUcs2()) {
    initFromUtf8(utf8.data(), utf8.size() > size_t(INT32_MAX) ? -1 : static_cast<int32_t>(utf8.size()));
}

RZString::~RZString() { releaseBuffer(); }

// For constructors: m_text is overwritten without a release, which is right only while it still
// holds the shared empty buffer.
void RZString::init(const char16_t* units, int64_t length) {
    if (length < INT32_MIN || length > INT32_MAX) ktl::util::warnConversionOverflow(length < 0 ? 1 : 2);
    m_text = pool()->internUcs2(units, static_cast<int32_t>(length));
}

void RZString::initFromUtf8(const char* bytes, int32_t length) {
    if (length < 0 || length > kSafeLimit) {
        if (rzStringLogLevel() == 4)
            rzStringTrace(RZString(u"ERROR:  Possible loss of data, value of argument:iLength is not in safe limits,!!!"));
        length = 0;
    }
    if (!bytes) return;
    RZString converted;
    if (convertUtf8(bytes, length, converted)) {
        // The temporary takes the old pointer and releases it in its destructor.
        std::swap(m_text, converted.m_text);
    }
}

bool RZString::convertUtf8(const char* bytes, int32_t length, RZString& out) {
    // No UTF-8 sequence yields more units than it has bytes (four bytes give two), so length + 1
    // units are enough with the terminator.
    Scratch<char16_t, 1024> target(static_cast<size_t>(length) + 1);
    int32_t r = utf8ToUcs2(bytes, length, target.get(), length + 1);
    // The result counts the terminator: 0 means failure, 1 an empty text, and "abc" gives 4, of
    // which 3 units are assigned. On failure out is left alone.
    if (r == 0) {
        logUtf8Error(bytes, length);
        return false;
    }
    if (r > 1) out.assign(r - 1, target.get());
    else out.clear();
    return true;
}

int32_t RZString::length() const { return RZStringPool::lengthUcs2(m_text); }

void RZString::clear() {
    releaseBuffer();
}

void RZString::releaseBuffer() {
    char16_t* old = m_text;
    // Switched to the empty buffer before the old one goes back, so the string stays usable after
    // clear().
    m_text = RZStringPool::emptyUcs2();
    pool()->releaseUcs2(old);
}

// Unlike clear(), the old buffer is not handed back to the pool here.
void RZString::setEmpty() { m_text = RZStringPool::emptyUcs2(); }

// ---------------------------------------------------------------------------------------------
// Assignment

RZString& RZString::assign(int32_t length, const char16_t* units) {
    // Only INT32_MAX trips this. Negative lengths pass through, as -1 stands for a zero-terminated
    // text.
    if (length > kSafeLimit) rzAssertFailed(kStringSource, 704);
    m_text = pool()->assignUcs2(m_text, units, length);
    return *this;
}

RZString& RZString::operator=(const RZString& other) {
    if (this != &other) assign(other.length(), other.m_text);
    return *this;
}

RZString& RZString::operator=(RZString&& other) noexcept {
    if (this != &other) {
        // The old text moves to other and is released there by clear(), which also leaves other
        // empty.
        std::swap(m_text, other.m_text);
        other.clear();
    }
    return *this;
}

RZString& RZString::operator=(const char16_t* text) {
    if (!text) {
        clear();
        return *this;
    }
    return assign(-1, text);
}

RZString& RZString::operator=(char16_t unit) { return assign(1, &unit); }

RZString& RZString::operator=(char narrow) {
    // Through unsigned char, so that byte 0xE9 becomes U+00E9; a signed char would be extended to
    // 0xFFE9.
    char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(narrow));
    return assign(1, &unit);
}

RZString& RZString::assignUtf8(int32_t length, const char* utf8) {
    if (!utf8) {
        clear();
        return *this;
    }
    if (length == -1) {
        size_t n = std::strlen(utf8);
        // A terminated text beyond kSafeLimit is cut to it, whereas an explicit length beyond it
        // empties the string below.
        length = n > size_t(kSafeLimit) ? kSafeLimit : static_cast<int32_t>(n);
    }
    if (length < 0 || length > kSafeLimit) {
        if (rzStringLogLevel() == 4)
            rzStringTrace(RZString(u"ERROR:  Possible loss of data, value of argument:iLength is not in safe limits,!!!"));
        clear();
        return *this;
    }
    RZString converted;
    // Malformed input empties the string, unlike operator+=, which keeps the old text.
    if (!convertUtf8(utf8, length, converted)) {
        clear();
        return *this;
    }
    std::swap(m_text, converted.m_text);
    return *this;
}

RZString& RZString::operator=(const char* utf8) { return assignUtf8(-1, utf8); }

// ---------------------------------------------------------------------------------------------
// UTF-8

int32_t RZString::encodeUtf8(char16_t unit, char* target, int32_t room) {
    // Encodes a single unit by itself; joining surrogate halves into four bytes is up to the
    // caller.
    int32_t count = unit < 0x80 ? 1 : (unit >= 0x800 ? 3 : 2);
    // Room 0 asks for the byte count and writes nothing, so a caller whose buffer is full must not
    // pass its remaining room on unchecked.
    if (room == 0) return count;
    if (room < count) return 0;
    if (count == 1) {
        target[0] = static_cast<char>(unit);
    } else if (count == 2) {
        // é is 0xE9: the top bits give 0xC0 | 3 = 0xC3, the lower six 0x80 | 0x29 = 0xA9.
        target[0] = static_cast<char>(0xC0 | (unit >> 6));
        target[1] = static_cast<char>(0x80 | (unit & 0x3F));
    } else {
        // € is 0x20AC and becomes E2 82 AC.
        target[0] = static_cast<char>(0xE0 | (unit >> 12));
        target[1] = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
        target[2] = static_cast<char>(0x80 | (unit & 0x3F));
    }
    return count;
}

int32_t RZString::decodeUtf8(const char* bytes, int32_t available, char16_t* target, bool write, int32_t* units) {
    // Set before the first return, so units has a value on failure too; only a four-byte lead
    // changes it to 2.
    if (units) *units = 1;
    if (available <= 0) return 0;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    unsigned lead = b[0];
    auto cont = [](unsigned c) { return c >= 0x80 && c <= 0xBF; };
    if (lead < 0x80) {
        if (write) target[0] = static_cast<char16_t>(lead);
        return 1;
    }
    // Below 0xC2 lie the continuation bytes and the leads C0 and C1, which could only encode ASCII
    // in overlong form.
    if (lead < 0xC2) return 0;
    if (lead <= 0xDF) {
        if (available < 2) return 0;
        // Without write only the lead byte and the number of bytes available are checked, so a
        // length can come back for bytes that fail when decoded.
        if (!write) return 2;
        if (!cont(b[1])) return 0;
        target[0] = static_cast<char16_t>(((lead & 0x1F) << 6) | (b[1] & 0x3F));
        return 2;
    }
    if (lead <= 0xEF) {
        if (available < 3) return 0;
        if (!write) return 3;
        if (!cont(b[1]) || !cont(b[2])) return 0;
        // E0 followed by less than A0 would encode a value below 0x800, which belongs in two
        // bytes.
        if (lead == 0xE0 && b[1] < 0xA0) return 0;
        target[0] = static_cast<char16_t>(((lead & 0x0F) << 12) | ((b[1] & 0x3F) << 6) | (b[2] & 0x3F));
        return 3;
    }
    if (lead <= 0xF4) {
        // Beyond the basic plane: kept as a surrogate pair.
        if (available < 4) return 0;
        if (units) *units = 2;
        if (!write) return 4;
        if (!cont(b[1]) || !cont(b[2]) || !cont(b[3])) return 0;
        // F0 followed by less than 90 would be an overlong form of a value below 0x10000.
        if (lead == 0xF0 && b[1] < 0x90) return 0;
        // F4 followed by more than 8F would pass U+10FFFF, the last code point a surrogate pair
        // can hold.
        if (lead == 0xF4 && b[1] > 0x8F) return 0;
        uint32_t c = ((lead & 0x07) << 18) | ((b[1] & 0x3Fu) << 12) | ((b[2] & 0x3Fu) << 6) | (b[3] & 0x3Fu);
        // F0 9F 98 80 gives 0x1F600; less 0x10000 that is 0xF600, whose top ten bits 0x3D and low
        // ten bits 0x200 make D83D DE00. The target therefore needs room for two units.
        c -= 0x10000;
        target[0] = static_cast<char16_t>(0xD800 + (c >> 10));
        target[1] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        return 4;
    }
    return 0;
}

int32_t RZString::ucs2ToUtf8(const char16_t* units, char* target, int32_t size) {
    if (!units) return 0;
    size_t n = unitLength(units);
    if (n > size_t(INT32_MAX)) return 0;
    // A size of 0 or less asks for the bytes needed, terminator included, and target is not
    // touched.
    if (size <= 0) return measureUtf8(units, static_cast<int64_t>(n));
    return unitsToUtf8(units, static_cast<int32_t>(n), target, size);
}

int32_t RZString::utf8ToUcs2(const char* bytes, int32_t length, char16_t* target, int32_t size) {
    if (!bytes) return 0;
    if (size > kSafeLimit) rzAssertFailed(kStringSource, 321);
    if (length > kSafeLimit) rzAssertFailed(kStringSource, 322);
    // A negative length is taken as an empty text, not as a request to look for the terminator.
    if (length < 0) length = 0;
    int64_t count = 0;
    int32_t pos = 0;
    // Measuring checks lead bytes and lengths but not continuation bytes, so a later conversion of
    // the same bytes can still return 0.
    if (size <= 0) {
        while (pos < length) {
            int32_t units = 1;
            int32_t n = decodeUtf8(bytes + pos, length - pos, nullptr, false, &units);
            if (n == 0) return 0;
            pos += n;
            count += units;
        }
        return static_cast<int32_t>(std::min<int64_t>(count + 1, INT32_MAX));
    }
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    while (pos < length) {
        // Runs of ASCII need no decoding.
        if (b[pos] < 0x80) {
            // The last unit of the target is kept for the terminator; text that does not fit gives
            // 0 instead of a cut result.
            if (count >= int64_t(size) - 1) return 0;
            target[count++] = b[pos++];
            continue;
        }
        char16_t pair[2];
        int32_t units = 1;
        int32_t n = decodeUtf8(bytes + pos, length - pos, pair, true, &units);
        if (n == 0) return 0;
        // A surrogate pair is stored whole or not at all, so both units are checked before the
        // first is written.
        if (count + units > int64_t(size) - 1) return 0;
        target[count] = pair[0];
        if (units == 2) target[count + 1] = pair[1];
        count += units;
        pos += n;
    }
    target[count] = 0;
    return static_cast<int32_t>(count + 1);
}

void RZString::logUtf8Error(const char* bytes, int32_t length) {
    // Leaves before any formatting, so failed conversions cost little at other log levels.
    if (rzStringLogLevel() != 4) return;
    RZString line = RZString::fromFormat(u"Error during UTF-8 conversion!!! %d: ", length);
    // Bytes are sign-extended before printing, so 0xE9 appears as ffffffe9.
    for (int32_t i = 0; bytes && i < length; ++i)
        line += RZString::fromFormat(u"%x ", static_cast<unsigned>(static_cast<int>(static_cast<signed char>(bytes[i]))));
    rzStringTrace(line);
}

RZMBString RZString::toUtf8() const {
    int32_t len = length();
    // Six bytes per unit meet the room check in unitsToUtf8 before every unit. Up to 170 units
    // (1021 bytes) fit the stack buffer.
    int64_t size = int64_t(len) * 6 + 1;
    Scratch<char, 1024> target(static_cast<size_t>(size));
    int32_t r = unitsToUtf8(m_text, len, target.get(), static_cast<int32_t>(size));
    if (r == 0) return RZMBString();
    return RZMBString(target.get(), r - 1);
}

// ---------------------------------------------------------------------------------------------
// Comparison

bool RZString::equals(const RZString& other) const {
    if (m_text == other.m_text) return true;
    // Two different interned buffers are taken to hold different texts without comparing them.
    // This rests on the pool keeping one interned buffer per text, so interned text must not be
    // changed in place.
    if (RZStringPool::kindUcs2(m_text) == RZStringPool::kInterned &&
        RZStringPool::kindUcs2(other.m_text) == RZStringPool::kInterned)
        return false;
    int32_t n = length();
    return n == other.length() && std::memcmp(m_text, other.m_text, size_t(n) * 2) == 0;
}

bool RZString::equalsIgnoreCase(const RZString& other) const {
    return m_text == other.m_text || rzstr_detail::compareIgnoreCase(m_text, other.m_text) == 0;
}

int RZString::compare(const char16_t* text) const { return compareTerminated(m_text, text); }

int RZString::compareIgnoreCase(const char16_t* text) const {
    // Null compares like an empty text.
    return rzstr_detail::compareIgnoreCase(m_text, text ? text : u"");
}

RZSTR_DEFINE_COMPARISONS(RZString, char16_t)

// ---------------------------------------------------------------------------------------------
// Search

int32_t RZString::find(char16_t unit) const { return findUnit(m_text, length(), unit); }

int32_t RZString::find(const char16_t* pattern, int32_t start) const {
    return findPattern<char16_t>(m_text, length(), pattern, start);
}

int32_t RZString::rfind(char16_t unit) const { return rfindUnit(m_text, length(), unit); }

int32_t RZString::rfind(const char16_t* pattern) const { return rfindPattern<char16_t>(m_text, length(), pattern); }

char16_t RZString::charAt(int32_t index) const { return unitAt(m_text, length(), index); }

// ---------------------------------------------------------------------------------------------
// Parts

RZString RZString::substr(int32_t pos, int32_t count) const {
    if (!clampPart(length(), pos, count)) return RZString();
    return RZString(m_text + pos, static_cast<int64_t>(count));
}

RZString RZString::left(int32_t count) const {
    if (!clampPart(length(), 0, count)) return RZString();
    return RZString(m_text, static_cast<int64_t>(count));
}

void RZString::remove(int32_t pos, int32_t count) {
    int32_t n = length();
    if (pos < 0 || pos >= n || count == 0 || count < -1) return;
    int32_t rest = n - pos;
    // -1 means up to the end, and a larger count is cut to what is left.
    if (count == -1 || count > rest) count = rest;
    // Interned buffers may serve several strings, so a private one is needed before the first
    // write.
    m_text = pool()->makePrivateUcs2(m_text);
    // Removing 3 units at 2 from "abcdef" moves the one remaining unit from 5 to 2 and ends the
    // text at 3, leaving "abf".
    std::memmove(m_text + pos, m_text + pos + count, size_t(n - pos - count) * 2);
    m_text[n - count] = 0;
    RZStringPool::setLength(m_text, n - count);
}

bool RZString::removeFirst(const char16_t* substring) {
    if (!substring || !substring[0]) return false;
    int32_t at = find(substring, 0);
    if (at < 0) return false;
    remove(at, static_cast<int32_t>(unitLength(substring)));
    return true;
}

bool RZString::removeAll(const char16_t* substring) {
    if (!substring || !substring[0]) return false;
    // Each pass searches from the start again, so matches formed by a removal go too: taking "ab"
    // out of "aabb" leaves nothing.
    while (removeFirst(substring)) {
    }
    return false;
}

void RZString::trim() {
    int32_t b = 0, e = 0;
    // The source lies inside this string's own buffer, so the pool's assignUcs2 has to cope with
    // text taken from the buffer it replaces.
    if (trimmedRange(m_text, length(), b, e)) assign(e - b, m_text + b);
}

void RZString::trimTrailingSlashes() {
    int32_t n = length();
    int32_t e = n;
    while (e > 0 && m_text[e - 1] == u'/') --e;
    // A text of slashes alone becomes empty. An unchanged text is not assigned again.
    if (e != n) assign(e, m_text);
}

// ---------------------------------------------------------------------------------------------
// Case and characters

void RZString::toUpper() {
    // Makes the buffer private before the letters are changed, since an interned one may be in use
    // elsewhere; toLower and toBackslashes do the same.
    m_text = pool()->makePrivateUcs2(m_text);
    for (int32_t i = 0, n = length(); i < n; ++i) m_text[i] = upperAscii(m_text[i]);
}

void RZString::toLower() {
    m_text = pool()->makePrivateUcs2(m_text);
    for (int32_t i = 0, n = length(); i < n; ++i) m_text[i] = lowerAscii(m_text[i]);
}

void RZString::toBackslashes() {
    m_text = pool()->makePrivateUcs2(m_text);
    for (int32_t i = 0, n = length(); i < n; ++i)
        if (m_text[i] == u'/') m_text[i] = u'\\';
}

// ---------------------------------------------------------------------------------------------
// Numbers

int32_t RZString::toInt() const { return parseInteger<int32_t>(m_text, length()); }
int64_t RZString::toInt64() const { return parseInteger<int64_t>(m_text, length()); }
double RZString::toDouble() const { return parseDouble(m_text, length()); }

RZString RZString::fromShort(int16_t value) { return fromFormat(u"%hd", value); }
RZString RZString::fromInt(int32_t value) { return fromFormat(u"%d", value); }
RZString RZString::fromUInt(uint32_t value) { return fromFormat(u"%u", value); }
// The cast matches %lld on platforms where int64_t is long rather than long long.
RZString RZString::fromInt64(int64_t value) { return fromFormat(u"%lld", static_cast<long long>(value)); }
RZString RZString::fromUInt64(uint64_t value) { return fromFormat(u"%llu", static_cast<unsigned long long>(value)); }
// A null pointer gives an empty string, not "0".
RZString RZString::fromUInt64(const uint64_t* value) { return value ? fromUInt64(*value) : RZString(); }
RZString RZString::fromPointer(const void* value) { return fromFormat(u"%p", value); }
RZString RZString::fromDouble(double value) { return fromFormat(u"%f", value); }

// ---------------------------------------------------------------------------------------------
// Concatenation and appending

RZString& RZString::assignConcat(int32_t lengthA, const char16_t* a, int32_t lengthB, const char16_t* b) {
    // Built aside, so a or b may lie in this string's own buffer.
    RZStringPool* p = pool();
    char16_t* fresh = p->appendUcs2(RZStringPool::emptyUcs2(), a, lengthA);
    fresh = p->appendUcs2(fresh, b, lengthB);
    // After the swap fresh holds the previous text, which is released only now that both parts
    // have been copied.
    std::swap(m_text, fresh);
    p->releaseUcs2(fresh);
    return *this;
}

RZString& RZString::append(int32_t count, const char16_t* units) {
    // The returned pointer must be stored, as the pool may have moved the text to another buffer.
    m_text = pool()->appendUcs2(m_text, units, count);
    return *this;
}

RZString& RZString::operator+=(const char16_t* text) { return append(-1, text); }
RZString& RZString::operator+=(const RZString& other) { return append(other.length(), other.m_text); }
RZString& RZString::operator+=(char16_t unit) { return append(1, &unit); }
RZString& RZString::operator+=(char narrow) {
    char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(narrow));
    return append(1, &unit);
}

RZString& RZString::operator+=(const char* utf8) {
    if (!utf8) return *this;
    size_t n = std::strlen(utf8);
    if (n > size_t(kSafeLimit)) return *this;
    RZString converted;
    // On malformed input nothing is appended and the old text stays.
    if (convertUtf8(utf8, static_cast<int32_t>(n), converted)) *this += converted;
    return *this;
}

RZString operator+(const RZString& a, const RZString& b) {
    RZString r;
    r.assignConcat(a.length(), a.c_str(), b.length(), b.c_str());
    return r;
}
RZString operator+(const RZString& a, const char16_t* b) {
    RZString r;
    // -1 marks b as zero-terminated; lengths that are known are passed on instead of being counted
    // again.
    r.assignConcat(a.length(), a.c_str(), -1, b);
    return r;
}
RZString operator+(const char16_t* a, const RZString& b) {
    RZString r;
    r.assignConcat(-1, a, b.length(), b.c_str());
    return r;
}
RZString operator+(const RZString& a, char16_t b) {
    RZString r;
    r.assignConcat(a.length(), a.c_str(), 1, &b);
    return r;
}
RZString operator+(char16_t a, const RZString& b) {
    RZString r;
    r.assignConcat(1, &a, b.length(), b.c_str());
    return r;
}

// ---------------------------------------------------------------------------------------------
// Formatting

void RZString::format(const char16_t* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vformat(fmt, args);
    va_end(args);
}

void RZString::vformat(const char16_t* fmt, va_list args) {
    char16_t stack[2048];
    int64_t n = formatUnits(stack, 2048, fmt, args);
    RZStringPool* p = pool();
    char16_t* fresh;
    // At 2048 units there would be no room for the terminator, so exactly 2048 already takes the
    // heap path.
    if (n < 2048) {
        fresh = p->internUcs2(stack, static_cast<int32_t>(n));
    } else if (n <= kMaxFormatUnits) {
        std::vector<char16_t> heap(static_cast<size_t>(n) + 1);
        formatUnits(heap.data(), n + 1, fmt, args);
        fresh = p->internUcs2(heap.data(), static_cast<int32_t>(n));
    } else {
        // Output beyond 65535 units is dropped as a whole: the string becomes empty, not cut.
        fresh = RZStringPool::emptyUcs2();
    }
    // The old text goes only now: an argument may have been this string.
    std::swap(m_text, fresh);
    p->releaseUcs2(fresh);
}

RZString RZString::fromFormat(const char16_t* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    RZString r;
    r.vformat(fmt, args);
    va_end(args);
    return r;
}

RZString RZString::fromFormatV(const char16_t* fmt, va_list args) {
    RZString r;
    r.vformat(fmt, args);
    return r;
}

// ---------------------------------------------------------------------------------------------
// URL texts

void RZString::urlDecode() {
    int32_t n = length();
    // An empty text has nothing to decode and is spared the private copy.
    if (n == 0) return;
    m_text = pool()->makePrivateUcs2(m_text);
    int32_t decoded = n;
    // Decoding runs inside the buffer, so the stored length has to follow; it stays as it was when
    // urlDecodeInPlace reports false.
    if (urlDecodeInPlace(m_text, n, decoded)) RZStringPool::setLength(m_text, decoded);
}

RZString RZString::hexEncode(const void* bytes, int32_t count) {
    if (!bytes || count <= 0) return RZString();
    // Each byte takes two units, so half the pool's longest text is the limit.
    if (count > RZStringPool::kMaxLength / 2) {
        rzAssertFailed(kStringSource, 1187);
        return RZString();
    }
    static const char16_t digits[] = u"0123456789abcdef";
    std::vector<char16_t> out(static_cast<size_t>(count) * 2);
    const auto* b = static_cast<const unsigned char*>(bytes);
    for (int32_t i = 0; i < count; ++i) {
        // High digit first: byte 0x1F becomes "1f".
        out[size_t(i) * 2] = digits[b[i] >> 4];
        out[size_t(i) * 2 + 1] = digits[b[i] & 0xF];
    }
    return RZString(out.data(), static_cast<int64_t>(out.size()));
}

// ---------------------------------------------------------------------------------------------
// RZOemString: the OEM code page is UTF-8 here.

namespace {
char* copyText(const char* s, size_t n) {
    char* t = new char[n + 1];
    // The test on n lets s be null for an empty text, as the constructor from const char* may pass
    // it.
    if (n) std::memcpy(t, s, n);
    t[n] = 0;
    return t;
}
}  // namespace

RZOemString::RZOemString() : m_text(copyText("", 0)) {}

RZOemString::RZOemString(const RZString& text) : m_text(nullptr) {
    RZMBString utf8 = text.toUtf8();
    m_text = copyText(utf8.c_str(), size_t(utf8.length()));
}

RZOemString::RZOemString(const RZMBString& utf8) : m_text(nullptr) {
    // Goes to UTF-16 and back, so malformed UTF-8 ends up as an empty text instead of being stored
    // as it came.
    RZString wide(utf8.c_str(), utf8.length());
    RZMBString back = wide.toUtf8();
    m_text = copyText(back.c_str(), size_t(back.length()));
}

RZOemString::RZOemString(const char* text) : m_text(nullptr) {
    size_t n = text ? std::strlen(text) : 0;
    if (n >= 0x7fffffff) {
        if (rzStringLogLevel() == 4)
            rzStringTrace(RZString(u"Error:  Very big input string, truncating to empty string!!!"));
        n = 0;
    }
    // The bytes are stored unchecked here; malformed ones show up later, when toWide returns an
    // empty string.
    m_text = copyText(text, n);
}

RZOemString::RZOemString(const RZOemString& other) : m_text(copyText(other.m_text, std::strlen(other.m_text))) {}

// other is already a copy, made before this object changes. The swap takes its buffer and the old
// one goes with other's destructor, so assigning an object to itself works too.
RZOemString& RZOemString::operator=(RZOemString other) {
    swap(other);
    return *this;
}

RZOemString::~RZOemString() { delete[] m_text; }

void RZOemString::swap(RZOemString& other) noexcept { std::swap(m_text, other.m_text); }

// Counted up to the first zero byte, so anything stored behind an embedded zero is not seen by
// length() or toWide().
int32_t RZOemString::length() const { return static_cast<int32_t>(std::strlen(m_text)); }

RZString RZOemString::toWide() const {
    int32_t n = length();
    std::vector<char16_t> target(static_cast<size_t>(n) + 1);
    int32_t r = RZString::utf8ToUcs2(m_text, n, target.data(), n + 1);
    // 0 is a failed conversion and 1 a bare terminator; both give an empty string.
    if (r <= 1) return RZString();
    return RZString(target.data(), static_cast<int64_t>(r - 1));
}

// The way through UTF-16 checks the bytes, so malformed text gives an empty result.
RZMBString RZOemString::toUtf8() const { return toWide().toUtf8(); }
