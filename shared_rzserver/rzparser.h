// Big-endian byte cursor under every AMF encoder and decoder: a reader over bytes it does not
// own, or a writer into a growable buffer it owns. On data that ends too early a reader either
// throws RZBreakConnection or marks itself failed and jumps to the end, so that loops reading
// until the end stop.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "RZString.h"

// What the reader over a message needs of a server message: its header's type byte and 24-bit
// big-endian payload length, and the payload bytes.
struct RZMessagePayloadView {
    uint8_t type;             // header type byte (masked with 0x5F when read)
    uint8_t lengthBytes[3];   // 24-bit big-endian payload length
    const uint8_t* data;      // payload
    uint32_t dataLength = UINT32_MAX;  // bytes present at data; the reader never goes past them
};

class RZDataParser {
public:
    RZDataParser();                                                    // writer
    RZDataParser(const uint8_t* data, uint32_t length, bool throwOnError);  // reader
    RZDataParser(const RZMessagePayloadView& message, bool throwOnError);   // reader over a message
    ~RZDataParser();
    RZDataParser(const RZDataParser&) = delete;
    RZDataParser& operator=(const RZDataParser&) = delete;

    void reset();
    uint32_t remaining() const { return m_position > m_end ? 0 : m_end - m_position; }
    void failAtCursor();

    // Reading (reader mode only). The common case (a reader with the bytes there) is inline;
    // everything else goes the checked way.
    uint8_t readU8() {
        if (canRead(1)) return m_buffer[m_position++];
        return readU8Checked();
    }
    uint16_t readU16() {
        if (!canRead(2)) return readU16Checked();
        const uint8_t* p = m_buffer + m_position;
        m_position += 2;
        return uint16_t((p[0] << 8) | p[1]);
    }
    uint32_t readU32() {
        if (!canRead(4)) return readU32Checked();
        uint32_t v;
        std::memcpy(&v, m_buffer + m_position, 4);
        m_position += 4;
        return __builtin_bswap32(v);
    }
    double readDouble() {
        if (!canRead(8)) return readDoubleChecked();
        uint64_t bits;
        std::memcpy(&bits, m_buffer + m_position, 8);
        m_position += 8;
        bits = __builtin_bswap64(bits);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    int64_t readInt64();
    // type 2: u16 length, otherwise u32. Points into the data; length 0 and "" on a bad length.
    const char* readString(int type, uint32_t& length) {
        if (type == 2 && canRead(2)) {
            const uint8_t* p = m_buffer + m_position;
            const uint32_t n = uint32_t((p[0] << 8) | p[1]);
            if (m_end - m_position - 2 >= n) {
                m_position += 2 + n;
                length = n;
                return reinterpret_cast<const char*>(p + 2);
            }
        }
        return readStringChecked(type, length);
    }
    // The same, as a new NUL-terminated copy the caller frees with delete[].
    char* readStringCopy(int type, uint32_t& length);
    // n bytes in the data, or null when fewer remain.
    const uint8_t* readBytes(uint32_t n);

    // Writing (writer mode only); inline while the buffer has room.
    void writeU8(uint8_t v) {
        if (!canWrite(1)) return writeU8Checked(v);
        m_buffer[m_position++] = v;
    }
    void writeU16(uint16_t v) {
        if (!canWrite(2)) return writeU16Checked(v);
        m_buffer[m_position] = uint8_t(v >> 8);
        m_buffer[m_position + 1] = uint8_t(v);
        m_position += 2;
    }
    void writeU32(uint32_t v) {
        if (!canWrite(4)) return writeU32Checked(v);
        v = __builtin_bswap32(v);
        std::memcpy(m_buffer + m_position, &v, 4);
        m_position += 4;
    }
    void writeDouble(double v) {
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        writeInt64(int64_t(bits));
    }
    void writeInt64(int64_t v) {
        if (!canWrite(8)) return writeInt64Checked(v);
        uint64_t u = __builtin_bswap64(uint64_t(v));
        std::memcpy(m_buffer + m_position, &u, 8);
        m_position += 8;
    }
    // type 2: u16 length, type 12: u32 length, then the bytes of the NUL-terminated text.
    void writeString(const char* text, int type);
    void writeBytes(const uint8_t* bytes, uint32_t n) {
        if (n == 0 || !bytes || !canWrite(n)) return writeBytesChecked(bytes, n);
        std::memcpy(m_buffer + m_position, bytes, n);
        m_position += n;
    }
    void beginChunk(int kind, bool longForm);
    void endChunk();

    virtual void dumpErrors();

    // Accessors.
    bool isFailed() const { return m_failed != 0; }
    bool isWriter() const { return m_writeMode != 0; }
    bool throwsOnError() const { return m_throwOnError != 0; }
    uint32_t position() const { return m_position; }
    void setPosition(uint32_t position) { m_position = position; }
    uint32_t end() const { return m_end; }
    const uint8_t* buffer() const { return m_buffer; }
    uint32_t capacity() const { return m_writeMode ? m_end : 0; }
    int objectEncoding() const { return m_objectEncoding; }
    void setObjectEncoding(int encoding) { m_objectEncoding = encoding; }
    const std::vector<RZString>& errorLines() const { return m_errors; }

    // Records an error at position: throws RZBreakConnection (0xc0000405) when throwing on
    // error, otherwise writes the parsing log, marks the parser failed and moves to the end.
    void parseError(uint32_t position, const RZString& message);
    void addErrorLine(const RZString& line) { m_errors.push_back(line); }

protected:
    bool canRead(uint32_t n) const { return !m_writeMode && m_position <= m_end && m_end - m_position >= n; }
    bool canWrite(uint32_t n) const { return m_writeMode && uint64_t(m_position) + n <= m_end; }
    const char* readStringChecked(int type, uint32_t& length);
    uint8_t readU8Checked();
    uint16_t readU16Checked();
    uint32_t readU32Checked();
    double readDoubleChecked();
    void writeU8Checked(uint8_t v);
    void writeU16Checked(uint16_t v);
    void writeU32Checked(uint32_t v);
    void writeInt64Checked(int64_t v);
    void writeBytesChecked(const uint8_t* bytes, uint32_t n);
    // Room for n more bytes; throws RZOutOfMemory (keeping the old buffer) when it cannot grow.
    void ensureCapacity(uint32_t n);
    bool checkReader();
    bool checkWriter();
    void incompleteAt(uint32_t position);

    int32_t m_failed;
    int32_t m_writeMode;
    uint8_t m_throwOnError;
    uint8_t* m_buffer;
    uint32_t m_position;
    uint32_t m_end;
    int32_t m_chunkKind;
    int32_t m_chunkStart;
    int32_t m_chunkLongForm;
    int32_t m_objectEncoding;
    std::vector<RZString> m_errors;
    // A writer's first bytes: most messages fit, and need no allocation.
    static constexpr uint32_t kInlineBytes = 256;
    uint8_t m_inline[kInlineBytes];
};

// Adds the AMF3 variable-length 29-bit integer and the AMF3 string reference table.
// Table entries are std::string: a string value may be longer than the string types' 24-bit
// length header, and a table entry must never be dropped (indices would drift from the peer's).
class RZAMF3Parser : public RZDataParser {
public:
    RZAMF3Parser() = default;
    RZAMF3Parser(const uint8_t* data, uint32_t length, bool throwOnError)
        : RZDataParser(data, length, throwOnError) {}
    RZAMF3Parser(const RZMessagePayloadView& message, bool throwOnError)
        : RZDataParser(message, throwOnError) {}

    // Largest value a U29 carries.
    static constexpr uint32_t kMaxU29 = 0x1FFFFFFF;
    // Largest length, count or table index that a U29 header (value << 1 | flag) carries.
    static constexpr uint32_t kMaxU29Header = kMaxU29 >> 1;

    uint32_t readU29();
    // Values above kMaxU29 have no form: RZEncodingMismatch, nothing written.
    void writeU29(uint32_t v);
    // value << 1 | flag, refused (RZEncodingMismatch) when value exceeds kMaxU29Header.
    void writeU29Header(uint64_t value, bool flag);
    // Inline bytes or a table reference; the entry belongs to the table.
    const std::string& readString();
    void writeString(std::string_view s);
    void writeString(const RZMBString& s) { writeString(std::string_view(s.c_str(), size_t(s.length()))); }
    // Given the header read by the caller; a new NUL-terminated text the caller frees (delete[]).
    char* readXMLString(uint32_t header);
    void writeXMLString(std::string_view s);
    void writeXMLString(const RZMBString& s) { writeXMLString(std::string_view(s.c_str(), size_t(s.length()))); }
    int32_t findString(std::string_view s) const;
    const std::vector<std::string>& stringTable() const { return m_strings; }

protected:
    // Writers that drop a partly written value cut the table back with it.
    void truncateStringTable(size_t size) {
        if (size < m_strings.size()) m_strings.resize(size);
        if (size < m_indexed) {
            m_index.clear();
            m_indexed = 0;
        }
    }

private:
    // Past a few entries, lookups go through a hash of the entries (the first m_indexed of
    // the table) instead of comparing every one: a writer of many names stays linear.
    static constexpr size_t kScannedEntries = 16;
    std::vector<std::string> m_strings;
    mutable std::unordered_multimap<size_t, uint32_t> m_index;
    mutable size_t m_indexed = 0;
};
