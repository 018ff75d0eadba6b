// The library's outer surface: the two exported functions through which the server core creates
// and destroys the script adaptor, the adaptor interface the core holds, and the two exported
// types shared with the core (the abstract server context and the variant record).
#pragma once

#include <cstddef>
#include <cstdint>

#include "queuesettings.h"
#include "zelbase.h"

namespace ktl::script {
class IScriptRuntime;
}
class IKtlApplication;

// A 24-byte record exchanged with the core. Each setter writes the tag, then the value in its own
// width at the start of the value area; the rest of the area and the length stay as they were.
class ZEL_EXPORT KtlVariant {
public:
    enum Type : int32_t {
        U8 = 0,
        U16 = 1,
        U32 = 2,
        I8 = 3,
        I16 = 4,
        I32 = 5,
        I64 = 6,
        Float = 7,
        Double = 8,
        String = 9,
        Buffer = 10,
    };

    void setU8(uint8_t value);
    void setU16(uint16_t value);
    void setU32(uint32_t value);
    void setI8(int8_t value);
    void setI16(int16_t value);
    void setI32(int32_t value);
    void setI64(int64_t value);
    void setFloat(float value);
    void setDouble(double value);
    // The pointer is stored, not the text.
    void setString(const char* text);
    // The pointer and length are stored, not the bytes.
    void setBuffer(const uint8_t* bytes, uint32_t length);
    KtlVariant& operator=(const KtlVariant& other);

    int32_t m_type;
    int32_t m_reserved;
    union {
        uint8_t u8;
        uint16_t u16;
        uint32_t u32;
        int8_t i8;
        int16_t i16;
        int32_t i32;
        int64_t i64;
        float f;
        double d;
        const char* str;
        const uint8_t* buf;
        uint8_t raw[8];
    } m_value;
    uint32_t m_length;
    uint32_t m_padding;
};
static_assert(sizeof(KtlVariant) == 24);
static_assert(offsetof(KtlVariant, m_type) == 0);
static_assert(offsetof(KtlVariant, m_value) == 8);
static_assert(offsetof(KtlVariant, m_length) == 16);

// Implemented by the core. The library calls only getConfig.
class ZEL_EXPORT IKtlServerContext {
public:
    IKtlServerContext();
    IKtlServerContext(const IKtlServerContext& other);
    IKtlServerContext& operator=(const IKtlServerContext& other);

    // Slot 0: not called by the library.
    virtual int32_t getServerInfo(KtlVariant* out) = 0;
    // Slot 1: writes the setting's value as NUL-terminated text into *buffer (size bytes).
    // 0: written; > 0: the buffer is too small, the size needed; anything else: no value.
    virtual int32_t getConfig(const char* name, char** buffer, int32_t size) = 0;
    // Slot 2: not called by the library.
    virtual int32_t setServerInfo(const KtlVariant* value) = 0;
    virtual ~IKtlServerContext();
};

// The adaptor as the core holds it (not an IBase object).
class IKtlScriptAdaptor {
public:
    virtual uint32_t getVersion() = 0;
    // 0 ready; 1 no main script; 2 the scripts do not compile; 3 bad arguments; 4 internal error.
    virtual int32_t createRuntime(IKtlApplication* application, ktl::script::IScriptRuntime** out) = 0;
    virtual ~IKtlScriptAdaptor() {}
    // After the core's entries, for hosts that list them: the settings a queue (QueueKind) was
    // built from, after clamping. False for another kind, a null out or a queue that is gone.
    virtual bool getQueueSettings(int32_t queue, ktl::script::QueueSettings* out) = 0;
};

extern "C" {
ZEL_EXPORT void KtlCreateScriptAdaptor(IKtlServerContext* serverContext, IKtlScriptAdaptor** out);
ZEL_EXPORT void KtlDestroyScriptAdaptor(IKtlScriptAdaptor* adaptor);
}

// The two entry points as the core finds them with dlsym.
using KtlCreateScriptAdaptorFn = void (*)(IKtlServerContext*, IKtlScriptAdaptor**);
using KtlDestroyScriptAdaptorFn = void (*)(IKtlScriptAdaptor*);
