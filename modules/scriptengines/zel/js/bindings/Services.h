// The hook of the `services` script object.
//
// Least form, made for the virtual machine until the services binding lands: bound to the
// `services` object and keeping the core's application context.
#pragma once

#include <js/TypeDecls.h>

#include "RZJSHook.h"
#include "ktlcore.h"
#include "zelbase.h"

class RZServicesJSHook : public RZJSHook {
public:
    explicit RZServicesJSHook(IKtlAppCtxt* appCtxt) : m_appCtxt(appCtxt) {}
    void init() override {}
    void bindObject(JSContext* cx, JS::HandleObject object);
    IKtlAppCtxt* getAppCtxt() const { return m_appCtxt.get(); }

private:
    ktl::script::IntrusivePtr<IKtlAppCtxt> m_appCtxt;
};
