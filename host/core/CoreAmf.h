// The stand-in core's AMF0: JSON-like values written in scenarios, encoded and decoded with
// librtmp's AMF0 codec (independent of the library's serializer, so every run checks the
// library's bytes from outside).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zelcore {

struct AmfMember;

struct AmfValue {
    enum class Kind { Number, Boolean, String, Null, Undefined, Object, EcmaArray, StrictArray, Date };
    Kind kind = Kind::Undefined;
    double number = 0;  // Number; Date (milliseconds)
    bool boolean = false;
    std::string text;  // String (UTF-8)
    std::vector<AmfMember> members;  // Object, EcmaArray
    std::vector<AmfValue> items;     // StrictArray
};

struct AmfMember {
    std::string name;
    AmfValue value;
};

// Parses a sequence of JSON-like values separated by white space or commas: numbers, "strings"
// (with \" \\ \n \t \r \/ \b \f \uXXXX), true, false, null, undefined, [..], {key: value} with
// keys as names or strings. False with a message on bad input (nothing is kept).
bool parseAmfValues(const std::string& text, std::vector<AmfValue>& values, std::string& error);

// AMF0 bytes of the values, one after the other.
std::vector<uint8_t> encodeAmf0(const std::vector<AmfValue>& values);

// Decodes a sequence of AMF0 values and writes them JSON-like, separated by ", ". False (and a
// note in text) when librtmp cannot decode the bytes. librtmp reads undefined as null.
bool describeAmf0(const uint8_t* data, size_t length, std::string& text);

// The value written JSON-like.
std::string describeValue(const AmfValue& value);

// Two hex digits per byte, no separators.
std::string toHex(const uint8_t* data, size_t length);
// Hex digits (white space allowed between bytes) to bytes; false on an odd count or a bad digit.
bool fromHex(const std::string& text, std::vector<uint8_t>& bytes);

}  // namespace zelcore
