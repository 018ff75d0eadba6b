#include "platform/RZMessageTable.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>

using rzplatform::MessageTable;
using rzplatform::fillInserts;

namespace {

std::u16string text(const MessageTable& t, uint32_t id) {
    const MessageTable::Entry* e = t.find(id);
    return e ? e->text : u"<none>";
}

}  // namespace

TEST(MessageTableParse, EntriesCommentsAndMalformedLines) {
    MessageTable t;
    int bad = t.parse(
        "\xEF\xBB\xBF# comment\n"
        "\n"
        "   # indented comment\n"
        "0xC00004FF error 258  Assertion at %1 line %2.  \r\n"
        "258 category - Internal checks\n"
        "0x40000495\tinformation\t258\t%1\n"
        "0xC00004FF error 258 repeated id keeps the first\n"
        "0x80000001 warning - escapes: a\\tb\\r\\nc \\\\ \\q\n"
        "0x1 nonsense 258 bad severity\n"
        "0xZZ error 258 bad id\n"
        "0x2 error\n"
        "0x3 error 70000 category out of range\n"
        "0x100000000 error 258 id out of range\n"
        "0x4 success 1\n");
    EXPECT_EQ(bad, 5);
    EXPECT_EQ(text(t, 0xC00004FF), u"Assertion at %1 line %2.");
    EXPECT_EQ(t.find(0xC00004FF)->severity, 3);
    EXPECT_EQ(t.find(0xC00004FF)->category, 258);
    EXPECT_EQ(text(t, 258), u"Internal checks");
    EXPECT_EQ(t.find(258)->severity, -1);
    EXPECT_EQ(t.find(258)->category, -1);
    EXPECT_EQ(text(t, 0x40000495), u"%1");
    EXPECT_EQ(text(t, 0x80000001), u"escapes: a\tb\r\nc \\ \\q");
    EXPECT_EQ(text(t, 0x4), u"");
    EXPECT_EQ(t.find(0x1), nullptr);
    EXPECT_EQ(t.find(0x2), nullptr);
}

TEST(MessageTableParse, Utf8TextBecomesUcs2) {
    MessageTable t;
    EXPECT_EQ(t.parse("0x10 error - caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xFF!\n"), 0);
    EXPECT_EQ(text(t, 0x10), u"caf\u00E9 \u20AC \U0001F600 \uFFFD!");
}

TEST(MessageTableLoad, MissingFileLeavesTheTableEmpty) {
    MessageTable t;
    EXPECT_FALSE(t.load("/nonexistent/zelmessages.txt"));
    EXPECT_FALSE(t.loaded());
    EXPECT_EQ(t.find(0xC00004FF), nullptr);
}

TEST(FillInserts, Marks) {
    const char16_t* ins[] = {u"one", u"two", nullptr, u"four", u"5", u"6", u"7", u"8", u"9", u"ten"};
    struct Case {
        const char16_t* templ;
        int count;
        const char16_t* want;
    } cases[] = {
        {u"%1 and %2", 2, u"one and two"},
        {u"%2%1", 2, u"twoone"},
        {u"[%3]", 10, u"[]"},            // a null insert is empty
        {u"[%4]", 3, u"[]"},             // past the given count
        {u"%10|%1", 10, u"ten|one"},     // two digits
        {u"%100", 10, u"ten0"},          // at most two digits
        {u"100%% sure", 0, u"100% sure"},
        {u"%0 %x %", 2, u"%0 %x %"},     // not marks
        {u"%%1", 1, u"%1"},
        {u"", 2, u""},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(fillInserts(c.templ, ins, c.count) == c.want) << "case " << (&c - cases);
    }
}

TEST(FillInserts, InsertsAreNotScannedAgain) {
    const char16_t* ins[] = {u"%2", u"x"};
    EXPECT_EQ(fillInserts(u"%1-%2", ins, 2), u"%2-x");
}

// The installed table: every id the system uses is there, well formed and consistent.
TEST(InstalledMessageTable, IsCompleteAndConsistent) {
    std::string path = rzplatform::executableDirectory() + "/" + rzplatform::kMessageTableName;
    std::ifstream in(path);
    ASSERT_TRUE(in) << path;
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    MessageTable t;
    EXPECT_EQ(t.parse(all), 0);

    for (uint32_t category : {258u, 264u, 265u, 269u, 277u}) {
        const MessageTable::Entry* e = t.find(category);
        ASSERT_NE(e, nullptr) << category;
        EXPECT_EQ(e->severity, -1);
        EXPECT_FALSE(e->text.empty());
    }
    const uint32_t used[] = {
        0x40000495, 0x80000415, 0x8000041F, 0x800004BE, 0x800004CB, 0x800005E6, 0x800005F6,
        0x800005F7, 0xC00003F6, 0xC00003F7, 0xC00003F8, 0xC00003FA, 0xC0000405, 0xC0000416,
        0xC000042B, 0xC0000450, 0xC0000455, 0xC0000459, 0xC0000476, 0xC000048C, 0xC00004A6,
        0xC00004B8, 0xC00004B9, 0xC00004BA, 0xC00004BB, 0xC00004BC, 0xC00004CC, 0xC00004CD,
        0xC00004CE, 0xC00004EE, 0xC00004EF, 0xC00004FD, 0xC00004FE, 0xC00004FF, 0xC000051C,
        0xC0000555, 0xC0000560, 0xC0000572, 0xC00005E3, 0xC00005EA, 0xC00005EB, 0xC00005EC,
        0xC00005F2, 0xC00005F3, 0xC00005FC, 0xC0000600,
    };
    for (uint32_t id : used) {
        const MessageTable::Entry* e = t.find(id);
        ASSERT_NE(e, nullptr) << std::hex << id;
        EXPECT_FALSE(e->text.empty()) << std::hex << id;
    }
    for (const auto& [id, e] : t.entries()) {
        if (id < 0x10000) {
            EXPECT_EQ(e.severity, -1) << id << " is a category text";
            continue;
        }
        int bits = static_cast<int>(id >> 30);
        int expect = bits == 3 ? 3 : bits == 2 ? 2 : bits == 1 ? 1 : 0;
        EXPECT_EQ(e.severity, expect) << std::hex << id;
        if (e.category >= 0) {
            EXPECT_NE(t.find(static_cast<uint32_t>(e.category)), nullptr) << std::hex << id;
        }
    }
}

TEST(ModulePaths, ExecutableAndLibraryFolders) {
    std::string exe = rzplatform::executableDirectory();
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(exe[0], '/');
    // The test links the foundation statically, so the library's folder is the executable's.
    EXPECT_EQ(rzplatform::libraryDirectory(), exe);
    EXPECT_EQ(rzplatform::moduleDirectory(reinterpret_cast<const void*>(&std::fopen)).substr(0, 1), "/");
    EXPECT_EQ(rzplatform::moduleDirectory(nullptr), "");
}
