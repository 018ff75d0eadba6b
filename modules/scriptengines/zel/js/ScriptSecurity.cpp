#include "ScriptSecurity.h"

#include <climits>

#include "RZStrUtil.h"

namespace ktl::script {

ScriptPermissionSet::~ScriptPermissionSet() = default;
RPCPermissions::~RPCPermissions() = default;

bool ScriptPermissionSet::matches(const RZString& name, const std::vector<RZString>& list) const {
    const int32_t nameLength = name.length();
    for (const RZString& entry : list) {
        const int32_t n = entry.length();
        if (n > nameLength) continue;
        if (std::char_traits<char16_t>::compare(name.c_str(), entry.c_str(), static_cast<size_t>(n)) != 0)
            continue;
        if (n == nameLength || name.charAt(n) == u'.') return true;
    }
    return false;
}

void ScriptPermissionSet::load(const RZConfigNodePtr& node) {
    RZConfigNodePtr method(node, RZString(u"Method"));
    if (method.isNull()) return;
    RZConfigNodePtr allow(method, RZString(u"Allow"));
    RZString text;
    allow.get(text);
    std::vector<RZString> pieces;
    RZStrUtil::split(text, u',', pieces);
    for (RZString& piece : pieces) {
        piece.trim();
        if (!piece.isEmpty()) m_allow.push_back(piece);
    }
}

uint32_t ScriptPermissionSet::isAllowed(const char* name) const {
    if (name == nullptr || name[0] == '\0') return kMalformedName;
    RZString copy(name);
    if (copy.isEmpty()) return kMalformedName;  // not valid UTF-8
    if (copy.find(u'.') < 0) {
        RZString dotted;
        for (int32_t i = 0; i < copy.length(); ++i) {
            char16_t unit = copy.charAt(i);
            dotted += unit == u'/' ? u'.' : unit;
        }
        copy = dotted;
    } else if (copy.find(u'/') >= 0) {
        return kMixedSeparators;
    }
    RZString trimmed = copy;
    trimmed.trim();
    if (trimmed.isEmpty() || trimmed.charAt(trimmed.length() - 1) == u'.') return kMalformedName;
    if (m_allow.empty()) return kNotAllowed;
    // The untrimmed name: a leading blank is not the name that was allowed.
    return matches(copy, m_allow) ? 0 : kNotAllowed;
}

}  // namespace ktl::script

void ScriptSecurity::configure(const RZConfigNodePtr& securityNode) {
    maxUrlLength = static_cast<uint32_t>(securityNode.getChildInt(RZString(u"MaxUrlLength"), 32767, 0, INT_MAX, true));
    rpcEnabled = false;
    client.clear();
    netConnection.clear();
    sharedObject.clear();
    stream.clear();
    RZConfigNodePtr rpc(securityNode, RZString(u"RPC"));
    if (rpc.isNull()) return;
    RZString enable;
    if (!rpc.getAttribute(RZString(u"enable"), enable) || !enable.equalsIgnoreCase(RZString(u"true"))) return;
    rpcEnabled = true;
    const struct {
        const char16_t* name;
        ktl::script::RPCPermissions& set;
    } sets[] = {{u"Client", client}, {u"NetConnection", netConnection}, {u"SharedObject", sharedObject},
                {u"Stream", stream}};
    for (const auto& entry : sets) {
        RZConfigNodePtr node(rpc, RZString(entry.name));
        if (!node.isNull()) entry.set.load(node);
    }
}
