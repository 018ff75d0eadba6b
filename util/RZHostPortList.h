// Endpoint lists such as "host:1935,8080-8090;[::1]:443": parsed into host and port ranges,
// formatted back, counted and indexed.
#pragma once

#include <cstdint>
#include <vector>

#include "RZString.h"

struct HostPortRange {
    HostPortRange() : firstPort(0), lastPort(0) {}
    HostPortRange(const RZString& h, int32_t port) : host(h), firstPort(port), lastPort(port) {}
    HostPortRange(const RZString& h, int32_t first, int32_t last) : host(h), firstPort(first), lastPort(last) {}
    bool operator==(const HostPortRange& other) const {
        return host.equals(other.host) && firstPort == other.firstPort && lastPort == other.lastPort;
    }

    RZString host;  // an IPv6 address without brackets
    int32_t firstPort;
    int32_t lastPort;  // equal to firstPort for a single port
};

struct HostPortListOptions {
    RZString defaultHost;
    int32_t defaultFirstPort = 0;
    int32_t defaultLastPort = 0;
    bool singleEntry = false;
    bool allowBracketedHost = false;
    bool allowRanges = true;
    int32_t minPort = 0;
    int32_t maxPort = 65535;

    // Bracketed hosts follow the IPv6 switch as it is when the options are made.
    static HostPortListOptions listPreset();
    // Exactly one host and one port.
    static HostPortListOptions singleAddressPreset();
};

using HostPortList = std::vector<HostPortRange>;

// Appends the entries of text; on failure out is left as it was.
bool parseHostPortList(const RZString& text, HostPortList& out, const HostPortListOptions& options);
// One item: host (or bracketed host), ":" port text, ";" rest. False when it does not match.
bool parseHostPortItem(const RZString& text, RZString& host, RZString& portText, RZString& rest,
                       bool& bracketed);
// "1935,8080-8090" for one host, appended to out.
bool parsePortRanges(const RZString& host, const RZString& portText, const HostPortListOptions& options,
                     HostPortList& out);
RZString formatHostPortRange(const HostPortRange& entry);
RZString formatHostPortList(const HostPortList& list);
uint64_t countHostPorts(const HostPortList& list);
// The index-th port (from 0) over the list's ranges, as (host, port).
bool pickHostPort(const HostPortList& list, uint64_t index, HostPortRange& out);
