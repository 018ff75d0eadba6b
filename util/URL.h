// Streaming-server URLs, query texts, character classes and in-place encoders.
//
// Forms understood by the parser:
//   scheme://host[:port][/app[/instance...]][?query]
//   scheme:/app[/instance...][?query]          short form, host "localhost", no port
//   scheme::port/app[/instance...][?query]     short form with a port, host "localhost"
// The first of "://", ":/" and "::" in the text ends the scheme and decides the form.
#pragma once

#include <cstdint>

#include "RZException.h"
#include "RZString.h"

namespace ktl::util {

class URL {
public:
    URL();
    // Parses text; throws InvalidURLException carrying the text when it is not a valid URL.
    explicit URL(const RZString& text);
    URL(const URL& other);
    URL& operator=(const URL& other);
    ~URL();

    // Replaces the record with the parse of text; throws InvalidURLException (the record keeps
    // its previous contents then).
    void parse(const RZString& text);

    const RZString& getUrl() const { return m_url; }
    const RZString& getScheme() const { return m_scheme; }
    const RZString& getHost() const { return m_host; }
    const RZString& getHostPort() const { return m_hostport; }
    int32_t getPort() const { return m_port; }
    const RZString& getApp() const { return m_app; }
    const RZString& getInstance() const { return m_instance; }
    const RZString& getAppInstance() const { return m_appInstance; }
    const RZString& getPath() const { return m_path; }
    const RZString& getQuery() const { return m_query; }
    const RZString& getUrlWithoutQuery() const { return m_urlWithoutQuery; }
    bool isShortForm() const { return m_shortForm; }

    // path, or path + "?" + query when there is a query.
    RZString getPathWithQuery() const;
    RZString getQueryParameter(const RZString& name) const;
    // A query that is itself a URL of the RTMP family ("rtmp://edge/?rtmp://origin/app").
    bool hasNestedUrl() const;
    // The percent-decoded query parsed as a URL; only for "scheme://host/?nested" records.
    URL getNestedUrl() const;
    // Follows nested URLs to the innermost one, which must name an application.
    URL resolve() const;

private:
    RZString m_url;
    RZString m_scheme;
    RZString m_host;
    RZString m_hostport;
    int32_t m_port;
    RZString m_app;
    RZString m_instance;
    RZString m_appInstance;
    RZString m_path;
    RZString m_query;
    RZString m_urlWithoutQuery;
    bool m_shortForm;
};

// Parses text and copies the fields to the outputs that are not null; false for an invalid URL.
bool parseUrl(const RZString& text, RZString* scheme, RZString* host, int32_t* port, RZString* app,
              RZString* instance, RZString* path, bool* shortForm);
// rtmp, rtmpt, rtmpe, rtmpte, rtmpd or rtmfp, in any case.
bool isRtmpScheme(const RZString& scheme);

// The text before / after the first '?'.
RZString stripQuery(const RZString& text);
RZString getQuery(const RZString& text);
// The value of name in a query text ("a=1&name=2"); empty when absent.
RZString getParameter(const RZString& text, const RZString& name);
bool hasQbexMarker(const RZString& text);
// The host a page URL was served from: "localhost" for local pages, the host of an http(s) URL,
// otherwise empty.
RZString getPageHost(const RZString& pageUrl);
// Every run of decimal digits printed with at least five digits, so version texts compare as text.
RZString padNumbers(const RZString& text);

// Character classes (bit masks) of the units 32-127; units from 128 on belong to bit 2.
enum CharClass : int {
    kCharClassPercentName = 1,  // % + - / 0-9 @ A-Z _ a-z
    kCharClassName = 2,         // + - / 0-9 @ A-Z _ a-z
    kCharClassFileName = 4,     // printable except " * . : < > ? \ |
    kCharClassUrl = 8,          // ! $ & ' ( ) * + , - . / 0-9 : ; = ? @ A-Z _ a-z
    kCharClassUnreserved = 16,  // - . 0-9 A-Z _ a-z ~
    kCharClassXmlText = 32,     // 32-127 except " & ' < >
};
bool isCharClass(char16_t unit, int mask);
// A relative or rooted path of plain names: no empty, "." or ".." segment, no reserved unit,
// not ending in '.', ':' or '%'.
bool isValidFilePath(const RZString& text);

// In-place encoders; each returns true.
bool percentEncode(RZString& text);       // units outside class 8 become %xx (at least 2 digits)
bool percentEncodeUtf8(RZMBString& text);  // bytes outside class 16 become %xx
bool xmlEscape(RZMBString& text);          // " & ' < > become entities

}  // namespace ktl::util
