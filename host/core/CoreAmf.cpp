/*
 * Turns written value text into AMF0 bytes, AMF0 bytes into readable text, and bytes to and from
 * hex. parseAmfValues runs a recursive parser that builds a tree of AmfValue, and encodeAmf0
 * writes such a tree out. describeAmf0 goes the other way: ShapeWalk checks the raw bytes, librtmp
 * decodes them, and the result is copied into AmfValue and printed. That order matters, because
 * the walk keeps deep nesting and AMF3 away from librtmp. The one thing remembered between calls
 * is that librtmp's log has been turned down.
 */
#include "CoreAmf.h"

#include <librtmp/amf.h>
#include <librtmp/log.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/RZUtf8.h"

namespace zelcore {

namespace {

// ---------------------------------------------------------------------------------------------
// Parsing

class Parser {
public:
    // The parser keeps a reference to the text, so the text must outlive it; a temporary passed
    // here would be gone before parseSequence runs.
    explicit Parser(const std::string& text) : m_text(text) {}

    // Commas count as blanks, so "1 2", "1,2" and "1,,2" each give two values, and empty text
    // succeeds with none. On failure, values still holds what was read before the error, which is
    // why parseAmfValues passes its own vector. The offset is the byte position where reading
    // stopped.
    bool parseSequence(std::vector<AmfValue>& values, std::string& error) {
        for (;;) {
            skipSpaceAndCommas();
            if (m_pos >= m_text.size()) return true;
            AmfValue value;
            if (!parseValue(value, 0)) {
                error = m_error + " at offset " + std::to_string(m_pos);
                return false;
            }
            values.push_back(std::move(value));
        }
    }

private:
    static constexpr int kMaxDepth = 64;

    void skipSpace() {
        while (m_pos < m_text.size() && std::strchr(" \t\r\n", m_text[m_pos]) != nullptr) ++m_pos;
    }
    void skipSpaceAndCommas() {
        while (m_pos < m_text.size() && std::strchr(" \t\r\n,", m_text[m_pos]) != nullptr) ++m_pos;
    }
    bool fail(const char* message) {
        m_error = message;
        return false;
    }
    // Matches whole words only and moves m_pos only on a match, so parseValue can try one word
    // after another from the same place. "null," matches; "nullable" and "null_" do not.
    bool startsWord(const char* word) {
        const size_t n = std::strlen(word);
        if (m_text.compare(m_pos, n, word) != 0) return false;
        const size_t end = m_pos + n;
        if (end < m_text.size() && (std::isalnum(static_cast<unsigned char>(m_text[end])) || m_text[end] == '_'))
            return false;
        m_pos = end;
        return true;
    }

    // The first character picks the kind. The depth is 0 at the top and grows by one per
    // container, which bounds the recursion: 65 nested arrays parse, since the innermost sits at
    // depth 64, but a value inside that one is refused.
    bool parseValue(AmfValue& value, int depth) {
        if (depth > kMaxDepth) return fail("nested too deeply");
        skipSpace();
        if (m_pos >= m_text.size()) return fail("a value is missing");
        const char c = m_text[m_pos];
        if (c == '"' || c == '\'') {
            value.kind = AmfValue::Kind::String;
            return parseString(value.text);
        }
        if (c == '[') return parseArray(value, depth);
        if (c == '{') return parseObject(value, depth);
        if (c == '-' || c == '+' || c == '.' || (c >= '0' && c <= '9')) return parseNumber(value);
        if (startsWord("true")) {
            value.kind = AmfValue::Kind::Boolean;
            value.boolean = true;
            return true;
        }
        if (startsWord("false")) {
            value.kind = AmfValue::Kind::Boolean;
            value.boolean = false;
            return true;
        }
        if (startsWord("null")) {
            value.kind = AmfValue::Kind::Null;
            return true;
        }
        if (startsWord("undefined")) {
            value.kind = AmfValue::Kind::Undefined;
            return true;
        }
        return fail("not a value");
    }

    bool parseNumber(AmfValue& value) {
        const char* begin = m_text.c_str() + m_pos;
        char* end = nullptr;
        // strtod decides both the syntax and how far m_pos moves, so "1e3" is 1000 and "0x10" is
        // 16. A lone sign or dot leaves end at begin and is refused.
        const double number = std::strtod(begin, &end);
        if (end == begin) return fail("not a number");
        m_pos += static_cast<size_t>(end - begin);
        value.kind = AmfValue::Kind::Number;
        value.number = number;
        return true;
    }

    // Each digit shifts the earlier ones up by four bits, so "0041" gives 0x41. The length is
    // checked once, before the loop. After a bad digit m_pos is already past it, and the reported
    // offset is too.
    bool parseHex4(uint32_t& cp) {
        if (m_pos + 4 > m_text.size()) return fail("a \\u escape needs four hex digits");
        cp = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = m_text[m_pos++];
            cp <<= 4;
            if (h >= '0' && h <= '9')
                cp |= static_cast<uint32_t>(h - '0');
            else if (h >= 'a' && h <= 'f')
                cp |= static_cast<uint32_t>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
                cp |= static_cast<uint32_t>(h - 'A' + 10);
            else
                return fail("a \\u escape needs four hex digits");
        }
        return true;
    }

    // Expects m_pos on the opening quote and leaves it just past the matching one; the other kind
    // of quote is ordinary text in between. Bytes outside escapes are copied as they are, so UTF-8
    // in the source passes through.
    bool parseString(std::string& out) {
        const char quote = m_text[m_pos++];
        for (;;) {
            if (m_pos >= m_text.size()) return fail("a string is not closed");
            const char c = m_text[m_pos++];
            if (c == quote) return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (m_pos >= m_text.size()) return fail("a string is not closed");
            const char e = m_text[m_pos++];
            switch (e) {
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'u': {
                    uint32_t cp = 0;
                    if (!parseHex4(cp)) return false;
                    if (cp >= 0xD800 && cp < 0xDC00 && m_text.compare(m_pos, 2, "\\u") == 0) {
                        m_pos += 2;
                        uint32_t low = 0;
                        if (!parseHex4(low)) return false;
                        if (low >= 0xDC00 && low < 0xE000) cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    rzplatform::appendUtf8(out, cp);
                    break;
                }
                // Quotes, backslashes and slashes stand for themselves, and so does the character
                // of an unknown escape: "\q" gives q.
                default: out += e; break;
            }
        }
    }

    // Items need only a blank or a comma between them, and a trailing comma adds nothing: "[1 2,]"
    // holds two items.
    bool parseArray(AmfValue& value, int depth) {
        ++m_pos;
        value.kind = AmfValue::Kind::StrictArray;
        for (;;) {
            skipSpaceAndCommas();
            if (m_pos >= m_text.size()) return fail("an array is not closed");
            if (m_text[m_pos] == ']') {
                ++m_pos;
                return true;
            }
            AmfValue item;
            if (!parseValue(item, depth + 1)) return false;
            value.items.push_back(std::move(item));
        }
    }

    // A bare key may start with a digit, but a character such as '-' needs quotes round the key.
    // The cast matters because isalnum is undefined for negative char values.
    bool parseKey(std::string& key) {
        skipSpace();
        if (m_pos >= m_text.size()) return fail("an object is not closed");
        if (m_text[m_pos] == '"' || m_text[m_pos] == '\'') return parseString(key);
        const size_t begin = m_pos;
        while (m_pos < m_text.size() &&
               (std::isalnum(static_cast<unsigned char>(m_text[m_pos])) || m_text[m_pos] == '_' || m_text[m_pos] == '$'))
            ++m_pos;
        if (m_pos == begin) return fail("a key is missing");
        key = m_text.substr(begin, m_pos - begin);
        return true;
    }

    bool parseObject(AmfValue& value, int depth) {
        ++m_pos;
        value.kind = AmfValue::Kind::Object;
        for (;;) {
            skipSpaceAndCommas();
            if (m_pos >= m_text.size()) return fail("an object is not closed");
            if (m_text[m_pos] == '}') {
                ++m_pos;
                return true;
            }
            std::string key;
            if (!parseKey(key)) return false;
            skipSpace();
            if (m_pos >= m_text.size() || m_text[m_pos] != ':') return fail("':' expected after a key");
            ++m_pos;
            AmfValue member;
            if (!parseValue(member, depth + 1)) return false;
            // Members keep their written order, and a repeated key adds a second member instead of
            // replacing the first.
            value.members.push_back(AmfMember{std::move(key), std::move(member)});
        }
    }

    const std::string& m_text;
    size_t m_pos = 0;
    std::string m_error;
};

// ---------------------------------------------------------------------------------------------
// Encoding: librtmp's encoders for numbers, booleans and strings; containers are framed here
// because librtmp's property encoder drops the name of a null member.

AVal aval(const std::string& s) { return AVal{const_cast<char*>(s.data()), static_cast<int>(s.size())}; }

// The length goes ahead of the name in two bytes, high byte first: 300 is 01 2C. A longer name is
// cut to 65535 bytes, because otherwise the prefix would wrap and a reader would look for the
// value in the wrong place.
void appendName(std::vector<uint8_t>& out, const std::string& name) {
    const size_t n = std::min<size_t>(name.size(), 0xFFFF);
    out.push_back(static_cast<uint8_t>(n >> 8));
    out.push_back(static_cast<uint8_t>(n & 0xFF));
    out.insert(out.end(), name.begin(), name.begin() + static_cast<std::ptrdiff_t>(n));
}

// High byte first, the order AMF0 uses: 258 is written as 00 00 01 02.
void appendU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// Lets a librtmp encoder write into a scratch buffer of room plus some spare bytes, then appends
// what it wrote. The encoder returns the end of its output, or null if it failed, and then nothing
// is appended.
template <class Encode>
void appendWith(std::vector<uint8_t>& out, size_t room, Encode encode) {
    std::vector<char> buffer(room + 16);
    char* end = encode(buffer.data(), buffer.data() + buffer.size());
    if (end != nullptr) out.insert(out.end(), buffer.data(), end);
}

void encodeValue(std::vector<uint8_t>& out, const AmfValue& value) {
    switch (value.kind) {
        case AmfValue::Kind::Number:
            appendWith(out, 9, [&](char* b, char* e) { return AMF_EncodeNumber(b, e, value.number); });
            break;
        case AmfValue::Kind::Boolean:
            appendWith(out, 2, [&](char* b, char* e) { return AMF_EncodeBoolean(b, e, value.boolean ? 1 : 0); });
            break;
        case AmfValue::Kind::String: {
            const AVal s = aval(value.text);
            // Five bytes cover the longest header: a marker and the four-byte length librtmp uses
            // from 65536 bytes on. Shorter strings get a two-byte length.
            appendWith(out, value.text.size() + 5, [&](char* b, char* e) { return AMF_EncodeString(b, e, &s); });
            break;
        }
        case AmfValue::Kind::Null: out.push_back(AMF_NULL); break;
        case AmfValue::Kind::Undefined: out.push_back(AMF_UNDEFINED); break;
        case AmfValue::Kind::Date:
            out.push_back(AMF_DATE);
            appendWith(out, 8, [&](char* b, char* e) {
                char* p = AMF_EncodeNumber(b, e, value.number);
                // The number's own marker is not part of a date.
                if (p != nullptr) std::memmove(b, b + 1, static_cast<size_t>(p - b - 1));
                // The end moves back along with the bytes: nine were written, eight are kept.
                return p ? p - 1 : p;
            });
            // These two bytes are the time zone field, always written as zero. A date is thus 1 +
            // 8 + 2 = 11 bytes, which matches the ten that ShapeWalk takes after the marker.
            out.push_back(0);
            out.push_back(0);
            break;
        case AmfValue::Kind::Object:
        case AmfValue::Kind::EcmaArray:
            if (value.kind == AmfValue::Kind::Object) {
                out.push_back(AMF_OBJECT);
            } else {
                out.push_back(AMF_ECMA_ARRAY);
                // The count comes on top of the end marker, not instead of it; both container
                // kinds close the same way below.
                appendU32(out, static_cast<uint32_t>(value.members.size()));
            }
            for (const auto& member : value.members) {
                appendName(out, member.name);
                encodeValue(out, member.value);
            }
            // An empty name followed by the end marker closes the container. A real member with an
            // empty name is not mistaken for this, because a value marker follows its name.
            out.push_back(0);
            out.push_back(0);
            out.push_back(AMF_OBJECT_END);
            break;
        case AmfValue::Kind::StrictArray:
            out.push_back(AMF_STRICT_ARRAY);
            appendU32(out, static_cast<uint32_t>(value.items.size()));
            for (const auto& item : value.items) encodeValue(out, item);
            break;
    }
}

// ---------------------------------------------------------------------------------------------
// Decoding through librtmp

AmfValue fromProperty(AMFObjectProperty* prop, int depth);

// Elements of a strict array have no names and go to items; those of the other containers go to
// members. This and fromProperty call each other once per level, and ShapeWalk has bounded the
// levels before they run.
void fromObject(AMFObject* obj, AmfValue& value, bool named, int depth) {
    for (int i = 0; i < obj->o_num; ++i) {
        AMFObjectProperty* p = &obj->o_props[i];
        if (named)
            value.members.push_back(AmfMember{std::string(p->p_name.av_val ? p->p_name.av_val : "", p->p_name.av_len),
                                              fromProperty(p, depth + 1)});
        else
            value.items.push_back(fromProperty(p, depth + 1));
    }
}

// Strings and nested values are copied, because librtmp's strings point into the input bytes and
// AMF_Reset frees the nested properties. The returned tree depends on neither. Types without a
// case of their own become null.
AmfValue fromProperty(AMFObjectProperty* prop, int depth) {
    AmfValue value;
    switch (prop->p_type) {
        case AMF_NUMBER:
            value.kind = AmfValue::Kind::Number;
            value.number = prop->p_vu.p_number;
            break;
        case AMF_BOOLEAN:
            value.kind = AmfValue::Kind::Boolean;
            value.boolean = prop->p_vu.p_number != 0;
            break;
        case AMF_STRING:
        case AMF_LONG_STRING:
        case AMF_XML_DOC:
            value.kind = AmfValue::Kind::String;
            value.text.assign(prop->p_vu.p_aval.av_val ? prop->p_vu.p_aval.av_val : "", prop->p_vu.p_aval.av_len);
            break;
        case AMF_DATE:
            value.kind = AmfValue::Kind::Date;
            // Only the time is kept; the property's zone offset is not carried over.
            value.number = prop->p_vu.p_number;
            break;
        case AMF_OBJECT:
            value.kind = AmfValue::Kind::Object;
            fromObject(&prop->p_vu.p_object, value, true, depth);
            break;
        case AMF_ECMA_ARRAY:
            value.kind = AmfValue::Kind::EcmaArray;
            fromObject(&prop->p_vu.p_object, value, true, depth);
            break;
        case AMF_STRICT_ARRAY:
            value.kind = AmfValue::Kind::StrictArray;
            fromObject(&prop->p_vu.p_object, value, false, depth);
            break;
        case AMF_UNDEFINED: value.kind = AmfValue::Kind::Undefined; break;
        default: value.kind = AmfValue::Kind::Null; break;
    }
    return value;
}

void quoteInto(std::string& out, const std::string& s) {
    out += '"';
    // The loop variable has to be unsigned: as signed char, UTF-8 bytes from 0x80 up would be
    // negative, pass the test below 0x20 and be escaped.
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

// Tells whether a key can be printed without quotes. What passes must stay within what parseKey
// reads bare; an empty name or one starting with a digit is quoted.
bool isName(const std::string& s) {
    if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
    for (unsigned char c : s)
        if (!std::isalnum(c) && c != '_' && c != '$') return false;
    return true;
}

// Dates and ECMA arrays print as date(...) and array{...}, forms the parser above does not read,
// so this text is not in general valid input for parseAmfValues.
void describeInto(std::string& out, const AmfValue& value) {
    switch (value.kind) {
        case AmfValue::Kind::Number: {
            char buf[40];
            // Whole numbers below 1e15 print plainly, so 3 gives "3". The rest get 17 significant
            // digits, enough to read the same double back: 0.1 gives 0.10000000000000001.
            // Infinities and NaN fail the first test and take the second format.
            if (std::isfinite(value.number) && value.number == std::floor(value.number) && std::fabs(value.number) < 1e15)
                std::snprintf(buf, sizeof buf, "%.0f", value.number);
            else
                std::snprintf(buf, sizeof buf, "%.17g", value.number);
            out += buf;
            break;
        }
        case AmfValue::Kind::Boolean: out += value.boolean ? "true" : "false"; break;
        case AmfValue::Kind::String: quoteInto(out, value.text); break;
        case AmfValue::Kind::Null: out += "null"; break;
        case AmfValue::Kind::Undefined: out += "undefined"; break;
        case AmfValue::Kind::Date: {
            char buf[40];
            std::snprintf(buf, sizeof buf, "date(%.0f)", value.number);
            out += buf;
            break;
        }
        case AmfValue::Kind::Object:
        case AmfValue::Kind::EcmaArray: {
            if (value.kind == AmfValue::Kind::EcmaArray) out += "array";
            out += '{';
            bool first = true;
            for (const auto& member : value.members) {
                if (!first) out += ", ";
                first = false;
                if (isName(member.name))
                    out += member.name;
                else
                    quoteInto(out, member.name);
                out += ": ";
                describeInto(out, member.value);
            }
            out += '}';
            break;
        }
        case AmfValue::Kind::StrictArray: {
            out += '[';
            for (size_t i = 0; i < value.items.size(); ++i) {
                if (i) out += ", ";
                describeInto(out, value.items[i]);
            }
            out += ']';
            break;
        }
    }
}

// librtmp's log level is one setting for the whole process, so the change reaches its other users
// too. The flag lets threads calling describeAmf0 together make it exactly once.
std::once_flag g_quiet;

}  // namespace

// Parsing goes into a local vector, so on an error the caller's values stay untouched. On success
// the new ones are added after those already there, and error is not written.
bool parseAmfValues(const std::string& text, std::vector<AmfValue>& values, std::string& error) {
    std::vector<AmfValue> parsed;
    Parser parser(text);
    if (!parser.parseSequence(parsed, error)) return false;
    values.insert(values.end(), parsed.begin(), parsed.end());
    return true;
}

// Values follow each other with no count or separator, so an empty list gives no bytes.
std::vector<uint8_t> encodeAmf0(const std::vector<AmfValue>& values) {
    std::vector<uint8_t> out;
    for (const auto& value : values) encodeValue(out, value);
    return out;
}

std::string describeValue(const AmfValue& value) {
    std::string out;
    describeInto(out, value);
    return out;
}

namespace {

// What librtmp must not be given: its decoder recurses once per nesting level, and its AMF3 reader
// leaves parts of malformed values unset. A walk of the AMF0 structure finds both first; where the
// bytes stop making sense the walk stops, and librtmp says the rest itself.
enum class Amf0Shape { Readable, TooDeep, HasAmf3 };

// Equal to Parser::kMaxDepth and counted the same way, so a tree the parser accepts is never
// reported as too deep once encoded. Change the two together.
constexpr int kMaxDescribedDepth = 64;

// Steps over the bytes without building anything. m_pos never passes m_end, and a false return
// unwinds the whole recursion; m_shape then tells a refusal from bytes that are merely malformed
// or cut short.
class ShapeWalk {
public:
    ShapeWalk(const uint8_t* data, size_t length) : m_data(data), m_end(length) {}

    Amf0Shape run() {
        // The condition does all the work, one top-level value per turn. Malformed bytes end the
        // loop with m_shape still Readable, which hands them on to librtmp.
        while (m_pos < m_end && m_shape == Amf0Shape::Readable && value(0)) {
        }
        return m_shape;
    }

private:
    bool take(size_t n) {
        // Comparing with the bytes left, not adding n to m_pos, means a huge length from the input
        // cannot overflow.
        if (m_end - m_pos < n) return false;
        m_pos += n;
        return true;
    }
    bool u16(uint32_t& v) {
        if (m_end - m_pos < 2) return false;
        v = (uint32_t(m_data[m_pos]) << 8) | m_data[m_pos + 1];
        m_pos += 2;
        return true;
    }
    bool u32(uint32_t& v) {
        if (m_end - m_pos < 4) return false;
        v = (uint32_t(m_data[m_pos]) << 24) | (uint32_t(m_data[m_pos + 1]) << 16) | (uint32_t(m_data[m_pos + 2]) << 8) |
            m_data[m_pos + 3];
        m_pos += 4;
        return true;
    }
    // Named members up to the end marker (00 00 09).
    bool members(int depth) {
        for (;;) {
            uint32_t nameLength = 0;
            if (!u16(nameLength)) return false;
            // A zero length alone does not end the container: without the marker behind it, it is
            // a member with an empty name, and its value is read next.
            if (nameLength == 0 && m_pos < m_end && m_data[m_pos] == AMF_OBJECT_END) {
                ++m_pos;
                return true;
            }
            if (!take(nameLength) || !value(depth + 1)) return false;
        }
    }
    bool value(int depth) {
        if (depth > kMaxDescribedDepth) {
            m_shape = Amf0Shape::TooDeep;
            return false;
        }
        if (m_pos >= m_end) return false;
        const uint8_t marker = m_data[m_pos++];
        uint32_t n = 0;
        switch (marker) {
            case AMF_NUMBER: return take(8);
            case AMF_BOOLEAN: return take(1);
            case AMF_STRING: return u16(n) && take(n);
            case AMF_OBJECT: return members(depth);
            case AMF_NULL:
            case AMF_UNDEFINED:
            case AMF_UNSUPPORTED: return true;
            case AMF_REFERENCE: return u16(n);
            // The count is read only to step over it; the end marker decides where the members
            // stop.
            case AMF_ECMA_ARRAY: return u32(n) && members(depth);
            case AMF_STRICT_ARRAY:
                if (!u32(n)) return false;
                // The count comes from the input and may be as high as 4294967295, but a value
                // takes at least one byte and fails at m_end, so the loop cannot outlast the data.
                for (uint32_t i = 0; i < n; ++i)
                    if (!value(depth + 1)) return false;
                return true;
            case AMF_DATE: return take(10);
            case AMF_LONG_STRING:
            case AMF_XML_DOC: return u32(n) && take(n);
            // A typed object carries its class name ahead of the members.
            case AMF_TYPED_OBJECT: return u16(n) && take(n) && members(depth);
            case AMF_AVMPLUS: m_shape = Amf0Shape::HasAmf3; return false;
            default: return false;
        }
    }

    const uint8_t* m_data;
    size_t m_end;
    size_t m_pos = 0;
    Amf0Shape m_shape = Amf0Shape::Readable;
};

}  // namespace

bool describeAmf0(const uint8_t* data, size_t length, std::string& text) {
    // librtmp reports its decode errors on standard error; the caller reports them itself.
    std::call_once(g_quiet, [] { RTMP_LogSetLevel(RTMP_LOGCRIT); });
    text.clear();
    if (length == 0) return true;
    // AMF_Decode takes its size as an int, so a greater length would not survive the cast below.
    if (length > 0x7FFFFFFF) {
        text = "(too long to decode)";
        return false;
    }
    // This has to come before AMF_Decode, which would otherwise already have recursed into the
    // nesting the walk looks for.
    switch (ShapeWalk(data, length).run()) {
        case Amf0Shape::TooDeep: text = "(nested too deep to decode)"; return false;
        case Amf0Shape::HasAmf3: text = "(holds AMF3 values: not decoded)"; return false;
        case Amf0Shape::Readable: break;
    }
    AMFObject obj{0, nullptr};
    const int used = AMF_Decode(&obj, reinterpret_cast<const char*>(data), static_cast<int>(length), 0);
    if (used < 0) {
        // Properties decoded before the error are already held by obj, so they are released on
        // this path too.
        AMF_Reset(&obj);
        text = "(not decodable as AMF0)";
        return false;
    }
    for (int i = 0; i < obj.o_num; ++i) {
        if (i) text += ", ";
        // The tree from fromProperty is printed at once, while obj still owns the properties;
        // AMF_Reset may come only after the loop.
        describeInto(text, fromProperty(&obj.o_props[i], 0));
    }
    AMF_Reset(&obj);
    // Leftover bytes make the result false, yet the text keeps what was decoded: a number followed
    // by three unread bytes might give "1 (+3 bytes not decoded)".
    if (static_cast<size_t>(used) != length) {
        text += " (+" + std::to_string(length - static_cast<size_t>(used)) + " bytes not decoded)";
        return false;
    }
    return true;
}

// Two lowercase digits per byte, high half first and without blanks: 0x3F gives "3f".
std::string toHex(const uint8_t* data, size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0xF];
    }
    return out;
}

// Blanks may stand between bytes but not inside one: "0a 1B" gives two bytes, while "0 a" and the
// odd "abc" fail. Empty text succeeds and empties bytes; on failure bytes is left as it was.
bool fromHex(const std::string& text, std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> out;
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == '\t') {
            if (high >= 0) return false;
            continue;
        }
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            return false;
        // high holds the first digit of a pair and is -1 between pairs: for "3f" it becomes 3,
        // then (3 << 4) | 15 = 0x3F is stored.
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<uint8_t>((high << 4) | v));
            high = -1;
        }
    }
    if (high >= 0) return false;
    bytes = std::move(out);
    return true;
}

}  // namespace zelcore
