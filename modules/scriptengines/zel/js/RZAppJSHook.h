// The hook of the `application` script object.
//
// Least form, made for the virtual machine until the application binding lands: bound to the
// `application` object, keeps the core's application context and the application.config node,
// and starts the application by calling application.onAppStart when the script defined it.
#pragma once

#include <js/TypeDecls.h>

#include "RZConfigNode.h"
#include "RZJSHook.h"
#include "ktlcore.h"
#include "zelbase.h"

class RZAppJSHook : public RZJSHook {
public:
    explicit RZAppJSHook(IKtlAppCtxt* appCtxt) : m_appCtxt(appCtxt) {}
    void init() override {}

    // Makes the hook the private data of the script object.
    void bindObject(JSContext* cx, JS::HandleObject object);
    void updateConfig(const RZConfigNodePtr& config) { m_config = config; }
    // application.onAppStart(); true when it ran (or is not defined).
    bool onAppStart();

    IKtlAppCtxt* getAppCtxt() const { return m_appCtxt.get(); }
    const RZConfigNodePtr& getConfigNode() const { return m_config; }

private:
    ktl::script::IntrusivePtr<IKtlAppCtxt> m_appCtxt;
    RZConfigNodePtr m_config;
};
