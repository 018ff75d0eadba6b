// The command codec: RZData values to and from AMF0 bodies, with AMF3 where the body switches to
// it. One object either writes into its own buffer or reads from bytes it does not own; every
// routine handles both directions and asks the cursor which one it is in.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "RZData.h"
#include "rzparser.h"

class RZCSerializer : public RZAMF3Parser {
public:
    static constexpr int kMaxDepth = RZData::kMaxDepth;

    RZCSerializer();  // writer
    RZCSerializer(const RZMessagePayloadView& message, bool throwOnError);
    RZCSerializer(const uint8_t* data, uint32_t length, bool throwOnError);
    ~RZCSerializer();

    void reset();

    // One AMF0 value without a name; returns the marker handled (9 for an object end).
    int serializeValue(RZData& value) { return serializeNamedValue(value, nullptr); }
    // The same with a property name in front. A writer that runs out of memory inside the value
    // drops the partial value, marks itself failed and returns 9.
    int serializeNamedValue(RZData& value, RZMBString* name);
    int serializeAMF0(RZData& value, RZMBString* name);
    int serializeAMF3(RZData& value);
    // Steps over one AMF0 value; AMF3 values and blobs are stepped over whole.
    int skipValue();

    int32_t findObject(const RZDataArray* array) const;
    uint32_t objectCount() const { return m_objectCounter; }
    RZDataArray* objectAt(uint32_t index) const {
        return index < m_objects.size() ? m_objects[index].array.get() : nullptr;
    }
    size_t traitsCount() const { return m_traits.size(); }

private:
    class DepthGuard;
    class FillGuard;

    struct Entry {
        RZDataArrayPtr array;
        uint8_t type = RZData::kUndefinedType;
        uint8_t subtype = RZData::kUndefinedType;
        int32_t kind = RZData::kUndefinedType;  // the container's kind as a reader of the body sees it
        bool filling = false;  // a reader is still reading its members
    };

    // kind -1: the container's own.
    uint32_t registerObject(RZDataArray* array, int type = RZData::kUndefinedType, int subtype = RZData::kUndefinedType,
                            int32_t kind = -1);
    // A new record container (date, XML, byte array) holding one entry, registered.
    void registerRecord(int kind, const char* name, const RZData& value);
    // The entry of a reference read from the wire, refused when still being filled.
    const Entry* referencedEntry(uint32_t index, uint32_t position);
    void truncateObjects(uint32_t count);
    // An AMF3 reference index inside the object table; a parse error naming the atom otherwise.
    bool indexInTable(uint32_t index, uint32_t start, const char* atom);

    // A text length a value can hold; a parse error at position otherwise.
    bool textFits(uint64_t length, uint32_t position);
    void readPropertyName(RZMBString& name);
    void writePropertyName(const RZMBString& name);

    void amf0Number(RZData& value);
    // The 8-byte double of both encodings.
    void transferDouble(RZData& value, const char* context);
    void amf0Int64(RZData& value);
    void amf0Boolean(RZData& value);
    void amf0String(RZData& value, int marker);
    void amf0XML(RZData& value);
    void amf0Date(RZData& value);
    void amf0Reference(RZData& value);
    void amf0Blob(RZData& value);
    void amf0Object(RZData& value, int marker);
    void amf0StrictArray(RZData& value);
    void readProperties(RZDataArray* array);
    void writeProperties(const RZDataArray* array, uint32_t first);
    int chooseAMF0Marker(const RZData& value);

    int chooseAMF3Marker(const RZData& value);
    void amf3Integer(RZData& value);
    void amf3Double(RZData& value);
    void amf3String(RZData& value);
    void amf3XML(RZData& value, int marker);
    void amf3Date(RZData& value);
    void amf3ByteArray(RZData& value);
    void amf3Array(RZData& value);
    void amf3Object(RZData& value);
    void amf3Vector(RZData& value, int marker);
    void amf3Dictionary(RZData& value);
    // A reference to an already written container; true when one was written.
    bool writeAMF3Reference(const RZDataArray* array, int marker);
    bool readVectorReference(RZData& value, uint32_t index, uint32_t start);
    // Vectors and dictionaries: a reference, or the count and the flag byte. true when the
    // elements follow.
    bool writeCountedHead(const RZData& value, int marker, uint32_t& count);
    bool readCountedHead(RZData& value, uint32_t& count);
    void readAMF3String(RZData& value);

    std::vector<Entry> m_objects;
    uint32_t m_objectCounter = 0;
    std::vector<RZDataArrayPtr> m_traits;
    // Writer only: the latest index of every container written, for references in constant time.
    std::unordered_map<const RZDataArray*, uint32_t> m_written;
    int m_depth = 0;
};
