// The exported entry points and the two exported types.
#include "zelmodule.h"

#include <cstring>

#include "RZDiagnosticLogger.h"
#include "RZProcess.h"
#include "zeladaptor.h"

using ktl::script::ZelScriptAdaptor;

namespace {

void trace(const char16_t* text) {
    if (DiagnosticLogger::getLevel() == 4) DiagnosticLogger::getLogger()->print(u"%S", text);
}

}  // namespace

extern "C" ZEL_EXPORT void KtlCreateScriptAdaptor(IKtlServerContext* serverContext, IKtlScriptAdaptor** out) {
    DiagnosticLogger::getLogger()->enableConsoleEcho();
    if (serverContext == nullptr) rzAssertFailed("zelmodule", 256);
    trace(u"ZelModule::KtlCreateScriptAdaptor - Entered");
    if (out == nullptr) {
        // Nowhere to hand the adaptor to: making one would only leak it.
        rzAssertFailed("zelmodule", 256);
        return;
    }
    try {
        // Without a server context the adaptor runs on its default settings.
        ZelScriptAdaptor* adaptor = new ZelScriptAdaptor(serverContext);
        static_cast<ktl::script::IAdaptorPvt*>(adaptor)->addRef();
        *out = adaptor;
    } catch (...) {
        *out = nullptr;
    }
    trace(u"ZelModule::KtlCreateScriptAdaptor - Exiting");
}

extern "C" ZEL_EXPORT void KtlDestroyScriptAdaptor(IKtlScriptAdaptor* adaptor) {
    trace(u"ZelModule::KtlDestroyScriptAdaptor - Entered");
    if (adaptor == nullptr) {
        rzAssertFailed("zelmodule", 275);
    } else {
        trace(u"ZelModule::KtlDestroyScriptAdaptor - Deleting Adaptor");
        auto* impl = static_cast<ZelScriptAdaptor*>(adaptor);
        if (impl->refCount() > 1) {
            // A runtime still holds the adaptor: deleting it now would leave that runtime on freed
            // queues. The core's reference goes; the last runtime's release deletes it.
            rzAssertFailed("zelmodule", 275);
            static_cast<ktl::script::IAdaptorPvt*>(impl)->release();
        } else {
            delete adaptor;
        }
    }
    trace(u"ZelModule::KtlDestroyScriptAdaptor - DExiting");
}

// ---------------------------------------------------------------------------------------------
// KtlVariant

namespace {

// Writes only the value's own bytes at the start of the area; the rest stays as it was.
template <class T>
void storeValue(KtlVariant& v, int32_t type, T value) {
    v.m_type = type;
    std::memcpy(v.m_value.raw, &value, sizeof(T));
}

}  // namespace

void KtlVariant::setU8(uint8_t value) { storeValue(*this, U8, value); }
void KtlVariant::setU16(uint16_t value) { storeValue(*this, U16, value); }
void KtlVariant::setU32(uint32_t value) { storeValue(*this, U32, value); }
void KtlVariant::setI8(int8_t value) { storeValue(*this, I8, value); }
void KtlVariant::setI16(int16_t value) { storeValue(*this, I16, value); }
void KtlVariant::setI32(int32_t value) { storeValue(*this, I32, value); }
void KtlVariant::setI64(int64_t value) { storeValue(*this, I64, value); }
void KtlVariant::setFloat(float value) { storeValue(*this, Float, value); }
void KtlVariant::setDouble(double value) { storeValue(*this, Double, value); }
void KtlVariant::setString(const char* text) { storeValue(*this, String, text); }
void KtlVariant::setBuffer(const uint8_t* bytes, uint32_t length) {
    storeValue(*this, Buffer, bytes);
    m_length = length;
}
KtlVariant& KtlVariant::operator=(const KtlVariant& other) {
    if (this != &other) std::memcpy(static_cast<void*>(this), &other, sizeof(KtlVariant));
    return *this;
}

// ---------------------------------------------------------------------------------------------
// IKtlServerContext: copies carry nothing.

IKtlServerContext::IKtlServerContext() {}
IKtlServerContext::IKtlServerContext(const IKtlServerContext&) {}
IKtlServerContext& IKtlServerContext::operator=(const IKtlServerContext&) { return *this; }
IKtlServerContext::~IKtlServerContext() {}
