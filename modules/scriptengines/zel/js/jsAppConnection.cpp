// The connect road of the application: onConnect and the accept, reject and redirect natives.
// Until it is built every entry gives its default result.
#include "RZAppJSHook.h"
#include "jsApplication.h"

namespace ktl::js {

bool appAcceptConnection(JSContext*, JS::CallArgs& args) {
    args.rval().setBoolean(false);
    return true;
}

bool appRejectConnection(JSContext*, JS::CallArgs& args) {
    args.rval().setBoolean(false);
    return true;
}

bool appRedirectConnection(JSContext*, JS::CallArgs& args) {
    args.rval().setBoolean(false);
    return true;
}

bool appDenyPeerLookup(JSContext*, JS::CallArgs& args) {
    args.rval().setBoolean(false);
    return true;
}

bool appSendPeerRedirect(JSContext*, JS::CallArgs& args) {
    args.rval().setBoolean(false);
    return true;
}

}  // namespace ktl::js

bool RZAppJSHook::onConnect(const ktl::script::IntrusivePtr<IKtlClient>&, const RZBuffer&) { return true; }
