// The exception tree of the library: thrown by value, caught by reference (most derived first);
// every catch-all of the library catches RZThrowable. Status values are 32-bit codes laid out as
// message numbers: bits 31-30 the severity (0xC error, 0x8 warning, 0x4 information), 15-0 the
// number.
#pragma once

#include <cstdint>

#include "RZString.h"

// Codes carried by exceptions.
constexpr uint32_t RZ_STATUS_BREAK_CONNECTION = 0xc0000405;   // damaged or incomplete serialized data
constexpr uint32_t RZ_STATUS_ENCODING_MISMATCH = 0xc0000560;  // value not representable in AMF0

class RZThrowable {
public:
    RZThrowable() = default;
    RZThrowable(const RZThrowable&) = default;
    RZThrowable& operator=(const RZThrowable&) = default;
    virtual ~RZThrowable();
};

class RZException : public RZThrowable {
public:
    RZException() = default;
    explicit RZException(const RZString& message) : m_message(message) {}
    RZException(const RZException&) = default;
    RZException& operator=(const RZException&) = default;
    ~RZException() override;

    const RZString& getMessage() const { return m_message; }

private:
    RZString m_message;
};

// A buffer could not be allocated.
class RZOutOfMemory : public RZException {
public:
    RZOutOfMemory() = default;
    ~RZOutOfMemory() override;
};

// The script engine ran out of memory ("Javascript : Out of memory" at the engine's reporters).
class RZVMOutOfMemory : public RZException {
public:
    explicit RZVMOutOfMemory(const RZString& message) : RZException(message) {}
    ~RZVMOutOfMemory() override;
};

// The main script failed to compile; the message is the compile error text.
class RZScriptLoadError : public RZException {
public:
    explicit RZScriptLoadError(const RZString& message) : RZException(message) {}
    ~RZScriptLoadError() override;
};

// Damaged or incomplete serialized data.
class RZBreakConnection : public RZException {
public:
    explicit RZBreakConnection(uint32_t statusCode = RZ_STATUS_BREAK_CONNECTION) : m_statusCode(statusCode) {}
    ~RZBreakConnection() override;
    uint32_t getStatusCode() const { return m_statusCode; }

private:
    uint32_t m_statusCode;
};

// A value AMF0 cannot carry.
class RZEncodingMismatch : public RZException {
public:
    RZEncodingMismatch() : m_statusCode(RZ_STATUS_ENCODING_MISMATCH) {}
    ~RZEncodingMismatch() override;
    uint32_t getStatusCode() const { return m_statusCode; }

private:
    uint32_t m_statusCode;
};

namespace ktl::util {

// A URL that cannot be parsed; carries the URL text, the message stays empty.
class InvalidURLException : public RZException {
public:
    explicit InvalidURLException(const RZString& url) : m_url(url) {}
    ~InvalidURLException() override;
    const RZString& getURL() const { return m_url; }

private:
    RZString m_url;
};

}  // namespace ktl::util
