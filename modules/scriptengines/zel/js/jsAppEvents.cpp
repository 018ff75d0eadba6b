// The application events other than the connect road, and the start and stop of the
// application. Until they are built the handlers give the job's default result.
#include <jsapi.h>

#include "JScriptVMImpl.h"
#include "RZAppJSHook.h"
#include "jsApplication.h"

bool RZAppJSHook::onAppStart() {
    auto* vm = static_cast<JScriptVMImpl*>(m_pVM);
    JSObject* raw = getJSObject();
    if (!vm || !raw) return false;
    JSContext* cx = vm->getContext();
    if (!cx) return false;
    JS::RootedObject object(cx, raw);
    JS::RootedValue fn(cx);
    if (!JS_GetProperty(cx, object, "onAppStart", &fn)) {
        vm->reportPendingException(cx);
        return false;
    }
    if (!fn.isObject() || !JS::IsCallable(&fn.toObject())) return true;
    JS::RootedValue rval(cx);
    return vm->callFunction(cx, object, fn, JS::HandleValueArray::empty(), &rval);
}

bool RZAppJSHook::callAppStop(const char*) { return true; }

bool RZAppJSHook::onDisconnect(const ktl::script::IntrusivePtr<IKtlClient>& client) {
    removeClient(client);
    return true;
}

bool RZAppJSHook::onClientCall(const ktl::script::IntrusivePtr<IKtlClient>&, const RZMBString&, int32_t,
                               const RZBuffer&) {
    return true;
}
bool RZAppJSHook::onPublish(const ktl::script::IntrusivePtr<IKtlClient>&, const ktl::script::IntrusivePtr<IKtlStream>&) {
    return true;
}
bool RZAppJSHook::onUnpublish(const ktl::script::IntrusivePtr<IKtlClient>&,
                              const ktl::script::IntrusivePtr<IKtlStream>&) {
    return true;
}
bool RZAppJSHook::onPeerLookup(const std::string&, const std::string&, const RZBuffer&, int32_t) { return true; }
bool RZAppJSHook::onGroupJoin(const ktl::script::IntrusivePtr<IKtlClient>&, const std::string&) { return true; }
bool RZAppJSHook::onGroupLeave(const ktl::script::IntrusivePtr<IKtlClient>&, const std::string&) { return true; }
bool RZAppJSHook::onAppStatus(const RZMBString&, const RZMBString&, const RZMBString&, const RZMBString&) {
    return true;
}
bool RZAppJSHook::onAppStatusData(const RZBuffer&) { return true; }
bool RZAppJSHook::onStreamStatus(const ktl::script::IntrusivePtr<IKtlStream>&, const RZMBString&, const RZMBString&,
                                 const RZMBString&, const RZMBString&) {
    return true;
}
bool RZAppJSHook::onStreamMessage(const ktl::script::IntrusivePtr<IKtlStream>&, const RZMBString&, const RZBuffer&,
                                  int32_t) {
    return true;
}
bool RZAppJSHook::onNetStreamStatus(const ktl::script::IntrusivePtr<IKtlNetStream>&, const RZBuffer&) { return true; }
bool RZAppJSHook::onClientStatus(const ktl::script::IntrusivePtr<IKtlClient>&, const RZBuffer&) { return true; }
bool RZAppJSHook::onFarAddressChange(const ktl::script::IntrusivePtr<IKtlClient>&, const std::string&) { return true; }
bool RZAppJSHook::onReportedAddressesChange(const ktl::script::IntrusivePtr<IKtlClient>&, const std::string&) {
    return true;
}
bool RZAppJSHook::onProxyRemoval(const RZMBString&, const RZMBString&, const RZMBString&, const RZMBString&,
                                 const RZMBString&) {
    return true;
}
bool RZAppJSHook::onBackupConnect() { return true; }
bool RZAppJSHook::onBackupDisconnect() { return true; }
