// The AMF bytes of script values handed to the core as one payload (a broadcast, a shared
// object's send): AMF0, or the whole list again in AMF3 when a value has no AMF0 form; and the
// values of a payload that came from the core.
#pragma once

#include <js/TypeDecls.h>
#include <js/GCVector.h>
#include <js/ValueArray.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "zelinterfaces.h"

class RZBuffer;
class RZJSSerializer;

namespace ktl::script {
class IJScriptVM;
}

namespace ktl::js {

class VMSerializerHost;

class ScriptPayload {
public:
    ScriptPayload(JSContext* cx, ktl::script::IJScriptVM* vm);
    ~ScriptPayload();
    ScriptPayload(const ScriptPayload&) = delete;
    ScriptPayload& operator=(const ScriptPayload&) = delete;

    // Writes the values; false when a value has no form in AMF3 either (nothing is kept then).
    bool write(const JS::HandleValueArray& values);
    // The bytes written (valid while this object lives); empty before a successful write.
    AmfPayload payload() const;

private:
    JSContext* m_cx;
    std::unique_ptr<VMSerializerHost> m_host;
    std::unique_ptr<RZJSSerializer> m_writer;
    int m_encoding = 0;
};

// The AMF0 values of the buffer's unread bytes, appended to out up to the first that cannot be
// read (at most max of them). False only when the engine had no room to keep one.
bool readPayloadValues(JSContext* cx, ktl::script::IJScriptVM* vm, const RZBuffer& bytes,
                       JS::MutableHandleValueVector out, size_t max = SIZE_MAX);

}  // namespace ktl::js
