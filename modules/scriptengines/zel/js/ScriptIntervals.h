// setInterval and clearInterval: an interval record registered with the machine under a new id,
// a repeating timer the core runs under that id, and the tick the core's timer events bring
// back through IJScriptVM::fireInterval.
#pragma once

#include <js/CallArgs.h>
#include <js/GCVector.h>
#include <js/RootingAPI.h>
#include <js/TypeDecls.h>
#include <js/ValueArray.h>

#include <cstdint>
#include <string>

#include "RZObject.h"

namespace ktl::script {
class IJScriptVM;
}

namespace ktl::js {

// One setInterval registration: the function (or the object whose method is called), the extra
// arguments and the interval. Target and arguments are roots until clear.
class IntervalContext : public RZObject {
public:
    IntervalContext(JSContext* cx, ktl::script::IJScriptVM* vm, JS::HandleValue target, const std::string& method,
                    const JS::HandleValueArray& args, uint32_t intervalMs);
    ~IntervalContext() override;

    // Drops the roots (once) and marks the record destroyed.
    void clear();
    bool isDestroyed() const { return m_destroyed; }

    const std::string& methodName() const { return m_method; }
    const std::string& functionName() const { return m_functionName; }
    uint32_t interval() const { return m_interval; }
    JS::Value target() const { return m_target ? m_target->get() : JS::UndefinedValue(); }
    // Copies the stored arguments.
    bool copyArgs(JS::MutableHandle<JS::StackGCVector<JS::Value>> out) const;

    // The record behind an object of the machine's id map, or null when it is not an interval.
    static IntervalContext* fromObject(RZObject* object);

private:
    ktl::script::IJScriptVM* m_vm;
    JS::PersistentRooted<JS::Value>* m_target;
    std::string m_method;
    JS::PersistentRootedVector<JS::Value>* m_args;
    bool m_destroyed = false;
    uint32_t m_interval;
    std::string m_functionName;
};

bool setIntervalNative(JSContext* cx, JS::CallArgs& args);
bool clearIntervalNative(JSContext* cx, JS::CallArgs& args);

// One tick of the interval registered under id; thisObj is the this of function intervals (the
// __server__ object). An out-of-memory exception leaves it; any other RZThrowable ends the tick
// with an admin event.
void runInterval(JSContext* cx, JS::HandleObject thisObj, ktl::script::IJScriptVM* vm, uint32_t id);

}  // namespace ktl::js
