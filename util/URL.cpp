#include "URL.h"

#include <climits>
#include <initializer_list>

#include "RZNetUtil.h"

namespace ktl::util {

namespace {

const char16_t kDefaultInstance[] = u"_definst_";

bool startsWith(const RZString& text, const char16_t* prefix) {
    const char16_t* t = text.c_str();
    for (; *prefix; ++prefix, ++t)
        if (*t != *prefix) return false;
    return true;
}

char16_t asciiLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

// ASCII letters folded; other units compared as they are.
bool equalsAsciiIgnoreCase(const RZString& a, const char16_t* b) {
    const char16_t* p = a.c_str();
    for (; *p && *b; ++p, ++b)
        if (asciiLower(*p) != asciiLower(*b)) return false;
    return *p == 0 && *b == 0;
}

// The part of text before / behind position pos.
RZString before(const RZString& text, int32_t pos) { return text.left(pos); }
RZString behind(const RZString& text, int32_t pos) { return text.substr(pos); }

// Bit flags of the units 32..127.
struct CharTable {
    uint8_t bits[96] = {};
    constexpr void add(int bit, const char* members) {
        for (const char* p = members; *p; ++p) bits[static_cast<unsigned char>(*p) - 32] |= bit;
    }
    constexpr void addRange(int bit, int from, int to, const char* except) {
        for (int c = from; c <= to; ++c) {
            bool skip = false;
            for (const char* p = except; *p; ++p)
                if (static_cast<unsigned char>(*p) == c) skip = true;
            if (!skip) bits[c - 32] |= bit;
        }
    }
};

#define ZEL_ALNUM "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"

constexpr CharTable makeTable() {
    CharTable t;
    t.add(1, "%+-/@_" ZEL_ALNUM);
    t.add(2, "+-/@_" ZEL_ALNUM);
    t.addRange(4, 32, 126, "\"*.:<>?\\|");
    t.add(8, "!$&'()*+,-./:;=?@_" ZEL_ALNUM);
    t.add(16, "-._~" ZEL_ALNUM);
    t.addRange(32, 32, 127, "\"&'<>");
    return t;
}
#undef ZEL_ALNUM

constexpr CharTable kTable = makeTable();

const char kHex[] = "0123456789abcdef";

}  // namespace

// ---------------------------------------------------------------------------------------------
// URL

URL::URL() : m_port(-1), m_shortForm(false) {}

URL::URL(const RZString& text) : m_port(-1), m_shortForm(false) { parse(text); }

URL::URL(const URL& other) = default;
URL& URL::operator=(const URL& other) = default;
URL::~URL() = default;

void URL::parse(const RZString& text) {
    URL r;
    r.m_port = -1;
    r.m_shortForm = false;
    r.m_url = text;

    int32_t q = text.find(u'?');
    if (q >= 0) {
        r.m_query = behind(text, q + 1);
        r.m_urlWithoutQuery = before(text, q);
    } else {
        r.m_urlWithoutQuery = text;
    }
    RZString rest = r.m_urlWithoutQuery;

    // The earliest separator ends the scheme, so that a scheme never holds one of them
    // ("rtmp::/app" is the port form with an empty port, not the scheme "rtmp:").
    int32_t full = rest.find(u"://");
    int32_t shortPath = rest.find(u":/");
    int32_t shortPort = rest.find(u"::");
    int32_t first = -1;
    for (int32_t p : {full, shortPath, shortPort})
        if (p >= 0 && (first < 0 || p < first)) first = p;
    if (first < 0) throw InvalidURLException(text);

    if (first == full) {
        r.m_scheme = before(rest, full);
        rest = behind(rest, full + 3);
        int32_t slash = rest.find(u'/');
        RZString authority;
        if (slash >= 0) {
            authority = before(rest, slash);
            rest = behind(rest, slash + 1);
        } else {
            authority = rest;
            rest = RZString();
        }
        r.m_hostport = authority;
        if (authority.isEmpty()) throw InvalidURLException(text);
        RZNetUtil::parseHostPort(authority, r.m_host, r.m_port);
        if (r.m_port == 0) r.m_port = -1;
    } else if (first == shortPath) {
        r.m_shortForm = true;
        r.m_scheme = before(rest, shortPath);
        rest = behind(rest, shortPath + 2);
        r.m_host = u"localhost";
    } else {
        r.m_shortForm = true;
        r.m_scheme = before(rest, shortPort);
        rest = behind(rest, shortPort + 2);
        r.m_host = u"localhost";
        RZString portText;
        int32_t slash = rest.find(u'/');
        if (slash >= 0) {
            portText = before(rest, slash);
            rest = behind(rest, slash + 1);
        }
        r.m_port = portText.toInt();
    }

    r.m_path = rest;
    int32_t slash = rest.find(u'/');
    RZString instanceText;
    if (slash >= 0) {
        r.m_app = before(rest, slash);
        instanceText = behind(rest, slash + 1);
    } else {
        r.m_app = rest;
    }
    if (!r.m_app.isEmpty()) r.m_instance = instanceText.isEmpty() ? RZString(kDefaultInstance) : instanceText;
    r.m_appInstance = r.m_app + u"/" + r.m_instance;

    if (r.m_scheme.isEmpty() || r.m_host.isEmpty() || r.m_port == 0) throw InvalidURLException(text);
    *this = r;
}

RZString URL::getPathWithQuery() const {
    if (m_query.isEmpty()) return m_path;
    return m_path + u"?" + m_query;
}

RZString URL::getQueryParameter(const RZString& name) const { return getParameter(m_query, name); }

bool URL::hasNestedUrl() const {
    if (m_query.isEmpty()) return false;
    int32_t p = m_query.find(u"://");
    if (p < 0) return false;
    return isRtmpScheme(before(m_query, p));
}

URL URL::getNestedUrl() const {
    int32_t n = m_urlWithoutQuery.length();
    if (!hasNestedUrl() || !m_path.isEmpty() || n == 0 || m_urlWithoutQuery.charAt(n - 1) != u'/')
        throw InvalidURLException(m_url);
    RZString nested = m_query;
    nested.urlDecode();
    return URL(nested);
}

URL URL::resolve() const {
    // A loop rather than recursion: a long chain of nested URLs must not exhaust the stack.
    URL current(*this);
    for (;;) {
        if (!isRtmpScheme(current.m_scheme)) throw InvalidURLException(current.m_url);
        if (current.hasNestedUrl()) {
            URL next = current.getNestedUrl();
            current = next;
            continue;
        }
        if (current.m_app.isEmpty()) throw InvalidURLException(current.m_url);
        return current;
    }
}

bool parseUrl(const RZString& text, RZString* scheme, RZString* host, int32_t* port, RZString* app,
              RZString* instance, RZString* path, bool* shortForm) {
    try {
        URL u(text);
        if (scheme) *scheme = u.getScheme();
        if (host) *host = u.getHost();
        if (port) *port = u.getPort();
        if (app) *app = u.getApp();
        if (instance) *instance = u.getInstance();
        if (path) *path = u.getPath();
        if (shortForm) *shortForm = u.isShortForm();
        return true;
    } catch (const InvalidURLException&) {
        return false;
    }
}

bool isRtmpScheme(const RZString& scheme) {
    static const char16_t* const kSchemes[] = {u"rtmp", u"rtmpt", u"rtmpe", u"rtmpte", u"rtmpd", u"rtmfp"};
    for (const char16_t* s : kSchemes)
        if (equalsAsciiIgnoreCase(scheme, s)) return true;
    return false;
}

// ---------------------------------------------------------------------------------------------
// Query texts

RZString stripQuery(const RZString& text) {
    int32_t q = text.find(u'?');
    return q >= 0 ? before(text, q) : text;
}

RZString getQuery(const RZString& text) {
    int32_t q = text.find(u'?');
    return q >= 0 ? behind(text, q + 1) : RZString();
}

RZString getParameter(const RZString& text, const RZString& name) {
    RZString key = name + u"=";
    int32_t valueAt = -1;
    if (startsWith(text, key.c_str())) {
        valueAt = key.length();
    } else {
        RZString amp = u"&" + key;
        int32_t p = text.find(amp.c_str());
        if (p >= 0) valueAt = p + amp.length();
    }
    if (valueAt < 0) return RZString();
    RZString value = behind(text, valueAt);
    int32_t end = value.find(u'&');
    return end >= 0 ? before(value, end) : value;
}

bool hasQbexMarker(const RZString& text) {
    if (text.find(u"&qbex", 1) >= 0) return true;
    if (startsWith(text, u"rtmpt://qbex.") || startsWith(text, u"rtmps://qbex."))
        return text.find(u"?qbex", 1) >= 0;
    return false;
}

RZString getPageHost(const RZString& pageUrl) {
    if (pageUrl.isEmpty() || startsWith(pageUrl, u"file://") || startsWith(pageUrl, u"app:/"))
        return RZString(u"localhost");
    int32_t p = pageUrl.find(u"://");
    if (p < 0) return RZString();
    RZString scheme = before(pageUrl, p);
    if (!equalsAsciiIgnoreCase(scheme, u"http") && !equalsAsciiIgnoreCase(scheme, u"https"))
        return RZString();
    RZString rest = behind(pageUrl, p + 3);
    int32_t slash = rest.find(u'/');
    if (slash < 0) return RZString();
    RZString host, port;
    RZNetUtil::splitHostPort(before(rest, slash), host, port);
    return host;
}

RZString padNumbers(const RZString& text) {
    RZString out;
    const char16_t* p = text.c_str();
    while (*p) {
        if (*p < u'0' || *p > u'9') {
            out += *p++;
            continue;
        }
        // The value of the run; a run beyond the 32-bit range keeps the largest value.
        int64_t v = 0;
        for (; *p >= u'0' && *p <= u'9'; ++p)
            if (v <= INT_MAX) v = v * 10 + (*p - u'0');
        if (v > INT_MAX) v = INT_MAX;
        char digits[16];
        int n = 0;
        uint32_t u = static_cast<uint32_t>(v);
        do {
            digits[n++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u);
        while (n < 5) digits[n++] = '0';
        while (n > 0) out += static_cast<char16_t>(digits[--n]);
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Character classes and encoders

bool isCharClass(char16_t unit, int mask) {
    if (unit < 32) return false;
    if (unit < 128) return (kTable.bits[unit - 32] & mask) != 0;
    return (mask & kCharClassName) != 0;
}

bool isValidFilePath(const RZString& text) {
    if (text.isEmpty()) return false;
    const char16_t* t = text.c_str();
    char16_t lastName = 0;  // the last name unit so far; 0 for none
    bool lastIsName = false;
    for (int32_t i = 0; t[i]; ++i) {
        char16_t u = t[i];
        if (u == u'%' || u == u'.' || u == u':') {
            lastIsName = false;
            continue;
        }
        if (!isCharClass(u, kCharClassFileName | kCharClassName)) return false;
        if (u == u'/' && i > 0 && (lastName == 0 || lastName == u'/')) return false;
        lastName = u;
        lastIsName = true;
    }
    return lastIsName;
}

bool percentEncode(RZString& text) {
    RZString out;
    for (const char16_t* p = text.c_str(); *p; ++p) {
        char16_t u = *p;
        if (u >= 32 && u < 128 && isCharClass(u, kCharClassUrl)) {
            out += u;
            continue;
        }
        // '%' and the value in lower-case hexadecimal, at least two digits.
        char16_t digits[4];
        int n = 0;
        unsigned v = u;
        do {
            digits[n++] = static_cast<char16_t>(kHex[v & 15]);
            v >>= 4;
        } while (v);
        if (n < 2) digits[n++] = u'0';
        out += u'%';
        while (n > 0) out += digits[--n];
    }
    text = out;
    return true;
}

bool percentEncodeUtf8(RZMBString& text) {
    RZMBString out;
    const char* s = text.c_str();
    int32_t n = text.length();
    for (int32_t i = 0; i < n; ++i) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        if (b >= 32 && b < 128 && isCharClass(b, kCharClassUnreserved)) {
            out += static_cast<char>(b);
            continue;
        }
        out += '%';
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    text = out;
    return true;
}

bool xmlEscape(RZMBString& text) {
    RZMBString out;
    const char* s = text.c_str();
    int32_t n = text.length();
    for (int32_t i = 0; i < n; ++i) {
        char c = s[i];
        const char* entity = nullptr;
        switch (c) {
            case '"': entity = "&quot;"; break;
            case '&': entity = "&amp;"; break;
            case '\'': entity = "&apos;"; break;
            case '<': entity = "&lt;"; break;
            case '>': entity = "&gt;"; break;
            default: break;
        }
        if (entity)
            out += RZMBString(entity);
        else
            out += c;
    }
    text = out;
    return true;
}

}  // namespace ktl::util
