// Network utilities: host:port splitting and the process-wide address settings.
#pragma once

#include <cstdint>

#include "RZString.h"

class RZNetUtil {
public:
    // Splits "host:port". With IPv6 on, "[v6]:port" splits behind the "]:", a bracketed address
    // without a port does not split, and the brackets are removed from the host. Without a split
    // the whole text is the host (port text empty) and the result is false. Both are trimmed.
    static bool splitHostPort(const RZString& text, RZString& host, RZString& portText);
    // splitHostPort, then the port's value (0 when missing or not a number); port is left as it
    // was when the text does not split.
    static bool parseHostPort(const RZString& text, RZString& host, int32_t& port);
    // Removes a leading '[' and, with it, a trailing ']'; false when there is no '['.
    static bool stripBrackets(RZString& text);
    // The configured local host name, or "localhost".
    static RZMBString getDefaultHostName();

    // Process-wide settings (off / empty unless their owner sets them).
    static void setIPv6Enabled(bool enabled);
    static bool isIPv6Enabled();
    static void setLocalHostName(const RZMBString& name);
};
