#include "rzparser.h"

#include <cstdio>
#include <cstring>
#include <limits.h>
#include <new>
#include <string>
#include <unistd.h>

#include "RZException.h"
#include "RZProcess.h"
#include "RZStrUtil.h"

namespace {

const char* const kSource = "shared_rzserver\\rzparser";

inline void parserAssert(int line) { rzAssertFailed(kSource, line); }

RZString decimal(uint32_t v) { return RZString::fromUInt(v); }

// The folder of the running executable, for the parsing log.
std::string executableDirectory() {
    char path[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return std::string();
    path[n] = 0;
    std::string p(path);
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? std::string() : p.substr(0, slash);
}

}  // namespace

RZDataParser::RZDataParser() {
    reset();
    m_buffer = m_inline;
    m_end = kInlineBytes;
    m_writeMode = 1;
    m_throwOnError = 0;
}

RZDataParser::RZDataParser(const uint8_t* data, uint32_t length, bool throwOnError) {
    reset();
    m_throwOnError = throwOnError ? 1 : 0;
    m_buffer = const_cast<uint8_t*>(data);
    m_end = data ? length : 0;
}

RZDataParser::RZDataParser(const RZMessagePayloadView& message, bool throwOnError) {
    reset();
    m_throwOnError = throwOnError ? 1 : 0;
    uint32_t length = (uint32_t(message.lengthBytes[0]) << 16) | (uint32_t(message.lengthBytes[1]) << 8) |
                      uint32_t(message.lengthBytes[2]);
    if (length > message.dataLength) length = message.dataLength;
    const uint8_t* data = message.data;
    uint8_t type = message.type & 0x5F;
    // These message types carry an encoding byte in front of the payload.
    if ((type == 15 || type == 16 || type == 17) && length != 0 && data) {
        ++data;
        --length;
    }
    m_buffer = const_cast<uint8_t*>(data);
    m_end = data ? length : 0;
}

RZDataParser::~RZDataParser() {
    if (m_writeMode && m_buffer != m_inline) delete[] m_buffer;
}

void RZDataParser::reset() {
    m_buffer = nullptr;
    m_position = 0;
    m_end = 0;
    m_chunkKind = 0;
    m_chunkStart = 0;
    m_chunkLongForm = 0;
    m_objectEncoding = 0;
    m_failed = 0;
    m_writeMode = 0;
}

void RZDataParser::failAtCursor() { parseError(m_position, RZString()); }

void RZDataParser::parseError(uint32_t position, const RZString& message) {
    uint32_t dumped = m_writeMode ? m_position : m_end;
    RZString line = RZString::fromFormat(u"Error occured in serializing message buffer at position %x:\nMessage Buffer: (%S)",
                                         position, RZStrUtil::dumpBytes(m_buffer, int32_t(dumped)).c_str());
    m_errors.push_back(line);
    m_errors.push_back(message);
    if (m_throwOnError) throw RZBreakConnection();
    dumpErrors();
    m_failed = 1;
    m_position = m_end;
}

void RZDataParser::dumpErrors() {
    if (m_errors.empty()) return;
    std::string dir = executableDirectory();
    if (dir.empty()) return;
    std::string path = dir + "/logs/cmdParsingLog.log";
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return;
    for (const RZString& line : m_errors) {
        RZMBString utf8 = line.toUtf8();
        std::fwrite(utf8.c_str(), 1, size_t(utf8.length()), f);
        std::fputc('\n', f);
    }
    std::fclose(f);
}

bool RZDataParser::checkReader() {
    if (m_writeMode) {
        parserAssert(__LINE__);
        // The read still takes place, over what has been written.
    }
    return true;
}

bool RZDataParser::checkWriter() {
    if (!m_writeMode) {
        parserAssert(__LINE__);
        return false;
    }
    return true;
}

void RZDataParser::incompleteAt(uint32_t position) { parseError(position, RZString("Message data is not complete")); }

uint8_t RZDataParser::readU8Checked() {
    checkReader();
    if (remaining() < 1) {
        incompleteAt(m_position);
        return 0;
    }
    return m_buffer[m_position++];
}

uint16_t RZDataParser::readU16Checked() {
    checkReader();
    if (remaining() < 2) {
        incompleteAt(m_position);
        return 0;
    }
    uint16_t v = uint16_t((m_buffer[m_position] << 8) | m_buffer[m_position + 1]);
    m_position += 2;
    return v;
}

uint32_t RZDataParser::readU32Checked() {
    checkReader();
    if (remaining() < 4) {
        incompleteAt(m_position);
        return 0;
    }
    const uint8_t* p = m_buffer + m_position;
    uint32_t v = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
    m_position += 4;
    return v;
}

double RZDataParser::readDoubleChecked() {
    checkReader();
    if (remaining() < 8) {
        incompleteAt(m_position);
        return 0.0;
    }
    uint64_t hi = readU32();
    uint64_t lo = readU32();
    uint64_t bits = (hi << 32) | lo;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

int64_t RZDataParser::readInt64() {
    checkReader();
    if (remaining() < 8) {
        incompleteAt(m_position);
        return 0;
    }
    uint64_t hi = readU32();
    uint64_t lo = readU32();
    return int64_t((hi << 32) | lo);
}

const char* RZDataParser::readStringChecked(int type, uint32_t& length) {
    length = 0;
    uint32_t n = type == 2 ? readU16() : readU32();
    if (m_failed) return "";
    if (n > remaining()) {
        parseError(m_position >= 4 ? m_position - 4 : 0,
                   RZString("Length of string ") + decimal(n) +
                       RZString(" is found greater than remaining bytes. Message data is not complete"));
        return "";
    }
    const char* text = reinterpret_cast<const char*>(m_buffer + m_position);
    m_position += n;
    length = n;
    return text;
}

char* RZDataParser::readStringCopy(int type, uint32_t& length) {
    const char* text = readString(type, length);
    char* copy = new (std::nothrow) char[length + 1];
    if (!copy) throw RZOutOfMemory();
    if (length) std::memcpy(copy, text, length);
    copy[length] = 0;
    return copy;
}

const uint8_t* RZDataParser::readBytes(uint32_t n) {
    checkReader();
    if (n > remaining()) {
        parseError(m_position >= 4 ? m_position - 4 : 0,
                   RZString("Length of data ") + decimal(n) +
                       RZString(" is found greater than remaining bytes. Message data is not complete"));
        return nullptr;
    }
    const uint8_t* p = m_buffer + m_position;
    m_position += n;
    return p;
}

void RZDataParser::ensureCapacity(uint32_t n) {
    uint64_t needed = uint64_t(m_position) + n;
    if (needed <= m_end) return;
    // A writer never grows past what a 32-bit position can address.
    if (needed > 0xFFFFFFFFull - 1024) throw RZOutOfMemory();
    uint64_t capacity = m_end <= 65536 ? uint64_t(m_end) * 2 : uint64_t(m_end) + 65536;
    if (capacity < 256) capacity = 256;
    if (capacity < needed) capacity = needed + 1024;
    if (capacity > 0xFFFFFFFFull) capacity = 0xFFFFFFFFull;
    uint8_t* grown = new (std::nothrow) uint8_t[size_t(capacity)];
    if (!grown) throw RZOutOfMemory();
    if (m_position) std::memcpy(grown, m_buffer, m_position);
    if (m_buffer != m_inline) delete[] m_buffer;
    m_buffer = grown;
    m_end = uint32_t(capacity);
}

void RZDataParser::writeU8Checked(uint8_t v) {
    if (!checkWriter()) return;
    ensureCapacity(1);
    m_buffer[m_position++] = v;
}

void RZDataParser::writeU16Checked(uint16_t v) {
    if (!checkWriter()) return;
    ensureCapacity(2);
    m_buffer[m_position++] = uint8_t(v >> 8);
    m_buffer[m_position++] = uint8_t(v);
}

void RZDataParser::writeU32Checked(uint32_t v) {
    if (!checkWriter()) return;
    ensureCapacity(4);
    for (int shift = 24; shift >= 0; shift -= 8) m_buffer[m_position++] = uint8_t(v >> shift);
}

void RZDataParser::writeInt64Checked(int64_t v) {
    if (!checkWriter()) return;
    ensureCapacity(8);
    uint64_t u = uint64_t(v);
    for (int shift = 56; shift >= 0; shift -= 8) m_buffer[m_position++] = uint8_t(u >> shift);
}

void RZDataParser::writeString(const char* text, int type) {
    if (!checkWriter()) return;
    if (type != 2 && type != 12) {
        parserAssert(__LINE__);
        return;
    }
    size_t length = text ? std::strlen(text) : 0;
    if (type == 2) {
        if (length > 0xFFFF) {
            // No short form can hold it: write nothing rather than a cut length.
            parserAssert(__LINE__);
            return;
        }
        writeU16(uint16_t(length));
    } else {
        if (length > 0xFFFFFFFFu) {
            parserAssert(__LINE__);
            return;
        }
        writeU32(uint32_t(length));
    }
    writeBytes(reinterpret_cast<const uint8_t*>(text), uint32_t(length));
}

void RZDataParser::writeBytesChecked(const uint8_t* bytes, uint32_t n) {
    if (!checkWriter()) return;
    if (n == 0) return;
    if (!bytes) {
        parserAssert(__LINE__);
        return;
    }
    ensureCapacity(n);
    std::memcpy(m_buffer + m_position, bytes, n);
    m_position += n;
}

void RZDataParser::beginChunk(int kind, bool longForm) {
    if (!checkWriter()) return;
    if (m_chunkKind != 0) {
        parserAssert(__LINE__);
        return;
    }
    m_chunkKind = kind;
    m_chunkLongForm = longForm ? 1 : 0;
    m_chunkStart = int32_t(m_position);
    writeU16(0);
    if (longForm) writeU32(0);
}

void RZDataParser::endChunk() {
    if (!checkWriter()) return;
    if (m_chunkKind == 0) {
        parserAssert(__LINE__);
        return;
    }
    uint32_t p = m_position;
    uint32_t s = uint32_t(m_chunkStart);
    m_position = s;
    if (m_chunkLongForm) {
        writeU16(uint16_t(m_chunkKind * 64 + 63));
        writeU32(p - s - 6);
    } else {
        uint32_t length = p - s - 2;
        if (length > 62) parserAssert(__LINE__);
        writeU16(uint16_t(length | (uint32_t(m_chunkKind) << 6)));
    }
    m_position = p;
    m_chunkKind = 0;
}

uint32_t RZAMF3Parser::readU29() {
    uint32_t value = 0;
    for (int i = 0; i < 3; ++i) {
        uint8_t b = readU8();
        if (m_failed && b == 0) return value;
        value = (value << 7) | (b & 0x7F);
        if (!(b & 0x80)) return value;
    }
    return (value << 8) | readU8();
}

void RZAMF3Parser::writeU29(uint32_t v) {
    if (v < 0x80) {
        writeU8(uint8_t(v));
    } else if (v < 0x4000) {
        writeU8(uint8_t((v >> 7) | 0x80));
        writeU8(uint8_t(v & 0x7F));
    } else if (v < 0x200000) {
        writeU8(uint8_t((v >> 14) | 0x80));
        writeU8(uint8_t(((v >> 7) & 0x7F) | 0x80));
        writeU8(uint8_t(v & 0x7F));
    } else if (v <= kMaxU29) {
        writeU8(uint8_t(((v >> 22) & 0x7F) | 0x80));
        writeU8(uint8_t(((v >> 15) & 0x7F) | 0x80));
        writeU8(uint8_t(((v >> 8) & 0x7F) | 0x80));
        writeU8(uint8_t(v & 0xFF));
    } else {
        // No U29 form exists. Writing anything would give the peer a wrong length or
        // reference, so the value is refused.
        parserAssert(__LINE__);
        throw RZEncodingMismatch();
    }
}

const std::string& RZAMF3Parser::readString() {
    static const std::string empty;
    uint32_t start = m_position;
    uint32_t header = readU29();
    if (m_failed) return empty;
    if (header & 1) {
        uint32_t length = header >> 1;
        if (length == 0) return empty;
        const uint8_t* bytes = readBytes(length);
        if (!bytes) return empty;
        // Room for a typical message's texts at once, rather than growing entry by entry.
        if (m_strings.empty()) m_strings.reserve(kScannedEntries);
        m_strings.emplace_back(reinterpret_cast<const char*>(bytes), length);
        return m_strings.back();
    }
    uint32_t index = header >> 1;
    if (index < m_strings.size()) return m_strings[index];
    parseError(start, RZString("While reading the AMF3 string, index of string ") + decimal(index) +
                          RZString(" is found greater than sting reference table length ") +
                          decimal(uint32_t(m_strings.size())));
    return empty;
}

void RZAMF3Parser::writeU29Header(uint64_t value, bool flag) {
    if (value > kMaxU29Header) throw RZEncodingMismatch();
    writeU29(uint32_t(value << 1) | (flag ? 1u : 0u));
}

void RZAMF3Parser::writeString(std::string_view s) {
    if (s.empty()) {
        writeU29(1);
        return;
    }
    int32_t index = findString(s);
    if (index >= 0) {
        writeU29Header(uint32_t(index), false);
        return;
    }
    if (s.size() > kMaxU29Header) throw RZEncodingMismatch();
    writeU29Header(s.size(), true);
    writeBytes(reinterpret_cast<const uint8_t*>(s.data()), uint32_t(s.size()));
    // Entered only once written, so a refused or failed write leaves the table as the peer sees it.
    m_strings.emplace_back(s);
}

char* RZAMF3Parser::readXMLString(uint32_t header) {
    uint32_t length = header >> 1;
    try {
        if (length > remaining()) {
            parseError(m_position >= 4 ? m_position - 4 : 0,
                       RZString("While reading the XML string, length ") + decimal(length) +
                           RZString(" of string is found greater than remaining bytes "));
            char* empty = new char[1];
            empty[0] = 0;
            return empty;
        }
        char* text = new (std::nothrow) char[size_t(length) + 1];
        if (!text) throw RZOutOfMemory();
        const uint8_t* bytes = readBytes(length);
        if (length && bytes) std::memcpy(text, bytes, length);
        text[length] = 0;
        return text;
    } catch (const RZBreakConnection& e) {
        if (e.getStatusCode() == 0xc0000405) m_errors.push_back(RZString("while processing xml string"));
        throw;
    }
}

void RZAMF3Parser::writeXMLString(std::string_view s) {
    writeU29Header(s.size(), true);
    writeBytes(reinterpret_cast<const uint8_t*>(s.data()), uint32_t(s.size()));
}

int32_t RZAMF3Parser::findString(std::string_view s) const {
    if (m_strings.size() <= kScannedEntries) {
        for (size_t i = 0; i < m_strings.size(); ++i) {
            if (m_strings[i] == s) return int32_t(i);
        }
        return -1;
    }
    const std::hash<std::string_view> hash;
    for (; m_indexed < m_strings.size(); ++m_indexed)
        m_index.emplace(hash(m_strings[m_indexed]), uint32_t(m_indexed));
    // The first equal entry, as a scan would find it (a reader's table may repeat a text).
    int64_t found = -1;
    auto range = m_index.equal_range(hash(s));
    for (auto it = range.first; it != range.second; ++it) {
        if (m_strings[it->second] == s && (found < 0 || it->second < found)) found = it->second;
    }
    return int32_t(found);
}
