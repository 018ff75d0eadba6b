#include "autofilebuffer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace ktl::util;
using Buffer = AutoFileBuffer;

namespace {

constexpr uint8_t kMarker = 0xEE;  // never a byte of the test file
constexpr uint8_t kUnwritten = 0xDD;

uint8_t fileByte(int64_t i) { return static_cast<uint8_t>(i % 200); }

// A pread source over a real file that records every call. It first paints the whole destination
// with the marker, so a copy beyond what the file delivered shows up as marker bytes. After a cap
// of calls it fails them all, so a read that would never end shows as a failure instead.
class PreadSource : public FileSource {
public:
    struct Call {
        int64_t offset;
        uint32_t length;
    };
    int32_t read(int32_t fd, FileOffset offset, void* destination, uint32_t length) override {
        calls.push_back({offset, length});
        if (calls.size() > kCap) {
            runaway = true;
            return -1;
        }
        std::memset(destination, kMarker, length);
        return static_cast<int32_t>(pread(fd, destination, length, offset));
    }
    std::vector<Call> calls;
    bool runaway = false;
    static constexpr size_t kCap = 5000;
};

class FileBuffer : public ::testing::Test {
protected:
    static constexpr int64_t kLength = 5000;

    void SetUp() override {
        char name[] = "/tmp/zel-filebuffer-XXXXXX";
        fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        unlink(name);
        std::vector<uint8_t> bytes(kLength);
        for (int64_t i = 0; i < kLength; ++i) bytes[i] = fileByte(i);
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), kLength);
    }
    void TearDown() override {
        close(fd);
        EXPECT_FALSE(source.runaway) << "a read kept refilling";
    }

    // The bytes a correct read of n at offset gives: up to the end of the file.
    static std::vector<uint8_t> expected(int64_t offset, uint32_t n) {
        std::vector<uint8_t> out;
        for (int64_t i = offset; i < offset + n && i < kLength; ++i) out.push_back(fileByte(i));
        return out;
    }

    // readAt into a painted destination; checks the count, the bytes and that nothing was
    // written beyond the count (a direct read hands the destination to the source itself).
    void checkReadAt(Buffer& b, int64_t offset, uint32_t n, Buffer::WindowMode mode, const std::string& what) {
        bool tailUntouched = !b.isDirect();
        std::vector<uint8_t> dst(n + 16, kUnwritten);
        uint32_t got = b.readAt(fd, offset, dst.data(), n, mode);
        auto want = expected(offset, n);
        ASSERT_EQ(got, want.size()) << what;
        EXPECT_TRUE(std::equal(want.begin(), want.end(), dst.begin())) << what;
        for (size_t i = got; tailUntouched && i < dst.size(); ++i)
            ASSERT_EQ(dst[i], kUnwritten) << what << " byte " << i;
        EXPECT_EQ(b.tell(), offset + static_cast<int64_t>(got)) << what;
    }

    int fd = -1;
    PreadSource source;
};

TEST_F(FileBuffer, FillPlacesTheWindowByMode) {
    struct Case {
        Buffer::WindowMode mode;
        int64_t offset;
        int64_t start;
        uint32_t pos;
    } cases[] = {
        {Buffer::Forward, 1234, 1234, 0},
        {Buffer::Centred, 2000, 1500, 500},
        {Buffer::Centred, 300, 0, 300},
        {Buffer::Centred, 500, 0, 500},   // size / 2 is not below the offset
        {Buffer::Centred, 501, 1, 500},
        {Buffer::Backward, 1000, 0, 1000},  // size is not below the offset
        {Buffer::Backward, 1001, 1, 1000},
        {Buffer::Backward, 10, 0, 10},
    };
    for (const auto& c : cases) {
        Buffer b(1000, &source);
        std::string what = "mode " + std::to_string(c.mode) + " at " + std::to_string(c.offset);
        ASSERT_TRUE(b.prefetch(fd, c.offset, c.mode)) << what;
        EXPECT_EQ(b.windowStart(), c.start) << what;
        EXPECT_EQ(b.windowPos(), c.pos) << what;
        EXPECT_EQ(b.validBytes(), std::min<int64_t>(1000, kLength - c.start)) << what;
        EXPECT_EQ(b.tell(), c.offset) << what;
    }
    // Centred with an odd size: the half rounds down.
    Buffer odd(999, &source);
    ASSERT_TRUE(odd.prefetch(fd, 2000, Buffer::Centred));
    EXPECT_EQ(odd.windowStart(), 2000 - 499);
}

TEST_F(FileBuffer, ReadContinuesIntoTheNextWindow) {
    Buffer b(1000, &source);
    ASSERT_TRUE(b.prefetch(fd, 0, Buffer::Forward));
    source.calls.clear();
    ASSERT_FALSE(b.seek(fd, 950));
    std::vector<uint8_t> dst(100);
    EXPECT_EQ(b.read(dst.data(), 100), 100u);
    EXPECT_EQ(dst, expected(950, 100));
    EXPECT_EQ(b.tell(), 1050);
    ASSERT_EQ(source.calls.size(), 1u);
    EXPECT_EQ(source.calls[0].offset, 1000);
    EXPECT_EQ(b.windowStart(), 1000);
    EXPECT_EQ(b.windowPos(), 50u);

    // One read over several windows.
    source.calls.clear();
    checkReadAt(b, 10, 3500, Buffer::Forward, "long read");
    for (auto& c : source.calls) printf("call %lld %u\n", (long long)c.offset, c.length);
    EXPECT_EQ(source.calls.size(), 4u);
}

TEST_F(FileBuffer, BackwardReadRefillsOnceAtThePosition) {
    Buffer b(1000, &source);
    checkReadAt(b, 1001, 188, Buffer::Backward, "backward");
    ASSERT_EQ(source.calls.size(), 2u);
    EXPECT_EQ(source.calls[0].offset, 1);     // the backward window ends before the position
    EXPECT_EQ(source.calls[1].offset, 1001);  // so the bytes are read at the position
    // The previous tag now lies in the window that the backward placement loads.
    source.calls.clear();
    checkReadAt(b, 1001 - 188, 188, Buffer::Backward, "previous tag");
}

TEST_F(FileBuffer, EndOfFileEndsEveryModeWithoutStaleBytes) {
    const Buffer::WindowMode modes[] = {Buffer::Forward, Buffer::Centred, Buffer::Backward};
    const uint32_t sizes[] = {1000, 64, 7};
    for (auto mode : modes) {
        for (uint32_t size : sizes) {
            std::string what = "mode " + std::to_string(mode) + " size " + std::to_string(size);
            Buffer b(size, &source);
            // Load a window elsewhere first: none of it may come back at the end.
            checkReadAt(b, kLength / 2, 50, mode, what + " middle");
            checkReadAt(b, kLength - 100, 300, mode, what + " across the end");
            checkReadAt(b, kLength - 1, 10, mode, what + " last byte");
            checkReadAt(b, kLength, 10, mode, what + " at the end");
            checkReadAt(b, kLength + 700, 10, mode, what + " beyond the end");
            // A direct read at the end ends as well.
            Buffer::DirectModeGuard direct(b);
            checkReadAt(b, kLength - 5, 10, mode, what + " direct");
        }
    }
}

TEST_F(FileBuffer, RandomReadsMatchTheFile) {
    std::mt19937 rng(34);
    const uint32_t sizes[] = {1, 7, 188, 1000, 8192};
    for (uint32_t size : sizes) {
        Buffer b(size, &source);
        for (int i = 0; i < 400; ++i) {
            int64_t offset = std::uniform_int_distribution<int64_t>(0, kLength + 50)(rng);
            uint32_t n = std::uniform_int_distribution<uint32_t>(0, 600)(rng);
            auto mode = static_cast<Buffer::WindowMode>(rng() % 3);
            source.calls.clear();
            checkReadAt(b, offset, n, mode, "size " + std::to_string(size) + " read " + std::to_string(i));
            if (HasFatalFailure()) return;
        }
    }
}

TEST_F(FileBuffer, SeekKeepsOrGivesUpTheWindow) {
    Buffer b(1000, &source);
    ASSERT_TRUE(b.prefetch(fd, 0, Buffer::Forward));
    EXPECT_FALSE(b.seek(fd, 500));
    EXPECT_EQ(b.windowPos(), 500u);
    EXPECT_EQ(b.validBytes(), 1000u);
    EXPECT_EQ(b.tell(), 500);
    EXPECT_FALSE(b.seek(fd, 999));

    EXPECT_TRUE(b.seek(fd, 1000));
    EXPECT_EQ(b.validBytes(), 0u);
    EXPECT_EQ(b.windowPos(), 0u);
    EXPECT_EQ(b.tell(), 1000);

    // Another file never reads this file's window.
    ASSERT_TRUE(b.prefetch(fd, 0, Buffer::Forward));
    int other = dup(fd);
    EXPECT_TRUE(b.seek(other, 10));
    EXPECT_EQ(b.validBytes(), 0u);
    close(other);

    // In direct mode a seek outside only marks the window used up.
    ASSERT_TRUE(b.prefetch(fd, 0, Buffer::Forward));
    Buffer::DirectModeGuard direct(b);
    EXPECT_FALSE(b.seek(fd, 3000));
    EXPECT_EQ(b.windowPos(), b.validBytes());
    EXPECT_EQ(b.tell(), 3000);
    EXPECT_FALSE(b.seek(fd, 20));  // back inside
    EXPECT_EQ(b.windowPos(), 20u);
}

TEST_F(FileBuffer, DirectModeReadsPastTheWindowStraightFromTheFile) {
    Buffer b(1000, &source);
    ASSERT_TRUE(b.prefetch(fd, 0, Buffer::Forward));
    source.calls.clear();
    {
        Buffer::DirectModeGuard direct(b);
        EXPECT_TRUE(b.isDirect());
        ASSERT_FALSE(b.seek(fd, 500));
        std::vector<uint8_t> dst(1000);
        EXPECT_EQ(b.read(dst.data(), 1000), 1000u);
        EXPECT_EQ(dst, expected(500, 1000));
        ASSERT_EQ(source.calls.size(), 1u);
        EXPECT_EQ(source.calls[0].offset, 1000);
        EXPECT_EQ(source.calls[0].length, 500u);
        EXPECT_TRUE(b.prefetch(fd, 4000, Buffer::Forward));  // no refill in direct mode
        EXPECT_EQ(source.calls.size(), 1u);
    }
    EXPECT_FALSE(b.isDirect());
}

TEST_F(FileBuffer, OverlapAgainstTheWindow) {
    Buffer b(1000, &source);
    ASSERT_TRUE(b.prefetch(fd, 1000, Buffer::Forward));  // [1000, 2000)
    struct Case {
        int64_t offset;
        uint32_t n;
        int expected;
    } cases[] = {
        {800, 100, 0},   {899, 100, 0},  {900, 100, 1},  // ends exactly at the start
        {950, 100, 1},   {1000, 100, 2}, {1100, 100, 2}, {1899, 100, 2}, {1899, 101, 1},
        {1900, 100, 1},  // ends exactly at the end
        {1990, 20, 1},   {2000, 10, 0},  {500, 2000, 1}, {1500, 0, 2},
        {LLONG_MAX - 5, 100, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(b.overlap(c.offset, c.n), c.expected) << c.offset << "+" << c.n;
}

// Redirects standard output into a temporary file until finish().
class StdoutCapture {
public:
    StdoutCapture() {
        std::fflush(stdout);
        char name[] = "/tmp/zel-stdout-XXXXXX";
        m_file = mkstemp(name);
        unlink(name);
        m_saved = dup(1);
        dup2(m_file, 1);
    }
    ~StdoutCapture() { finish(); }
    std::string finish() {
        if (m_saved < 0) return m_text;
        std::fflush(stdout);
        dup2(m_saved, 1);
        close(m_saved);
        m_saved = -1;
        off_t end = lseek(m_file, 0, SEEK_END);
        m_text.resize(static_cast<size_t>(end));
        if (pread(m_file, m_text.data(), m_text.size(), 0) < 0) m_text.clear();
        close(m_file);
        return m_text;
    }

private:
    int m_file = -1;
    int m_saved = -1;
    std::string m_text;
};

TEST_F(FileBuffer, ReadCheckedReportsShortReads) {
    Buffer b(1000, &source);
    std::vector<uint8_t> dst(300);
    std::string fdText = std::to_string(fd);
    {
        b.reset(fd, kLength - 100);
        StdoutCapture out;
        EXPECT_EQ(b.readChecked(dst.data(), 300, false, 77, "reader.cpp", true), 100u);
        EXPECT_EQ(out.finish(), "FLV file read underrun, wanted 300 bytes, got 100 file descriptor " + fdText +
                                    " in file reader.cpp line 77 error-code 0\n");
    }
    {
        b.reset(fd, kLength);
        StdoutCapture out;
        try {
            b.readChecked(dst.data(), 10, false, 5, "reader.cpp", false);
            ADD_FAILURE() << "no exception";
        } catch (const FileReadException& e) {
            EXPECT_TRUE(e.getMessage() == u"FLV file read failed, wanted 10 bytes, got 0 file descriptor " +
                                              RZString(fdText.c_str()) + u" in file reader.cpp line 5");
        }
        EXPECT_EQ(out.finish(), "FLV file read failed, wanted 10 bytes, got 0 file descriptor " + fdText +
                                    " in file reader.cpp line 5 error-code 0\n");
    }
    {
        // The operating system's error code of the failed read.
        b.reset(-1 == fd ? 0 : 9999, 0);
        StdoutCapture out;
        EXPECT_EQ(b.readChecked(dst.data(), 10, false, 1, "r", true), 0u);
        EXPECT_EQ(out.finish(), "FLV file read failed, wanted 10 bytes, got 0 file descriptor 9999 in file r "
                                "line 1 error-code " + std::to_string(EBADF) + "\n");
    }
    {
        b.reset(fd, kLength - 100);
        StdoutCapture out;
        EXPECT_EQ(b.readChecked(dst.data(), 300, true, 1, "r", false), 100u);  // quiet: no report
        EXPECT_EQ(b.readChecked(dst.data(), 0, false, 1, "r", false), 0u);    // nothing wanted
        EXPECT_EQ(out.finish(), "");
    }
}

TEST_F(FileBuffer, RefusedOffsetsAndFailedPrefetches) {
    Buffer b(1000, &source);
    uint8_t dst[8];
    EXPECT_EQ(b.readAt(fd, -1, dst, 8, Buffer::Forward), 0u);
    EXPECT_TRUE(source.calls.empty());
    EXPECT_FALSE(b.validateOffset(-1, true));
    EXPECT_THROW(b.validateOffset(-1, false), FileReadException);
    EXPECT_TRUE(b.validateOffset(0, false));

    EXPECT_FALSE(b.prefetch(fd, -5, Buffer::Forward));
    EXPECT_TRUE(source.calls.empty());
    EXPECT_FALSE(b.prefetch(fd, kLength, Buffer::Forward));  // nothing to read there
    EXPECT_EQ(b.validBytes(), 0u);
    EXPECT_FALSE(b.prefetch(9999, 0, Buffer::Forward));      // not an open file
    EXPECT_TRUE(b.prefetch(fd, 0, Buffer::Centred));
    EXPECT_THROW(b.fetch(fd, kLength, dst, 8), FileReadException);

    // Without a file or a window nothing is read.
    Buffer none(1000, &source);
    EXPECT_EQ(none.read(dst, 8), 0u);
    Buffer empty(0, &source);
    EXPECT_EQ(empty.readAt(fd, 0, dst, 8, Buffer::Forward), 0u);
    EXPECT_FALSE(empty.prefetch(fd, 0, Buffer::Forward));
    EXPECT_THROW(empty.fill(), FileReadException);
    Buffer noSource(100, nullptr);
    EXPECT_EQ(noSource.readAt(fd, 0, dst, 8, Buffer::Forward), 0u);
}

TEST_F(FileBuffer, StackedBuffersReadThroughTheUpstreamOne) {
    Buffer upstream(2048, &source);
    Buffer b(256, nullptr, &upstream);
    // Forward through the whole file in tag-sized steps: the file is read in upstream windows.
    for (int64_t at = 0; at < kLength; at += 188) checkReadAt(b, at, 188, Buffer::Forward, "forward " + std::to_string(at));
    // Three upstream windows, and one look past the end of the file for each buffer.
    ASSERT_EQ(source.calls.size(), 5u);
    EXPECT_EQ(source.calls[2].offset, 4096);
    EXPECT_EQ(source.calls[4].offset, kLength);
    // Backward from the end: the upstream buffer is read in the downstream buffer's mode.
    source.calls.clear();
    for (int64_t at = kLength - 188; at >= 0; at -= 188) checkReadAt(b, at, 188, Buffer::Backward, "backward " + std::to_string(at));
    EXPECT_EQ(upstream.mode(), Buffer::Backward);
    checkReadAt(b, kLength - 20, 100, Buffer::Centred, "end through upstream");
    checkReadAt(b, kLength, 100, Buffer::Centred, "at the end through upstream");
}

}  // namespace
