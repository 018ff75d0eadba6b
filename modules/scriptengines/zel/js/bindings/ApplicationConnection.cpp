// The connect road of the application: the connect job that asks application.onConnect, and the
// accept, reject and redirect natives that a script may call while a client is pending; the two
// answers to a peer lookup.
#include <js/Array.h>
#include <js/PropertyAndElement.h>
#include <jsapi.h>

#include <cstring>
#include <string>

#include "bindings/ClientCollection.h"
#include "ClientRegistry.h"
#include "IJScriptVM.h"
#include "JSAmfCarriers.h"
#include "JSAmfSerializer.h"
#include "bindings/Application.h"
#include "bindings/Client.h"
#include "RZException.h"
#include "ScriptUtils.h"
#include "contexts/ZelROCtxt.h"
#include "bindings/ApplicationClass.h"
#include "zelresults.h"

namespace {

using ktl::script::ResultFuture;
using ktl::script::StatusResultImpl;

enum class Refusal { Reject, Redirect };

// Rejects or redirects a pending client with values for it (status 401).
void refuse(RZAppJSHook* app, JSContext* cx, RZClientJSHook* hook, const JS::HandleValueArray& values, Refusal how) {
    ktl::script::IntrusivePtr<IKtlClient> client(hook->getClient());
    IKtlAppCtxt* appCtxt = app->getAppCtxt();
    if (!client || !appCtxt || !app->isPendingConnection(client->getId())) return;
    ktl::js::ClientPayload data(cx, app->getVM(), hook);
    data.write(values);
    ConnectionRejectInfo info{nullptr, 401, data.payload()};
    ResultFuture<StatusResultImpl> future;
    if (how == Refusal::Reject)
        appCtxt->rejectConnection(client.get(), &info, future.getResult());
    else
        appCtxt->redirectConnection(client.get(), &info, future.getResult());
    future.wait();
    app->removePendingConnection(client->getId());
}

// The Client hook of the first argument; `result` is set for the cases without one.
RZClientJSHook* clientArgument(JSContext* cx, JS::CallArgs& args, RZAppJSHook*& app) {
    args.rval().setUndefined();
    app = ktl::js::getAppHook(cx, args);
    if (!app || args.length() < 1 || !args[0].isObject()) return nullptr;
    JS::RootedValue first(cx, args[0]);
    if (!ktl::js::isInstanceOfClassName(cx, first, "Client")) {
        args.rval().setBoolean(false);
        return nullptr;
    }
    // The bare prototype, and a Client whose client has gone, have no hook.
    return static_cast<RZClientJSHook*>(ktl::js::getObjectPrivate(&args[0].toObject()));
}

// A failed onConnect refuses the client, unless the handler decided before it failed: the core
// has its answer then, and a second one would contradict it.
bool connectionFailed(RZAppJSHook* app, JSContext* cx, const ktl::script::IntrusivePtr<IKtlClient>& client) {
    if (!app->isPendingConnection(client->getId())) return true;
    ktl::js::rejectFailedConnect(cx, app->getVM(), app->getAppCtxt(), client.get(), "onConnect", true);
    app->removePendingConnection(client->getId());
    return true;
}

}  // namespace

void RZAppJSHook::acceptClient(RZClientJSHook* hook) {
    ktl::script::IntrusivePtr<IKtlClient> client(hook ? hook->getClient() : nullptr);
    if (!client || !m_appCtxt || !isPendingConnection(client->getId())) return;
    addAcceptedClient(hook);
    ResultFuture<StatusResultImpl> future;
    m_appCtxt->acceptConnection(client.get(), future.getResult());
    future.wait();
    removePendingConnection(client->getId());
}

bool RZAppJSHook::onConnect(const ktl::script::IntrusivePtr<IKtlClient>& client, const RZBuffer& args) {
    JSContext* cx = context();
    if (!cx || !client || !getJSObject()) return true;
    RZClientJSHook* hook = newClient(client);
    if (!hook) {
        // No Client object for it (its id is taken already): refused at once, never left
        // pending. The pending record of that id belongs to the client registered under it.
        ktl::js::rejectFailedConnect(cx, getVM(), getAppCtxt(), client.get(), "onConnect", true);
        return true;
    }
    addPendingConnection(client->getId());
    JS::RootedValueVector argv(cx);
    if (!argv.append(JS::ObjectValue(*hook->getJSObject()))) return true;
    ktl::js::appendConnectArgs(cx, m_pVM, args, &argv);
    JS::RootedObject app(cx, getJSObject());
    JS::RootedValue rval(cx);
    if (!ktl::js::callMethod(cx, app, "onConnect", argv, &rval)) return connectionFailed(this, cx, client);
    if (!rval.isBoolean()) return true;  // the client stays pending until the script decides
    // The script may have decided (or the client gone) while onConnect ran.
    hook = findClient(client);
    if (!hook || hook->getIndex() != 0) return true;
    if (rval.toBoolean()) {
        acceptClient(hook);
    } else {
        JS::RootedValueArray<1> values(cx);
        values[0].set(rval);
        refuse(this, cx, hook, values, Refusal::Reject);
    }
    return true;
}

namespace ktl::js {

bool appAcceptConnection(JSContext* cx, JS::CallArgs& args) {
    RZAppJSHook* app = nullptr;
    if (RZClientJSHook* hook = clientArgument(cx, args, app)) app->acceptClient(hook);
    return true;
}

bool appRejectConnection(JSContext* cx, JS::CallArgs& args) {
    RZAppJSHook* app = nullptr;
    if (RZClientJSHook* hook = clientArgument(cx, args, app))
        refuse(app, cx, hook, JS::HandleValueArray::subarray(args, 1, args.length() - 1), Refusal::Reject);
    return true;
}

bool appRedirectConnection(JSContext* cx, JS::CallArgs& args) {
    RZAppJSHook* app = nullptr;
    if (RZClientJSHook* hook = clientArgument(cx, args, app))
        refuse(app, cx, hook, JS::HandleValueArray::subarray(args, 1, args.length() - 1), Refusal::Redirect);
    return true;
}

bool appDenyPeerLookup(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    RZAppJSHook* app = getAppHook(cx, args);
    JS::RootedValue first(cx, args.length() == 1 ? args[0] : JS::UndefinedValue());
    if (!app || args.length() != 1 || !isInstanceOfClassName(cx, first, "ByteArray")) {
        JS_ReportErrorASCII(cx, "Invalid argument");
        return false;
    }
    RZByteArray* tag = getByteArray(&first.toObject());
    if (!tag) {
        JS_ReportErrorASCII(cx, "Internal error : ByteArray private data is null");
        return false;
    }
    if (IKtlAppCtxt* appCtxt = app->getAppCtxt()) {
        // Not waited for: the result is the core's to complete whenever it likes.
        ktl::script::IntrusivePtr<StatusResultImpl> result(new StatusResultImpl());
        appCtxt->denyPeerLookup(tag->data(), tag->length(), result.get());
    }
    return true;
}

bool appSendPeerRedirect(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    RZAppJSHook* app = getAppHook(cx, args);
    static const char* const kTypes[] = {"Array", "Object"};
    if (!app || !checkArgs(cx, args.length(), args.array(), kTypes, 2, "sendPeerRedirect", true)) {
        if (!app && !JS_IsExceptionPending(cx)) JS_ReportErrorASCII(cx, "Invalid argument");
        return false;
    }
    JS::RootedObject addresses(cx, &args[0].toObject());
    JS::RootedObject event(cx, &args[1].toObject());
    JS::RootedValue initiator(cx);
    if (!JS_GetProperty(cx, event, "initiatorAddress", &initiator)) return false;
    if (!initiator.isString() || holdsZeroUnit(cx, initiator)) {
        JS_ReportErrorASCII(cx, "Invalid event.initiatorAddress argument.");
        return false;
    }
    RZMBString joined;
    if (!arrayToStringList(cx, addresses, joined) || joined.length() == 0) {
        reportArgTypeError(cx, "sendPeerRedirect", 0, "Array", "Array");
        return false;
    }
    JS::RootedValue tagValue(cx);
    if (!JS_GetProperty(cx, event, "tag", &tagValue)) return false;
    RZByteArray* tag = tagValue.isObject() ? getByteArray(&tagValue.toObject()) : nullptr;
    if (!tag) {
        JS_ReportErrorASCII(cx, "Invalid event.tag argument.");
        return false;
    }
    JS::RootedValue interfaceId(cx);
    if (!JS_GetProperty(cx, event, "interfaceID", &interfaceId)) return false;
    // The id's 32 bits, read as signed or unsigned.
    double id = 0;
    if (!wholeNumberIn(interfaceId, INT32_MIN, UINT32_MAX, id)) {
        JS_ReportErrorASCII(cx, "Invalid event.interfaceID argument.");
        return false;
    }
    RZMBString from;
    jsStringToUtf8(cx, initiator.toString(), from);
    if (IKtlAppCtxt* appCtxt = app->getAppCtxt())
        appCtxt->sendPeerRedirect(joined.c_str(), from.c_str(), tag->data(), tag->length(),
                                   static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(id))));
    return true;
}

}  // namespace ktl::js
