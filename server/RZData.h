// Tagged values of the command layer and the counted container of named values behind every
// structured one. Type codes are the AMF0 marker numbers, so a value's type says at once how
// the AMF0 writer encodes it.
#pragma once

#include <cstdint>
#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

#include "RZBuffer.h"
#include "RZMemory.h"
#include "RZObject.h"
#include "RZString.h"

class RZDataArray;
using RZDataArrayPtr = RZPtr<RZDataArray, RZObject>;

class RZData {
public:
    enum Type : uint8_t {
        kNumberType = 0,
        kBoolType = 1,
        kStringType = 2,
        kObjectType = 3,
        kMovieClipType = 4,
        kNullType = 5,
        kUndefinedType = 6,
        kReferenceType = 7,
        kArrayType = 8,
        kObjectEndType = 9,
        kStrictArrayType = 10,
        kDateType = 11,
        kLongStringType = 12,
        kUnsupportedType = 13,
        kXMLType = 15,
        kTypedObjectType = 16,
        kAvmPlusObjectType = 17,
        kBlobType = 32,
        kInt64Type = 34,
    };
    enum Encoding { kEncodingAMF0 = 0, kEncodingAMF3 = 3 };

    // Nesting bound shared by the codec and the text form.
    static constexpr int kMaxDepth = 256;

    RZData();
    explicit RZData(bool b);
    explicit RZData(double d);
    explicit RZData(uint32_t u);
    explicit RZData(int64_t i);
    // Takes over the pointer's reference; type must be a container type.
    RZData(RZDataArrayPtr& array, int type);
    RZData(const RZData& other);
    RZData& operator=(const RZData& other);
    RZData(RZData&& other) noexcept : RZData() { swap(other); }
    RZData& operator=(RZData&& other) noexcept {
        RZData old;
        old.swap(other);
        swap(old);
        return *this;
    }
    ~RZData() { clear(); }

    void swap(RZData& other);
    void clear();

    // Setters release whatever the value held before.
    void setBool(bool b);
    void setNumber(double d);
    void setNumber(uint32_t u) { setNumber(double(u)); }
    void setInt64(int64_t i);
    void setString(const char* utf8, int32_t length = -1);
    void setString(const RZString& text);
    void setArray(RZDataArray* array, int type);
    void setBlob(const RZBuffer& buffer);
    void setDate(double milliseconds, int32_t zone);
    void setNull();
    // An XML document (type 15) with the AMF3 marker it came with (or 6).
    void setXML(const char* utf8, int32_t length, int subtype);
    void setDateSeconds(double seconds, int32_t zone) { setDate(seconds * 1000.0, zone); }
    // Interns a text allocated with new[] and frees it.
    void setStringTaking(char* text);

    int getType() const { return m_type; }
    int getSubtype() const { return m_subtype; }
    void setSubtype(int subtype) { m_subtype = uint8_t(subtype); }
    bool isStringType() const { return m_type == kStringType || m_type == kXMLType; }
    bool isBlobType() const { return m_type == kBlobType; }
    static bool isContainerType(int type);
    static const char* typeName(int type);
    static const char* encodingName(int encoding);

    bool getBool() const;
    int32_t toInt32() const;
    uint32_t toUInt32() const;
    int64_t toInt64() const;
    double toDouble() const;
    float toFloat() const { return float(toDouble()); }
    const char* getString() const;
    int32_t getStringLength() const;
    RZDataArray* getArray() const;
    RZBuffer getBlob() const;
    RZMemory* getBlobMemory() const { return m_type == kBlobType ? m_u.memory : nullptr; }
    int32_t getBlobStart() const { return m_aux1; }
    int32_t getBlobEnd() const { return m_aux2; }
    double getDate() const { return m_type == kDateType ? m_u.number : 0.0; }
    int32_t getDateZone() const { return m_type == kDateType ? m_aux1 : 0; }

    // -1, 0 or 1; 2 when the values cannot be ordered against each other.
    int compare(const RZData& other) const;
    bool operator==(const RZData& other) const { return compare(other) == 0; }

    RZData toString() const;
    RZMBString toText() const;
    // Appends the text form; stops (with "...") once out reaches limit bytes, since values that
    // share containers can be exponentially larger as text than as bytes.
    void appendText(std::string& out, size_t limit = SIZE_MAX) const;

    // Toward zero; NaN gives 0 and values beyond the range the nearer limit.
    static int64_t truncateToInt64(double d);

private:
    void appendText(std::string& out, size_t limit, int depth) const;
    const char* stringPayload() const { return m_u.text; }

    uint8_t m_type;
    uint8_t m_subtype;
    union Payload {
        double number;
        uint8_t boolean;
        char* text;
        RZDataArray* array;
        RZMemory* memory;
        int64_t int64;
    } m_u;
    int32_t m_aux1;
    int32_t m_aux2;
};

std::ostream& operator<<(std::ostream& os, const RZData& value);

class RZDataArray : public RZObject {
public:
    RZDataArray();
    RZDataArray(const RZDataArray& other);
    ~RZDataArray() override;

    int32_t count() const;
    void reserve(uint32_t n);
    bool set(uint32_t index, const RZMBString& name, const RZData& value);
    // Appends at count().
    bool append(const RZMBString& name, const RZData& value) { return set(uint32_t(m_values.size()), name, value); }
    // Takes both over without a copy.
    void append(RZMBString&& name, RZData&& value) {
        m_names.push_back(std::move(name));
        m_values.push_back(std::move(value));
    }

    const RZData& valueAt(uint32_t index) const;
    RZData& valueAt(uint32_t index);
    const RZMBString& nameAt(uint32_t index) const;
    RZMBString& nameAt(uint32_t index);
    int32_t find(const char* name) const;
    const RZData& valueByName(const char* name) const;
    void remove(uint32_t index);

    int32_t getKind() const { return m_kind; }
    void setKind(int32_t kind) { m_kind = kind; }
    void copyFrom(const RZDataArray& other);
    bool sameLayout(const RZDataArray& other) const;

private:
    void grow(uint32_t index);

    std::vector<RZMBString> m_names;
    std::vector<RZData> m_values;
    RZData m_missing;
    int32_t m_kind;
};
