// The GroupSpecifier class: builds a groupspec on the core's group-specifier object (options and
// passwords set there at once, the texts read back from it), and static encoders of groupspec
// fragments on the process's one groupspec encoder.
//
// Script thread only, except the encoder's one-time fetch, which parallel applications share.
#pragma once

#include <js/TypeDecls.h>

#include <string>

#include "RZJSHook.h"
#include "ktlcore.h"
#include "zelbase.h"

namespace ktl::js::net {

class GroupSpecifierHook : public RZJSHook {
public:
    GroupSpecifierHook(ktl::script::IJScriptVM* vm, IKtlGroupSpecifier* specifier);
    ~GroupSpecifierHook() override;
    GroupSpecifierHook(const GroupSpecifierHook&) = delete;
    GroupSpecifierHook& operator=(const GroupSpecifierHook&) = delete;
    void init() override {}

    IKtlGroupSpecifier* specifier() const { return m_specifier.get(); }
    // One of the texts, read into a buffer of the size the core asks for.
    enum class Text { Full, WithoutAuthorizations, WithAuthorizations, Authorizations };
    std::string text(Text which) const;

private:
    // Counted, and released with the hook.
    ktl::script::IntrusivePtr<IKtlGroupSpecifier> m_specifier;
};

}  // namespace ktl::js::net

namespace ktl::js {

extern const JSClass& kGroupSpecifierClass;

// The groupspec text of a value: a string's own text, or a GroupSpecifier's toString. False (no
// message) for anything else and for a GroupSpecifier without a hook.
bool groupspecTextOf(JSContext* cx, JS::HandleValue value, std::string& out);

// The process's groupspec encoder, fetched once from the first application's object model that
// has one; null while none could be had.
IKtlGroupspecEncoder* groupspecEncoder(ktl::script::IJScriptVM* vm);

}  // namespace ktl::js
