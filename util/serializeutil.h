// Fixed-width integers in network byte order (most significant byte first) through any byte sink
// or byte source, and the exception of byte-stream readers that run out of data.
//
// A sink is any object with write(const void* bytes, uint32_t count); a source any object with
// read(void* bytes, uint32_t count) returning the number of bytes it delivered. A write hands
// all bytes of the value to the sink in one call and returns the sink's result. A read asks the
// source for all bytes in one call and throws FileReadException when fewer came, so a short
// stream never turns into a value built from bytes that were never delivered.
#pragma once

#include <cstdint>
#include <type_traits>

#include "RZException.h"

namespace ktl::util {

// A read from a file or byte stream came up short.
class FileReadException : public RZException {
public:
    FileReadException() = default;
    explicit FileReadException(const RZString& message) : RZException(message) {}
    ~FileReadException() override;
};

namespace detail {

// Thrown for a source that delivered got of wanted bytes.
[[noreturn]] void throwShortRead(uint32_t wanted, int64_t got);

template <class Sink, class T>
auto writeBigEndian(Sink& sink, T value) {
    using U = std::make_unsigned_t<T>;
    U bits = static_cast<U>(value);
    uint8_t bytes[sizeof(T)];
    for (size_t i = sizeof(T); i-- > 0;) {
        bytes[i] = static_cast<uint8_t>(bits & 0xff);
        if constexpr (sizeof(T) > 1) bits = static_cast<U>(bits >> 8);
    }
    return sink.write(bytes, static_cast<uint32_t>(sizeof(T)));
}

template <class T, class Source>
T readBigEndian(Source& source) {
    using U = std::make_unsigned_t<T>;
    uint8_t bytes[sizeof(T)] = {};
    auto got = source.read(bytes, static_cast<uint32_t>(sizeof(T)));
    if (static_cast<int64_t>(got) != static_cast<int64_t>(sizeof(T)))
        throwShortRead(static_cast<uint32_t>(sizeof(T)), static_cast<int64_t>(got));
    U bits = 0;
    for (uint8_t b : bytes) {
        if constexpr (sizeof(T) > 1) bits = static_cast<U>(bits << 8);
        bits = static_cast<U>(bits | b);
    }
    return static_cast<T>(bits);
}

}  // namespace detail

template <class Sink> auto writeU8(Sink& sink, uint8_t v) { return detail::writeBigEndian(sink, v); }
template <class Sink> auto writeU16(Sink& sink, uint16_t v) { return detail::writeBigEndian(sink, v); }
template <class Sink> auto writeU32(Sink& sink, uint32_t v) { return detail::writeBigEndian(sink, v); }
template <class Sink> auto writeS32(Sink& sink, int32_t v) { return detail::writeBigEndian(sink, v); }
template <class Sink> auto writeU64(Sink& sink, uint64_t v) { return detail::writeBigEndian(sink, v); }
template <class Sink> auto writeS64(Sink& sink, int64_t v) { return detail::writeBigEndian(sink, v); }

template <class Source> uint8_t readU8(Source& s) { return detail::readBigEndian<uint8_t>(s); }
template <class Source> uint16_t readU16(Source& s) { return detail::readBigEndian<uint16_t>(s); }
template <class Source> uint32_t readU32(Source& s) { return detail::readBigEndian<uint32_t>(s); }
template <class Source> int32_t readS32(Source& s) { return detail::readBigEndian<int32_t>(s); }
template <class Source> uint64_t readU64(Source& s) { return detail::readBigEndian<uint64_t>(s); }
template <class Source> int64_t readS64(Source& s) { return detail::readBigEndian<int64_t>(s); }

}  // namespace ktl::util
