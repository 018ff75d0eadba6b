// The RPC permission sets and the security record of a virtual machine. When the
// configuration switches RPC checking on (Security/RPC enable="true"), calls that arrive from
// outside (a client's call, a peer server's call, a SharedObject send, a stream message) may only
// reach the methods their set allows.
#pragma once

#include <cstdint>
#include <vector>

#include "RZConfigNode.h"
#include "RZString.h"

namespace ktl::script {

class ScriptPermissionSet {
public:
    // Status codes of isAllowed.
    static constexpr uint32_t kMalformedName = 0xc00003f6u;
    static constexpr uint32_t kMixedSeparators = 0xc0000450u;
    static constexpr uint32_t kNotAllowed = 0xc0000416u;

    ScriptPermissionSet() = default;
    virtual ~ScriptPermissionSet();

    // True when name is an entry, or begins with an entry followed by '.'. Case matters.
    virtual bool matches(const RZString& name, const std::vector<RZString>& list) const;

    // Appends the names of Method/Allow (separated by ','; trimmed; empty ones dropped).
    void load(const RZConfigNodePtr& node);
    // 0 when the method (narrow UTF-8, '/' or '.' separated path) may be called, else one of the
    // status codes above.
    uint32_t isAllowed(const char* name) const;

    void clear() { m_allow.clear(); }
    const std::vector<RZString>& allowList() const { return m_allow; }

private:
    std::vector<RZString> m_allow;
};

class RPCPermissions : public ScriptPermissionSet {
public:
    ~RPCPermissions() override;
};

}  // namespace ktl::script

// URL limit and RPC permission sets; owned by the virtual machine.
struct ScriptSecurity {
    uint32_t maxUrlLength = 32767;
    bool rpcEnabled = false;
    ktl::script::RPCPermissions client;
    ktl::script::RPCPermissions netConnection;
    ktl::script::RPCPermissions sharedObject;
    ktl::script::RPCPermissions stream;

    // Reads the Security node: MaxUrlLength, RPC enable and the four sets. The sets are rebuilt
    // from the node every time, so a method removed from Allow is refused from then on.
    void configure(const RZConfigNodePtr& securityNode);
};
