/*
 * Exercises RZFileUtil in two ways: path functions against tables of input and expected text, and
 * stream, descriptor and file system calls against real files. The TempDir fixture gives each test
 * that uses it a new folder; files are prepared and inspected there with plain C and POSIX calls,
 * so the library is not checked by its own results. Names go through path() when handed to
 * RZFileUtil and through os() when handed to the system directly. Tests on null streams, path text
 * and the root need no folder and use no fixture.
 */
#include "RZFileUtil.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Built from pointer and length, so a comparison covers the whole string and does not stop at a
// null unit.
std::u16string u16(const RZString& s) { return std::u16string(s.c_str(), static_cast<size_t>(s.length())); }

// Each byte becomes one unit, which is correct for ASCII only; a UTF-8 name would come out as
// separate units. The unsigned loop variable keeps bytes above 0x7F from being sign extended.
std::u16string widen(const std::string& s) {
    std::u16string out;
    for (unsigned char c : s) out.push_back(c);
    return out;
}

// A fresh folder under the system temporary folder, removed afterwards. Paths are handed to
// RZFileUtil in the library's own form ('\' separators).
class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        const char* base = std::getenv("TMPDIR");
        // TMPDIR counts only when it is set and not empty; otherwise /tmp is used. The six X
        // characters at the end are required by mkdtemp.
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/rzfileutil.XXXXXX";
        // mkdtemp writes the final name into its argument, so it needs a writable buffer with its
        // own terminator.
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        ASSERT_NE(::mkdtemp(buf.data()), nullptr);
        // Set only after the folder exists. If mkdtemp fails, the assertion leaves SetUp first,
        // m_os stays empty and TearDown removes nothing.
        m_os = buf.data();
    }
    void TearDown() override {
        if (!m_os.empty()) std::system(("rm -rf '" + m_os + "'").c_str());
    }
    // Library path for a name inside the folder.
    RZString path(const std::string& name = "") const {
        // Without a name the result is the folder itself, with no trailing separator, so tests can
        // append one themselves.
        std::string p = m_os + (name.empty() ? "" : "/" + name);
        std::u16string w = widen(p);
        for (auto& u : w)
            if (u == u'/') u = u'\\';
        return RZString(w.c_str());
    }
    std::string os(const std::string& name) const { return m_os + "/" + name; }
    void writeFile(const std::string& name, const std::string& bytes) const {
        FILE* f = std::fopen(os(name).c_str(), "wb");
        // A fatal assertion returns from this helper only; the calling test goes on with its next
        // statement.
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    std::string readFile(const std::string& name) const {
        std::string out;
        FILE* f = std::fopen(os(name).c_str(), "rb");
        // The marker keeps an absent file distinct from an empty one, which gives an empty string.
        if (!f) return "<missing>";
        // An int, because EOF must stay distinct from the byte 0xFF.
        int c;
        while ((c = std::fgetc(f)) != EOF) out.push_back(static_cast<char>(c));
        std::fclose(f);
        return out;
    }
    // Folder path with the system's '/' separators. It is the source for both path() and os().
    std::string m_os;
};

// ------------------------------------------------------------------ path text

TEST(RZFileUtilPath, AbsoluteOnlyForNetworkAndDrivePaths) {
    // A colon as the second unit is enough for a drive path, so "c:" counts while "C" and "ab:c"
    // do not. A double backslash makes a path absolute even in the middle, as in a\\b. One leading
    // separator of either kind only makes it rooted on this system, not absolute.
    struct Case {
        const char16_t* path;
        bool absolute;
        bool rootedSystem;
    } cases[] = {
        {u"C:\\app", true, true},       {u"c:", true, true},          {u"\\\\srv\\share", true, true},
        {u"a\\\\b", true, true},        {u"\\x", false, true},         {u"/x", false, true},
        {u"x/y", false, false},         {u"", false, false},           {u"C", false, false},
        {u"ab:c", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RZFileUtil::isAbsolutePath(RZString(c.path)), c.absolute) << std::string(c.path, c.path + 0);
        EXPECT_EQ(RZFileUtil::isRootedSystemPath(RZString(c.path)), c.rootedSystem);
    }
}

TEST(RZFileUtilPath, ParentReferenceOnlyAsWholeSegment) {
    // Only a segment of exactly two dots counts, bounded by a separator of either kind or by an
    // end of the text. So a\..\b is refused, while a\..b, a..\b and a\...\b pass. The reference is
    // refused even where it would stay inside the path, as in a\..\b.
    struct Case {
        const char16_t* path;
        bool clean;
    } cases[] = {
        {u"..", false},        {u"..\\a", false},   {u"../a", false},   {u"a\\..", false},
        {u"a/..", false},      {u"a\\..\\b", false}, {u"a/../b", false}, {u"a\\b\\..\\..\\c", false},
        {u"\\..\\x", false},   {u"a..b", true},     {u"a\\..b", true},  {u"a..\\b", true},
        {u"...", true},        {u"a\\...\\b", true}, {u".", true},       {u"", true},
        {u"..a", true},        {u"a..", true},      {u"x\\.", true},
    };
    for (const auto& c : cases) {
        // The loop variable is a reference into the array, so the pointer difference is the row
        // index. Taking the row by value would break this.
        EXPECT_EQ(RZFileUtil::hasNoParentReference(RZString(c.path)), c.clean)
            << "case " << (&c - cases);
    }
}

TEST(RZFileUtilPath, JoinTable) {
    struct Case {
        const char16_t* base;
        const char16_t* relative;
        bool allowAbsolute;
        bool ok;
        const char16_t* out;  // checked only when ok
    } cases[] = {
        {u"C:\\app", u"scripts/main.js", false, true, u"C:\\app\\scripts\\main.js"},
        {u"C:\\app", u"\\x", false, true, u"C:\\app\\x"},
        {u"C:\\app", u"/x", false, true, u"C:\\app\\x"},
        {u"C:\\app\\", u"x", false, true, u"C:\\app\\x"},
        {u"", u"\\x\\y", false, true, u"x\\y"},
        {u"", u"x", false, true, u"x"},
        {u"base", u"", false, true, u"base\\"},
        {u"base", u"a..b\\c", false, true, u"base\\a..b\\c"},
        {u"\\app", u"/etc/passwd", false, true, u"\\app\\etc\\passwd"},
        {u"base", u"..\\x", false, false, nullptr},
        {u"base", u"a\\..\\..\\x", false, false, nullptr},
        {u"base", u"a/..", false, false, nullptr},
        {u"base", u"..", false, false, nullptr},
        {u"base", u"..", true, false, nullptr},
        {u"base", u"D:\\x", false, false, nullptr},
        {u"base", u"D:x", false, false, nullptr},
        {u"base", u"\\\\srv\\share", false, false, nullptr},
        {u"base", u"a\\\\b", false, false, nullptr},
        // An allowed absolute path passes unchanged, slashes included, ".." too.
        {u"base", u"D:/x/../y", true, true, u"D:/x/../y"},
        {u"base", u"\\\\srv/share", true, true, u"\\\\srv/share"},
        {u"base", u"rel/x", true, true, u"base\\rel\\x"},
    };
    for (const auto& c : cases) {
        RZString out;
        bool ok = RZFileUtil::joinPath(RZString(c.base), RZString(c.relative), out, c.allowAbsolute);
        EXPECT_EQ(ok, c.ok) << "case " << (&c - cases);
        // Rows that must fail hold a null out, and a string may not be built from null, so the
        // text is compared only when the row expects success as well.
        if (ok && c.ok) {
            EXPECT_EQ(u16(out), std::u16string(c.out)) << "case " << (&c - cases);
        }
    }
}

TEST(RZFileUtilPath, JoinedPathNeverLeavesItsBase) {
    // Whatever a script writes, a successful join stays below the base.
    const char16_t* hostile[] = {u"/", u"//", u"\\..", u"../..", u"a/../../b", u"/../x", u"x/..",
                                 u"C:/Windows", u"\\\\host\\x", u"x\\\\..\\y"};
    for (const char16_t* rel : hostile) {
        RZString out;
        // Refusal is an acceptable answer for each of these inputs; only an accepted one has to
        // prove where it ended up. For instance "/" may be accepted, as it adds nothing but the
        // separator.
        if (RZFileUtil::joinPath(RZString(u"\\srv\\app"), RZString(rel), out)) {
            std::u16string s = u16(out);
            // Searching backwards from position 0 can match only at the start, which makes this a
            // prefix test. The separator at the end of the prefix matters: without it a sibling
            // such as \srv\app2 would pass.
            EXPECT_EQ(s.rfind(u"\\srv\\app\\", 0), 0u) << "escaped";
            EXPECT_TRUE(RZFileUtil::hasNoParentReference(out));
        }
    }
}

TEST(RZFileUtilPath, SplitNormalizeParent) {
    RZString folder, name;
    RZFileUtil::splitPath(RZString(u"a\\b\\c.js"), folder, name);
    EXPECT_EQ(u16(folder), u"a\\b");
    EXPECT_EQ(u16(name), u"c.js");
    RZFileUtil::splitPath(RZString(u"c.js"), folder, name);
    EXPECT_EQ(u16(folder), u"");
    EXPECT_EQ(u16(name), u"c.js");
    // The same string serves as input and as name output, so splitPath must not overwrite its
    // output before it has finished with the path.
    RZString same(u"x\\y");
    RZFileUtil::splitPath(same, folder, same);
    EXPECT_EQ(u16(folder), u"x");
    EXPECT_EQ(u16(same), u"y");

    struct {
        const char16_t* in;
        const char16_t* out;
    } norm[] = {{u"C:", u"C:\\"}, {u"C:\\", u"C:\\"}, {u"C:\\a\\", u"C:\\a"},
                {u"a\\", u"a"},   {u"a", u"a"},        {u"", u""}};
    for (const auto& c : norm) EXPECT_EQ(u16(RZFileUtil::normalizeDirectoryPath(RZString(c.in))), c.out);

    struct {
        const char16_t* in;
        const char16_t* out;
    } parents[] = {
        {u"C:\\a\\b", u"C:\\a"}, {u"C:/a/b", u"C:\\a"},     {u"C:\\a", u"C:\\"},   {u"C:\\", u"C:"},
        {u"C:", u""},            {u"a\\b\\", u"a"},          {u"a\\b\\\\", u"a"},   {u"a", u""},
        {u"\\a\\b", u"\\a"},     {u"\\a", u"\\"},            {u"\\", u""},          {u"/", u""},
        {u"\\\\srv\\sh\\x", u"\\\\srv\\sh"},                 {u"\\\\srv\\sh", u"\\\\srv\\"},
        {u"\\\\srv\\", u"\\\\srv"},                          {u"a\\\\b", u"a"},     {u"", u""},
    };
    for (const auto& c : parents)
        EXPECT_EQ(u16(RZFileUtil::getParentDirectory(RZString(c.in))), c.out)
            << "case " << (&c - parents);
}

TEST(RZFileUtilPath, SeparatorAndNameForms) {
    RZString p(u"a/b\\c/d");
    // Works in place on its argument, unlike the functions below that return a new string.
    RZFileUtil::toNativeSeparators(p);
    EXPECT_EQ(u16(p), u"a\\b\\c\\d");
    EXPECT_TRUE(RZFileUtil::isSeparator(u'/'));
    EXPECT_TRUE(RZFileUtil::isSeparator(u'\\'));
    EXPECT_FALSE(RZFileUtil::isSeparator(u':'));

    // Leading separators and the drive colon are dropped, so the result never starts with a slash
    // here: \\srv\share\x becomes srv/share/x, and C:\app\x becomes C/app/x.
    EXPECT_EQ(u16(RZFileUtil::toForwardSlashes(RZString(u"\\\\srv\\share\\x"))), u"srv/share/x");
    EXPECT_EQ(u16(RZFileUtil::toForwardSlashes(RZString(u"C:\\app\\x"))), u"C/app/x");
    EXPECT_EQ(u16(RZFileUtil::toForwardSlashes(RZString(u"a\\b"))), u"a/b");
    // Nine characters are each replaced by one underscore, so the length stays the same. The dot
    // is left alone and the extension survives.
    EXPECT_EQ(u16(RZFileUtil::toSafeFileName(RZString(u"a\\b/c:d*e?f\"g<h>i|j.k"))), u"a_b_c_d_e_f_g_h_i_j.k");
}

// ------------------------------------------------------------------ readChar

class ReadChar : public TempDir {
protected:
    // Uses one file name for all inputs, so a stream from an earlier call should be closed before
    // the file is rewritten. The stream is also kept in m_f, so TearDown can close it when a
    // failed assertion ends the test early.
    FILE* open(const std::string& bytes) {
        writeFile("chars", bytes);
        m_f = RZFileUtil::openFile(path("chars"), RZString(u"rb"));
        return m_f;
    }
    void TearDown() override {
        // Closes the stream before the folder is removed. m_f may be null here, which closeFile
        // answers with false.
        RZFileUtil::closeFile(m_f);
        TempDir::TearDown();
    }
    FILE* m_f = nullptr;
};

TEST_F(ReadChar, Utf8Table) {
    // Valid input combines the payload bits: C3 A9 is (0x03 << 6) | 0x29 = 0xE9, and E2 82 AC is
    // 0x2000 | 0x80 | 0x2C = 0x20AC. Otherwise only the lead byte is consumed and comes back sign
    // extended: C3 is -61 as a signed byte, hence 0xFFC3. Sequences stop at three bytes, so F0
    // counts as an invalid lead, and ED A0 80 gives the surrogate 0xD800 unchanged. Empty input
    // gives 0xFFFF.
    struct Case {
        std::string bytes;
        char16_t unit;
        int64_t positionAfter;
    } cases[] = {
        {"\xC3\xA9", 0x00E9, 2},
        {"\xE2\x82\xAC", 0x20AC, 3},
        {"A", 0x0041, 1},
        {"", 0xFFFF, 0},
        {"\xC3\x41", static_cast<char16_t>(-61), 1},         // bad continuation: back after the lead
        {"\xC3", static_cast<char16_t>(-61), 1},             // cut short at the end
        {"\xE2\x82", static_cast<char16_t>(0xFFE2), 1},
        {"\xE2\x82\x41", static_cast<char16_t>(0xFFE2), 1},
        {"\xE0\x9F\xBF", static_cast<char16_t>(0xFFE0), 1},  // overlong after E0
        {"\xE0\xA0\x80", 0x0800, 3},
        {"\xED\xA0\x80", 0xD800, 3},
        {"\xC1\x81", static_cast<char16_t>(0xFFC1), 1},      // invalid lead, nothing more read
        {"\xF0\x9F\x98\x80", static_cast<char16_t>(0xFFF0), 1},
        {"\x80", static_cast<char16_t>(0xFF80), 1},
    };
    for (const auto& c : cases) {
        FILE* f = open(c.bytes);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(static_cast<int>(RZFileUtil::readChar(f, true)), static_cast<int>(c.unit))
            << "case " << (&c - cases);
        // The position shows that bytes read ahead were given back. For E2 82 41 the mismatch is
        // found at the third byte, yet the position must be 1.
        EXPECT_EQ(RZFileUtil::tell(f), c.positionAfter) << "case " << (&c - cases);
        RZFileUtil::closeFile(f);
        // The stream is closed already; a pointer left here would make TearDown close it a second
        // time.
        m_f = nullptr;
    }
}

TEST_F(ReadChar, InvalidSequenceLeavesNextByteReadable) {
    FILE* f = open("\xC3\x41\xC3\xA9");
    ASSERT_NE(f, nullptr);
    // C3 expects a continuation byte and meets 41, so it is returned alone as 0xFFC3. The 41 is
    // then read again as 'A', and C3 A9 decodes normally. Losing the 41 would swallow a valid
    // character after each broken one.
    EXPECT_EQ(RZFileUtil::readChar(f, true), static_cast<char16_t>(-61));
    EXPECT_EQ(RZFileUtil::readChar(f, true), u'A');
    EXPECT_EQ(RZFileUtil::readChar(f, true), u'\u00e9');
    EXPECT_EQ(RZFileUtil::readChar(f, true), static_cast<char16_t>(0xFFFF));
    EXPECT_TRUE(RZFileUtil::isEof(f));
}

TEST_F(ReadChar, WithoutUtf8EachByteIsOneUnit) {
    FILE* f = open("\xC3\xA9z");
    ASSERT_NE(f, nullptr);
    // The byte is widened without its sign here: C3 gives 0x00C3, not the 0xFFC3 that a broken
    // UTF-8 sequence gives.
    EXPECT_EQ(RZFileUtil::readChar(f, false), u'\u00c3');
    EXPECT_EQ(RZFileUtil::readChar(f, false), u'\u00a9');
    EXPECT_EQ(RZFileUtil::readChar(f, false), u'z');
    EXPECT_EQ(RZFileUtil::readChar(f, false), static_cast<char16_t>(0xFFFF));
}

TEST_F(ReadChar, UnseekableStreamStillPutsBytesBack) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Three bytes fit into the pipe's buffer, so the write returns although nothing reads yet.
    // Closing the write end afterwards lets the reader see an end of file instead of waiting.
    ASSERT_EQ(::write(fds[1], "\xE2\x82\x41", 3), 3);
    ::close(fds[1]);
    FILE* f = ::fdopen(fds[0], "rb");
    ASSERT_NE(f, nullptr);
    // Two bytes, 82 and 41, have been read ahead when the sequence proves invalid. A pipe cannot
    // seek, so both must be pushed back, and in the right order for the two reads below.
    EXPECT_EQ(RZFileUtil::readChar(f, true), static_cast<char16_t>(0xFFE2));
    EXPECT_EQ(RZFileUtil::getChar(f), 0x82);
    EXPECT_EQ(RZFileUtil::getChar(f), 0x41);
    std::fclose(f);
}

// ------------------------------------------------------------------ streams

TEST(RZFileUtilStreams, NullStreamGivesFixedResults) {
    // A null stream gives the failure value of each call: false, -1 or zero bytes. isEof answers
    // true, so a loop that reads until the end stops at once.
    EXPECT_FALSE(RZFileUtil::closeFile(nullptr));
    EXPECT_EQ(RZFileUtil::tell(nullptr), -1);
    EXPECT_FALSE(RZFileUtil::seek(nullptr, 0, 0));
    EXPECT_TRUE(RZFileUtil::isEof(nullptr));
    EXPECT_EQ(RZFileUtil::getChar(nullptr), -1);
    EXPECT_EQ(RZFileUtil::putChar('a', nullptr), -1);
    EXPECT_EQ(RZFileUtil::ungetChar('a', nullptr), -1);
    char buf[4];
    EXPECT_EQ(RZFileUtil::write("ab", 2, nullptr), 0u);
    EXPECT_EQ(RZFileUtil::read(buf, 2, nullptr), 0u);
    EXPECT_EQ(RZFileUtil::flush(nullptr), -1);
    // Returns nothing to compare; returning at all is what this line tests.
    RZFileUtil::skipUtf8Bom(static_cast<FILE*>(nullptr));
}

TEST_F(TempDir, StreamRoundTripAndBom) {
    // The encoding suffix in the mode must neither make the open fail nor convert the data: the
    // five bytes are counted as five, and the only mark in the file is the one written here.
    FILE* f = RZFileUtil::openFile(path("s.txt"), RZString(u"w, ccs=UTF-8"));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(RZFileUtil::write("\xEF\xBB\xBFhi", 5, f), 5u);
    EXPECT_EQ(RZFileUtil::putChar('!', f), '!');
    EXPECT_EQ(RZFileUtil::flush(f), 0);
    EXPECT_TRUE(RZFileUtil::closeFile(f));

    f = RZFileUtil::openFile(path("s.txt"), RZString(u"rt"));
    ASSERT_NE(f, nullptr);
    RZFileUtil::skipUtf8Bom(f);
    // The mark is three bytes long, so reading continues at offset 3 with 'h'.
    EXPECT_EQ(RZFileUtil::tell(f), 3);
    EXPECT_EQ(RZFileUtil::getChar(f), 'h');
    // The character put back differs from the one read, and the next read must deliver it: "Hi!"
    // although the file holds "hi!".
    EXPECT_EQ(RZFileUtil::ungetChar('H', f), 'H');
    char buf[8] = {};
    // Eight bytes are asked for and three are left. The short count is no error, but it sets the
    // end-of-file state checked below. The zeroed buffer keeps the text terminated.
    EXPECT_EQ(RZFileUtil::read(buf, 8, f), 3u);
    EXPECT_EQ(std::string(buf), "Hi!");
    EXPECT_TRUE(RZFileUtil::isEof(f));
    // Whence 2 counts from the end, so -1 lands on the last byte. Seeking also clears the
    // end-of-file state, which lets the next read succeed.
    EXPECT_TRUE(RZFileUtil::seek(f, -1, 2));
    EXPECT_EQ(RZFileUtil::getChar(f), '!');
    EXPECT_TRUE(RZFileUtil::closeFile(f));

    writeFile("nobom", "ab");
    f = RZFileUtil::openFile(path("nobom"), RZString(u"r"));
    ASSERT_NE(f, nullptr);
    RZFileUtil::skipUtf8Bom(f);
    // Without a mark, the bytes read to look for one must be given back, or 'a' would be lost.
    EXPECT_EQ(RZFileUtil::tell(f), 0);
    EXPECT_EQ(RZFileUtil::getChar(f), 'a');
    RZFileUtil::closeFile(f);

    EXPECT_EQ(RZFileUtil::openFile(path("missing"), RZString(u"r")), nullptr);
    // The file exists, so this failure comes from the mode text alone.
    EXPECT_EQ(RZFileUtil::openFile(path("s.txt"), RZString(u"q")), nullptr);
}

TEST(RZFileUtilStreams, BomInMemory) {
    const char* data = "\xEF\xBB\xBFxy";
    int32_t len = 5;
    // Pointer and length are both passed by reference and move together: 5 becomes 2, and data
    // then points at 'x'.
    RZFileUtil::skipUtf8Bom(data, len);
    EXPECT_EQ(len, 2);
    EXPECT_EQ(std::string(data, 2), "xy");
    const char* bare = "\xEF\xBB\xBF";
    len = 3;
    RZFileUtil::skipUtf8Bom(bare, len);
    EXPECT_EQ(len, 0);
    // Two of the three bytes are no mark. The length has to be respected, as the text may end
    // there.
    const char* shortBom = "\xEF\xBB";
    len = 2;
    RZFileUtil::skipUtf8Bom(shortBom, len);
    EXPECT_EQ(len, 2);
    // Null is left alone even with a length above zero, and the length stays as it was.
    const char* none = nullptr;
    len = 10;
    RZFileUtil::skipUtf8Bom(none, len);
    EXPECT_EQ(len, 10);
}

// ------------------------------------------------------------------ file system

TEST_F(TempDir, StatQueries) {
    writeFile("f.txt", "12345");
    ASSERT_EQ(::mkdir(os("d").c_str(), 0755), 0);

    EXPECT_TRUE(RZFileUtil::exists(path("f.txt")));
    EXPECT_TRUE(RZFileUtil::isFile(path("f.txt")));
    EXPECT_FALSE(RZFileUtil::isDirectory(path("f.txt")));
    EXPECT_EQ(RZFileUtil::getFileSize(path("f.txt")), 5);
    EXPECT_GT(RZFileUtil::getModificationTime(path("f.txt")), 0);
    EXPECT_FALSE(RZFileUtil::isReadOnly(path("f.txt")));
    // Taking away the write bits does not hinder the clean-up, since removing a file depends on
    // the rights of its folder.
    ASSERT_EQ(::chmod(os("f.txt").c_str(), 0444), 0);
    EXPECT_TRUE(RZFileUtil::isReadOnly(path("f.txt")));

    // A folder with a trailing separator, either kind.
    RZString withSlash(u16(path("d")).append(u"\\").c_str());
    EXPECT_TRUE(RZFileUtil::exists(withSlash));
    EXPECT_TRUE(RZFileUtil::isDirectory(withSlash));
    EXPECT_FALSE(RZFileUtil::isFile(path("d")));
    EXPECT_EQ(RZFileUtil::access(path("d")), 0);

    EXPECT_FALSE(RZFileUtil::exists(path("none")));
    EXPECT_FALSE(RZFileUtil::isDirectory(path("none")));
    // A missing file reports size 0 just like an empty one, so a caller who must tell them apart
    // has to ask exists or use stat.
    EXPECT_EQ(RZFileUtil::getFileSize(path("none")), 0);
    EXPECT_EQ(RZFileUtil::getModificationTime(path("none")), 0);
    EXPECT_NE(RZFileUtil::access(path("none")), 0);
    // The keyword struct is needed because POSIX also has a function named stat, which hides the
    // type name.
    struct ::stat st;
    EXPECT_NE(RZFileUtil::stat(path("none"), st), 0);
    EXPECT_EQ(RZFileUtil::stat64(path("f.txt"), st), 0);
    EXPECT_EQ(st.st_size, 5);

    int fd = RZFileUtil::openDescriptor(path("f.txt"), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(RZFileUtil::getFileSize(fd), 5);
    EXPECT_EQ(RZFileUtil::getModificationTime(fd), RZFileUtil::getModificationTime(path("f.txt")));
    EXPECT_EQ(RZFileUtil::statDescriptor(fd, st), 0);
    EXPECT_EQ(RZFileUtil::closeDescriptor(fd), 0);
    // The size query turns a bad descriptor into 0, whereas statDescriptor below reports the
    // failure.
    EXPECT_EQ(RZFileUtil::getFileSize(-1), 0);
    EXPECT_NE(RZFileUtil::statDescriptor(-1, st), 0);
}

TEST_F(TempDir, NonAsciiNamesReachTheSystemAsUtf8) {
    // The last character is a surrogate pair in UTF-16. It must become the one sequence F0 9F 98
    // 80 and not two three-byte sequences, one for each half.
    RZString name(u16(path()).append(u"\\\u00e9t\u00e9-\u20ac-\U0001F600").c_str());
    FILE* f = RZFileUtil::openFile(name, RZString(u"wb"));
    ASSERT_NE(f, nullptr);
    RZFileUtil::closeFile(f);
    // Asks the system directly with the expected bytes. Checking through the library alone would
    // also pass if it encoded the name wrongly in the same way each time.
    EXPECT_EQ(::access(os("\xC3\xA9t\xC3\xA9-\xE2\x82\xAC-\xF0\x9F\x98\x80").c_str(), F_OK), 0);
    EXPECT_TRUE(RZFileUtil::isFile(name));
}

TEST(RZFileUtilRoot, RootFolder) {
    // "\" is the system root here: a folder, and its own parent-less top.
    EXPECT_TRUE(RZFileUtil::exists(RZString(u"\\")));
    EXPECT_TRUE(RZFileUtil::isDirectory(RZString(u"\\")));
    EXPECT_TRUE(RZFileUtil::isDirectory(RZString(u"/")));
    EXPECT_FALSE(RZFileUtil::isFile(RZString(u"\\")));
    EXPECT_EQ(u16(RZFileUtil::getParentDirectory(RZString(u"\\"))), u"");
    EXPECT_EQ(u16(RZFileUtil::getParentDirectory(RZString(u"\\tmp"))), u"\\");
    EXPECT_EQ(u16(RZFileUtil::getFullPath(RZString(u"\\"))), u"\\");
    // The first ".." removes tmp; the second finds nothing left to remove and stays at the root,
    // which leaves \x.
    EXPECT_EQ(u16(RZFileUtil::getFullPath(RZString(u"\\tmp\\..\\..\\x"))), u"\\x");
    // The single separator is kept here, because dropping it would turn the root into an empty
    // path.
    EXPECT_EQ(u16(RZFileUtil::normalizeDirectoryPath(RZString(u"\\"))), u"\\");
    // A script's "/" joined to a base stays under the base.
    RZString out;
    ASSERT_TRUE(RZFileUtil::joinPath(RZString(u"\\app"), RZString(u"/"), out));
    EXPECT_EQ(u16(out), u"\\app\\");
    // The root is no file to remove.
    EXPECT_FALSE(RZFileUtil::deleteFile(RZString(u"\\")));
}

TEST_F(TempDir, FullPathAndExecutableDirectory) {
    // Given a null buffer, getcwd allocates the result, so both pointers obtained this way are
    // freed.
    char* cwd = ::getcwd(nullptr, 0);
    ASSERT_NE(cwd, nullptr);
    std::string saved = cwd;
    std::free(cwd);
    ASSERT_EQ(::chdir(m_os.c_str()), 0);
    // Asked from the system instead of taken from m_os, because a symbolic link in the temporary
    // path is resolved in the current folder's name.
    char* real = ::getcwd(nullptr, 0);
    std::u16string here = widen(real);
    std::free(real);
    for (auto& u : here)
        if (u == u'/') u = u'\\';
    // The "." is dropped and ".." cancels b, so a\.\b\..\c becomes a\c. None of these names has to
    // exist.
    EXPECT_EQ(u16(RZFileUtil::getFullPath(RZString(u"a\\.\\b\\..\\c"))), here + u"\\a\\c");
    EXPECT_EQ(u16(RZFileUtil::getFullPath(RZString())), here);
    // The working folder belongs to the whole process. Going back keeps later tests independent of
    // this one and leaves the temporary folder before it is deleted.
    ASSERT_EQ(::chdir(saved.c_str()), 0);

    std::u16string exe = u16(RZFileUtil::getExecutableDirectory());
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(exe[0], u'\\');
    EXPECT_NE(exe.back(), u'\\');
    EXPECT_TRUE(RZFileUtil::isDirectory(RZString(exe.c_str())));
    // Ties the test to its program name: the executable must be called RZFileUtil_test.
    EXPECT_TRUE(RZFileUtil::isFile(RZString((exe + u"\\RZFileUtil_test").c_str())));
}

TEST_F(TempDir, MoveCopyRename) {
    writeFile("a", "AAA");
    writeFile("b", "BB");
    // copy refuses an existing target and leaves it untouched
    EXPECT_FALSE(RZFileUtil::copyFile(path("a"), path("b")));
    EXPECT_EQ(readFile("b"), "BB");
    EXPECT_TRUE(RZFileUtil::copyFile(path("a"), path("c")));
    EXPECT_EQ(readFile("c"), "AAA");
    // The copy takes over the modification time of its source.
    EXPECT_EQ(RZFileUtil::getModificationTime(path("c")), RZFileUtil::getModificationTime(path("a")));
    // A missing source must fail without leaving an empty target behind. The same holds for a
    // folder as source below, and d is still absent then, so the refusal is not due to an existing
    // target.
    EXPECT_FALSE(RZFileUtil::copyFile(path("missing"), path("d")));
    EXPECT_FALSE(RZFileUtil::exists(path("d")));
    ASSERT_EQ(::mkdir(os("dir").c_str(), 0755), 0);
    EXPECT_FALSE(RZFileUtil::copyFile(path("dir"), path("d")));
    EXPECT_FALSE(RZFileUtil::exists(path("d")));

    // move replaces an existing target
    EXPECT_EQ(RZFileUtil::moveFile(path("a"), path("b")), 0);
    EXPECT_EQ(readFile("b"), "AAA");
    EXPECT_FALSE(RZFileUtil::exists(path("a")));
    // The source went away with the first move, so a repeated call fails.
    EXPECT_EQ(RZFileUtil::moveFile(path("a"), path("b")), -1);

    EXPECT_EQ(RZFileUtil::renameFile(path("b"), path("e")), 0);
    EXPECT_EQ(readFile("e"), "AAA");
    EXPECT_NE(RZFileUtil::renameFile(path("b"), path("f")), 0);

    // '/' inside the library's paths is fine as well
    std::u16string fwd = u16(path("e"));
    for (auto& u : fwd)
        if (u == u'\\') u = u'/';
    EXPECT_TRUE(RZFileUtil::isFile(RZString(fwd.c_str())));
}

TEST_F(TempDir, CreateAndRemove) {
    EXPECT_TRUE(RZFileUtil::createDirectories(path("x/y\\z")));
    EXPECT_TRUE(RZFileUtil::isDirectory(path("x\\y\\z")));
    EXPECT_TRUE(RZFileUtil::createDirectories(path("x\\y\\z")));  // already there
    // A separator at the end must not be taken for one more, nameless folder.
    RZString trailing(u16(path("t\\u")).append(u"\\").c_str());
    EXPECT_TRUE(RZFileUtil::createDirectories(trailing));
    EXPECT_TRUE(RZFileUtil::isDirectory(path("t\\u")));

    writeFile("file", "x");
    // Success means that a folder is there afterwards. A plain file of that name is a failure, and
    // so is a file standing where a parent folder is needed.
    EXPECT_FALSE(RZFileUtil::createDirectories(path("file")));
    EXPECT_FALSE(RZFileUtil::createDirectories(path("file\\sub")));
    EXPECT_FALSE(RZFileUtil::createDirectories(RZString()));

    // Only the part before the last separator is created; the last name is taken as a file and
    // left out, even though nothing of that name exists.
    EXPECT_TRUE(RZFileUtil::createParentDirectories(path("p\\q\\name.txt")));
    EXPECT_TRUE(RZFileUtil::isDirectory(path("p\\q")));
    EXPECT_FALSE(RZFileUtil::exists(path("p\\q\\name.txt")));

    // removeDirectory takes only empty folders, deleteFile only files
    EXPECT_FALSE(RZFileUtil::removeDirectory(path("x\\y")));
    // Removing z empties x\y, so the refusal by deleteFile on the next line is due to its being a
    // folder and not to its content.
    EXPECT_TRUE(RZFileUtil::removeDirectory(path("x\\y\\z")));
    EXPECT_FALSE(RZFileUtil::deleteFile(path("x\\y")));
    EXPECT_TRUE(RZFileUtil::deleteFile(path("file")));
    // Deleting a file that is already gone is a failure, in contrast to removeTree below.
    EXPECT_FALSE(RZFileUtil::deleteFile(path("file")));
    EXPECT_FALSE(RZFileUtil::removeDirectory(path("file")));

    // Uses '/' because writeFile works on the system path. The folder p/q is there from
    // createParentDirectories above.
    writeFile("p/q/name.txt", "data");
    EXPECT_TRUE(RZFileUtil::removeTree(path("p")));
    EXPECT_FALSE(RZFileUtil::exists(path("p")));
    EXPECT_TRUE(RZFileUtil::removeTree(path("p")));  // nothing left to remove is no error
}

TEST_F(TempDir, SetTimesAndTouch) {
    writeFile("t", "x");
    RZFileTimes times;
    // Two different values, both far in the past: mixing up the two fields would show, and touch
    // must later give a greater time.
    times.accessTime = 1000000000;
    times.modificationTime = 1200000000;
    EXPECT_EQ(RZFileUtil::setTimes(path("t"), times), 0);
    EXPECT_EQ(RZFileUtil::getModificationTime(path("t")), 1200000000);
    EXPECT_NE(RZFileUtil::setTimes(path("none"), times), 0);
    int fd = RZFileUtil::openDescriptor(path("t"), O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(RZFileUtil::touch(fd), 0);
    // touch replaces the old time with the current one, which is greater than the value set above.
    EXPECT_GT(RZFileUtil::getModificationTime(path("t")), 1200000000);
    RZFileUtil::closeDescriptor(fd);
    EXPECT_NE(RZFileUtil::touch(-1), 0);
}

TEST_F(TempDir, AppendLogLine) {
    // appendLogLine takes a narrow path in the system's form, so the name comes from os().
    std::string p = os("log.txt");
    EXPECT_TRUE(RZFileUtil::appendLogLine(p.c_str(), "%s=%d", "a", 1));
    EXPECT_TRUE(RZFileUtil::appendLogLine(p.c_str(), "second"));
    // The line end is added by the function, and the second call appends to the file instead of
    // replacing it. The missing folder in the next check is not created on the way.
    EXPECT_EQ(readFile("log.txt"), "a=1\nsecond\n");
    EXPECT_FALSE(RZFileUtil::appendLogLine(os("none/log.txt").c_str(), "x"));
    EXPECT_FALSE(RZFileUtil::appendLogLine(nullptr, "x"));
}

// ------------------------------------------------------------------ descriptors

TEST_F(TempDir, DescriptorReadWriteFully) {
    int fd = RZFileUtil::openDescriptor(path("d.bin"), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(RZFileUtil::writeFully(fd, "hello world", 11), 11);
    // Offset 6 is the 'w' of "world". Five bytes remain, so readFully returns 5 of the 32 asked
    // for: the end of the file ends the read without an error, and a further read gives 0.
    EXPECT_EQ(RZFileUtil::seekDescriptor(fd, 6), 6);
    char buf[32] = {};
    EXPECT_EQ(RZFileUtil::readFully(fd, buf, 32), 5);
    EXPECT_EQ(std::string(buf), "world");
    EXPECT_EQ(RZFileUtil::readDescriptor(fd, buf, 4), 0);
    EXPECT_EQ(RZFileUtil::seekDescriptor(fd, 0), 0);
    // Overwrites the first byte only, giving "Jello world". Cutting to 3 leaves "Jel", and growing
    // to 10 fills the rest with seven zero bytes.
    EXPECT_EQ(RZFileUtil::writeDescriptor(fd, "J", 1), 1);
    EXPECT_EQ(RZFileUtil::setDescriptorSize(fd, 3), 0);
    EXPECT_EQ(RZFileUtil::getFileSize(fd), 3);
    EXPECT_EQ(RZFileUtil::setDescriptorSize(fd, 10), 0);
    EXPECT_EQ(RZFileUtil::getFileSize(fd), 10);
    EXPECT_TRUE(RZFileUtil::setSparse(fd));
    EXPECT_EQ(RZFileUtil::closeDescriptor(fd), 0);
    // The length is given because the literal holds null bytes, at the first of which a plain C
    // string would end.
    EXPECT_EQ(readFile("d.bin"), std::string("Jel\0\0\0\0\0\0\0", 10));

    EXPECT_EQ(RZFileUtil::readFully(-1, buf, 4), -1);
    EXPECT_EQ(RZFileUtil::writeFully(-1, buf, 4), -1);
    EXPECT_EQ(RZFileUtil::seekDescriptor(-1, 0), -1);
    EXPECT_FALSE(RZFileUtil::setSparse(-1));
    EXPECT_NE(RZFileUtil::setDescriptorSize(-1, 0), 0);
    EXPECT_EQ(RZFileUtil::openDescriptor(path("none"), O_RDONLY), -1);
}

TEST_F(TempDir, ExtendToKeepsExistingData) {
    writeFile("e.bin", "abcdef");
    int fd = RZFileUtil::openDescriptor(path("e.bin"), O_RDWR);
    ASSERT_GE(fd, 0);
    // Within the file: nothing changes, not even the byte at the offset.
    EXPECT_EQ(RZFileUtil::extendTo(fd, 2), 2);
    EXPECT_EQ(readFile("e.bin"), "abcdef");
    EXPECT_EQ(RZFileUtil::seekDescriptor(fd, 0), 0);
    // Offset 5 is the last existing byte of six, the highest offset that needs no growth.
    EXPECT_EQ(RZFileUtil::extendTo(fd, 5), 5);
    EXPECT_EQ(readFile("e.bin"), "abcdef");
    // Past the end: the file grows to offset + 1 with zeros, and the position follows it.
    EXPECT_EQ(RZFileUtil::extendTo(fd, 9), 9);
    EXPECT_EQ(readFile("e.bin"), std::string("abcdef\0\0\0\0", 10));
    // The file has 10 bytes now and the position stands behind them, so 'Z' becomes the eleventh
    // byte at offset 10. The call returned 9, the offset asked for, not the new position.
    EXPECT_EQ(RZFileUtil::writeDescriptor(fd, "Z", 1), 1);
    EXPECT_EQ(readFile("e.bin"), std::string("abcdef\0\0\0\0Z", 11));
    EXPECT_EQ(RZFileUtil::extendTo(fd, -1), -1);
    RZFileUtil::closeDescriptor(fd);

    EXPECT_EQ(RZFileUtil::extendTo(-1, 0), -1);
    fd = RZFileUtil::openDescriptor(path("e.bin"), O_RDONLY);
    ASSERT_GE(fd, 0);
    // A descriptor opened for reading fails for an offset past the end and equally, on the next
    // line, for one inside the file. The size therefore stays 11.
    EXPECT_EQ(RZFileUtil::extendTo(fd, 100), -1);
    EXPECT_EQ(RZFileUtil::extendTo(fd, 1), -1);
    RZFileUtil::closeDescriptor(fd);
    EXPECT_EQ(RZFileUtil::getFileSize(path("e.bin")), 11);
}

TEST_F(TempDir, ScopedFdOwnsItsDescriptor) {
    writeFile("s", "x");
    int raw = ::open(os("s").c_str(), O_RDONLY);
    ASSERT_GE(raw, 0);
    {
        RZScopedFd a(raw);
        EXPECT_EQ(a.get(), raw);
        // The source must give up the descriptor on a move. If both kept it, it would be closed
        // twice, and the second close could hit a descriptor opened in between under the same
        // number.
        RZScopedFd b(std::move(a));
        EXPECT_EQ(a.get(), -1);
        EXPECT_EQ(b.get(), raw);
        RZScopedFd c;
        c = std::move(b);
        EXPECT_EQ(b.get(), -1);
        EXPECT_EQ(c.get(), raw);
    }
    // F_GETFD fails on a number that is not open, which makes it a probe for the closed state.
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1);  // closed once, by the last holder

    int other = ::open(os("s").c_str(), O_RDONLY);
    RZScopedFd d(other);
    // Hands the descriptor back without closing it, so from here on the caller has to close it;
    // the probe below finds it still open.
    EXPECT_EQ(d.release(), other);
    EXPECT_EQ(d.get(), -1);
    EXPECT_NE(::fcntl(other, F_GETFD), -1);
    // Takes the descriptor back into ownership. The following reset without an argument closes it
    // and leaves the holder empty.
    d.reset(other);
    d.reset();
    EXPECT_EQ(::fcntl(other, F_GETFD), -1);
}

}  // namespace
