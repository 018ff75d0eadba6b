#include "RZHostPortList.h"

#include <boost/regex.hpp>

#include <string>

#include "RZNetUtil.h"
#include "typeconvertor.h"

namespace {

// White space and digits are spelt out as ASCII classes: the text's other units never match them,
// whatever locale the process runs under.
#define ZEL_WS "[ \\t\\n\\v\\f\\r]"
const char* const kItemPattern = ZEL_WS "*((\\[" ZEL_WS "*([^ \\t\\n\\v\\f\\r\\]][^\\]]*)\\])|([^:;]+))?" ZEL_WS
                                        "*(:([^;]*))?(;(.*))?";
const char* const kPortPattern = ZEL_WS "*(-)?" ZEL_WS "*([0-9]+)" ZEL_WS "*(-" ZEL_WS "*(-)?" ZEL_WS
                                        "*([0-9]+))?" ZEL_WS "*(([,;])(.*))?";
#undef ZEL_WS

struct Patterns {
    boost::regex item;
    boost::regex port;
    bool ok = false;
};

// Compiled on first use; a pattern that fails to compile fails every parse instead of the load.
const Patterns& patterns() {
    static const Patterns p = [] {
        Patterns made;
        try {
            made.item.assign(kItemPattern);
            made.port.assign(kPortPattern);
            made.ok = true;
        } catch (const std::exception&) {
            made.ok = false;
        }
        return made;
    }();
    return p;
}

// The text one byte per unit: ASCII as itself, every other unit as one byte no pattern class
// names, so match positions are unit positions.
std::string asciiImage(const RZString& text) {
    std::string out(size_t(text.length()), '\0');
    for (int32_t i = 0; i < text.length(); ++i) {
        char16_t u = text.c_str()[i];
        out[size_t(i)] = u < 0x80 ? char(u) : char(0x80);
    }
    return out;
}

using Match = boost::match_results<std::string::const_iterator>;

bool matchWhole(const boost::regex& re, const std::string& image, Match& m) {
    try {
        return boost::regex_match(image.begin(), image.end(), m, re);
    } catch (const std::exception&) {
        return false;  // a regex error (e.g. too complex) fails the parse
    }
}

RZString group(const RZString& text, const Match& m, int i) {
    if (!m[i].matched) return RZString();
    return text.substr(int32_t(m.position(i)), int32_t(m.length(i)));
}

// Sign and digits as one number within the options' bounds, never 0; no wrap past 32 bits.
bool portNumber(const RZString& sign, const RZString& digits, const HostPortListOptions& options,
                int32_t& out) {
    int64_t value = 0;
    for (int32_t i = 0; i < digits.length(); ++i) {
        value = value * 10 + (digits.charAt(i) - u'0');
        if (value > int64_t(INT32_MAX) + 1) return false;
    }
    if (!sign.isEmpty()) value = -value;
    if (value > INT32_MAX || value < INT32_MIN) return false;
    if (value == 0 || value < options.minPort || value > options.maxPort) return false;
    out = int32_t(value);
    return true;
}

int64_t absPort(int32_t port) { return port < 0 ? -int64_t(port) : int64_t(port); }

uint64_t portCount(const HostPortRange& e) {
    int64_t n = absPort(e.lastPort) - absPort(e.firstPort) + 1;
    return n < 0 ? 0 : uint64_t(n);
}

}  // namespace

HostPortListOptions HostPortListOptions::listPreset() {
    HostPortListOptions o;
    o.allowBracketedHost = RZNetUtil::isIPv6Enabled();
    return o;
}

HostPortListOptions HostPortListOptions::singleAddressPreset() {
    HostPortListOptions o = listPreset();
    o.singleEntry = true;
    o.allowRanges = false;
    return o;
}

bool parseHostPortItem(const RZString& text, RZString& host, RZString& portText, RZString& rest,
                       bool& bracketed) {
    const Patterns& p = patterns();
    if (!p.ok) return false;
    std::string image = asciiImage(text);
    Match m;
    if (!matchWhole(p.item, image, m)) return false;
    bracketed = m[2].matched && m.length(2) > 0;
    host = bracketed ? group(text, m, 3) : group(text, m, 4);
    host.trim();
    portText = group(text, m, 6);
    rest = group(text, m, 8);
    return true;
}

bool parsePortRanges(const RZString& host, const RZString& portText, const HostPortListOptions& options,
                     HostPortList& out) {
    const Patterns& p = patterns();
    if (!p.ok) return false;
    HostPortList found;
    RZString text = portText;
    while (true) {
        std::string image = asciiImage(text);
        Match m;
        if (!matchWhole(p.port, image, m)) return false;
        int32_t first = 0, last = 0;
        if (!portNumber(group(text, m, 1), group(text, m, 2), options, first)) return false;
        last = first;
        if (m[5].matched && m.length(5) > 0) {
            if (!options.allowRanges) return false;
            if (!portNumber(group(text, m, 4), group(text, m, 5), options, last)) return false;
        }
        if ((first < 1) != (last < 1) || absPort(last) < absPort(first)) return false;
        found.emplace_back(host, first, last);
        if (group(text, m, 7) != u",") break;
        text = group(text, m, 8);
    }
    out.insert(out.end(), found.begin(), found.end());
    return true;
}

bool parseHostPortList(const RZString& text, HostPortList& out, const HostPortListOptions& options) {
    HostPortList found;
    RZString rest = text;
    while (!rest.isEmpty()) {
        RZString host, portText, next;
        bool bracketed = false;
        if (!parseHostPortItem(rest, host, portText, next, bracketed)) return false;
        if (bracketed && !options.allowBracketedHost) return false;
        if (host.isEmpty()) host = options.defaultHost;
        if (portText.isEmpty()) {
            if (!host.isEmpty()) found.emplace_back(host, options.defaultFirstPort, options.defaultLastPort);
        } else if (!parsePortRanges(host, portText, options, found)) {
            return false;
        }
        rest = next;
    }
    if (options.singleEntry && found.size() != 1) return false;
    out.insert(out.end(), found.begin(), found.end());
    return true;
}

RZString formatHostPortRange(const HostPortRange& entry) {
    RZString out;
    if (entry.host.find(u':') >= 0)
        out = u"[" + entry.host + u"]";
    else
        out = entry.host;
    out += RZString::fromFormat(u":%d", entry.firstPort);
    if (entry.lastPort != entry.firstPort) out += RZString::fromFormat(u"-%d", entry.lastPort);
    return out;
}

RZString formatHostPortList(const HostPortList& list) {
    RZString out;
    for (size_t i = 0; i < list.size(); ++i) {
        if (i > 0) out += u";";
        out += formatHostPortRange(list[i]);
    }
    return out;
}

uint64_t countHostPorts(const HostPortList& list) {
    uint64_t total = 0;
    for (const HostPortRange& e : list) total += portCount(e);
    return total;
}

bool pickHostPort(const HostPortList& list, uint64_t index, HostPortRange& out) {
    for (const HostPortRange& e : list) {
        uint64_t count = portCount(e);
        if (count <= index) {
            index -= count;
            continue;
        }
        int64_t sign = e.firstPort > 0 ? 1 : e.firstPort < 0 ? -1 : 0;
        int64_t port = int64_t(e.firstPort) + int64_t(index) * sign;
        if (port > INT32_MAX) ktl::util::warnConversionOverflow(2);
        out = HostPortRange(e.host, int32_t(uint32_t(uint64_t(port))));
        return true;
    }
    return false;
}
