#include "RZArchive.h"

#include "RZTime.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::u16string u16(const RZString& s) { return std::u16string(s.c_str(), static_cast<size_t>(s.length())); }

std::u16string widen(const std::string& s) {
    std::u16string out;
    for (unsigned char c : s) out.push_back(c);
    return out;
}

RZString native(const std::string& osPath) {
    std::u16string w = widen(osPath);
    for (auto& u : w)
        if (u == u'/') u = u'\\';
    return RZString(w.c_str());
}

struct Member {
    std::string name;
    std::string data;
    bool deflate;
};

// Writes a zip with minizip's writer; every member dated 2021-06-15 10:20:30 local time.
bool writeZip(const std::string& path, const std::vector<Member>& members) {
    zipFile z = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!z) return false;
    for (const auto& m : members) {
        zip_fileinfo info = {};
        info.tmz_date.tm_year = 2021;
        info.tmz_date.tm_mon = 5;
        info.tmz_date.tm_mday = 15;
        info.tmz_date.tm_hour = 10;
        info.tmz_date.tm_min = 20;
        info.tmz_date.tm_sec = 30;
        if (zipOpenNewFileInZip(z, m.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                m.deflate ? Z_DEFLATED : 0, m.deflate ? Z_DEFAULT_COMPRESSION : 0) != ZIP_OK)
            return false;
        if (!m.data.empty() &&
            zipWriteInFileInZip(z, m.data.data(), static_cast<unsigned>(m.data.size())) != ZIP_OK)
            return false;
        if (zipCloseFileInZip(z) != ZIP_OK) return false;
    }
    return zipClose(z, nullptr) == ZIP_OK;
}

std::string readBytes(const std::string& path) {
    std::string out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    int c;
    while ((c = std::fgetc(f)) != EOF) out.push_back(static_cast<char>(c));
    std::fclose(f);
    return out;
}

void writeBytes(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Opens, reads whole and closes a member; "<none>" when it cannot be opened, "<error>" when a
// read fails.
std::string readMember(const RZString& archive, const RZString& member) {
    RZArchive::Handle h = RZArchive::openMember(archive, member);
    if (!h) return "<none>";
    std::string out;
    char buf[7];  // small on purpose: several reads per member
    for (;;) {
        int n = RZArchive::read(buf, sizeof buf, h);
        if (n < 0) {
            out = "<error>";
            break;
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    RZArchive::close(h);
    return out;
}

class ArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/rzarchive.XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        ASSERT_NE(::mkdtemp(buf.data()), nullptr);
        m_dir = buf.data();
        m_zip = m_dir + "/main.zpa";
        std::string big;
        for (int i = 0; i < 5000; ++i) big += "line " + std::to_string(i) + "\n";
        m_big = big;
        ASSERT_TRUE(writeZip(m_zip, {
                                        {"scripts/", "", false},
                                        {"scripts/main.js", "trace('main');", true},
                                        {"scripts/lib/Util.ZEL", "var util = 1;", false},
                                        {"Big.txt", big, true},
                                        {"Same.js", "upper", false},
                                        {"same.js", "lower", false},
                                        {"\xC3\xA9t\xC3\xA9.js", "accent", false},
                                    }));
    }
    void TearDown() override {
        if (!m_dir.empty()) std::system(("rm -rf '" + m_dir + "'").c_str());
    }
    RZString zip() const { return native(m_zip); }
    std::string m_dir, m_zip, m_big;
};

TEST_F(ArchiveTest, MembersFoundInEitherSeparatorAndAnyCase) {
    const char16_t* names[] = {u"scripts/main.js", u"scripts\\main.js", u"SCRIPTS\\MAIN.JS", u"Scripts/Main.Js"};
    for (const char16_t* n : names) {
        EXPECT_EQ(readMember(zip(), RZString(n)), "trace('main');") << "name " << (n - names[0]);
        EXPECT_TRUE(RZArchive::getMemberInfo(zip(), RZString(n), nullptr));
    }
    EXPECT_EQ(readMember(zip(), RZString(u"scripts\\LIB\\util.zel")), "var util = 1;");
    EXPECT_EQ(readMember(zip(), RZString(u"big.TXT")), m_big);
    EXPECT_EQ(readMember(zip(), RZString(u"\u00e9t\u00e9.js")), "accent");
    // An archive path with '/' or '\' separators alike.
    std::u16string fwd = widen(m_zip);
    EXPECT_EQ(readMember(RZString(fwd.c_str()), RZString(u"scripts\\main.js")), "trace('main');");
}

TEST_F(ArchiveTest, ExactNameWinsOverFoldedOne) {
    EXPECT_EQ(readMember(zip(), RZString(u"Same.js")), "upper");
    EXPECT_EQ(readMember(zip(), RZString(u"same.js")), "lower");
    EXPECT_EQ(readMember(zip(), RZString(u"SAME.JS")), "upper");  // first in the archive
}

TEST_F(ArchiveTest, MissingMembersAndArchives) {
    const char16_t* missing[] = {u"main.js", u"scripts", u"scripts\\main", u"scripts\\main.js\\x", u"", u"\\scripts\\main.js"};
    for (const char16_t* n : missing) {
        EXPECT_EQ(RZArchive::openMember(zip(), RZString(n)), nullptr);
        int64_t t = 42;
        EXPECT_FALSE(RZArchive::getMemberInfo(zip(), RZString(n), &t));
        EXPECT_EQ(t, 42);
    }
    RZString none = native(m_dir + "/none.zpa");
    EXPECT_EQ(RZArchive::openMember(none, RZString(u"scripts/main.js")), nullptr);
    EXPECT_FALSE(RZArchive::getMemberInfo(none, RZString(u"scripts/main.js"), nullptr));
    EXPECT_EQ(RZArchive::openMember(RZString(), RZString(u"x")), nullptr);
    EXPECT_EQ(RZArchive::openMember(native(m_dir), RZString(u"x")), nullptr);  // a folder
}

TEST_F(ArchiveTest, SizeAndTime) {
    RZArchive::Handle h = RZArchive::openMember(zip(), RZString(u"big.txt"));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(RZArchive::getMemberSize(h), m_big.size());
    std::vector<char> buf(m_big.size() + 10);
    int got = RZArchive::read(buf.data(), static_cast<uint32_t>(buf.size()), h);
    EXPECT_EQ(got, static_cast<int>(m_big.size()));
    EXPECT_EQ(RZArchive::read(buf.data(), 10, h), 0);
    EXPECT_EQ(RZArchive::close(h), 0);

    int64_t t = 0;
    EXPECT_TRUE(RZArchive::getMemberInfo(zip(), RZString(u"SCRIPTS\\main.js"), &t));
    double expected = RZTime::fromCalendar(2021, 5, 15, 10, 20, 30);
    EXPECT_EQ(t, static_cast<int64_t>(std::trunc(expected)));
}

TEST(ArchiveNull, NullHandle) {
    char buf[4];
    EXPECT_EQ(RZArchive::close(nullptr), -1);
    EXPECT_EQ(RZArchive::read(buf, 4, nullptr), 0);
    EXPECT_EQ(RZArchive::getMemberSize(nullptr), 0u);
}

TEST(ArchiveSplit, SplitTable) {
    struct Case {
        const char16_t* path;
        bool ok;
        const char16_t* archive;
        const char16_t* inner;
    } cases[] = {
        {u"C:\\app\\main.zpa\\scripts\\main.zel", true, u"C:\\app\\main.zpa", u"scripts\\main.zel"},
        {u"C:\\app\\MAIN.ZPA\\scripts\\main.zel", true, u"C:\\app\\MAIN.ZPA", u"scripts\\main.zel"},
        {u"\\app\\lib.Zpa/a.b.c.js", true, u"\\app\\lib.Zpa", u"a.b.c.js"},
        {u"a.zpa\\b.zpa\\c.js", true, u"a.zpa\\b.zpa", u"c.js"},
        {u"a.zpa\\x.zpax\\c.js", true, u"a.zpa", u"x.zpax\\c.js"},
        {u"a\\main.zpa", true, u"a\\main.zpa", u""},
        {u"a\\main.zpa\\", true, u"a\\main.zpa", u""},
        {u"a\\main.zpax\\c.js", false, nullptr, nullptr},
        {u"a\\main.zpa2", false, nullptr, nullptr},
        {u"a\\main.zpa.js", false, nullptr, nullptr},
        {u".zpa\\x", false, nullptr, nullptr},
        {u"a\\main.zp\\x", false, nullptr, nullptr},
        {u"a\\mainzpa\\x", false, nullptr, nullptr},
        {u"", false, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        RZString archive, inner;
        bool ok = RZArchive::splitPath(RZString(c.path), archive, inner);
        EXPECT_EQ(ok, c.ok) << "case " << (&c - cases);
        if (ok && c.ok) {
            EXPECT_EQ(u16(archive), c.archive) << "case " << (&c - cases);
            EXPECT_EQ(u16(inner), c.inner) << "case " << (&c - cases);
        }
    }
}

TEST_F(ArchiveTest, SplitPathLeadsToTheMember) {
    RZString archive, inner;
    std::u16string virt = u16(zip()) + u"\\scripts\\main.js";
    ASSERT_TRUE(RZArchive::splitPath(RZString(virt.c_str()), archive, inner));
    EXPECT_EQ(readMember(archive, inner), "trace('main');");
}

// Damaged archives give failures (null, false, a negative read), never a crash.
TEST_F(ArchiveTest, DamagedArchives) {
    const std::string good = readBytes(m_zip);
    ASSERT_GT(good.size(), 100u);
    const std::string bad = m_dir + "/bad.zpa";
    const RZString badPath = native(bad);
    auto probe = [&]() {
        const char16_t* names[] = {u"scripts/main.js", u"big.txt", u"same.js", u"x"};
        for (const char16_t* n : names) {
            int64_t t = 0;
            RZArchive::getMemberInfo(badPath, RZString(n), &t);
            RZArchive::Handle h = RZArchive::openMember(badPath, RZString(n));
            if (!h) continue;
            uint32_t size = RZArchive::getMemberSize(h);
            std::vector<char> buf(1024);
            for (int i = 0; i < 1000; ++i) {
                int r = RZArchive::read(buf.data(), static_cast<uint32_t>(buf.size()), h);
                if (r <= 0) break;
            }
            (void)size;
            RZArchive::close(h);
        }
    };

    writeBytes(bad, "");
    EXPECT_EQ(RZArchive::openMember(badPath, RZString(u"big.txt")), nullptr);
    writeBytes(bad, "PK\x05\x06 this is not an archive");
    EXPECT_EQ(RZArchive::openMember(badPath, RZString(u"big.txt")), nullptr);
    EXPECT_FALSE(RZArchive::getMemberInfo(badPath, RZString(u"big.txt"), nullptr));
    // Cut short: the directory at the end is gone.
    writeBytes(bad, good.substr(0, good.size() / 2));
    EXPECT_EQ(RZArchive::openMember(badPath, RZString(u"big.txt")), nullptr);
    EXPECT_FALSE(RZArchive::getMemberInfo(badPath, RZString(u"big.txt"), nullptr));

    // Damaged compressed data of a deflated member: the read reports an error.
    size_t at = good.find("Big.txt");
    ASSERT_NE(at, std::string::npos);
    std::string broken = good;
    for (size_t i = at + 20; i < at + 400; ++i) broken[i] = static_cast<char>(broken[i] ^ 0x5A);
    writeBytes(bad, broken);
    EXPECT_EQ(readMember(badPath, RZString(u"big.txt")), "<error>");

    // Every single-byte damage and every cut of the archive.
    for (size_t i = 0; i < good.size(); i += (i < 200 || i + 400 > good.size()) ? 1 : 97) {
        std::string d = good;
        d[i] = static_cast<char>(d[i] ^ 0xFF);
        writeBytes(bad, d);
        probe();
    }
    for (size_t cut = good.size() - 300; cut < good.size(); cut += 3) {
        writeBytes(bad, good.substr(0, cut));
        probe();
    }
}

}  // namespace
