// The AMF bytes of script values handed to the core as one payload (a broadcast, a shared
// object's send): AMF0, or the whole list again in AMF3 when a value has no AMF0 form.
#pragma once

#include <js/TypeDecls.h>
#include <js/ValueArray.h>

#include <memory>

#include "zelinterfaces.h"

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

}  // namespace ktl::js
