#include "RZData.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <ostream>

#include "RZProcess.h"
#include "RZStringPool.h"
#include "typeconvertor.h"

namespace {

RZStringPool* pool() { return RZStringPool::instance(); }

char* internText(const char* text, int32_t length) {
    return pool()->internUtf8(text, length);
}

// Leading blanks and a sign, as the C library's text-to-number functions take them.
const char* skipBlanks(const char* p) {
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    return p;
}

// The leading decimal number of a text; 0 when there is none. Locale-free.
double parseDouble(const char* text) {
    const char* p = skipBlanks(text);
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (*p == '+' || *p == '-') return 0.0;
    double d = 0.0;
    auto r = std::from_chars(p, p + std::strlen(p), d, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        // from_chars leaves d alone there; the C library gives infinity, or zero for a tiny value.
        bool tiny = false;
        const char* q = p;
        while (q < r.ptr && (*q == '0' || *q == '.')) ++q;
        if (q < r.ptr && q > p && q[-1] == '.') tiny = true;
        for (; q < r.ptr; ++q) {
            if (*q == 'e' || *q == 'E') {
                tiny = q[1] == '-';
                break;
            }
        }
        d = tiny ? 0.0 : HUGE_VAL;
    } else if (r.ec != std::errc()) {
        return 0.0;
    }
    return negative ? -d : d;
}

// The leading decimal integer of a text, clamped to the 32-bit range (no overflow).
int32_t parseInt32(const char* text) {
    const char* p = skipBlanks(text);
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int64_t v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (*p++ - '0');
        if (v > int64_t(INT32_MAX) + 1) break;
    }
    if (negative) v = -v;
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return int32_t(v);
}

std::string formatDouble(double d) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, 17);
    return std::string(buf, r.ptr);
}

std::string addressText(const void* p) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, uint64_t(reinterpret_cast<uintptr_t>(p)), 16);
    return std::string(buf, r.ptr);
}

template <class T>
int order(T a, T b) {
    if (a < b) return -1;
    if (a == b) return 0;
    return 1;
}

}  // namespace

int64_t RZData::truncateToInt64(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 9223372036854775808.0) return INT64_MAX;
    if (d <= -9223372036854775808.0) return INT64_MIN;
    return int64_t(d);
}

bool RZData::isContainerType(int type) {
    return type == kObjectType || type == kArrayType || type == kStrictArrayType || type == kTypedObjectType ||
           type == kAvmPlusObjectType;
}

const char* RZData::typeName(int type) {
    switch (type) {
        case 0: return "kNumberType";
        case 1: return "kboolType";
        case 2: return "kStringType";
        case 3: return "kObjectType";
        case 4: return "kMovieClipType";
        case 5: return "kNullType";
        case 6: return "kUndefinedType";
        case 7: return "kReferenceType";
        case 8: return "kArrayType";
        case 9: return "kObjectEndType";
        case 10: return "kStrictArrayTyp";
        case 11: return "kDateType";
        case 12: return "kLongStringType";
        case 13: return "kUnsupportedTyp";
        case 15: return "kXMLType";
        case 16: return "kTypedObjectTyp";
        case 17: return "kAvmPlusObjectType";
        case 32: return "kBlobType";
        case 34: return "kInt64Type";
        default: return "";
    }
}

const char* RZData::encodingName(int encoding) {
    if (encoding == kEncodingAMF0) return "kEncodingAMF0";
    if (encoding == kEncodingAMF3) return "kEncodingAMF3";
    return "";
}

RZData::RZData() : m_type(kUndefinedType), m_subtype(kUndefinedType), m_aux1(0), m_aux2(0) { m_u.int64 = 0; }

RZData::RZData(bool b) : RZData() { setBool(b); }
RZData::RZData(double d) : RZData() { setNumber(d); }
RZData::RZData(uint32_t u) : RZData() { setNumber(u); }
RZData::RZData(int64_t i) : RZData() { setInt64(i); }

RZData::RZData(RZDataArrayPtr& array, int type) : RZData() {
    setArray(array.get(), type);
    array = nullptr;
}

RZData::RZData(const RZData& other) : RZData() { *this = other; }

RZData& RZData::operator=(const RZData& other) {
    if (this == &other) return *this;
    RZData copy;
    copy.m_type = other.m_type;
    copy.m_subtype = other.m_subtype;
    copy.m_u = other.m_u;
    copy.m_aux1 = other.m_aux1;
    copy.m_aux2 = other.m_aux2;
    if (other.isStringType()) {
        copy.m_u.text = internText(other.m_u.text, RZStringPool::lengthUtf8(other.m_u.text));
    } else if (isContainerType(other.m_type)) {
        rzAddRef(other.m_u.array);
    } else if (other.m_type == kBlobType) {
        rzAddRef(other.m_u.memory);
    }
    swap(copy);
    return *this;
}

void RZData::swap(RZData& other) {
    std::swap(m_type, other.m_type);
    std::swap(m_subtype, other.m_subtype);
    std::swap(m_u, other.m_u);
    std::swap(m_aux1, other.m_aux1);
    std::swap(m_aux2, other.m_aux2);
}

void RZData::clear() {
    if (isStringType()) {
        pool()->releaseUtf8(m_u.text);
    } else if (isContainerType(m_type)) {
        rzRelease(m_u.array);
    } else if (m_type == kBlobType) {
        rzRelease(m_u.memory);
    }
    m_type = kUndefinedType;
    m_subtype = kUndefinedType;
    m_u.int64 = 0;
    m_aux1 = 0;
    m_aux2 = 0;
}

void RZData::setBool(bool b) {
    clear();
    m_type = kBoolType;
    m_u.boolean = b ? 1 : 0;
}

void RZData::setNumber(double d) {
    clear();
    m_type = kNumberType;
    m_u.number = d;
}

void RZData::setInt64(int64_t i) {
    clear();
    m_type = kInt64Type;
    m_u.int64 = i;
}

void RZData::setString(const char* utf8, int32_t length) {
    // Interned before the old payload goes: the text may lie inside it.
    char* text = internText(utf8 ? utf8 : "", utf8 ? length : 0);
    clear();
    m_type = kStringType;
    m_u.text = text;
}

void RZData::setString(const RZString& text) {
    RZMBString utf8 = text.toUtf8();
    setString(utf8.c_str(), utf8.length());
}

void RZData::setStringTaking(char* text) {
    setString(text ? text : "");
    delete[] text;
}

void RZData::setArray(RZDataArray* array, int type) {
    if (!isContainerType(type)) {
        rzAssertFailed("server\\RZData", __LINE__);
        return;
    }
    rzAddRef(array);
    clear();
    m_type = uint8_t(type);
    m_u.array = array;
    if (!array) m_type = kNullType;
}

void RZData::setBlob(const RZBuffer& buffer) {
    RZMemory* block = buffer.getMemory().get();
    uint32_t start = buffer.getReadPosition();
    uint32_t end = buffer.getEnd();
    // Only bytes that lie inside the block make up the view.
    if (block) {
        if (end > block->getCapacity()) end = block->getCapacity();
        if (start > end) start = end;
    } else {
        start = end = 0;
    }
    rzAddRef(block);
    clear();
    m_type = kBlobType;
    m_u.memory = block;
    m_aux1 = int32_t(start);
    m_aux2 = int32_t(end);
}

void RZData::setDate(double milliseconds, int32_t zone) {
    clear();
    m_type = kDateType;
    m_u.number = milliseconds;
    m_aux1 = zone;
}

void RZData::setNull() {
    clear();
    m_type = kNullType;
}

void RZData::setXML(const char* utf8, int32_t length, int subtype) {
    setString(utf8, length);
    m_type = kXMLType;
    m_subtype = uint8_t(subtype);
}

bool RZData::getBool() const { return m_type == kBoolType && m_u.boolean != 0; }

int32_t RZData::toInt32() const {
    switch (m_type) {
        case kNumberType: {
            int64_t v = truncateToInt64(m_u.number);
            if (v > INT32_MAX) return INT32_MAX;
            if (v < INT32_MIN) return INT32_MIN;
            return int32_t(v);
        }
        case kBoolType: return m_u.boolean;
        case kStringType: return parseInt32(m_u.text);
        case kInt64Type:
            if (m_u.int64 < INT32_MIN) ktl::util::warnConversionOverflow(1);
            if (m_u.int64 > INT32_MAX) ktl::util::warnConversionOverflow(2);
            return int32_t(uint32_t(uint64_t(m_u.int64)));
        default: return 0;
    }
}

uint32_t RZData::toUInt32() const {
    switch (m_type) {
        case kNumberType: return uint32_t(uint64_t(truncateToInt64(m_u.number)));
        case kBoolType: return m_u.boolean;
        case kStringType: return uint32_t(parseInt32(m_u.text));
        case kInt64Type:
            if (m_u.int64 < 0) ktl::util::warnConversionOverflow(1);
            if (m_u.int64 > int64_t(UINT32_MAX)) ktl::util::warnConversionOverflow(2);
            return uint32_t(uint64_t(m_u.int64));
        default: return 0;
    }
}

int64_t RZData::toInt64() const {
    switch (m_type) {
        case kNumberType: return truncateToInt64(m_u.number);
        case kBoolType: return m_u.boolean;
        case kStringType: return truncateToInt64(parseDouble(m_u.text));
        case kInt64Type: return m_u.int64;
        default: return 0;
    }
}

double RZData::toDouble() const {
    switch (m_type) {
        case kNumberType: return m_u.number;
        case kBoolType: return m_u.boolean;
        case kStringType: return parseDouble(m_u.text);
        case kDateType: return m_u.number / 1000.0;
        case kInt64Type: return double(m_u.int64);
        default: return 0.0;
    }
}

const char* RZData::getString() const { return isStringType() ? m_u.text : RZStringPool::emptyUtf8(); }

int32_t RZData::getStringLength() const { return m_type == kStringType ? RZStringPool::lengthUtf8(m_u.text) : -1; }

RZDataArray* RZData::getArray() const { return isContainerType(m_type) ? m_u.array : nullptr; }

RZBuffer RZData::getBlob() const {
    if (m_type != kBlobType) {
        rzAssertFailed("server\\RZCSerializer", __LINE__);
        return RZBuffer();
    }
    if (!m_u.memory) return RZBuffer();
    return RZBuffer(RZMemoryPtr(m_u.memory), uint32_t(m_aux1), uint32_t(m_aux2));
}

int RZData::compare(const RZData& other) const {
    if (m_type != other.m_type) return 2;
    switch (m_type) {
        case kBoolType: return order(m_u.boolean, other.m_u.boolean);
        case kStringType:
        case kXMLType: {
            int c = std::strcmp(m_u.text, other.m_u.text);  // compares as unsigned char
            return c < 0 ? -1 : (c == 0 ? 0 : 1);
        }
        case kObjectType:
        case kArrayType:
        case kStrictArrayType:
        case kTypedObjectType:
        case kAvmPlusObjectType:
            return order(reinterpret_cast<uintptr_t>(m_u.array), reinterpret_cast<uintptr_t>(other.m_u.array));
        case kInt64Type: return order(m_u.int64, other.m_u.int64);
        case kNumberType: return order(m_u.number, other.m_u.number);
        case kDateType:
            if (m_aux1 != other.m_aux1) return 2;
            return order(m_u.number, other.m_u.number);
        case kNullType:
        case kUndefinedType: return 0;
        default: return 2;
    }
}

RZData RZData::toString() const {
    RZData out;
    switch (m_type) {
        case kNumberType: out.setString(formatDouble(m_u.number).c_str()); break;
        case kInt64Type: out.setString(formatDouble(double(m_u.int64)).c_str()); break;
        case kBoolType: out.setString(m_u.boolean ? "true" : "false"); break;
        case kStringType:
        case kXMLType: out.setString(m_u.text, RZStringPool::lengthUtf8(m_u.text)); break;
        default:
            if (isContainerType(m_type)) {
                out.setString(addressText(m_u.array).c_str());
            } else {
                out.setString("");
            }
    }
    return out;
}

void RZData::appendText(std::string& out, size_t limit) const { appendText(out, limit, 0); }

void RZData::appendText(std::string& out, size_t limit, int depth) const {
    if (out.size() >= limit) return;
    const RZDataArray* array = getArray();
    if (!array) {
        RZData text = toString();
        out.append(text.m_u.text, size_t(RZStringPool::lengthUtf8(text.m_u.text)));
        return;
    }
    if (depth >= kMaxDepth) {
        out += "{...}";
        return;
    }
    out += '{';
    int32_t n = array->count();
    for (int32_t i = 0; i < n; ++i) {
        if (out.size() >= limit) {
            out += "...";
            break;
        }
        if (i) out += ", ";
        const RZMBString& name = array->nameAt(uint32_t(i));
        out.append(name.c_str(), size_t(name.length()));
        out += ": ";
        array->valueAt(uint32_t(i)).appendText(out, limit, depth + 1);
    }
    out += '}';
}

RZMBString RZData::toText() const {
    std::string out;
    appendText(out);
    return RZMBString(out.data(), int32_t(out.size()));
}

std::ostream& operator<<(std::ostream& os, const RZData& value) {
    std::string out;
    value.appendText(out);
    return os << out;
}

// ---------------------------------------------------------------------------------------------

RZDataArray::RZDataArray() : m_kind(RZData::kUndefinedType) {
    m_names.reserve(10);
    m_values.reserve(10);
}

RZDataArray::RZDataArray(const RZDataArray& other) : RZObject(), m_kind(other.m_kind) {
    reserve(uint32_t(other.m_values.size()));
    for (size_t i = 0; i < other.m_values.size(); ++i) set(uint32_t(i), other.m_names[i], other.m_values[i]);
}

RZDataArray::~RZDataArray() = default;

int32_t RZDataArray::count() const {
    size_t n = m_values.size();
    if (n > size_t(INT32_MAX)) {
        ktl::util::warnConversionOverflow(2);
        return int32_t(uint32_t(n));
    }
    return int32_t(n);
}

void RZDataArray::reserve(uint32_t n) {
    m_names.reserve(n);
    m_values.reserve(n);
}

void RZDataArray::grow(uint32_t index) {
    if (index >= m_values.size()) {
        m_names.resize(size_t(index) + 1);
        m_values.resize(size_t(index) + 1);
    }
}

bool RZDataArray::set(uint32_t index, const RZMBString& name, const RZData& value) {
    // Copied first: value may live inside this container and move when it grows.
    RZData copy(value);
    RZMBString nameCopy(name);
    grow(index);
    m_names[index] = std::move(nameCopy);
    m_values[index].swap(copy);
    return true;
}

const RZData& RZDataArray::valueAt(uint32_t index) const { return index < m_values.size() ? m_values[index] : m_missing; }

RZData& RZDataArray::valueAt(uint32_t index) {
    if (index >= m_values.size()) set(index, RZMBString(), RZData());
    return m_values[index];
}

const RZMBString& RZDataArray::nameAt(uint32_t index) const {
    static const RZMBString empty;
    return index < m_names.size() ? m_names[index] : empty;
}

RZMBString& RZDataArray::nameAt(uint32_t index) {
    if (index >= m_names.size()) set(index, RZMBString(), RZData());
    return m_names[index];
}

int32_t RZDataArray::find(const char* name) const {
    if (!name) return -1;
    auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    size_t length = std::strlen(name);
    for (size_t i = 0; i < m_names.size(); ++i) {
        const RZMBString& n = m_names[i];
        if (size_t(n.length()) != length) continue;
        size_t k = 0;
        while (k < length && fold(static_cast<unsigned char>(n.c_str()[k])) == fold(static_cast<unsigned char>(name[k]))) ++k;
        if (k == length) return int32_t(i);
    }
    return -1;
}

const RZData& RZDataArray::valueByName(const char* name) const {
    int32_t i = find(name);
    return i < 0 ? m_missing : m_values[size_t(i)];
}

void RZDataArray::remove(uint32_t index) {
    if (index >= m_values.size()) return;
    m_names.erase(m_names.begin() + index);
    m_values.erase(m_values.begin() + index);
}

void RZDataArray::copyFrom(const RZDataArray& other) {
    if (&other == this) return;
    reserve(uint32_t(other.m_values.size()));
    m_kind = other.m_kind;
    for (size_t i = 0; i < other.m_values.size(); ++i) set(uint32_t(i), other.m_names[i], other.m_values[i]);
}

bool RZDataArray::sameLayout(const RZDataArray& other) const {
    if (m_values.size() != other.m_values.size() || m_kind != other.m_kind) return false;
    for (size_t i = 0; i < m_names.size(); ++i) {
        if (m_names[i] != other.m_names[i]) return false;
    }
    return true;
}
