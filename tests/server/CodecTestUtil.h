// Helpers shared by the command codec's tests: hex in and out, and a typed text of a value that
// shows type, subtype and container kind, so that tables can pin down exactly what was read.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "RZCSerializer.h"
#include "RZData.h"

namespace codectest {

// Characters other than hex digits are skipped without dropping a pending digit, so "0 A" and "0A"
// both give the byte 0x0A. A lone digit left at the end yields no byte.
inline std::vector<uint8_t> bytes(const std::string& hex) {
    std::vector<uint8_t> out;
    // -1 marks that no high digit is waiting; 0 could not, being a valid digit.
    int nibble = -1;
    for (char c : hex) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else continue;
        if (nibble < 0) {
            nibble = v;
        } else {
            out.push_back(uint8_t(nibble * 16 + v));
            nibble = -1;
        }
    }
    return out;
}

inline std::string hex(const uint8_t* p, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        // The space goes in front of later bytes, so the text compares equal to literals such as
        // "02 FF". Four chars hold a space, two digits and the terminator.
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
        s += b;
    }
    return s;
}

inline std::string hex(const std::vector<uint8_t>& v) { return hex(v.data(), v.size()); }

inline std::string written(const RZCSerializer& w) { return hex(w.buffer(), w.position()); }

// Containers come out as type/subtype, k and kind, then the members. "8/6k9{a=N:1}" is type 8,
// subtype 6, kind 9, with one member a.
inline std::string describe(const RZData& v, int depth = 0) {
    char num[64];
    switch (v.getType()) {
        case RZData::kNumberType: return std::string("N:") + v.toString().getString();
        case RZData::kBoolType: return v.getBool() ? "true" : "false";
        case RZData::kStringType: return std::string("S:") + v.getString();
        case RZData::kNullType: return "null";
        case RZData::kUndefinedType: return "undef";
        case RZData::kDateType:
            // Seventeen significant digits tell apart two doubles that differ in the last bit.
            std::snprintf(num, sizeof num, "D:%.17g/%d", v.getDate(), int(v.getDateZone()));
            return num;
        case RZData::kXMLType: return "X" + std::to_string(v.getSubtype()) + ":" + v.getString();
        case RZData::kInt64Type: return "I:" + std::to_string(v.toInt64());
        case RZData::kBlobType: {
            RZMemory* m = v.getBlobMemory();
            std::string s = "B" + std::to_string(v.getSubtype()) + ":";
            if (m) {
                // Walks the blob's view from start to end, not the whole block behind it.
                for (int32_t i = v.getBlobStart(); i < v.getBlobEnd(); ++i) {
                    std::snprintf(num, sizeof num, "%02X", m->getData()[i]);
                    s += num;
                }
            }
            return s;
        }
        default: break;
    }
    const RZDataArray* a = v.getArray();
    if (!a) return "?" + std::to_string(v.getType());
    std::string s = std::to_string(v.getType()) + "/" + std::to_string(v.getSubtype()) + "k" + std::to_string(a->getKind());
    // Ends the recursion for a container that holds itself: the one met at depth 41 prints as
    // {...}.
    if (depth > 40) return s + "{...}";
    s += "{";
    for (int32_t i = 0; i < a->count(); ++i) {
        if (i) s += ",";
        s += a->nameAt(uint32_t(i)).c_str();
        s += "=" + describe(a->valueAt(uint32_t(i)), depth + 1);
    }
    return s + "}";
}

// Every AMF0 value of the body, described, separated by " | ".
inline std::string readAll(RZCSerializer& r) {
    std::string s;
    while (r.position() < r.end() && !r.isFailed()) {
        RZData v;
        r.serializeValue(v);
        // A value whose reading failed is left out of the text. With a throwing reader the
        // exception leaves this loop before that point.
        if (r.isFailed()) break;
        if (!s.empty()) s += " | ";
        s += describe(v);
    }
    return s;
}

inline std::string readAll(const std::vector<uint8_t>& body, bool throwing = true) {
    RZCSerializer r(body.data(), uint32_t(body.size()), throwing);
    return readAll(r);
}

}  // namespace codectest
