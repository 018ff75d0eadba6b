// The two string types of the system, one pointer wide each, with their text in a pooled buffer
// (see RZStringPool.h for the header in front of the text):
//   RZString    UCS-2 text in char16_t units: log messages, paths, most interfaces;
//   RZMBString  bytes, as a rule UTF-8: AMF strings, URLs, texts exchanged with the core;
//   RZOemString an owned narrow copy in the OEM code page (UTF-8 here) for narrow OS calls.
//
// Lengths, positions and counts are signed 32-bit units of the type; -1 means "not found", and as
// a length or count "the rest of the text". A string object is not synchronised; different
// objects sharing one interned buffer may be used from different threads.
//
// Wide formats (format, fromFormat, RZStrUtil's wide printf family): %s and %c take narrow
// arguments, %S and %C wide ones; %ld/%lu are 32-bit, %lld/%I64d 64-bit. Nothing here depends on
// the C library's locale.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

class RZMBString;

class RZString {
public:
    RZString();
    RZString(const char16_t* text);                  // NUL-terminated; null gives the empty string
    RZString(const char16_t* units, int64_t length);  // a length outside int32 is reported, then cut
    explicit RZString(char16_t unit);
    RZString(const RZString& other);
    RZString(RZString&& other) noexcept;
    // From UTF-8; invalid text gives the empty string (and the UTF-8 error line at level 4).
    RZString(const char* utf8);
    RZString(const char* utf8, int32_t length);
    RZString(const std::string& utf8);
    ~RZString();

    // Text access. Never null; always terminated.
    const char16_t* c_str() const { return m_text; }
    const char16_t* data() const { return m_text; }

    int32_t length() const;
    int32_t byteLength() const { return length() * 2; }
    bool isEmpty() const { return m_text[0] == 0; }

    // Gives the buffer back and points at the shared empty string.
    void clear();
    // Gives the buffer back; the string must then be set (setEmpty) or destroyed.
    void releaseBuffer();
    // Points at the shared empty string without releasing anything.
    void setEmpty();

    // length -1: up to the terminator.
    RZString& assign(int32_t length, const char16_t* units);
    RZString& operator=(const RZString& other);
    RZString& operator=(RZString&& other) noexcept;
    RZString& operator=(const char16_t* text);
    RZString& operator=(char16_t unit);
    RZString& operator=(char narrow);  // one byte, widened to the unit of the same value
    // From UTF-8: a failed conversion logs the UTF-8 error and leaves the string empty.
    RZString& assignUtf8(int32_t length, const char* utf8);
    RZString& operator=(const char* utf8);

    // The text in UTF-8; an empty string when the conversion fails.
    RZMBString toUtf8() const;

    // --- Comparison (units compared unsigned) ---
    bool equals(const RZString& other) const;
    bool equalsIgnoreCase(const RZString& other) const;
    int compare(const char16_t* text) const;            // -1, 0 or 1
    int compareIgnoreCase(const char16_t* text) const;  // <0, 0, >0 (ASCII letters folded)

    // --- Search ---
    int32_t find(char16_t unit) const;
    int32_t find(const char16_t* pattern, int32_t start = 0) const;
    int32_t rfind(char16_t unit) const;
    int32_t rfind(const char16_t* pattern) const;
    char16_t charAt(int32_t index) const;

    // --- Parts ---
    RZString substr(int32_t pos, int32_t count = -1) const;
    RZString left(int32_t count) const;
    void remove(int32_t pos, int32_t count);
    bool removeFirst(const char16_t* substring);
    bool removeAll(const char16_t* substring);  // always false
    void trim();
    void trimTrailingSlashes();

    // --- Case and characters (ASCII letters only, as the C locale) ---
    void toUpper();
    void toLower();
    void toBackslashes();

    // --- Numbers ---
    int32_t toInt() const;
    int64_t toInt64() const;
    double toDouble() const;
    static RZString fromShort(int16_t value);
    static RZString fromInt(int32_t value);
    static RZString fromUInt(uint32_t value);
    static RZString fromInt64(int64_t value);
    static RZString fromUInt64(uint64_t value);
    static RZString fromUInt64(const uint64_t* value);
    static RZString fromPointer(const void* value);
    static RZString fromDouble(double value);  // "%f"

    // --- Concatenation and appending ---
    RZString& assignConcat(int32_t lengthA, const char16_t* a, int32_t lengthB, const char16_t* b);
    RZString& append(int32_t count, const char16_t* units);
    RZString& operator+=(const char16_t* text);
    RZString& operator+=(const RZString& other);
    RZString& operator+=(char16_t unit);
    RZString& operator+=(char narrow);  // one byte, widened to the unit of the same value
    // UTF-8 text; a failed conversion logs the UTF-8 error and appends nothing.
    RZString& operator+=(const char* utf8);

    // --- Formatting (wide format: %s/%c narrow, %S/%C wide) ---
    // Output longer than 65535 units leaves the string empty. An argument may be this string.
    void format(const char16_t* fmt, ...);
    void vformat(const char16_t* fmt, va_list args);
    static RZString fromFormat(const char16_t* fmt, ...);
    static RZString fromFormatV(const char16_t* fmt, va_list args);

    // --- URL texts ---
    void urlDecode();
    static RZString hexEncode(const void* bytes, int32_t count);

    // --- UTF-8 conversion primitives ---
    // One unit to UTF-8: the byte count (1-3); room 0 only measures; too little room gives 0.
    static int32_t encodeUtf8(char16_t unit, char* target, int32_t room);
    // One sequence: the byte count, 0 when invalid. A character beyond the basic plane becomes a
    // surrogate pair, so target needs room for 2 units; *units (when given) receives 1 or 2.
    // Without write the sequence is only measured.
    static int32_t decodeUtf8(const char* bytes, int32_t available, char16_t* target, bool write,
                              int32_t* units = nullptr);
    // NUL-terminated units to UTF-8: bytes written + 1, or 0 (size 0 measures). Needs 6 bytes
    // of room before each unit, so pass length * 6 + 1.
    static int32_t ucs2ToUtf8(const char16_t* units, char* target, int32_t size);
    // UTF-8 bytes to units: units written + 1, or 0 when invalid or the target is too small
    // (size 0 measures).
    static int32_t utf8ToUcs2(const char* bytes, int32_t length, char16_t* target, int32_t size);
    // At log level 4: "Error during UTF-8 conversion!!! <length>: <bytes as hex> ".
    static void logUtf8Error(const char* bytes, int32_t length);

private:
    void init(const char16_t* units, int64_t length);
    void initFromUtf8(const char* bytes, int32_t length);
    // UTF-8 to units; false (after logging) when invalid. out receives the text.
    static bool convertUtf8(const char* bytes, int32_t length, RZString& out);

    char16_t* m_text;
};

bool operator==(const RZString& a, const RZString& b);
bool operator!=(const RZString& a, const RZString& b);
bool operator<(const RZString& a, const RZString& b);
bool operator>(const RZString& a, const RZString& b);
bool operator<=(const RZString& a, const RZString& b);
bool operator>=(const RZString& a, const RZString& b);
bool operator==(const RZString& a, const char16_t* b);
bool operator!=(const RZString& a, const char16_t* b);
bool operator<(const RZString& a, const char16_t* b);
bool operator>(const RZString& a, const char16_t* b);
bool operator<=(const RZString& a, const char16_t* b);
bool operator>=(const RZString& a, const char16_t* b);
bool operator==(const char16_t* a, const RZString& b);
bool operator!=(const char16_t* a, const RZString& b);
bool operator<(const char16_t* a, const RZString& b);
bool operator>(const char16_t* a, const RZString& b);
bool operator<=(const char16_t* a, const RZString& b);
bool operator>=(const char16_t* a, const RZString& b);

RZString operator+(const RZString& a, const RZString& b);
RZString operator+(const RZString& a, const char16_t* b);
RZString operator+(const char16_t* a, const RZString& b);
RZString operator+(const RZString& a, char16_t b);
RZString operator+(char16_t a, const RZString& b);

class RZMBString {
public:
    RZMBString();
    RZMBString(const char* text);  // NUL-terminated; null gives the empty string
    RZMBString(const char* bytes, int32_t length);
    RZMBString(const RZMBString& other);
    RZMBString(RZMBString&& other) noexcept;
    ~RZMBString();

    const char* c_str() const { return m_text; }
    const char* data() const { return m_text; }

    int32_t length() const;
    bool isEmpty() const { return m_text[0] == 0; }
    void clear();

    // length -1: up to the terminator.
    RZMBString& assign(int32_t length, const char* bytes);
    RZMBString& operator=(const RZMBString& other);
    RZMBString& operator=(RZMBString&& other) noexcept;
    RZMBString& operator=(const char* text);

    // --- Comparison (bytes compared unsigned) ---
    bool equals(const RZMBString& other) const;
    bool equalsIgnoreCase(const RZMBString& other) const;

    // --- Search ---
    int32_t find(char byte) const;
    int32_t find(const char* pattern) const;
    int32_t rfind(char byte) const;
    int32_t rfind(const char* pattern) const;
    char charAt(int32_t index) const;

    // --- Parts and characters ---
    RZMBString substr(int32_t pos, int32_t count = -1) const;
    RZMBString left(int32_t count) const;
    void trim();
    void replace(char from, char to);

    // --- Numbers ---
    int32_t toInt() const;
    int64_t toInt64() const;
    double toDouble() const;
    static RZMBString fromShort(int16_t value);
    static RZMBString fromInt(int32_t value);
    static RZMBString fromUInt(uint32_t value);
    static RZMBString fromInt64(int64_t value);
    static RZMBString fromUInt64(const uint64_t& value);
    static RZMBString fromPointer(const void* value);
    static RZMBString fromDouble(double value);  // 17 significant digits, shortest form

    // --- Appending ---
    RZMBString& operator+=(const RZMBString& other);
    RZMBString& operator+=(char byte);

    // --- URL texts ---
    RZMBString urlEncode() const;
    void urlDecode();

private:
    char* m_text;
};

bool operator==(const RZMBString& a, const RZMBString& b);
bool operator!=(const RZMBString& a, const RZMBString& b);
bool operator<(const RZMBString& a, const RZMBString& b);
bool operator>(const RZMBString& a, const RZMBString& b);
bool operator<=(const RZMBString& a, const RZMBString& b);
bool operator>=(const RZMBString& a, const RZMBString& b);
bool operator==(const RZMBString& a, const char* b);
bool operator!=(const RZMBString& a, const char* b);
bool operator<(const RZMBString& a, const char* b);
bool operator>(const RZMBString& a, const char* b);
bool operator<=(const RZMBString& a, const char* b);
bool operator>=(const RZMBString& a, const char* b);
bool operator==(const char* a, const RZMBString& b);
bool operator!=(const char* a, const RZMBString& b);
bool operator<(const char* a, const RZMBString& b);
bool operator>(const char* a, const RZMBString& b);
bool operator<=(const char* a, const RZMBString& b);
bool operator>=(const char* a, const RZMBString& b);

RZMBString operator+(const RZMBString& a, const RZMBString& b);
RZMBString operator+(const RZMBString& a, char b);
RZMBString operator+(char a, const RZMBString& b);

// A narrow text in the OEM code page, which is UTF-8 here.
class RZOemString {
public:
    RZOemString();
    explicit RZOemString(const RZString& text);
    explicit RZOemString(const RZMBString& utf8);
    explicit RZOemString(const char* text);  // a plain copy; null counts as empty
    RZOemString(const RZOemString& other);
    RZOemString& operator=(RZOemString other);
    ~RZOemString();

    const char* c_str() const { return m_text; }
    int32_t length() const;

    RZString toWide() const;     // empty when the text is not valid
    RZMBString toUtf8() const;

private:
    void swap(RZOemString& other) noexcept;
    char* m_text;
};
