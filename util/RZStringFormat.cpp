#include "RZStringFormat.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

namespace rzstr_detail {
namespace {

// Precision of floating conversions is capped: beyond this the digits carry no information.
constexpr int kMaxFloatPrecision = 4096;
constexpr int64_t kMaxWidth = 0x7fffffff;

template <typename Unit>
struct Out {
    Unit* target;
    int64_t capacity;
    int64_t count = 0;

    void put(Unit u) {
        if (count < capacity) target[count] = u;
        ++count;
    }
    void repeat(Unit u, int64_t n) {
        if (n <= 0) return;
        int64_t room = capacity - count;
        int64_t w = room < n ? (room > 0 ? room : 0) : n;
        for (int64_t i = 0; i < w; ++i) target[count + i] = u;
        count += n;
    }
    // ASCII text from a narrow buffer.
    void ascii(const char* s, int64_t n) {
        for (int64_t i = 0; i < n; ++i) put(static_cast<Unit>(static_cast<unsigned char>(s[i])));
    }
};

struct FieldFormat {
    bool left = false, plus = false, space = false, zero = false, alt = false;
    int64_t width = 0;
    int64_t precision = -1;  // -1: not given
    enum Size { kDefault, kChar, kShort, kLong32, kLong64, kSizeT, kLongDouble, kWide, kNarrow } size =
        kDefault;
};

// Writes the body with padding. prefix (sign, 0x) goes before zero padding.
template <typename Unit>
void emitPadded(Out<Unit>& out, const FieldFormat& field, const char* prefix, int64_t prefixLen, const char* body,
                int64_t bodyLen, bool zeroPad) {
    int64_t len = prefixLen + bodyLen;
    int64_t pad = field.width > len ? field.width - len : 0;
    if (!field.left && !zeroPad) out.repeat(Unit(' '), pad);
    out.ascii(prefix, prefixLen);
    if (!field.left && zeroPad) out.repeat(Unit('0'), pad);
    out.ascii(body, bodyLen);
    if (field.left) out.repeat(Unit(' '), pad);
}

template <typename Unit>
void emitInteger(Out<Unit>& out, const FieldFormat& field, char conv, uint64_t magnitude, bool negative) {
    unsigned base = 10;
    const char* digits = "0123456789abcdef";
    if (conv == 'o') base = 8;
    if (conv == 'x' || conv == 'X') base = 16;
    if (conv == 'X') digits = "0123456789ABCDEF";

    char buf[72];
    int n = 0;
    uint64_t v = magnitude;
    while (v != 0) {
        buf[n++] = digits[v % base];
        v /= base;
    }
    int64_t minDigits = field.precision < 0 ? 1 : field.precision;
    // Precision 0 with value 0 prints no digits.
    std::vector<char> body;
    int64_t zeros = minDigits > n ? minDigits - n : 0;
    bool octalAlt = conv == 'o' && field.alt && zeros == 0 && (n == 0 || buf[n - 1] != '0');
    if (octalAlt) zeros = 1;
    body.assign(static_cast<size_t>(zeros), '0');
    for (int i = n - 1; i >= 0; --i) body.push_back(buf[i]);

    char prefix[3];
    int plen = 0;
    bool isSigned = conv == 'd' || conv == 'i';
    if (isSigned) {
        if (negative) prefix[plen++] = '-';
        else if (field.plus) prefix[plen++] = '+';
        else if (field.space) prefix[plen++] = ' ';
    }
    if (field.alt && magnitude != 0 && (conv == 'x' || conv == 'X')) {
        prefix[plen++] = '0';
        prefix[plen++] = conv;
    }
    bool zeroPad = field.zero && !field.left && field.precision < 0;
    emitPadded(out, field, prefix, plen, body.data(), static_cast<int64_t>(body.size()), zeroPad);
}

template <typename Unit>
void emitFloat(Out<Unit>& out, const FieldFormat& field, char conv, double value) {
    bool negative = std::signbit(value);
    double a = std::fabs(value);
    bool upper = conv == 'F' || conv == 'E' || conv == 'G' || conv == 'A';
    char lower = static_cast<char>(conv | 0x20);
    int64_t precision = field.precision;
    if (precision > kMaxFloatPrecision) precision = kMaxFloatPrecision;
    bool finite = std::isfinite(a);

    std::vector<char> buf(static_cast<size_t>(400 + (precision > 0 ? precision : 0)));
    char* first = buf.data();
    char* last = buf.data() + buf.size();
    std::to_chars_result r{};
    char prefix[4];
    int plen = 0;
    if (negative) prefix[plen++] = '-';
    else if (field.plus) prefix[plen++] = '+';
    else if (field.space) prefix[plen++] = ' ';

    if (!finite) {
        const char* text = std::isnan(a) ? "nan" : "inf";
        std::memcpy(first, text, 3);
        r.ptr = first + 3;
    } else if (lower == 'f') {
        r = std::to_chars(first, last, a, std::chars_format::fixed, static_cast<int>(precision < 0 ? 6 : precision));
    } else if (lower == 'e') {
        r = std::to_chars(first, last, a, std::chars_format::scientific,
                          static_cast<int>(precision < 0 ? 6 : precision));
    } else if (lower == 'g') {
        int p = static_cast<int>(precision < 0 ? 6 : (precision == 0 ? 1 : precision));
        r = std::to_chars(first, last, a, std::chars_format::general, p);
    } else {  // 'a'
        if (precision < 0) r = std::to_chars(first, last, a, std::chars_format::hex);
        else r = std::to_chars(first, last, a, std::chars_format::hex, static_cast<int>(precision));
        prefix[plen++] = '0';
        prefix[plen++] = upper ? 'X' : 'x';
    }
    int64_t len = r.ptr - first;
    if (field.alt && finite && len > 0 && std::memchr(first, '.', static_cast<size_t>(len)) == nullptr &&
        (lower == 'f' || lower == 'e' || lower == 'g') && len < static_cast<int64_t>(buf.size()) - 1) {
        // '#' keeps the decimal point: insert it before an exponent or at the end.
        char* e = static_cast<char*>(std::memchr(first, 'e', static_cast<size_t>(len)));
        char* at = e ? e : first + len;
        std::memmove(at + 1, at, static_cast<size_t>(first + len - at));
        *at = '.';
        ++len;
    }
    if (upper) {
        for (int64_t i = 0; i < len; ++i)
            if (first[i] >= 'a' && first[i] <= 'z') first[i] = static_cast<char>(first[i] - 32);
    }
    bool zeroPad = field.zero && !field.left && finite;
    emitPadded(out, field, prefix, plen, first, len, zeroPad);
}

// Wide text into the output.
inline int64_t wideLength(const char16_t* s, int64_t max) {
    int64_t n = 0;
    while ((max < 0 || n < max) && s[n] != 0) ++n;
    return n;
}
inline int64_t narrowLength(const char* s, int64_t max) {
    int64_t n = 0;
    while ((max < 0 || n < max) && s[n] != 0) ++n;
    return n;
}

void emitText(Out<char16_t>& out, const FieldFormat& field, const char* narrow, const char16_t* wide) {
    int64_t n = narrow ? narrowLength(narrow, field.precision) : wideLength(wide, field.precision);
    int64_t pad = field.width > n ? field.width - n : 0;
    if (!field.left) out.repeat(u' ', pad);
    for (int64_t i = 0; i < n; ++i)
        out.put(narrow ? static_cast<char16_t>(static_cast<unsigned char>(narrow[i])) : wide[i]);
    if (field.left) out.repeat(u' ', pad);
}

// UTF-8 bytes of the wide text, stopping before a character that would pass max bytes.
void wideToUtf8(const char16_t* wide, int64_t max, std::vector<char>& bytes) {
    for (int64_t i = 0; wide[i] != 0; ++i) {
        uint32_t c = wide[i];
        if (c >= 0xD800 && c <= 0xDBFF && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00u);
        }
        char enc[4];
        int n;
        if (c < 0x80) {
            enc[0] = static_cast<char>(c);
            n = 1;
        } else if (c < 0x800) {
            enc[0] = static_cast<char>(0xC0 | (c >> 6));
            enc[1] = static_cast<char>(0x80 | (c & 0x3F));
            n = 2;
        } else if (c < 0x10000) {
            enc[0] = static_cast<char>(0xE0 | (c >> 12));
            enc[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            enc[2] = static_cast<char>(0x80 | (c & 0x3F));
            n = 3;
        } else {
            enc[0] = static_cast<char>(0xF0 | (c >> 18));
            enc[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            enc[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            enc[3] = static_cast<char>(0x80 | (c & 0x3F));
            n = 4;
        }
        if (max >= 0 && static_cast<int64_t>(bytes.size()) + n > max) return;
        bytes.insert(bytes.end(), enc, enc + n);
        if (c >= 0x10000) ++i;
    }
}

void emitText(Out<char>& out, const FieldFormat& field, const char* narrow, const char16_t* wide) {
    std::vector<char> converted;
    const char* s = narrow;
    int64_t n;
    if (narrow) {
        n = narrowLength(narrow, field.precision);
    } else {
        wideToUtf8(wide, field.precision, converted);
        s = converted.data();
        n = static_cast<int64_t>(converted.size());
    }
    int64_t pad = field.width > n ? field.width - n : 0;
    if (!field.left) out.repeat(' ', pad);
    for (int64_t i = 0; i < n; ++i) out.put(s[i]);
    if (field.left) out.repeat(' ', pad);
}

void emitChar(Out<char16_t>& out, const FieldFormat& field, bool narrow, int value) {
    char16_t u = narrow ? static_cast<char16_t>(static_cast<unsigned char>(value)) : static_cast<char16_t>(value);
    if (!field.left) out.repeat(u' ', field.width - 1);
    out.put(u);
    if (field.left) out.repeat(u' ', field.width - 1);
}

void emitChar(Out<char>& out, const FieldFormat& field, bool narrow, int value) {
    if (narrow) {
        if (!field.left) out.repeat(' ', field.width - 1);
        out.put(static_cast<char>(value));
        if (field.left) out.repeat(' ', field.width - 1);
        return;
    }
    char16_t w[2] = {static_cast<char16_t>(value), 0};
    FieldFormat s = field;
    s.precision = -1;
    if (w[0] == 0) {
        // A zero unit still prints one zero byte.
        if (!field.left) out.repeat(' ', field.width - 1);
        out.put('\0');
        if (field.left) out.repeat(' ', field.width - 1);
        return;
    }
    emitText(out, s, nullptr, w);
}

int64_t readNumber(const auto*& p) {
    int64_t v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (*p - '0');
        if (v > kMaxWidth) v = kMaxWidth;
        ++p;
    }
    return v;
}

template <typename Unit>
int64_t run(Unit* target, int64_t capacity, const Unit* fmt, va_list args) {
    Out<Unit> out{target, capacity < 0 ? 0 : capacity};
    if (!fmt) return 0;
    const Unit* p = fmt;
    while (*p) {
        if (*p != Unit('%')) {
            out.put(*p++);
            continue;
        }
        const Unit* start = p++;
        FieldFormat field;
        for (;; ++p) {
            if (*p == Unit('-')) field.left = true;
            else if (*p == Unit('+')) field.plus = true;
            else if (*p == Unit(' ')) field.space = true;
            else if (*p == Unit('0')) field.zero = true;
            else if (*p == Unit('#')) field.alt = true;
            else break;
        }
        if (*p == Unit('*')) {
            ++p;
            int w = va_arg(args, int);
            if (w < 0) {
                field.left = true;
                field.width = -static_cast<int64_t>(w);
            } else {
                field.width = w;
            }
        } else {
            field.width = readNumber(p);
        }
        if (*p == Unit('.')) {
            ++p;
            if (*p == Unit('*')) {
                ++p;
                int pr = va_arg(args, int);
                field.precision = pr < 0 ? -1 : pr;
            } else {
                field.precision = readNumber(p);
            }
        }
        // Length modifiers.
        switch (*p) {
        case Unit('h'):
            ++p;
            if (*p == Unit('h')) {
                ++p;
                field.size = FieldFormat::kChar;
            } else {
                field.size = FieldFormat::kShort;
            }
            break;
        case Unit('l'):
            ++p;
            if (*p == Unit('l')) {
                ++p;
                field.size = FieldFormat::kLong64;
            } else {
                field.size = FieldFormat::kLong32;
            }
            break;
        case Unit('q'):
            ++p;
            field.size = FieldFormat::kLong64;
            break;
        case Unit('L'):
            ++p;
            field.size = FieldFormat::kLongDouble;
            break;
        case Unit('w'):
            ++p;
            field.size = FieldFormat::kWide;
            break;
        case Unit('z'):
        case Unit('t'):
        case Unit('j'):
            ++p;
            field.size = FieldFormat::kSizeT;
            break;
        case Unit('I'):
            if (p[1] == Unit('6') && p[2] == Unit('4')) {
                p += 3;
                field.size = FieldFormat::kLong64;
            } else if (p[1] == Unit('3') && p[2] == Unit('2')) {
                p += 3;
                field.size = FieldFormat::kLong32;
            } else {
                ++p;
                field.size = FieldFormat::kSizeT;
            }
            break;
        default:
            break;
        }
        Unit conv = *p;
        if (conv == 0) {
            // A format ending inside a conversion: copy what is there.
            for (const Unit* q = start; q < p; ++q) out.put(*q);
            break;
        }
        ++p;
        switch (conv) {
        case Unit('%'):
            out.put(Unit('%'));
            break;
        case Unit('d'):
        case Unit('i'): {
            int64_t v;
            switch (field.size) {
            case FieldFormat::kChar: v = static_cast<signed char>(va_arg(args, int)); break;
            case FieldFormat::kShort: v = static_cast<short>(va_arg(args, int)); break;
            case FieldFormat::kLong64:
            case FieldFormat::kLongDouble: v = va_arg(args, long long); break;
            case FieldFormat::kSizeT: v = static_cast<int64_t>(va_arg(args, long long)); break;
            default: v = va_arg(args, int); break;
            }
            uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
            emitInteger(out, field, static_cast<char>(conv), mag, v < 0);
            break;
        }
        case Unit('u'):
        case Unit('o'):
        case Unit('x'):
        case Unit('X'): {
            uint64_t v;
            switch (field.size) {
            case FieldFormat::kChar: v = static_cast<unsigned char>(va_arg(args, unsigned)); break;
            case FieldFormat::kShort: v = static_cast<unsigned short>(va_arg(args, unsigned)); break;
            case FieldFormat::kLong64:
            case FieldFormat::kLongDouble: v = va_arg(args, unsigned long long); break;
            case FieldFormat::kSizeT: v = va_arg(args, unsigned long long); break;
            default: v = va_arg(args, unsigned); break;
            }
            emitInteger(out, field, static_cast<char>(conv), v, false);
            break;
        }
        case Unit('f'):
        case Unit('F'):
        case Unit('e'):
        case Unit('E'):
        case Unit('g'):
        case Unit('G'):
        case Unit('a'):
        case Unit('A'): {
            double v = field.size == FieldFormat::kLongDouble ? static_cast<double>(va_arg(args, long double))
                                                      : va_arg(args, double);
            emitFloat(out, field, static_cast<char>(conv), v);
            break;
        }
        case Unit('c'):
        case Unit('C'): {
            bool narrow = conv == Unit('c');
            if (field.size == FieldFormat::kShort) narrow = true;
            if (field.size == FieldFormat::kLong32 || field.size == FieldFormat::kWide) narrow = false;
            emitChar(out, field, narrow, va_arg(args, int));
            break;
        }
        case Unit('s'):
        case Unit('S'): {
            bool narrow = conv == Unit('s');
            if (field.size == FieldFormat::kShort) narrow = true;
            if (field.size == FieldFormat::kLong32 || field.size == FieldFormat::kWide) narrow = false;
            if (narrow) {
                const char* s = va_arg(args, const char*);
                emitText(out, field, s ? s : "(null)", nullptr);
            } else {
                const char16_t* s = va_arg(args, const char16_t*);
                emitText(out, field, s ? nullptr : "(null)", s);
            }
            break;
        }
        case Unit('p'): {
            const void* v = va_arg(args, const void*);
            char buf[17];
            auto bits = reinterpret_cast<uintptr_t>(v);
            for (int i = 15; i >= 0; --i) {
                buf[i] = "0123456789ABCDEF"[bits & 0xF];
                bits >>= 4;
            }
            FieldFormat s = field;
            emitPadded(out, s, "", 0, buf, 16, false);
            break;
        }
        case Unit('n'):
            // Never writes through the pointer.
            (void)va_arg(args, void*);
            break;
        default:
            for (const Unit* q = start; q < p; ++q) out.put(*q);
            break;
        }
    }
    return out.count;
}

}  // namespace

int64_t formatUnits(char16_t* target, int64_t capacity, const char16_t* fmt, va_list args) {
    va_list copy;
    va_copy(copy, args);
    int64_t n = run<char16_t>(target, capacity, fmt, copy);
    va_end(copy);
    return n;
}

int64_t formatUnits(char* target, int64_t capacity, const char* fmt, va_list args) {
    va_list copy;
    va_copy(copy, args);
    int64_t n = run<char>(target, capacity, fmt, copy);
    va_end(copy);
    return n;
}

}  // namespace rzstr_detail
