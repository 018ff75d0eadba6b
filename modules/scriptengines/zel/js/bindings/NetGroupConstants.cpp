#include "bindings/NetGroupConstants.h"

#include <js/Class.h>
#include <js/PropertyAndElement.h>
#include <jsapi.h>

#include "ZelEngine.h"
#include "ZelFirewall.h"

namespace {

struct Constant {
    const char* name;
    const char* text;
};

struct ConstantClass {
    JSClass clasp;
    const Constant* constants;
    int count;
};

const Constant kSendResults[] = {{"ERROR", "error"}, {"NO_ROUTE", "no route"}, {"SENT", "sent"}};
const Constant kSendModes[] = {{"NEXT_INCREASING", "nextIncreasing"}, {"NEXT_DECREASING", "nextDecreasing"}};
const Constant kReceiveModes[] = {{"EXACT", "exact"}, {"NEAREST", "nearest"}};
const Constant kStrategies[] = {{"RAREST_FIRST", "rarestFirst"}, {"LOWEST_FIRST", "lowestFirst"}};

const ConstantClass kClasses[] = {
    {{"NetGroupSendResult", 0, nullptr, nullptr, nullptr, nullptr}, kSendResults, 3},
    {{"NetGroupSendMode", 0, nullptr, nullptr, nullptr, nullptr}, kSendModes, 2},
    {{"NetGroupReceiveMode", 0, nullptr, nullptr, nullptr, nullptr}, kReceiveModes, 2},
    {{"NetGroupReplicationStrategy", 0, nullptr, nullptr, nullptr, nullptr}, kStrategies, 2},
};

const char* textOf(const Constant* constants, int count, int32_t number) {
    return number >= 0 && number < count ? constants[number].text : nullptr;
}

// No instances: the classes only carry their constants.
template <int Index>
bool refuseConstruct(JSContext* cx, JS::CallArgs&) {
    JS_ReportErrorASCII(cx, "%s has no instances", kClasses[Index].clasp.name);
    return false;
}

const JSNative kConstructors[] = {ktl::js::guarded<refuseConstruct<0>>, ktl::js::guarded<refuseConstruct<1>>,
                                  ktl::js::guarded<refuseConstruct<2>>, ktl::js::guarded<refuseConstruct<3>>};

}  // namespace

namespace ktl::js {

const char* sendResultText(int32_t result) { return textOf(kSendResults, 3, result); }
const char* receiveModeText(int32_t mode) { return textOf(kReceiveModes, 2, mode); }
const char* replicationStrategyText(int32_t strategy) { return textOf(kStrategies, 2, strategy); }

bool initNetGroupConstantClasses(JSContext* cx, JS::HandleObject global) {
    for (int k = 0; k < 4; ++k) {
        const ConstantClass& c = kClasses[k];
        JS::RootedObject proto(cx, initClass(cx, global, nullptr, &c.clasp, kConstructors[k], 0, nullptr,
                                             nullptr, nullptr, nullptr));
        if (!proto) return false;
        JS::RootedValue ctorValue(cx);
        if (!JS_GetProperty(cx, global, c.clasp.name, &ctorValue) || !ctorValue.isObject()) return false;
        JS::RootedObject ctor(cx, &ctorValue.toObject());
        for (int i = 0; i < c.count; ++i) {
            JS::RootedString text(cx, JS_NewStringCopyZ(cx, c.constants[i].text));
            if (!text ||
                !JS_DefineProperty(cx, ctor, c.constants[i].name, text,
                                   JSPROP_ENUMERATE | JSPROP_READONLY | JSPROP_PERMANENT))
                return false;
        }
    }
    return true;
}

}  // namespace ktl::js
