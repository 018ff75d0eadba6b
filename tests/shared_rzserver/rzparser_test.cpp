/*
 * Checks a big-endian byte reader and writer and the AMF3 parser built on it, mostly by writing
 * values, comparing the raw bytes and reading them back. The last constructor argument of a reader
 * picks how it fails: with true it throws RZBreakConnection, with false it gives an empty, null or
 * zero result, and error lines are collected either way. In the AMF3 tests writer and reader each
 * build a string table in the same order, so that a repeated string can travel as an index.
 */
#include "rzparser.h"

#include "RZException.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Copies up to position and not up to capacity, because the buffer is larger than its content: one
// written byte already makes 256.
std::vector<uint8_t> bytesOf(const RZDataParser& w) {
    return std::vector<uint8_t>(w.buffer(), w.buffer() + w.position());
}

TEST(RZDataParserTest, WritesBigEndianNumbers) {
    RZDataParser w;
    w.writeU8(0xAB);
    w.writeU16(0x1234);
    w.writeU32(0xDEADBEEF);
    // As an IEEE 754 double 1.0 is 0x3FF0000000000000, and -2 in two's complement is seven bytes
    // of FF and then FE, both sent high byte first.
    w.writeDouble(1.0);
    w.writeInt64(-2);
    std::vector<uint8_t> expected = {0xAB, 0x12, 0x34, 0xDE, 0xAD, 0xBE, 0xEF, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0,
                                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE};
    EXPECT_EQ(bytesOf(w), expected);

    RZDataParser r(expected.data(), uint32_t(expected.size()), true);
    EXPECT_EQ(r.readU8(), 0xAB);
    EXPECT_EQ(r.readU16(), 0x1234);
    EXPECT_EQ(r.readU32(), 0xDEADBEEFu);
    EXPECT_EQ(r.readDouble(), 1.0);
    EXPECT_EQ(r.readInt64(), -2);
    EXPECT_EQ(r.remaining(), 0u);
}

TEST(RZDataParserTest, StringsWithBothLengthForms) {
    RZDataParser w;
    // Type 2 puts a two-byte length before the text and type 12 a four-byte one. Neither writes a
    // terminator.
    w.writeString("abc", 2);
    w.writeString("de", 12);
    w.writeString("x", 7);  // unknown type: nothing written
    std::vector<uint8_t> expected = {0, 3, 'a', 'b', 'c', 0, 0, 0, 2, 'd', 'e'};
    EXPECT_EQ(bytesOf(w), expected);

    RZDataParser r(expected.data(), uint32_t(expected.size()), true);
    uint32_t n = 0;
    // The length in n says where the text ends, so the comparison builds its string from both.
    // readStringCopy gives a terminated array instead, which the caller owns and frees with
    // delete[].
    const char* s = r.readString(2, n);
    EXPECT_EQ(std::string(s, n), "abc");
    char* copy = r.readStringCopy(12, n);
    EXPECT_STREQ(copy, "de");
    delete[] copy;
}

TEST(RZDataParserTest, ShortDataWithoutThrowingFailsAndStaysAtEnd) {
    const uint8_t data[] = {1, 2, 3};
    RZDataParser r(data, 3, false);
    // Four bytes are wanted and three are there. The read gives 0, collects two lines and moves to
    // the end, so the next read fails too and brings the count to four.
    EXPECT_EQ(r.readU32(), 0u);
    EXPECT_EQ(r.errorLines().size(), 2u);
    EXPECT_TRUE(r.isFailed());
    EXPECT_EQ(r.position(), 3u);
    EXPECT_EQ(r.readU8(), 0);
    EXPECT_EQ(r.errorLines().size(), 4u);
    EXPECT_EQ(r.errorLines()[1], RZString("Message data is not complete"));
}

TEST(RZDataParserTest, ShortDataWithThrowingThrowsAfterCollectingLines) {
    const uint8_t data[] = {1, 2, 3};
    RZDataParser r(data, 3, true);
    try {
        r.readU32();
        FAIL() << "no throw";
    } catch (const RZBreakConnection& e) {
        EXPECT_EQ(e.getStatusCode(), 0xc0000405u);
    }
    // r is declared outside the try block, so the lines collected before the throw can still be
    // read.
    EXPECT_EQ(r.errorLines().size(), 2u);
}

TEST(RZDataParserTest, LengthsBeyondTheDataAreRefusedBeforeReading) {
    // The length has to be compared with the bytes that remain, not added to the position. In the
    // second case 4 + 0xFFFFFFFF wraps to 3 in 32 bits, which would look as if it lay inside the
    // five bytes.
    struct Case {
        std::vector<uint8_t> data;
        int type;
        const char* message;
    } cases[] = {
        {{0, 5, 'a', 'b'}, 2, "Length of string 5 is found greater than remaining bytes. Message data is not complete"},
        {{0xFF, 0xFF, 0xFF, 0xFF, 'a'}, 12,
         "Length of string 4294967295 is found greater than remaining bytes. Message data is not complete"},
    };
    for (const auto& c : cases) {
        RZDataParser r(c.data.data(), uint32_t(c.data.size()), false);
        // Set to 99 so that the 0 afterwards must come from the failed read. The text is an empty
        // string and not null, unlike the result of readBytes below.
        uint32_t n = 99;
        const char* s = r.readString(c.type, n);
        EXPECT_EQ(n, 0u);
        EXPECT_STREQ(s, "");
        ASSERT_EQ(r.errorLines().size(), 2u);
        EXPECT_EQ(r.errorLines()[1], RZString(c.message));
        EXPECT_TRUE(r.isFailed());
    }
    const uint8_t two[] = {1, 2};
    RZDataParser r(two, 2, false);
    EXPECT_EQ(r.readBytes(3), nullptr);
    EXPECT_EQ(r.errorLines()[1],
              RZString("Length of data 3 is found greater than remaining bytes. Message data is not complete"));
    // A double needs all eight bytes before anything is read.
    const uint8_t seven[] = {0x3F, 0xF0, 0, 0, 0, 0, 0};
    RZDataParser d(seven, 7, false);
    EXPECT_EQ(d.readDouble(), 0.0);
    // A refused double moves the reader to the end as well, though none of its bytes were used.
    EXPECT_EQ(d.position(), 7u);
}

TEST(RZDataParserTest, WriterGrowthSteps) {
    RZDataParser w;
    std::vector<uint32_t> capacities;
    for (int i = 0; i < 70000; ++i) {
        w.writeU8(uint8_t(i));
        // A capacity is noted only when it differs from the last one, so the list holds the growth
        // steps: doubling from 256 up to 65536, then 65536 more.
        if (capacities.empty() || capacities.back() != w.capacity()) capacities.push_back(w.capacity());
    }
    std::vector<uint32_t> expected = {256, 512, 1024, 2048, 4096, 8192, 16384, 32768, 65536, 131072};
    EXPECT_EQ(capacities, expected);
    EXPECT_EQ(w.position(), 70000u);
    EXPECT_EQ(w.buffer()[69999], uint8_t(69999));
    // Past 64 KiB growth is additive; a large write jumps straight to what it needs.
    RZDataParser big;
    std::vector<uint8_t> chunk(200000, 7);
    big.writeBytes(chunk.data(), uint32_t(chunk.size()));
    // The capacity is the 200000 bytes needed plus 1024 spare ones.
    EXPECT_EQ(big.capacity(), 200000u + 1024u);
}

TEST(RZDataParserTest, MessageReaderSkipsTheEncodingByte) {
    const uint8_t payload[] = {0x00, 0x02, 0x00, 0x01, 0x41};
    // A type 17 message starts with one byte the reader steps over, so 5 - 1 = 4 remain and the
    // first read gives 0x02. Type 0x14 has no such byte and keeps all five. The three size bytes
    // in the view are high byte first.
    RZMessagePayloadView view{17, {0, 0, 5}, payload};
    RZDataParser r(view, true);
    EXPECT_EQ(r.remaining(), 4u);
    EXPECT_EQ(r.readU8(), 0x02);
    RZMessagePayloadView plain{0x14, {0, 0, 5}, payload};
    RZDataParser r2(plain, true);
    EXPECT_EQ(r2.remaining(), 5u);
}

TEST(RZDataParserTest, Chunks) {
    RZDataParser w;
    // The header is a 16-bit word with the id above six length bits: 3 << 6 | 2 is 0x00C2. The
    // long form sets those bits to 63, 2 << 6 | 63 = 0x00BF, and a four-byte length follows. The
    // length is known only at endChunk, after the body was written.
    w.beginChunk(3, false);
    w.writeU8(9);
    w.writeU8(8);
    w.endChunk();
    w.beginChunk(2, true);
    w.writeU8(1);
    w.endChunk();
    std::vector<uint8_t> expected = {0x00, 0xC2, 9, 8, 0x00, 0xBF, 0, 0, 0, 1, 1};
    EXPECT_EQ(bytesOf(w), expected);
}

TEST(RZAMF3ParserTest, U29Forms) {
    // The first three bytes carry seven bits each, with the high bit set when more follow, and a
    // fourth carries all eight: 3 * 7 + 8 = 29 bits. So 0x80 becomes 81 00. 0x200000 needs the
    // fourth byte and splits into 0, 0x40, 0 and 0, written as 80 C0 80 00.
    struct Case {
        uint32_t value;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {0x00, {0x00}},
        {0x7F, {0x7F}},
        {0x80, {0x81, 0x00}},
        {0x3FFF, {0xFF, 0x7F}},
        {0x4000, {0x81, 0x80, 0x00}},
        {0x1FFFFF, {0xFF, 0xFF, 0x7F}},
        {0x200000, {0x80, 0xC0, 0x80, 0x00}},
        {0x1FFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        RZAMF3Parser w;
        w.writeU29(c.value);
        EXPECT_EQ(bytesOf(w), c.bytes) << std::hex << c.value;
        RZAMF3Parser r(c.bytes.data(), uint32_t(c.bytes.size()), true);
        EXPECT_EQ(r.readU29(), c.value);
        EXPECT_EQ(r.remaining(), 0u);
    }
}

TEST(RZAMF3ParserTest, U29BeyondItsRangeIsRefusedNotCut) {
    RZAMF3Parser w;
    EXPECT_THROW(w.writeU29(0x20000000), RZEncodingMismatch);
    EXPECT_THROW(w.writeU29(0xFFFFFFFF), RZEncodingMismatch);
    // A header carries value << 1: 2^28 - 1 is the last length or index with a form.
    EXPECT_THROW(w.writeU29Header(0x10000000, true), RZEncodingMismatch);
    // Shifted left by one in 32 bits this value would become 0 and pass as a valid header, so the
    // range check has to work on the 64-bit argument.
    EXPECT_THROW(w.writeU29Header(uint64_t(1) << 31, false), RZEncodingMismatch);
    // The refusals come before the first byte is written, so the writer holds no half-written
    // number and can go on.
    EXPECT_EQ(w.position(), 0u);
    w.writeU29Header(0x0FFFFFFF, true);
    EXPECT_EQ(bytesOf(w), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(RZAMF3ParserTest, StringsLongerThanTheStringTypesHoldStayInTheTable) {
    // 17 MiB is 17825792 bytes, more than 24 bits can count but well below the 2^28 - 1 that a
    // string header can carry.
    std::string big(17u * 1024u * 1024u, 'x');
    RZAMF3Parser w;
    w.writeString(big);
    w.writeString(big);
    // The second write found the first in the table and sent an index. A text cut short on its way
    // into the table would not match and would add another entry.
    ASSERT_EQ(w.stringTable().size(), 1u);
    RZAMF3Parser r(w.buffer(), w.position(), true);
    EXPECT_EQ(r.readString().size(), big.size());
    EXPECT_EQ(r.readString().size(), big.size());
    EXPECT_EQ(r.remaining(), 0u);
}

TEST(RZAMF3ParserTest, StringLengthBeyondTheDataFailsWithoutTableEntry) {
    // Header 0x7FFFFFFF-like lengths: U29 FF FF FF FF = length 0x0FFFFFFF, one byte follows.
    const uint8_t data[] = {0xFF, 0xFF, 0xFF, 0xFF, 'a'};
    for (bool throwing : {false, true}) {
        RZAMF3Parser r(data, sizeof data, throwing);
        if (throwing) {
            EXPECT_THROW(r.readString(), RZBreakConnection);
        } else {
            EXPECT_TRUE(r.readString().empty());
            EXPECT_TRUE(r.isFailed());
        }
        // A failed string must not enter the table: it would take an index, and the references
        // after it would point to the wrong strings.
        EXPECT_TRUE(r.stringTable().empty());
    }
}

TEST(RZAMF3ParserTest, StringTable) {
    RZAMF3Parser w;
    // A new string has its length shifted left with the low bit set, so "hi" starts with 2 << 1 |
    // 1 = 5. The repeat is index 0 with the low bit clear, a single 0x00. The empty string is 0x01
    // and takes no index, so "yo" gets index 1 and the table ends with two entries.
    w.writeString(RZMBString("hi"));
    w.writeString(RZMBString("hi"));
    w.writeString(RZMBString(""));
    w.writeString(RZMBString("yo"));
    w.writeString(RZMBString("hi"));
    std::vector<uint8_t> expected = {0x05, 'h', 'i', 0x00, 0x01, 0x05, 'y', 'o', 0x00};
    EXPECT_EQ(bytesOf(w), expected);

    RZAMF3Parser r(expected.data(), uint32_t(expected.size()), true);
    EXPECT_EQ(r.readString(), "hi");
    EXPECT_EQ(r.readString(), "hi");
    EXPECT_TRUE(r.readString().empty());
    EXPECT_EQ(r.readString(), "yo");
    EXPECT_EQ(r.readString(), "hi");
    EXPECT_EQ(r.stringTable().size(), 2u);
}

TEST(RZAMF3ParserTest, ReferenceBeyondTheTable) {
    // The low bit is clear, so this is a reference to index 0x02 >> 1 = 1, while the table is
    // still empty.
    const uint8_t data[] = {0x02};
    RZAMF3Parser r(data, 1, false);
    EXPECT_TRUE(r.readString().empty());
    ASSERT_EQ(r.errorLines().size(), 2u);
    EXPECT_EQ(r.errorLines()[1],
              RZString("While reading the AMF3 string, index of string 1 is found greater than sting reference table length 0"));
    RZAMF3Parser t(data, 1, true);
    EXPECT_THROW(t.readString(), RZBreakConnection);
}

TEST(RZAMF3ParserTest, XmlStrings) {
    RZAMF3Parser w;
    w.writeXMLString(RZMBString("<a/>"));
    w.writeXMLString(RZMBString("<a/>"));  // never through the table
    std::vector<uint8_t> expected = {0x09, '<', 'a', '/', '>', 0x09, '<', 'a', '/', '>'};
    EXPECT_EQ(bytesOf(w), expected);

    RZAMF3Parser r(expected.data(), uint32_t(expected.size()), true);
    // The caller reads the header and passes it in, which leaves the reader on the first text
    // byte. The header 0x09 gives a length of 4, and the returned array is the caller's to free.
    char* text = r.readXMLString(r.readU29());
    EXPECT_STREQ(text, "<a/>");
    delete[] text;

    const uint8_t shortData[] = {0x09, '<'};
    RZAMF3Parser s(shortData, 2, true);
    EXPECT_THROW(delete[] s.readXMLString(s.readU29()), RZBreakConnection);
    // Two lines come from the short read itself, and the XML reader adds a third with its context
    // before the exception reaches the caller.
    ASSERT_EQ(s.errorLines().size(), 3u);
    EXPECT_EQ(s.errorLines()[2], RZString("while processing xml string"));
}

}  // namespace
