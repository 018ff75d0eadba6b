// URL parsing and the URL/path helpers on arbitrary text. The first byte picks the IPv6 switch
// and how the rest becomes units (UTF-8, or raw 16-bit units).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzText.h"
#include "RZNetUtil.h"
#include "URL.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// Comparing lengths and then whole strings makes units after an embedded zero count too.
bool same(const RZString& a, const RZString& b) {
    return a.length() == b.length() && std::u16string(a.c_str(), a.length()) == std::u16string(b.c_str(), b.length());
}

void exerciseRecord(const ktl::util::URL& u, const RZString& text) {
    // What every valid record guarantees.
    check(!u.getScheme().isEmpty());
    check(!u.getHost().isEmpty());
    check(u.getPort() != 0);
    check(same(u.getUrl(), text));
    // This holds for an empty pair as well, where the expected text is just "/".
    check(same(u.getAppInstance(), u.getApp() + u"/" + u.getInstance()));
    // An application and its instance are either both present or both absent.
    check(u.getApp().isEmpty() == u.getInstance().isEmpty());
    // The two parts are joined again with one '?', so the split may neither lose nor double it;
    // without a '?' the query must be empty.
    int32_t q = text.find(u'?');
    if (q >= 0)
        check(same(u.getUrlWithoutQuery() + u"?" + u.getQuery(), text));
    else
        check(same(u.getUrlWithoutQuery(), text) && u.getQuery().isEmpty());
    (void)u.getPathWithQuery();
    (void)u.getQueryParameter(RZString(u"a"));
    // Refusing a nested URL is a valid outcome, but only through InvalidURLException; another
    // exception type would escape and end the run.
    try {
        if (u.hasNestedUrl()) (void)u.getNestedUrl();
    } catch (const ktl::util::InvalidURLException&) {
    }
    try {
        ktl::util::URL r = u.resolve();
        // A resolved URL must name an application and use an RTMP scheme, even where the record it
        // came from did not.
        check(!r.getApp().isEmpty() && ktl::util::isRtmpScheme(r.getScheme()));
    } catch (const ktl::util::InvalidURLException&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    uint8_t mode = data[0];
    ++data;
    --size;
    RZNetUtil::setIPv6Enabled(mode & 1);
    const RZString text = fuzzText(data, size, mode & 2);

    try {
        ktl::util::URL u(text);
        exerciseRecord(u, text);
    } catch (const ktl::util::InvalidURLException& e) {
        // The exception must carry the rejected text unchanged.
        check(same(e.getURL(), text));
    }

    RZString host, port;
    RZNetUtil::splitHostPort(text, host, port);
    (void)ktl::util::getPageHost(text);
    (void)ktl::util::hasQbexMarker(text);
    (void)ktl::util::getParameter(text, host);
    (void)ktl::util::padNumbers(text);
    (void)ktl::util::isValidFilePath(text);
    // Each encoder gets a fresh copy of the text, so the result of one never feeds the next.
    RZString enc = text;
    ktl::util::percentEncode(enc);
    RZMBString bytes = text.toUtf8();
    ktl::util::percentEncodeUtf8(bytes);
    RZMBString xml = text.toUtf8();
    ktl::util::xmlEscape(xml);
    return 0;
}
