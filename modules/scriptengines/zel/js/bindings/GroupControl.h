// The GroupControl script object: what Client.onGroupJoin gets for one group the client joined
// through this server. It reads the group's digest and asks the core to introduce peers to the
// client in that group. The client hook's group registry owns the hook; the object is rooted
// while the hook lives, and a script that keeps it after the leave holds an object whose
// methods do nothing.
//
// Script thread only.
#pragma once

#include <js/TypeDecls.h>

#include <cstdint>
#include <string>

#include "RZJSHook.h"

class RZClientJSHook;

namespace ktl::js {

extern const JSClass& kGroupControlClass;

class jsGroupControlHook : public RZJSHook {
public:
    enum Kind { kNeighbor = 0, kMemberHint = 1 };

    // The machine and the request queue come from the client hook.
    jsGroupControlHook(RZClientJSHook* client, std::string digest);
    // Clears the object's private data and lets the object go.
    ~jsGroupControlHook() override;
    // Makes the rooted GroupControl object (with the class's prototype) and binds it.
    void init() override;

    const std::string& digest() const { return m_digest; }
    // One introduction through the client (kind 0 neighbor, 1 member hint).
    void addPeer(const std::string& peer, Kind kind);

private:
    RZClientJSHook* m_client;
    std::string m_digest;
    RootedSlot m_self;
};

}  // namespace ktl::js
