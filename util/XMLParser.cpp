/*
 * Turns XML text into a flat run of tokens, one per nextToken call, by moving a cursor through its
 * own copy of the source. setSource has to come first; nextToken then tells the markup forms apart
 * by their opening bytes and leaves element tags to readTag. Text, element names and attributes
 * pass through decodeEntities, while declarations, DOCTYPEs and CDATA sections are handed on as
 * raw bytes. The static helpers use no parser state, so they also work without an object.
 */
#include "XMLParser.h"

#include <cstring>
#include <string>

#include "platform/RZUtf8.h"

namespace {

inline bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

inline RZMBString makeString(const char* begin, const char* end) {
    return RZMBString(begin, static_cast<int32_t>(end - begin));
}

inline RZMBString makeString(const std::string& s) {
    return RZMBString(s.data(), static_cast<int32_t>(s.size()));
}

// First occurrence of the pattern in [from, end), or null.
const char* findBytes(const char* from, const char* end, const char* pattern) {
    size_t n = std::strlen(pattern);
    // The order test comes first: a negative difference cast to size_t would look like a huge
    // length.
    if (from >= end || static_cast<size_t>(end - from) < n) return nullptr;
    return static_cast<const char*>(memmem(from, end - from, pattern, n));
}

// The character of a reference as UTF-8. Values outside Unicode (negative after a sign, or
// beyond U+10FFFF) become U+FFFD. Surrogate values are encoded each on its own, as the
// system's own UCS-2 encoder does, so a reference pair reaches UCS-2 text as the pair.
void appendCodePoint(std::string& out, int32_t value) {
    if (value == 0) return;  // a zero would end the text
    uint32_t v = static_cast<uint32_t>(value);
    if (value < 0 || v > 0x10FFFF) v = 0xFFFD;
    rzplatform::appendUtf8(out, v);
}

struct NamedEntity {
    const char* name;
    unsigned char ch;
};
// Searched both ways, by lookupEntity for a name and by entityName for a character. Names have to
// be in lower case, since lookupEntity lowers only its input. Each character equals its Unicode
// value, so it can go straight to appendCodePoint.
const NamedEntity kEntities[] = {
    {"amp", '&'}, {"quot", '"'}, {"apos", '\''}, {"lt", '<'}, {"gt", '>'}, {"nbsp", 0xA0},
};

bool lookupEntity(const char* begin, const char* end, unsigned char& ch) {
    size_t n = end - begin;
    for (const auto& e : kEntities) {
        if (std::strlen(e.name) != n) continue;
        size_t i = 0;
        for (; i < n; ++i) {
            char c = begin[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != e.name[i]) break;
        }
        if (i == n) {
            ch = e.ch;
            return true;
        }
    }
    return false;
}

}  // namespace

XMLAttr::~XMLAttr() = default;

XMLTag::XMLTag() : m_type(XML_TOKEN_NONE), m_bIsEmptyElement(false) {}

XMLTag::~XMLTag() = default;

// The vector keeps its capacity, so one tag reused for a whole document does not allocate
// attribute storage anew for each element.
void XMLTag::clear() {
    m_name.clear();
    m_type = XML_TOKEN_NONE;
    m_bIsEmptyElement = false;
    m_attributes.clear();
}

void XMLTag::addAttribute(const RZMBString& name, const RZMBString& value) { m_attributes.emplace_back(name, value); }

RZMBString XMLTag::getAttribute(const RZMBString& name) const {
    for (const auto& a : m_attributes) {
        if (a.m_name == name) return a.m_value;
    }
    return RZMBString();
}

// On false, out keeps its old value, so a caller can preset a default. Parsing stops at the first
// byte that is no digit: "12px" gives 12, "px" gives false.
bool XMLTag::getIntAttribute(const RZMBString& name, int32_t& out) const {
    RZMBString value = getAttribute(name);
    if (value.isEmpty()) return false;
    return XMLParser::parseInt(value, out, 10);
}

// The null cursor marks a parser without a source: nextToken answers XML_END until setSource has
// run.
XMLParser::XMLParser() : m_pCursor(nullptr), m_bIgnoreWhite(false), m_bCondenseWhite(false), m_pEnd(nullptr) {}

XMLParser::~XMLParser() = default;

// The cursor and the end point into m_source, so all three have to change together. The condense
// setting is not touched and carries over to the next source.
void XMLParser::setSource(const RZMBString& text, bool ignoreWhite) {
    m_source = text;
    m_bIgnoreWhite = ignoreWhite;
    const char* begin = m_source.c_str();
    // The text ends at its first zero byte: everything here scans up to that terminator.
    m_pEnd = begin + std::strlen(begin);
    m_pCursor = begin;
    if (m_pEnd - begin >= 4 && static_cast<unsigned char>(begin[0]) == 0xEF &&
        static_cast<unsigned char>(begin[1]) == 0xBB && static_cast<unsigned char>(begin[2]) == 0xBF)
        m_pCursor += 3;
}

int32_t XMLParser::getPosition() const {
    if (!m_pCursor) return -1;
    return static_cast<int32_t>(m_pCursor - m_source.c_str());
}

// Each pass returns a token or a code, or skips one comment and starts over. The order of the
// tests matters: the special forms also begin with '<' and have to be ruled out before readTag,
// which would take "!DOCTYPE" for an element name.
int XMLParser::nextToken(XMLTag& tag) {
    for (;;) {
        tag.clear();
        if (!m_pCursor || m_pCursor >= m_pEnd) return XML_END;

        // White space is dropped only when it fills the whole gap up to the next '<' or the end.
        // For "  x<" p stops at 'x', the cursor stays, and the text token keeps its two leading
        // spaces.
        if (m_bIgnoreWhite) {
            const char* p = m_pCursor;
            while (p < m_pEnd && isWhite(*p)) ++p;
            if (p == m_pEnd || *p == '<') {
                m_pCursor = p;
                if (p == m_pEnd) return XML_END;
            }
        }

        const char* p = m_pCursor;
        if (*p != '<') {
            const char* stop = static_cast<const char*>(std::memchr(p, '<', m_pEnd - p));
            if (!stop) stop = m_pEnd;
            // Collapsing comes before decoding, so spaces written as references survive:
            // "a&#32;&#32;b" still yields two spaces.
            if (m_bCondenseWhite) {
                RZMBString condensed = collapseWhite(p, stop);
                tag.m_name = decodeEntities(condensed.c_str(), condensed.c_str() + condensed.length());
            } else {
                tag.m_name = decodeEntities(p, stop);
            }
            tag.m_type = XML_TOKEN_TEXT;
            m_pCursor = stop;
            return XML_OK;
        }

        if (const char* q = startsWithIgnoreCase(p, "<?xml")) {
            const char* close = findBytes(q, m_pEnd, "?>");
            // The cursor still stands on the '<', so another call gives the same error again. This
            // also holds for an unclosed DOCTYPE, CDATA section or comment.
            if (!close) return XML_ERR_DECLARATION;
            const char* after = close + 2;
            tag.m_name = makeString(p, after);
            tag.m_type = XML_TOKEN_DECLARATION;
            if (after < m_pEnd && isWhite(*after)) ++after;
            m_pCursor = after;
            return XML_OK;
        }

        if (startsWithIgnoreCase(p, "<!DOCTYPE")) {
            // Balanced on '<' and '>', so an internal subset with its own markup stays inside.
            int depth = 0;
            // For "<!DOCTYPE a [<!ELEMENT b ANY>]>" depth goes 1, 2, 1, 0, and the last '>' ends
            // the token.
            const char* q = p;
            for (; q < m_pEnd; ++q) {
                if (*q == '<') {
                    ++depth;
                } else if (*q == '>') {
                    if (--depth == 0) break;
                }
            }
            if (q >= m_pEnd) return XML_ERR_DOCTYPE;
            tag.m_name = makeString(p, q + 1);
            tag.m_type = XML_TOKEN_DOCTYPE;
            m_pCursor = q + 1;
            return XML_OK;
        }

        if (const char* q = startsWithIgnoreCase(p, "<![CDATA[")) {
            const char* close = findBytes(q, m_pEnd, "]]>");
            if (!close) return XML_ERR_CDATA;
            // Taken byte for byte, without collapsing or decoding, so "&lt;" inside a section
            // stays four bytes. An empty section is still a token.
            tag.m_name = makeString(q, close);
            tag.m_type = XML_TOKEN_CDATA;
            m_pCursor = close + 3;
            return XML_OK;
        }

        if (m_pEnd - p >= 4 && std::memcmp(p, "<!--", 4) == 0) {
            // The search starts behind the opening four bytes, so "<!-->" does not close itself
            // with its own dashes.
            const char* close = findBytes(p + 4, m_pEnd, "-->");
            if (!close) return XML_ERR_COMMENT;
            m_pCursor = close + 3;
            continue;  // comments never reach the caller
        }

        return readTag(tag);
    }
}

// Expects the cursor on '<'. The scan runs on a local p, which is stored back at each exit, so
// getPosition shows where an error was found. The tag may then already hold a name and some
// attributes.
int XMLParser::readTag(XMLTag& tag) {
    const char* p = m_pCursor + 1;
    // The name runs up to white space, '>' or "/>". Any other '/' belongs to it, so "</a>" yields
    // "/a", while "</>" has an empty name and fails.
    const char* nameStart = p;
    while (p < m_pEnd && !isWhite(*p) && *p != '>' && !(*p == '/' && p + 1 < m_pEnd && p[1] == '>')) ++p;
    if (p >= m_pEnd || p == nameStart) {
        m_pCursor = p;
        return XML_ERR_MALFORMED_TAG;
    }
    tag.m_name = decodeEntities(nameStart, p);
    tag.m_type = XML_TOKEN_ELEMENT;

    for (;;) {
        if (p >= m_pEnd) {
            m_pCursor = p;
            return XML_ERR_MALFORMED_TAG;
        }
        while (p < m_pEnd && isWhite(*p)) ++p;
        if (p < m_pEnd && *p == '>') {
            ++p;
            break;
        }
        if (m_pEnd - p >= 2 && p[0] == '/' && p[1] == '>') {
            tag.m_bIsEmptyElement = true;
            p += 2;
            break;
        }

        const char* attrStart = p;
        while (p < m_pEnd && !isWhite(*p) && *p != '=' && *p != '>') ++p;
        if (p >= m_pEnd || p == attrStart) {
            m_pCursor = p;
            return XML_ERR_MALFORMED_TAG;
        }
        RZMBString attrName = decodeEntities(attrStart, p);

        while (p < m_pEnd && isWhite(*p)) ++p;
        if (p >= m_pEnd || *p != '=') {
            m_pCursor = p;
            return XML_ERR_MALFORMED_TAG;
        }
        ++p;
        while (p < m_pEnd && isWhite(*p)) ++p;
        if (p >= m_pEnd || (*p != '"' && *p != '\'')) {
            m_pCursor = p;
            return XML_ERR_MALFORMED_TAG;
        }
        const char quote = *p++;
        const char* valueStart = p;
        while (p < m_pEnd && *p != quote && *p != '<') ++p;
        if (p >= m_pEnd) {
            m_pCursor = p;
            return XML_ERR_UNCLOSED_VALUE;
        }
        // In b="x><c> the scan passes the '>' and stops at this '<' as a malformed tag;
        // XML_ERR_UNCLOSED_VALUE is left for input that ends before a quote or a '<' is met.
        if (*p == '<') {
            m_pCursor = p;
            return XML_ERR_MALFORMED_TAG;
        }
        tag.addAttribute(attrName, decodeEntities(valueStart, p));
        ++p;  // the closing quote
    }
    m_pCursor = p;
    return XML_OK;
}

bool XMLParser::entityName(char ch, RZMBString& name) {
    for (const auto& e : kEntities) {
        // Compared as unsigned char: where char is signed, the byte 0xA0 is -96 and would never
        // equal the table's 160.
        if (static_cast<unsigned char>(ch) == e.ch) {
            name = e.name;
            return true;
        }
    }
    return false;
}

// Gives a single raw byte, so "nbsp" yields 0xA0 alone, where decodeEntities writes its two UTF-8
// bytes. On false, ch is left unchanged.
bool XMLParser::entityChar(const RZMBString& name, char& ch) {
    unsigned char c = 0;
    if (!lookupEntity(name.c_str(), name.c_str() + name.length(), c)) return false;
    ch = static_cast<char>(c);
    return true;
}

RZMBString XMLParser::decodeEntities(const RZMBString& text) {
    return decodeEntities(text.c_str(), text.c_str() + text.length());
}

// An unknown name keeps its '&', and scanning goes on right behind it. For "&foo&amp;" the first
// lookup sees "foo&amp" and fails, "&foo" is copied, and the second '&' decodes, giving "&foo&".
RZMBString XMLParser::decodeEntities(const char* begin, const char* end) {
    const char* amp = static_cast<const char*>(std::memchr(begin, '&', end - begin));
    if (!amp) return makeString(begin, end);

    std::string out(begin, amp);
    out.reserve(end - begin);
    // The next ';' at or after the current position, found once and reused, so a text with
    // many '&' before a late ';' stays linear.
    const char* semi = nullptr;
    bool semiKnown = false;
    const char* p = amp;
    while (p < end) {
        if (*p != '&') {
            out += *p++;
            continue;
        }
        if (!semiKnown || (semi && semi <= p)) {
            semi = static_cast<const char*>(std::memchr(p + 1, ';', end - (p + 1)));
            semiKnown = true;
        }
        if (!semi) {
            // No ';' anywhere later: the rest is copied as it stands.
            out.append(p, end);
            break;
        }
        const char* name = p + 1;
        if (name == semi) {  // "&;": the '&' stays, the ';' is copied next as an ordinary byte
            out += '&';
            ++p;
            continue;
        }
        if (*name == '#') {
            const char* d = name + 1;
            if (d < semi) {
                int32_t value = 0;
                // Decimal is tried first. For "&#x41;" it meets 'x' before any digit and fails,
                // then base 16 from behind the 'x' gives 65, which is 'A'.
                if (parseInt(d, semi, value, 10) ||
                    (*d == 'x' && semi - d >= 2 && parseInt(d + 1, semi, value, 16))) {
                    appendCodePoint(out, value);
                } else {
                    out.append(d, semi);
                }
            }
            p = semi + 1;
            continue;
        }
        unsigned char ch = 0;
        if (lookupEntity(name, semi, ch)) {
            // Every entity character is written as UTF-8 (the no-break space is two bytes).
            appendCodePoint(out, ch);
            p = semi + 1;
            continue;
        }
        out += '&';
        ++p;
    }
    return makeString(out);
}

RZMBString XMLParser::collapseWhite(const RZMBString& text) {
    return collapseWhite(text.c_str(), text.c_str() + text.length());
}

// Runs shrink to one space but the ends are not trimmed: "\t a \n" becomes " a ".
RZMBString XMLParser::collapseWhite(const char* begin, const char* end) {
    std::string out;
    out.reserve(end - begin);
    for (const char* p = begin; p < end;) {
        if (isWhite(*p)) {
            out += ' ';
            while (p < end && isWhite(*p)) ++p;
        } else {
            out += *p++;
        }
    }
    return makeString(out);
}

bool XMLParser::parseInt(const RZMBString& text, int32_t& out, int base) {
    return parseInt(text.c_str(), text.c_str() + text.length(), out, base);
}

// Letters count from a = 10 in either case, so base 36 goes up to z = 35. out is written only on
// success. As an example of the wrap, "4294967295" gives -1.
bool XMLParser::parseInt(const char* begin, const char* end, int32_t& out, int base) {
    if (base < 2 || base > 36) return false;
    const char* p = begin;
    while (p < end && isWhite(*p)) ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    // Unsigned arithmetic: an overflowing value wraps instead of being undefined.
    uint32_t value = 0;
    // Tells "0" from a text without digits, as both leave value at 0.
    bool any = false;
    for (; p < end; ++p) {
        int digit;
        char c = *p;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'z') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'Z') {
            digit = c - 'A' + 10;
        } else {
            break;
        }
        if (digit >= base) break;
        value = value * static_cast<uint32_t>(base) + static_cast<uint32_t>(digit);
        any = true;
    }
    if (!any) return false;
    if (negative) value = 0u - value;
    out = static_cast<int32_t>(value);
    return true;
}

// No length is passed, so position has to be zero-terminated; in nextToken the source's own
// terminator stops the comparison. An empty prefix matches and returns position itself.
const char* XMLParser::startsWithIgnoreCase(const char* position, const char* prefix) {
    if (!position || !prefix) return nullptr;
    for (; *prefix; ++position, ++prefix) {
        char a = *position, b = *prefix;
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return nullptr;  // the terminator never equals a prefix byte
    }
    return position;
}
