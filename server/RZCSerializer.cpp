/*
 * Converts RZData values to and from AMF0 and AMF3 bodies, with isWriter() choosing the direction
 * inside shared routines. serializeAMF0 dispatches on the type marker and hands over to
 * serializeAMF3 at a kAVMPlus marker; from there on, nested values stay in AMF3. Both formats
 * share the table m_objects, whose indexes have to advance at the same values in writer and
 * reader, or a later reference would name the wrong container. Errors either set the failed state,
 * which the read routines test before they store a result, or leave as RZBreakConnection, to which
 * inContext adds a line at each level. skipValue walks past an AMF0 value without building it.
 */
#include "RZCSerializer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>
#include <string_view>

#include "RZDiagnosticLogger.h"
#include "RZException.h"
#include "RZStringPool.h"

namespace {

// The markers as they stand in the body. chooseAMF0Marker returns value.getType() unchanged for
// objects, typed objects and arrays, so RZData's numbers for those types have to equal the ones
// here. kInt64 is for reading: the writer sends a 64-bit integer as kNumber.
enum Amf0 : int {
    kNumber = 0x00,
    kBoolean = 0x01,
    kString = 0x02,
    kObject = 0x03,
    kMovieClip = 0x04,
    kNull = 0x05,
    kUndefined = 0x06,
    kReference = 0x07,
    kECMAArray = 0x08,
    kObjectEnd = 0x09,
    kStrictArray = 0x0A,
    kDate = 0x0B,
    kLongString = 0x0C,
    kUnsupported = 0x0D,
    kXMLDocument = 0x0F,
    kTypedObject = 0x10,
    kAVMPlus = 0x11,
    kBlob = 0x20,
    kInt64 = 0x22,
};

// The AMF3 markers, which also serve as RZData subtypes: chooseAMF3Marker turns a subtype from
// k3VectorInt to k3Dictionary straight into the marker, so the order of that run matters. False
// and true are separate markers and carry no further bytes.
enum Amf3 : int {
    k3Undefined = 0x00,
    k3Null = 0x01,
    k3False = 0x02,
    k3True = 0x03,
    k3Integer = 0x04,
    k3Double = 0x05,
    k3String = 0x06,
    k3XMLDoc = 0x07,
    k3Date = 0x08,
    k3Array = 0x09,
    k3Object = 0x0A,
    k3XML = 0x0B,
    k3ByteArray = 0x0C,
    k3VectorInt = 0x0D,
    k3VectorUInt = 0x0E,
    k3VectorDouble = 0x0F,
    k3VectorObject = 0x10,
    k3Dictionary = 0x11,
};

// An AMF0 reference has a 2-byte index, so 65535 is the last that fits. A container registered at
// 65536 or later is written out in full each time.
constexpr uint32_t kAmf0ReferenceLimit = 0x10000;

RZString decimal(uint64_t v) { return RZString::fromUInt64(v); }

RZMBString indexName(uint32_t i) {
    char buf[12];
    auto r = std::to_chars(buf, buf + sizeof buf, i);
    // to_chars writes no terminating NUL, so the length is passed along. Twelve characters hold
    // the ten digits of the largest 32-bit index.
    return RZMBString(buf, int32_t(r.ptr - buf));
}

// The pooled text of a value with its stored length (a NUL inside travels too).
std::string_view textOf(const RZData& value) {
    const char* text = value.getString();
    return std::string_view(text, size_t(RZStringPool::lengthUtf8(text)));
}

// Runs a read step; a break of the connection on its way out gets the step's context line, so the
// error list ends with the path from the innermost value outward.
template <class F>
void inContext(RZDataParser& p, const char* line, F&& step) {
    // A writer's step runs bare, so the lines gather on reading. When a value inside an object
    // inside a strict array breaks, the object's line comes first and the array's line second.
    if (p.isWriter()) {
        step();
        return;
    }
    try {
        step();
    } catch (const RZBreakConnection& e) {
        if (e.getStatusCode() == RZ_STATUS_BREAK_CONNECTION) p.addErrorLine(RZString(line));
        // The plain throw passes the same exception on, so the next inContext further out can add
        // its own line.
        throw;
    }
}

// A blob over a new block holding a copy of the bytes (no block for none).
RZData blobOf(const uint8_t* bytes, uint32_t n) {
    RZData blob;
    if (n) {
        RZMemoryPtr block(n);
        std::memcpy(block->getData(), bytes, n);
        blob.setBlob(RZBuffer(block, 0, n));
    } else {
        blob.setBlob(RZBuffer());
    }
    return blob;
}

// The bytes a blob views, kept inside its block.
std::string_view blobBytes(const RZData& value) {
    RZMemory* block = value.getBlobMemory();
    if (!block) return std::string_view();
    // The end is cut to the capacity first and the start to the end after it, so the difference
    // cannot go below zero. With a capacity of 10, a view from 12 to 20 becomes 10 to 10 and is
    // empty.
    uint32_t endAt = std::min(uint32_t(value.getBlobEnd()), block->getCapacity());
    uint32_t startAt = std::min(uint32_t(value.getBlobStart()), endAt);
    return std::string_view(reinterpret_cast<const char*>(block->getData()) + startAt, endAt - startAt);
}

void debugPrint(const char16_t* text) {
    if (DiagnosticLogger::getLevel() == 4) DiagnosticLogger::getLogger()->print(u"%S", text);
}

}  // namespace

// Counts one nesting level for as long as it lives. Because the destructor takes the level back,
// early returns and exceptions leave m_depth balanced.
class RZCSerializer::DepthGuard {
public:
    explicit DepthGuard(RZCSerializer& s) : m_s(s) { ++m_s.m_depth; }
    ~DepthGuard() { --m_s.m_depth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
    // Beyond the cap a reader fails as on damaged data; a writer drops the value and marks
    // itself failed, leaving a body that still parses.
    bool tooDeep() {
        // The constructor has already counted the present level, so exactly kMaxDepth levels pass
        // and the next one is refused.
        if (m_s.m_depth <= kMaxDepth) return false;
        RZString message = RZString("Values nest deeper than ") + RZString::fromInt(kMaxDepth) + RZString(" levels");
        if (m_s.isWriter()) {
            m_s.addErrorLine(message);
            m_s.m_failed = 1;
        } else {
            m_s.parseError(m_s.position(), message);
        }
        return true;
    }

private:
    RZCSerializer& m_s;
};

// Marks a container read as being filled, so that a reference to it from its own members is
// refused instead of closing a cycle of counted pointers.
class RZCSerializer::FillGuard {
public:
    // Holds an index instead of a pointer, because members read while the guard lives register
    // further entries and m_objects may move its contents.
    FillGuard(RZCSerializer& s, uint32_t index) : m_s(s), m_index(index) { m_s.m_objects[index].filling = true; }
    ~FillGuard() {
        // The table may have been shortened in the meantime, in which case there is no flag left
        // to clear.
        if (m_index < m_s.m_objects.size()) m_s.m_objects[m_index].filling = false;
    }
    FillGuard(const FillGuard&) = delete;
    FillGuard& operator=(const FillGuard&) = delete;

private:
    RZCSerializer& m_s;
    uint32_t m_index;
};

RZCSerializer::RZCSerializer() = default;

RZCSerializer::RZCSerializer(const RZMessagePayloadView& message, bool throwOnError)
    : RZAMF3Parser(message, throwOnError) {}

RZCSerializer::RZCSerializer(const uint8_t* data, uint32_t length, bool throwOnError)
    : RZAMF3Parser(data, length, throwOnError) {}

RZCSerializer::~RZCSerializer() { reset(); }

// The tables go together: m_written holds indexes into m_objects, and m_objectCounter has to equal
// its size.
void RZCSerializer::reset() {
    m_objects.clear();
    m_objectCounter = 0;
    m_traits.clear();
    m_written.clear();
}

// ---------------------------------------------------------------------------------------------
// Tables

uint32_t RZCSerializer::registerObject(RZDataArray* array, int type, int subtype, int32_t kind) {
    // The index is the entry's place in m_objects, starting at 0. Containers are registered before
    // their members are processed, so an outer one has a lower index than those inside it, in both
    // directions.
    uint32_t index = m_objectCounter++;
    Entry entry;
    entry.array = array;
    entry.type = uint8_t(type);
    entry.subtype = uint8_t(subtype);
    // A negative kind means the array's own kind, which is how registerRecord's entries get
    // theirs.
    entry.kind = kind < 0 && array ? array->getKind() : kind;
    m_objects.push_back(std::move(entry));
    if (isWriter()) m_written[array] = index;  // the latest: it has the kind last written
    return index;
}

// XML, dates and byte arrays are not containers but still take up an index in AMF3. Each is
// wrapped in a one-member array whose kind lets a later reference check that it names the right
// sort of value. The writer sends these values in full each time, yet must register them to keep
// its indexes level with the reader's.
void RZCSerializer::registerRecord(int kind, const char* name, const RZData& value) {
    RZDataArrayPtr record(new RZDataArray());
    record->setKind(kind);
    record->append(RZMBString(name), value);
    registerObject(record.get());
}

// Gives -1 for null and for an array not yet registered. A writer looks in m_written and gets the
// latest index; a reader scans from the front and gets the first.
int32_t RZCSerializer::findObject(const RZDataArray* array) const {
    if (!array) return -1;
    if (isWriter()) {
        auto it = m_written.find(array);
        return it == m_written.end() ? -1 : int32_t(it->second);
    }
    for (size_t i = 0; i < m_objects.size(); ++i) {
        if (m_objects[i].array.get() == array) return int32_t(i);
    }
    return -1;
}

// Undoes the registrations from index count onward. An array entered both before and after that
// point loses its m_written entry, since that held the later index: with count 3 and an array at 1
// and 4, the entry 4 is erased, and the array will go out in full next time.
void RZCSerializer::truncateObjects(uint32_t count) {
    if (count >= m_objectCounter) return;
    m_objects.resize(count);
    m_objectCounter = count;
    for (auto it = m_written.begin(); it != m_written.end();) {
        if (it->second >= count) {
            it = m_written.erase(it);
        } else {
            ++it;
        }
    }
}

// The index must already have been checked against the table. The pointer returned is into
// m_objects and holds until the next registration, so callers use it at once. Null means the
// container is still being filled and the error has been reported.
const RZCSerializer::Entry* RZCSerializer::referencedEntry(uint32_t index, uint32_t position) {
    const Entry& entry = m_objects[index];
    if (!entry.filling) return &entry;
    parseError(position, RZString("While reading the object from reference table, the object index ") + decimal(index) +
                             RZString(" names an object that is still being read"));
    return nullptr;
}

// An index equal to the counter is refused too: with three entries, 0 to 2 are valid. Reporting
// the error may return normally, so callers have to stop on false.
bool RZCSerializer::indexInTable(uint32_t index, uint32_t start, const char* atom) {
    if (index < m_objectCounter) return true;
    parseError(start, RZString("While serializing the ") + RZString(atom) + RZString(" atom, the object index ") + decimal(index) +
                          RZString(" is found greater than refTable size ") + decimal(m_objectCounter));
    return false;
}

bool RZCSerializer::textFits(uint64_t length, uint32_t position) {
    if (length <= uint64_t(RZStringPool::kMaxLength)) return true;
    parseError(position, RZString("Length of string ") + decimal(length) +
                             RZString(" is found greater than the longest string a value holds"));
    return false;
}

// ---------------------------------------------------------------------------------------------
// AMF0

int RZCSerializer::serializeNamedValue(RZData& value, RZMBString* name) {
    if (isWriter()) {
        // All three marks are taken before the name goes out, so that running out of memory can
        // undo the name, the partial value and their table entries as one.
        uint32_t start = position();
        uint32_t objects = m_objectCounter;
        size_t strings = stringTable().size();
        try {
            return serializeAMF0(value, name);
        } catch (const std::bad_alloc&) {
        } catch (const RZOutOfMemory&) {
        }
        // The partial member goes, with whatever it entered in the tables, so that a reader
        // of the body sees the same indexes.
        setPosition(std::min(start, end()));
        truncateObjects(objects);
        truncateStringTable(strings);
        m_failed = 1;
        // Reported as an end of object, which makes writeProperties stop its loop and still write
        // the end marker that closes the list.
        return kObjectEnd;
    }
    try {
        int marker = serializeAMF0(value, name);
        // A failed reader also answers with the end marker, so that the loops over members stop
        // instead of taking the value as read.
        return isFailed() ? int(kObjectEnd) : marker;
    } catch (const RZBreakConnection& e) {
        if (e.getStatusCode() == RZ_STATUS_BREAK_CONNECTION) addErrorLine(RZString("while processing script variable"));
        throw;
    } catch (const std::bad_alloc&) {
    } catch (const RZOutOfMemory&) {
    }
    m_failed = 1;
    // Moving to the end leaves no bytes from which a caller could go on reading in the middle of a
    // value.
    m_position = m_end;
    return kObjectEnd;
}

void RZCSerializer::readPropertyName(RZMBString& name) {
    inContext(*this, "while processing name", [&] {
        uint32_t length = 0;
        // Qualified, because the AMF3 parser's readString reads another form of string. The length
        // comes back separately, so the name is assigned by length and not up to a NUL.
        const char* text = RZDataParser::readString(2, length);
        name.assign(int32_t(length), text);
    });
}

void RZCSerializer::writePropertyName(const RZMBString& name) {
    uint32_t length = uint32_t(name.length());
    // A cut length would make the rest of the body unreadable.
    if (length > 0xFFFF) throw RZEncodingMismatch();
    writeU16(uint16_t(length));
    writeBytes(reinterpret_cast<const uint8_t*>(name.c_str()), length);
}

// Picks the marker, and with it the format. Under AMF3 encoding, objects still start in AMF0,
// while arrays, dates, XML and blobs switch over through kAVMPlus. A string of 65535 bytes is the
// longest kString; one byte more makes it a kLongString. The function writes nothing, so its
// answer can be had before the name goes out.
int RZCSerializer::chooseAMF0Marker(const RZData& value) {
    bool amf3 = objectEncoding() == RZData::kEncodingAMF3;
    auto referenced = [&] {
        int32_t index = findObject(value.getArray());
        return index >= 0 && uint32_t(index) < kAmf0ReferenceLimit;
    };
    switch (value.getType()) {
        case RZData::kNumberType:
        case RZData::kInt64Type: return kNumber;
        case RZData::kBoolType: return kBoolean;
        case RZData::kStringType: return value.getStringLength() > 0xFFFF ? kLongString : kString;
        case RZData::kObjectType:
        case RZData::kTypedObjectType: return referenced() ? kReference : value.getType();
        case RZData::kArrayType:
        case RZData::kStrictArrayType:
            // Looked up before switching: an AMF3 reference would name the container as
            // another kind and be lost on reading.
            if (referenced()) return kReference;
            return amf3 ? kAVMPlus : value.getType();
        case RZData::kDateType: return amf3 ? kAVMPlus : kDate;
        case RZData::kXMLType: return amf3 ? kAVMPlus : kXMLDocument;
        case RZData::kBlobType: return amf3 ? kAVMPlus : kBlob;
        case RZData::kNullType: return kNull;
        case RZData::kUndefinedType: return kUndefined;
        case RZData::kAvmPlusObjectType: return kAVMPlus;
        default: return kUnsupported;
    }
}

// Returns the marker processed, which the member loops compare with kObjectEnd. A name pointer
// means that a name precedes the value, as in an object; elements of a strict array have none.
int RZCSerializer::serializeAMF0(RZData& value, RZMBString* name) {
    // Only containers count: a writer's deepest container still gets its members' end marker
    // read back.
    DepthGuard depth(*this);
    int marker;
    if (isWriter()) {
        // Tested before the name is written, so a member dropped for its depth leaves no bytes
        // behind.
        if (value.getArray() && depth.tooDeep()) return kObjectEnd;
        marker = chooseAMF0Marker(value);
        if (name) writePropertyName(*name);
        writeU8(uint8_t(marker));
    } else {
        if (name) {
            // The end of an object has the same layout as a member, an empty name and then the
            // kObjectEnd marker, so the name has to be read before the end can be recognised.
            readPropertyName(*name);
            if (isFailed()) return kObjectEnd;
        }
        marker = readU8();
        if (isFailed()) return kObjectEnd;
        bool container = marker == kObject || marker == kECMAArray || marker == kStrictArray || marker == kTypedObject;
        if (container && depth.tooDeep()) return kObjectEnd;
    }
    switch (marker) {
        case kNumber: amf0Number(value); break;
        case kBoolean: amf0Boolean(value); break;
        case kString:
        case kMovieClip:
        case kLongString: amf0String(value, marker); break;
        case kXMLDocument: amf0XML(value); break;
        case kNull:
            if (!isWriter()) value.setNull();
            break;
        case kUndefined:
        case kUnsupported:
            if (!isWriter()) value.clear();
            break;
        case kReference: amf0Reference(value); break;
        case kObject:
        case kECMAArray:
        case kTypedObject: amf0Object(value, marker); break;
        case kObjectEnd: break;
        case kStrictArray: amf0StrictArray(value); break;
        case kDate: amf0Date(value); break;
        case kAVMPlus: {
            // The AMF0 level already counts towards the depth.
            --m_depth;
            // Puts the level back even if serializeAMF3 throws, so that the outer guard's own
            // decrement still balances. At AMF0 level 5 the count drops to 4, and the guard in
            // serializeAMF3 makes it 5 again, not 6.
            struct Restore {
                int& d;
                ~Restore() { ++d; }
            } restore{m_depth};
            serializeAMF3(value);
            break;
        }
        case kBlob: amf0Blob(value); break;
        case kInt64: amf0Int64(value); break;
        default:
            // Record sets and unknown markers: nothing after them can be trusted.
            throw RZBreakConnection();
    }
    return marker;
}

void RZCSerializer::amf0Number(RZData& value) { transferDouble(value, "while reading number type"); }

// Shared by the AMF0 number and the AMF3 double, which have the same eight bytes and differ in the
// context line alone. A read that fails leaves the value as it was.
void RZCSerializer::transferDouble(RZData& value, const char* context) {
    inContext(*this, context, [&] {
        if (isWriter()) {
            writeDouble(value.toDouble());
            return;
        }
        double d = readDouble();
        if (!isFailed()) value.setNumber(d);
    });
}

// Has no writing branch, because chooseAMF0Marker does not choose kInt64.
void RZCSerializer::amf0Int64(RZData& value) {
    inContext(*this, "while reading 64 bit integer type", [&] {
        int64_t v = readInt64();
        if (!isFailed()) value.setInt64(v);
    });
}

void RZCSerializer::amf0Boolean(RZData& value) {
    inContext(*this, "while reading boolean type", [&] {
        if (isWriter()) {
            writeU8(value.getBool() ? 1 : 0);
            return;
        }
        uint8_t b = readU8();
        // Exactly 1 is true; a byte of 2, for example, is read as false.
        if (!isFailed()) value.setBool(b == 1);
    });
}

void RZCSerializer::amf0String(RZData& value, int marker) {
    inContext(*this, "while processing string type", [&] {
        if (isWriter()) {
            // A negative length counts as 0. The marker was chosen from the same length, so in the
            // kString case the cast to 16 bits below cuts nothing off.
            uint32_t length = uint32_t(std::max(value.getStringLength(), 0));
            if (marker == kString) {
                writeU16(uint16_t(length));
            } else {
                writeU32(length);
            }
            writeBytes(reinterpret_cast<const uint8_t*>(value.getString()), length);
            return;
        }
        uint32_t start = position();
        uint32_t length = 0;
        // 12 and 2 are the numbers of kLongString and kString, that is, the forms with a 4-byte
        // and a 2-byte length. A kMovieClip is therefore read as a short string.
        const char* text = RZDataParser::readString(marker == kLongString ? 12 : 2, length);
        if (isFailed() || !textFits(length, start)) return;
        value.setString(text, int32_t(length));
    });
}

void RZCSerializer::amf0XML(RZData& value) {
    inContext(*this, "while processing xml type", [&] {
        if (isWriter()) {
            // The length is 4 bytes whatever the size of the text, as in a long string, so XML
            // needs no second marker for large documents.
            uint32_t length = uint32_t(RZStringPool::lengthUtf8(value.getString()));
            writeU32(length);
            writeBytes(reinterpret_cast<const uint8_t*>(value.getString()), length);
            return;
        }
        uint32_t start = position();
        uint32_t length = 0;
        const char* text = RZDataParser::readString(12, length);
        if (isFailed() || !textFits(length, start)) return;
        value.setXML(text, int32_t(length), RZData::kUndefinedType);
    });
}

void RZCSerializer::amf0Date(RZData& value) {
    inContext(*this, "while processing date type", [&] {
        if (isWriter()) {
            // Eight bytes of time and two of zone make up the 10 bytes that skipValue steps over
            // for a date.
            writeDouble(value.getDate());
            writeU16(uint16_t(value.getDateZone()));
            return;
        }
        double ms = readDouble();
        uint16_t zone = readU16();
        if (!isFailed()) value.setDate(ms, zone);
    });
}

void RZCSerializer::amf0Reference(RZData& value) {
    inContext(*this, "while processing reference type", [&] {
        if (isWriter()) {
            // The cast is exact, because chooseAMF0Marker picks kReference just for indexes below
            // kAmf0ReferenceLimit.
            writeU16(uint16_t(findObject(value.getArray())));
            return;
        }
        uint16_t index = readU16();
        // An index outside the table leaves the value unchanged and is not reported, unlike in the
        // AMF3 routines, which go through indexInTable.
        if (isFailed() || index >= m_objectCounter) return;
        const Entry* entry = referencedEntry(index, position() - 2);
        if (entry) value.setArray(entry->array.get(), RZData::kArrayType);
    });
}

void RZCSerializer::amf0Blob(RZData& value) {
    inContext(*this, "while processing blob data type", [&] {
        if (isWriter()) {
            std::string_view view = blobBytes(value);
            writeU32(uint32_t(view.size()));
            writeBytes(reinterpret_cast<const uint8_t*>(view.data()), uint32_t(view.size()));
            return;
        }
        uint32_t length = readU32();
        if (isFailed()) return;
        // Tested before the block is allocated, so a length of several gigabytes in a short body
        // costs no memory. The error position is moved back 4 bytes to the length field.
        if (length > remaining()) {
            parseError(position() - 4, RZString("while serializing the blob type,length of blob data is found longer than remaining bytes"));
            return;
        }
        RZData blob = blobOf(readBytes(length), length);
        value.swap(blob);
    });
}

// first is 1 when the caller has already sent member 0 as the class name, and 0 otherwise.
void RZCSerializer::writeProperties(const RZDataArray* array, uint32_t first) {
    uint32_t n = uint32_t(array->count());
    for (uint32_t i = first; i < n; ++i) {
        // A writer only reads both.
        RZMBString& name = const_cast<RZMBString&>(array->nameAt(i));
        RZData& member = const_cast<RZData&>(array->valueAt(i));
        if (serializeNamedValue(member, &name) == kObjectEnd) break;
    }
    // An empty name and the end marker close the list. They are written even when the loop stopped
    // early, so the reader still finds the end.
    writeU16(0);
    writeU8(kObjectEnd);
}

// Ends at the object's end marker or on failure. A member is appended once it has been read
// completely, so a broken one does not enter the array.
void RZCSerializer::readProperties(RZDataArray* array) {
    while (!isFailed()) {
        RZMBString name;
        RZData member;
        if (serializeNamedValue(member, &name) == kObjectEnd) break;
        array->append(std::move(name), std::move(member));
    }
}

void RZCSerializer::amf0Object(RZData& value, int marker) {
    const char* context = marker == kECMAArray ? "while processing array type" : "while processing object data type";
    inContext(*this, context, [&] {
        if (isWriter()) {
            const RZDataArray* array = value.getArray();
            // Registered before the members are written, so a member that leads back to this
            // container finds its index and goes out as a reference instead of recursing.
            registerObject(const_cast<RZDataArray*>(array), value.getType(), value.getSubtype(), marker);
            uint32_t first = 0;
            // The count is sent as 0 because the end marker delimits the members; the reader
            // likewise discards the number it gets.
            if (marker == kECMAArray) writeU32(0);
            if (marker == kTypedObject) {
                // The name sent when member 0 is not a constructor. first then stays 0, so the
                // whole list goes out as ordinary members.
                std::string_view className = "Object";
                if (array->count() == 0) {
                    debugPrint(u"Object serialization error - Missing ctor!!!");
                } else if (array->nameAt(0) != "constructor") {
                    debugPrint(u"Object serialization error - Unknown property!!!");
                } else {
                    className = textOf(array->valueAt(0));
                    first = 1;
                }
                if (className.size() > 0xFFFF) throw RZEncodingMismatch();
                writeU16(uint16_t(className.size()));
                writeBytes(reinterpret_cast<const uint8_t*>(className.data()), uint32_t(className.size()));
            }
            writeProperties(array, first);
            return;
        }
        RZDataArrayPtr array(new RZDataArray());
        array->setKind(marker);
        int type = marker == kECMAArray ? int(RZData::kArrayType) : marker;
        // The value gets the still empty array before the members are read, so whatever was read
        // before a failure remains reachable through it.
        value.setArray(array.get(), type);
        uint32_t index = registerObject(array.get(), type);
        FillGuard filling(*this, index);
        if (marker == kECMAArray) {
            readU32();  // the count says nothing the end marker does not
            if (isFailed()) return;
        }
        if (marker == kTypedObject) {
            uint32_t length = 0;
            const char* text = RZDataParser::readString(2, length);
            if (isFailed()) return;
            RZData className;
            className.setString(text, int32_t(length));
            // The class name becomes member 0 under the name constructor, which is where both
            // object writers look for it.
            array->append(RZMBString("constructor"), className);
        }
        readProperties(array.get());
    });
}

void RZCSerializer::amf0StrictArray(RZData& value) {
    inContext(*this, "while processing strict array type", [&] {
        if (isWriter()) {
            const RZDataArray* array = value.getArray();
            // Kind 6 is neither the 9 nor the 10 that writeAMF3Reference accepts, so an AMF3 value
            // that meets this container again writes it out in full.
            registerObject(const_cast<RZDataArray*>(array), value.getType(), value.getSubtype(), 6);
            uint32_t n = uint32_t(array->count());
            writeU32(n);
            for (uint32_t i = 0; i < n; ++i) {
                if (serializeValue(const_cast<RZData&>(array->valueAt(i))) == kObjectEnd) break;
            }
            return;
        }
        uint32_t n = readU32();
        if (isFailed()) return;
        // Each element takes at least its marker byte, so a count above the bytes left cannot be
        // right. Testing it here also bounds the reserve call below.
        if (n > remaining()) {
            parseError(position() - 4, RZString("while serializing the array length,length of array is found longer than remaining bytes"));
            return;
        }
        RZDataArrayPtr array(new RZDataArray());
        array->reserve(n);  // no more than the bytes left
        value.setArray(array.get(), RZData::kArrayType);
        uint32_t index = registerObject(array.get(), RZData::kArrayType);
        FillGuard filling(*this, index);
        for (uint32_t i = 0; i < n && !isFailed(); ++i) {
            RZData element;
            if (serializeValue(element) == kObjectEnd) break;
            // Elements are named by position, "0", "1" and so on, since a strict array carries no
            // names.
            array->append(indexName(i), std::move(element));
        }
    });
}

// Moves the position past one AMF0 value and returns its marker. Running out of data gives
// kObjectEnd, the same answer as a real end marker, so loops over members stop in both cases.
int RZCSerializer::skipValue() {
    DepthGuard depth(*this);
    if (position() >= end()) return kObjectEnd;
    int marker = readU8();
    bool container = marker == kObject || marker == kECMAArray || marker == kStrictArray || marker == kTypedObject;
    if (container && depth.tooDeep()) return kObjectEnd;
    // Adds in 64 bits and stops at the end, so a length that overshoots the data leaves the
    // position at m_end.
    auto skip = [&](uint64_t n) { m_position = uint32_t(std::min<uint64_t>(uint64_t(m_position) + n, m_end)); };
    auto lengthFits = [&](uint32_t n, const char* message) {
        if (isFailed()) return false;
        if (n <= remaining()) return true;
        parseError(position() - 4, RZString(message));
        return false;
    };
    // Steps over name and value pairs. The closing pair is an empty name, which skips 0 bytes, and
    // the kObjectEnd marker that ends the loop.
    auto skipMembers = [&] {
        while (!isFailed()) {
            skip(readU16());
            if (skipValue() == kObjectEnd) break;
        }
    };
    switch (marker) {
        case kNumber:
        case kInt64: skip(8); break;
        case kBoolean: skip(1); break;
        case kReference: skip(2); break;
        case kString:
        case kMovieClip: skip(readU16()); break;
        case kDate: skip(10); break;
        case kLongString:
        case kXMLDocument: {
            uint32_t n = readU32();
            if (!lengthFits(n, "while parsing the long string type,length of string is found greater than remaining bytes"))
                return kObjectEnd;
            skip(n);
            break;
        }
        case kStrictArray: {
            uint32_t n = readU32();
            if (!lengthFits(n, "while parsing the strict array type,length of array is found greater than remaining bytes"))
                return kObjectEnd;
            for (uint32_t i = 0; i < n && !isFailed(); ++i) skipValue();
            break;
        }
        case kTypedObject:
            skip(readU16());
            skipMembers();
            break;
        case kECMAArray:
            readU32();
            skipMembers();
            break;
        case kObject: skipMembers(); break;
        case kBlob: {
            uint32_t n = readU32();
            if (!lengthFits(n, "while parsing the blob type,length of blob data is found greater than remaining bytes"))
                return kObjectEnd;
            skip(n);
            break;
        }
        case kAVMPlus: {
            // Read rather than skipped: its strings and objects still take table indexes.
            RZData scratch;
            serializeAMF3(scratch);
            break;
        }
        default: break;
    }
    return marker;
}

// ---------------------------------------------------------------------------------------------
// AMF3

int RZCSerializer::chooseAMF3Marker(const RZData& value) {
    switch (value.getType()) {
        case RZData::kNumberType: {
            // Whole numbers from -2^28 to 2^28 - 1 go out as 29-bit integers: 5 becomes k3Integer,
            // while 2.5 and 268435456 become k3Double. A NaN fails the range tests and stays a
            // double. The subtype k3Double forces the long form for a whole number as well.
            double d = value.toDouble();
            if (value.getSubtype() != k3Double && d >= -268435456.0 && d <= 268435455.0 && d == std::trunc(d))
                return k3Integer;
            return k3Double;
        }
        case RZData::kBoolType: return value.getBool() ? k3True : k3False;
        case RZData::kStringType:
        case RZData::kMovieClipType: return k3String;
        case RZData::kObjectType:
        case RZData::kTypedObjectType:
        case RZData::kAvmPlusObjectType: {
            int subtype = value.getSubtype();
            return subtype >= k3VectorInt && subtype <= k3Dictionary ? subtype : k3Object;
        }
        case RZData::kNullType: return k3Null;
        case RZData::kArrayType:
        case RZData::kStrictArrayType: return k3Array;
        case RZData::kDateType: return k3Date;
        case RZData::kXMLType: {
            int subtype = value.getSubtype();
            return subtype == k3XMLDoc || subtype == k3XML ? subtype : k3String;
        }
        case RZData::kBlobType: return k3ByteArray;
        default: return k3Undefined;
    }
}

// The AMF3 counterpart of serializeAMF0, without names: the container routines handle those
// themselves, since AMF3 strings go through their own table. It calls itself, through those
// routines, for each nested value.
int RZCSerializer::serializeAMF3(RZData& value) {
    DepthGuard depth(*this);
    int marker = k3Undefined;
    if (isWriter() && value.getArray() && depth.tooDeep()) {
        writeU8(k3Undefined);  // keeps the enclosing member list readable
        return k3Undefined;
    }
    inContext(*this, "while processing AMF3 object data type", [&] {
        if (isWriter()) {
            marker = chooseAMF3Marker(value);
            writeU8(uint8_t(marker));
        } else {
            marker = readU8();
            if (isFailed()) return;
            bool container = marker == k3Array || marker == k3Object || (marker >= k3VectorInt && marker <= k3Dictionary);
            // Left without touching the value. parseError has marked the failure, which the
            // callers look for after each nested value.
            if (container && depth.tooDeep()) return;
        }
        switch (marker) {
            case k3Undefined:
                if (!isWriter()) value.clear();
                break;
            case k3Null:
                if (!isWriter()) value.setNull();
                break;
            case k3False:
            case k3True:
                if (!isWriter()) value.setBool(marker == k3True);
                break;
            case k3Integer: amf3Integer(value); break;
            case k3Double: amf3Double(value); break;
            case k3String: amf3String(value); break;
            case k3XMLDoc:
            case k3XML: amf3XML(value, marker); break;
            case k3Date: amf3Date(value); break;
            case k3Array: amf3Array(value); break;
            case k3Object: amf3Object(value); break;
            case k3ByteArray: amf3ByteArray(value); break;
            case k3VectorInt:
            case k3VectorUInt:
            case k3VectorDouble:
            case k3VectorObject: amf3Vector(value, marker); break;
            case k3Dictionary: amf3Dictionary(value); break;
            default:
                // Without its length the rest of the body cannot be found.
                parseError(position() - 1, RZString("AMF3 marker ") + decimal(uint32_t(marker)) + RZString(" is not known"));
                break;
        }
    });
    return marker;
}

void RZCSerializer::amf3Integer(RZData& value) {
    inContext(*this, "while processing integer data atom", [&] {
        if (isWriter()) {
            // Masking keeps the low 29 bits, in two's complement: -1 goes out as 0x1FFFFFFF.
            writeU29(uint32_t(value.toInt32()) & kMaxU29);
            return;
        }
        uint32_t u = readU29();
        if (isFailed()) return;
        // Bit 28 is the sign. 0x1FFFFFFF has it set, so the three missing upper bits are filled in
        // and the result is 0xFFFFFFFF, or -1; 5 has it clear and stays 5.
        int32_t v = (u & 0x10000000) ? int32_t(u | 0xE0000000) : int32_t(u);
        value.setNumber(double(v));
    });
}

void RZCSerializer::amf3Double(RZData& value) { transferDouble(value, "while processing double data atom"); }

// Used for string values and also for member and class names. The position is noted first, so that
// an over-long string is reported at its start.
void RZCSerializer::readAMF3String(RZData& value) {
    uint32_t start = position();
    const std::string& s = RZAMF3Parser::readString();
    if (isFailed() || !textFits(s.size(), start)) return;
    value.setString(s.data(), int32_t(s.size()));
}

void RZCSerializer::amf3String(RZData& value) {
    inContext(*this, "while processing string data atom", [&] {
        if (isWriter()) {
            RZAMF3Parser::writeString(textOf(value));
            return;
        }
        readAMF3String(value);
    });
}

void RZCSerializer::amf3XML(RZData& value, int marker) {
    inContext(*this, "while processing XML data atom", [&] {
        if (isWriter()) {
            registerRecord(marker, "xml", value);
            writeXMLString(textOf(value));
            return;
        }
        uint32_t start = position();
        uint32_t header = readU29();
        if (isFailed()) return;
        // In AMF3 the lowest bit tells an inline value from a reference, and the rest is its
        // length or its index. A header of 7 means 3 bytes of text follow, and a header of 6 means
        // entry 3 of the table.
        if (header & 1) {
            char* text = readXMLString(header);
            uint32_t length = header >> 1;
            if (!isFailed() && textFits(length, start)) value.setXML(text, int32_t(length), marker);
            // The buffer from readXMLString belongs to this routine. It is freed after setXML has
            // used it and also when the read failed, where a null pointer does no harm.
            delete[] text;
            if (!isFailed()) registerRecord(marker, "xml", value);
            return;
        }
        uint32_t index = header >> 1;
        if (!indexInTable(index, start, "XML")) return;
        const Entry& entry = m_objects[index];
        // The record must have been stored under the same marker. A k3XML reference to a k3XMLDoc
        // entry leaves the value unchanged.
        if (entry.array && entry.array->getKind() == marker) {
            RZData xml(entry.array->valueAt(0));
            value.setXML(xml.getString(), RZStringPool::lengthUtf8(xml.getString()), marker);
        }
    });
}

void RZCSerializer::amf3Date(RZData& value) {
    inContext(*this, "while processing date atom", [&] {
        if (isWriter()) {
            registerRecord(RZData::kArrayType, "time", value);
            // A header of 1 says that the date follows inline. Its eight bytes are the time alone,
            // as AMF3 carries no zone, so the reader sets the zone to 0.
            writeU29(1);
            writeDouble(value.getDate());
            return;
        }
        // Set in advance, so that a failed read or a reference to something other than a date
        // yields a date of 0, not the value's former content.
        value.setDate(0.0, 0);
        uint32_t start = position();
        uint32_t header = readU29();
        if (isFailed()) return;
        if (header & 1) {
            double ms = readDouble();
            if (isFailed()) return;
            value.setDate(ms, 0);
            registerRecord(RZData::kArrayType, "time", value);
            return;
        }
        uint32_t index = header >> 1;
        if (!indexInTable(index, start, "date")) return;
        const Entry& entry = m_objects[index];
        if (entry.array && entry.array->getKind() == RZData::kArrayType) value.setDate(entry.array->valueAt(0).getDate(), 0);
    });
}

void RZCSerializer::amf3ByteArray(RZData& value) {
    inContext(*this, "while processing byte array", [&] {
        if (isWriter()) {
            registerRecord(k3ByteArray, "bytes", value);
            // The view, as the AMF0 blob sends it: bytes outside it belong to someone else.
            // Without a block it goes out empty.
            std::string_view view = blobBytes(value);
            writeU29Header(view.size(), true);
            writeBytes(reinterpret_cast<const uint8_t*>(view.data()), uint32_t(view.size()));
            return;
        }
        uint32_t start = position();
        uint32_t header = readU29();
        if (isFailed()) return;
        // n is the index when the lowest bit is clear and the byte count when it is set.
        uint32_t n = header >> 1;
        if (!(header & 1)) {
            if (!indexInTable(n, start, "byte array")) return;
            const Entry& entry = m_objects[n];
            if (entry.array && entry.array->getKind() == k3ByteArray) {
                const RZData& bytes = entry.array->valueAt(0);
                RZData blob;
                if (bytes.getBlobMemory()) {
                    // The new blob counts a reference to the same block instead of copying the
                    // bytes. It may start at 0 because blobOf lays the bytes at the front of their
                    // block.
                    blob.setBlob(RZBuffer(RZMemoryPtr(bytes.getBlobMemory()), 0, uint32_t(bytes.getBlobEnd())));
                } else {
                    blob.setBlob(RZBuffer());
                }
                blob.setSubtype(k3ByteArray);
                value.swap(blob);
            }
            return;
        }
        if (n > remaining()) {
            parseError(position() >= 4 ? position() - 4 : 0,
                       RZString("while serializing the byte array atom,length of data is found greater than remaining bytes\n"));
            return;
        }
        RZData blob = blobOf(readBytes(n), n);
        blob.setSubtype(k3ByteArray);
        value.swap(blob);
        registerRecord(k3ByteArray, "bytes", value);
    });
}

// True means that a reference went out and the container is finished; false means the caller has
// to register it and write it in full.
bool RZCSerializer::writeAMF3Reference(const RZDataArray* array, int marker) {
    int32_t index = findObject(array);
    if (index < 0) return false;
    // A reference the reader would take as another kind is lost: such a container goes out in
    // full again (and is registered again, keeping both tables aligned).
    const Entry& entry = m_objects[size_t(index)];
    // An object first written by amf0Object has kind 3, not 10, so in an AMF3 value it is sent
    // whole instead of by reference. Vectors and dictionaries are compared by subtype, so an int
    // vector is not referenced as a double one.
    bool accepted = marker == k3Array ? entry.kind == 9 : marker == k3Object ? entry.kind == 10 : entry.subtype == marker;
    if (!accepted) return false;
    writeU29Header(uint32_t(index), false);
    return true;
}

// The start shared by vectors and dictionaries, which keep their size in member 0 and their flag
// in member 1. The count comes from member 0, so that many elements have to follow in the array.
// False means a reference was written and nothing remains to be done.
bool RZCSerializer::writeCountedHead(const RZData& value, int marker, uint32_t& count) {
    const RZDataArray* array = value.getArray();
    if (writeAMF3Reference(array, marker)) return false;
    registerObject(const_cast<RZDataArray*>(array), value.getType(), value.getSubtype(), 6);
    count = uint32_t(std::max(array->valueAt(0).toInt32(), 0));
    writeU29Header(count, true);
    writeU8(array->valueAt(1).getBool() ? 1 : 0);  // fixed or weak
    return true;
}

// False covers both a failed read and a reference that has been dealt with, so the caller simply
// returns. On true, count is the number of elements that follow inline.
bool RZCSerializer::readCountedHead(RZData& value, uint32_t& count) {
    uint32_t start = position();
    uint32_t header = readU29();
    if (isFailed()) return false;
    count = header >> 1;
    if (header & 1) return true;
    readVectorReference(value, count, start);
    return false;
}

bool RZCSerializer::readVectorReference(RZData& value, uint32_t index, uint32_t start) {
    if (index >= m_objectCounter) {
        parseError(start, RZString("While reading the object from reference table, the object index ") + decimal(index) +
                              RZString(" is found greater than refTable size ") + decimal(m_objectCounter));
        return false;
    }
    const Entry* entry = referencedEntry(index, start);
    // The reference keeps the kind of the value it names, so that it is written back as one;
    // one naming anything but a vector or dictionary leaves the value, as other references do.
    if (entry && entry->array && entry->type == RZData::kAvmPlusObjectType && entry->subtype >= k3VectorInt &&
        entry->subtype <= k3Dictionary) {
        // The array is shared with the entry, not copied, so both values show the same members.
        value.setArray(entry->array.get(), entry->type);
        value.setSubtype(entry->subtype);
    }
    return true;
}

void RZCSerializer::amf3Array(RZData& value) {
    inContext(*this, "while processing array atom", [&] {
        if (isWriter()) {
            const RZDataArray* array = value.getArray();
            if (writeAMF3Reference(array, k3Array)) return;
            registerObject(const_cast<RZDataArray*>(array), value.getType(), value.getSubtype(), 9);
            // Says inline with no dense elements. Members go out by name, including those called
            // "0" or "1", and the empty string written after the loop ends them.
            writeU29(1);
            uint32_t n = uint32_t(array->count());
            for (uint32_t i = 0; i < n; ++i) {
                // An empty name would end the members early: the array has no AMF3 form.
                if (array->nameAt(i).isEmpty()) throw RZEncodingMismatch();
                RZAMF3Parser::writeString(array->nameAt(i));
                serializeAMF3(const_cast<RZData&>(array->valueAt(i)));
            }
            writeU29(1);
            return;
        }
        uint32_t start = position();
        uint32_t header = readU29();
        if (isFailed()) return;
        uint32_t count = header >> 1;
        if (!(header & 1)) {
            if (!indexInTable(count, start, "array")) return;
            const Entry* entry = referencedEntry(count, start);
            if (entry && entry->array && entry->array->getKind() == 9) value.setArray(entry->array.get(), RZData::kArrayType);
            return;
        }
        if (count > remaining()) {
            parseError(start, RZString("while serializing the array atom,array length found greater than remaining bytes"));
            return;
        }
        RZDataArrayPtr array(new RZDataArray());
        array->setKind(9);
        value.setArray(array.get(), RZData::kArrayType);
        uint32_t index = registerObject(array.get(), RZData::kArrayType);
        FillGuard filling(*this, index);
        // Named members come first in the body but are placed after the dense ones. With a count
        // of 2, the first named member goes to place 2, and the loop below then fills places 0 and
        // 1.
        for (uint32_t place = count; !isFailed(); ++place) {
            RZData name;
            readAMF3String(name);
            if (isFailed() || name.getStringLength() <= 0) break;
            RZMBString key(name.getString(), name.getStringLength());
            RZData member;
            serializeAMF3(member);
            if (isFailed()) break;
            array->set(place, key, member);
        }
        for (uint32_t i = 0; i < count && !isFailed(); ++i) {
            RZData element;
            serializeAMF3(element);
            if (isFailed()) break;
            array->set(i, indexName(i), element);
        }
    });
}

void RZCSerializer::amf3Object(RZData& value) {
    inContext(*this, "while processing object atom", [&] {
        if (isWriter()) {
            const RZDataArray* array = value.getArray();
            if (writeAMF3Reference(array, k3Object)) return;
            registerObject(const_cast<RZDataArray*>(array), value.getType(), value.getSubtype(), 10);
            uint32_t first = 0;
            std::string_view className;
            if (array->count() > 0 && array->nameAt(0) == "constructor") {
                className = textOf(array->valueAt(0));
                // A plain object has an empty class name in AMF3, so "Object" is not sent. The
                // constructor member is skipped in either case, as it is not a property.
                if (className == "Object") className = std::string_view();
                first = 1;
            }
            uint32_t n = uint32_t(array->count());
            bool emptyName = false;
            for (uint32_t i = first; i < n && !emptyName; ++i) emptyName = array->nameAt(i).isEmpty();
            if (emptyName) {
                // An empty name would end the dynamic members: all go out as sealed ones.
                uint64_t header = (uint64_t(n - first) << 4) | 3;
                // For two members the header is (2 << 4) | 3 = 35: bits 0 and 1 say that object
                // and traits are inline, the clear bit 3 that no dynamic members follow, and the
                // rest is the count. The names are then written together, ahead of the values.
                if (header > kMaxU29) throw RZEncodingMismatch();
                writeU29(uint32_t(header));
                RZAMF3Parser::writeString(className);
                for (uint32_t i = first; i < n; ++i) RZAMF3Parser::writeString(array->nameAt(i));
                for (uint32_t i = first; i < n; ++i) serializeAMF3(const_cast<RZData&>(array->valueAt(i)));
                return;
            }
            // Binary 1011: inline object, inline traits, and dynamic members with no sealed ones.
            // After the class name come name and value pairs up to the empty string.
            writeU29(0x0B);
            RZAMF3Parser::writeString(className);
            for (uint32_t i = first; i < n; ++i) {
                RZAMF3Parser::writeString(array->nameAt(i));
                serializeAMF3(const_cast<RZData&>(array->valueAt(i)));
            }
            writeU29(1);
            return;
        }
        uint32_t start = position();
        uint32_t header = readU29();
        if (isFailed()) return;
        if (!(header & 1)) {
            uint32_t index = header >> 1;
            if (!indexInTable(index, start, "object")) return;
            const Entry* entry = referencedEntry(index, start);
            if (entry && entry->array && entry->array->getKind() == 10)
                value.setArray(entry->array.get(), RZData::kAvmPlusObjectType);
            return;
        }
        RZDataArrayPtr array(new RZDataArray());
        array->setKind(10);
        // Registered before the class name and members are read, as the writer does it, so
        // containers nested inside take the following indexes.
        uint32_t index = registerObject(array.get(), RZData::kAvmPlusObjectType);
        FillGuard filling(*this, index);
        auto sealedFits = [&](uint32_t traits) {
            // Bits 4 and up hold the number of sealed members. Each needs at least one byte, which
            // bounds the names and values the loops below will ask for.
            uint32_t sealed = traits >> 4;
            if (sealed > remaining()) {
                parseError(start, RZString("While serializing the object atom, the property index count ") + decimal(sealed) +
                                      RZString(" is found greater than remaining bytes ") + decimal(remaining()));
                return false;
            }
            if ((traits & 7) == 7) {
                parseError(start, RZString("While serializing the object atom, the property index count ") +
                                      RZString(" externalizable flag is found on ( last 3 bits of value ") + decimal(traits) +
                                      RZString("). Server doesn't has support for IExternalizable yet."));
                return false;
            }
            return true;
        };
        if (!sealedFits(header)) return;
        uint32_t traits = header;
        RZMBString className;
        std::vector<RZMBString> sealedNames;
        // Low bits 01 mean an inline object whose traits were sent earlier, with the index in the
        // bits above: a header of 5 names traits 1.
        if ((header & 3) == 1) {
            uint32_t traitsIndex = header >> 2;
            if (traitsIndex >= m_traits.size()) {
                parseError(start, RZString("While serializing the object atom, class info index ") + decimal(traitsIndex) +
                                      RZString(" is found greater than class reference table size ") + decimal(m_traits.size()));
                return;
            }
            // A traits record uses just the names of its members: 0 is the header as decimal text,
            // 1 the class name, and the rest the sealed names in order.
            const RZDataArray* record = m_traits[traitsIndex].get();
            traits = uint32_t(std::strtoul(record->nameAt(0).c_str(), nullptr, 10));
            if (!sealedFits(traits)) return;
            className = record->nameAt(1);
            // The names are copied out of the record, because objects nested in the members may
            // add to m_traits while these are still needed.
            for (int32_t i = 2; i < record->count(); ++i) sealedNames.push_back(record->nameAt(uint32_t(i)));
        } else {
            RZData text;
            readAMF3String(text);
            if (isFailed()) return;
            className = RZMBString(text.getString(), std::max(text.getStringLength(), 0));
            uint32_t sealed = header >> 4;
            for (uint32_t i = 0; i < sealed; ++i) {
                RZData name;
                readAMF3String(name);
                if (isFailed()) return;
                sealedNames.emplace_back(name.getString(), std::max(name.getStringLength(), 0));
            }
            RZDataArrayPtr record(new RZDataArray());
            record->append(RZMBString::fromUInt(header), RZData());
            record->append(className, RZData());
            for (const RZMBString& name : sealedNames) record->append(name, RZData());
            // Added before the members are read, so an object inside this one can already refer to
            // these traits, and any new traits it brings get the next index.
            m_traits.push_back(record);
        }
        RZData classValue;
        classValue.setString(className.c_str(), className.length());
        array->append(RZMBString("constructor"), classValue);
        for (const RZMBString& name : sealedNames) {
            RZData member;
            serializeAMF3(member);
            if (isFailed()) break;
            array->append(name, member);
        }
        // Bit 3 marks a dynamic object: after the sealed values come name and value pairs until an
        // empty name.
        if (traits & 8) {
            while (!isFailed()) {
                RZData name;
                readAMF3String(name);
                if (isFailed() || name.getStringLength() <= 0) break;
                RZData member;
                serializeAMF3(member);
                if (isFailed()) break;
                array->append(RZMBString(name.getString(), name.getStringLength()), member);
            }
        }
        value.setArray(array.get(), RZData::kAvmPlusObjectType);
    });
}

void RZCSerializer::amf3Vector(RZData& value, int marker) {
    inContext(*this, "while processing vector object atom", [&] {
        // The number of members ahead of the elements: size and fixed, plus the closure name in a
        // vector of objects. Element i is therefore member first + i.
        uint32_t first = marker == k3VectorObject ? 3 : 2;
        if (isWriter()) {
            const RZDataArray* array = value.getArray();
            uint32_t n = 0;
            if (!writeCountedHead(value, marker, n)) return;
            if (marker == k3VectorObject) {
                RZAMF3Parser::writeString(textOf(array->valueAt(2)));
            }
            for (uint32_t i = 0; i < n; ++i) {
                const RZData& element = array->valueAt(first + i);
                switch (marker) {
                    case k3VectorInt:
                    case k3VectorUInt: writeU32(element.toUInt32()); break;
                    case k3VectorDouble: writeDouble(element.toDouble()); break;
                    default: {
                        // serializeAMF3 takes a reference it could change, so it is given a copy
                        // and not the const element.
                        RZData copy(element);
                        serializeAMF3(copy);
                    }
                }
            }
            return;
        }
        uint32_t start = position();
        uint32_t n = 0;
        if (!readCountedHead(value, n)) return;
        uint64_t least = marker == k3VectorDouble ? 8 : (marker == k3VectorObject ? 1 : 4);
        // Adds the byte of the fixed flag and, for objects, at least one for the closure name. An
        // int vector of 3 needs 1 + 4 * 3 = 13 bytes. The sum is in 64 bits, so a large count
        // cannot wrap it below the bytes left.
        if (1 + least * n + (marker == k3VectorObject ? 1 : 0) > remaining()) {
            parseError(start, RZString("while serializing the vector atom,vector length found greater than remaining bytes"));
            return;
        }
        RZDataArrayPtr array(new RZDataArray());
        // The entry carries the marker as its subtype, which readVectorReference needs to accept
        // and restore a later reference to this vector.
        uint32_t index = registerObject(array.get(), RZData::kAvmPlusObjectType, marker);
        FillGuard filling(*this, index);
        array->append(RZMBString("size"), RZData(double(n)));
        array->append(RZMBString("fixed"), RZData(readU8() == 1));
        if (marker == k3VectorObject) {
            RZData closure;
            readAMF3String(closure);
            array->append(RZMBString("closure"), closure);
        }
        const RZMBString elementName("value");
        for (uint32_t i = 0; i < n && !isFailed(); ++i) {
            RZData element;
            switch (marker) {
                case k3VectorInt: element.setNumber(double(int32_t(readU32()))); break;
                case k3VectorUInt: element.setNumber(readU32()); break;
                case k3VectorDouble: element.setNumber(readDouble()); break;
                default: serializeAMF3(element);
            }
            if (isFailed()) break;
            array->append(RZMBString(elementName), std::move(element));
        }
        value.setArray(array.get(), RZData::kAvmPlusObjectType);
        // The subtype is what chooseAMF3Marker looks at; without it the value would be written
        // back as an ordinary object.
        value.setSubtype(marker);
    });
}

void RZCSerializer::amf3Dictionary(RZData& value) {
    inContext(*this, "while processing dictionary atom", [&] {
        if (isWriter()) {
            const RZDataArray* array = value.getArray();
            uint32_t n = 0;
            if (!writeCountedHead(value, k3Dictionary, n)) return;
            for (uint32_t i = 0; i < n; ++i) {
                // After size and weak, keys and values alternate: pair 0 is members 2 and 3, pair
                // 1 is members 4 and 5.
                RZData key(array->valueAt(2 + 2 * i));
                RZData member(array->valueAt(3 + 2 * i));
                serializeAMF3(key);
                serializeAMF3(member);
            }
            return;
        }
        uint32_t start = position();
        uint32_t n = 0;
        if (!readCountedHead(value, n)) return;
        // A pair takes at least two marker bytes, and the weak flag one more, so 3 pairs need 7
        // bytes or more.
        if (1 + 2 * uint64_t(n) > remaining()) {
            parseError(start, RZString("while serializing the dictionary atom,dictionary length found greater than remaining bytes"));
            return;
        }
        RZDataArrayPtr array(new RZDataArray());
        uint32_t index = registerObject(array.get(), RZData::kAvmPlusObjectType, k3Dictionary);
        FillGuard filling(*this, index);
        array->append(RZMBString("size"), RZData(double(n)));
        array->append(RZMBString("weak"), RZData(readU8() == 1));
        const RZMBString keyName("key");
        const RZMBString valueName("value");
        for (uint32_t i = 0; i < n && !isFailed(); ++i) {
            RZData key;
            RZData member;
            serializeAMF3(key);
            if (isFailed()) break;
            serializeAMF3(member);
            if (isFailed()) break;
            // Key and member are appended together once both are read, so a failure between them
            // cannot shift the alternation that the writer relies on.
            array->append(keyName, key);
            array->append(valueName, member);
        }
        value.setArray(array.get(), RZData::kAvmPlusObjectType);
        value.setSubtype(k3Dictionary);
    });
}
