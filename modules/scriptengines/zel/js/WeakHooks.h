// The live hooks of one class on this script thread (one engine context per thread), for the
// engine's weak-pointer pass: each hook whose object is dying is told once the collector has
// marked, so a registry never hands a collected object out again.
#pragma once

#include <js/GCAPI.h>
#include <jsapi.h>

#include <set>

namespace ktl::js {

template <class Hook>
class WeakHooks {
public:
    static void add(Hook* hook) { live().insert(hook); }
    static void remove(Hook* hook) { live().erase(hook); }
    // Once per engine context, when the class is set up.
    static bool install(JSContext* cx) { return JS_AddWeakPointerZonesCallback(cx, &update, nullptr); }

private:
    static std::set<Hook*>& live() {
        thread_local std::set<Hook*> hooks;
        return hooks;
    }
    static void update(JSTracer* trc, void*) {
        // A copy: a dying object's hook stays in the set until it is deleted, but nothing here may
        // change the set while it is walked.
        for (Hook* hook : std::set<Hook*>(live())) hook->updateWeakObject(trc);
    }
};

}  // namespace ktl::js
