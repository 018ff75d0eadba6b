#include "ScriptPayload.h"

#include "JSAmfSerializer.h"
#include "RZBuffer.h"
#include "RZException.h"
#include "contexts/ZelROCtxt.h"

namespace ktl::js {

ScriptPayload::ScriptPayload(JSContext* cx, ktl::script::IJScriptVM* vm)
    : m_cx(cx), m_host(std::make_unique<VMSerializerHost>(vm)) {}

ScriptPayload::~ScriptPayload() = default;

bool ScriptPayload::write(const JS::HandleValueArray& values) {
    for (int encoding : {0, 3}) {
        auto writer = std::make_unique<RZJSSerializer>(m_cx, m_host.get(), encoding);
        try {
            for (size_t i = 0; i < values.length(); ++i) writer->writeValue(values[i]);
        } catch (const RZEncodingMismatch&) {
            continue;
        }
        m_writer = std::move(writer);
        m_encoding = encoding;
        return true;
    }
    m_writer.reset();
    return false;
}

AmfPayload ScriptPayload::payload() const {
    if (!m_writer) return AmfPayload{};
    return AmfPayload{m_writer->buffer(), m_writer->position(), 0, static_cast<uint32_t>(m_encoding)};
}

bool readPayloadValues(JSContext* cx, ktl::script::IJScriptVM* vm, const RZBuffer& bytes,
                       JS::MutableHandleValueVector out, size_t max) {
    VMSerializerHost host(vm);
    RZJSSerializer reader(bytes.getData() + bytes.getReadPosition(), bytes.getReadable(), cx, &host, false);
    for (size_t n = 0; n < max && reader.remaining() > 0; ++n) {
        JS::RootedValue value(cx);
        reader.readValue(&value);
        if (reader.isFailed()) break;
        if (!out.append(value)) return false;
    }
    return true;
}

}  // namespace ktl::js
