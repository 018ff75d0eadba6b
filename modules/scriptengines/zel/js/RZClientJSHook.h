// The hook of a Client script object: one per connected client of the core. The Client binding
// gives it its behaviour; the client registry owns every registered one.
#pragma once

#include "RZJSHook.h"

class RZClientJSHook : public RZJSHook {
public:
    RZClientJSHook() = default;
    ~RZClientJSHook() override;
    void init() override;
};
