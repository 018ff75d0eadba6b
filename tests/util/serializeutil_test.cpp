#include "serializeutil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace ktl::util;

namespace {

struct VectorSink {
    std::vector<uint8_t> bytes;
    int calls = 0;
    int32_t write(const void* data, uint32_t n) {
        ++calls;
        auto* p = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + n);
        return static_cast<int32_t>(n);
    }
};

// Delivers what is left of its bytes and leaves the rest of a request untouched.
struct VectorSource {
    std::vector<uint8_t> bytes;
    size_t at = 0;
    int calls = 0;
    int32_t read(void* data, uint32_t n) {
        ++calls;
        size_t k = std::min<size_t>(n, bytes.size() - at);
        if (k) std::memcpy(data, bytes.data() + at, k);
        at += k;
        return static_cast<int32_t>(k);
    }
};

// A source that fails outright.
struct FailingSource {
    int32_t read(void*, uint32_t) { return -1; }
};

using Bytes = std::vector<uint8_t>;

TEST(BigEndian, WritesMostSignificantByteFirstInOneCall) {
    struct Case {
        const char* what;
        void (*write)(VectorSink&);
        Bytes expected;
    } cases[] = {
        {"u8", [](VectorSink& s) { writeU8(s, 0xab); }, {0xab}},
        {"u16", [](VectorSink& s) { writeU16(s, 0x1234); }, {0x12, 0x34}},
        {"u32", [](VectorSink& s) { writeU32(s, 256); }, {0, 0, 1, 0}},
        {"s32 -1", [](VectorSink& s) { writeS32(s, -1); }, {0xff, 0xff, 0xff, 0xff}},
        {"s32 min", [](VectorSink& s) { writeS32(s, INT32_MIN); }, {0x80, 0, 0, 0}},
        {"u64", [](VectorSink& s) { writeU64(s, 0x0102030405060708ull); }, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"s64 -2", [](VectorSink& s) { writeS64(s, -2); }, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe}},
    };
    for (const auto& c : cases) {
        VectorSink sink;
        c.write(sink);
        EXPECT_EQ(sink.bytes, c.expected) << c.what;
        EXPECT_EQ(sink.calls, 1) << c.what;
    }
}

TEST(BigEndian, ReadsBuildTheValueFromTheBytesInOrder) {
    auto src = [](Bytes b) { return VectorSource{std::move(b)}; };
    {
        auto s = src({0x12, 0x34});
        EXPECT_EQ(readU16(s), 0x1234);
    }
    {
        auto s = src({0, 0, 1, 0});
        EXPECT_EQ(readU32(s), 256u);
    }
    {
        auto s = src({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff});
        EXPECT_EQ(readS64(s), -1);
    }
    {
        auto s = src({0x80, 0, 0, 0});
        EXPECT_EQ(readS32(s), INT32_MIN);
    }
    {
        auto s = src({0xfe});
        EXPECT_EQ(readU8(s), 0xfe);
    }
    {
        auto s = src({1, 2, 3, 4, 5, 6, 7, 8, 0x80, 0, 0, 0, 0, 0, 0, 0});
        EXPECT_EQ(readU64(s), 0x0102030405060708ull);
        EXPECT_EQ(readS64(s), INT64_MIN);
        EXPECT_EQ(s.calls, 2);
    }
}

TEST(BigEndian, RoundTripsThroughOneStream) {
    VectorSink sink;
    writeU8(sink, 7);
    writeU16(sink, 0xbeef);
    writeS32(sink, -123456);
    writeU64(sink, ~0ull);
    VectorSource source{sink.bytes};
    EXPECT_EQ(readU8(source), 7);
    EXPECT_EQ(readU16(source), 0xbeef);
    EXPECT_EQ(readS32(source), -123456);
    EXPECT_EQ(readU64(source), ~0ull);
}

TEST(BigEndian, WriteReturnsTheSinksResult) {
    struct Refusing {
        int32_t write(const void*, uint32_t) { return -5; }
    } sink;
    EXPECT_EQ(writeU32(sink, 1), -5);
}

TEST(BigEndian, ShortOrFailedReadThrows) {
    VectorSource shortSource{{0x00, 0x01, 0x02}};
    EXPECT_THROW(readU32(shortSource), FileReadException);
    VectorSource empty;
    EXPECT_THROW(readU8(empty), FileReadException);
    FailingSource failing;
    try {
        readU16(failing);
        FAIL() << "no exception";
    } catch (const FileReadException& e) {
        EXPECT_TRUE(e.getMessage() == u"stream read came short: wanted 2 bytes, got -1");
    }
    // The exception is one of the library's, caught where any library failure is.
    VectorSource again{{1}};
    EXPECT_THROW(readU64(again), RZThrowable);
}

}  // namespace
