#include "DiagnosticMessage.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "RZDiagnosticLogger.h"
#include "platform/RZUtf8.h"
#include "platform/RZMessageTable.h"

namespace {

std::u16string u(const RZString& s) { return std::u16string(s.c_str(), static_cast<size_t>(s.length())); }

// A message table of the test's own in a temporary file.
class TableFile {
public:
    explicit TableFile(const std::string& content) {
        char name[] = "/tmp/zel-table-XXXXXX";
        int fd = mkstemp(name);
        path = name;
        if (fd >= 0) {
            ssize_t n = write(fd, content.data(), content.size());
            (void)n;
            close(fd);
        }
    }
    ~TableFile() { unlink(path.c_str()); }
    std::string path;
};

const char* kTable =
    "0x10 error 264 first %1 second %2 third %3 fourth %4\n"
    "0x11 error 264 ends with a line break\\r\\n\n"
    "0x12 error 264 \\r\\n\n"
    "0x13 error 264 %1\\r\\n\n"
    "0x14 error 264 plain\n"
    "264 category - Script engine\n";

void formatVa(NTResourceMap& map, RZString& out, int32_t id, int32_t count, ...) {
    va_list args;
    va_start(args, count);
    map.format(out, id, count, args);
    va_end(args);
}

}  // namespace

TEST(NTResourceMap, TextsAndLineEnds) {
    TableFile file(kTable);
    NTResourceMap map(RZString(file.path.c_str()));
    ASSERT_TRUE(map.isLoaded());
    RZString out;
    map.getText(out, 0x10);
    EXPECT_EQ(u(out), u"first %1 second %2 third %3 fourth %4");  // marks untouched
    map.getText(out, 0x11);
    EXPECT_EQ(u(out), u"ends with a line break");
    map.getText(out, 0x12);
    EXPECT_EQ(u(out), u"\r\n");  // CR LF alone is kept
    map.getText(out, 0x99);
    EXPECT_EQ(u(out), u"");
    map.format(out, 0x13, RZString(u"x"));
    EXPECT_EQ(u(out), u"x");
}

TEST(NTResourceMap, FormatCounts) {
    TableFile file(kTable);
    NTResourceMap map(RZString(file.path.c_str()));
    RZString out(u"stale");
    formatVa(map, out, 0x14, 0);
    EXPECT_EQ(u(out), u"");  // count 0: no lookup
    formatVa(map, out, 0x10, 2, u"A", u"B");
    EXPECT_EQ(u(out), u"first A second B third  fourth ");
    map.format(out, 0x10, RZString(u"1"), RZString(u"2"), RZString(u"3"), RZString(u"4"));
    EXPECT_EQ(u(out), u"first 1 second 2 third 3 fourth 4");
    map.format(out, 0x10, RZString(u"1"), RZString(u"2"), RZString(u"3"));
    EXPECT_EQ(u(out), u"first 1 second 2 third 3 fourth ");
    map.format(out, 0x99, RZString(u"1"));
    EXPECT_EQ(u(out), u"");
}

TEST(NTResourceMap, MissingFileAndReload) {
    NTResourceMap map(RZString(u"\\nonexistent\\zelmessages.txt"));
    EXPECT_FALSE(map.isLoaded());
    RZString out;
    map.getText(out, 0x10);
    EXPECT_EQ(u(out), u"");
    TableFile file(kTable);
    // '\' separated paths are the library's own form.
    std::string back = file.path;
    for (char& c : back)
        if (c == '/') c = '\\';
    map.load(RZString(back.c_str()));
    EXPECT_TRUE(map.isLoaded());
    NTResourceMap copy(map);
    copy.getText(out, 0x14);
    EXPECT_EQ(u(out), u"plain");
    EXPECT_EQ(u(copy.getPath()), u(map.getPath()));
}

TEST(DiagnosticMessage, RendersFromTheInstalledTable) {
    ErrorMessage m(258, 0xC00004FF, RZString(u"dravik\\util\\x.cpp"), RZString(u"12"));
    EXPECT_EQ(m.getId(), static_cast<int32_t>(0xC00004FF));
    EXPECT_EQ(m.getSeverity(), 3);
    EXPECT_EQ(m.getCategory(), 258);
    ASSERT_EQ(m.getInserts().size(), 2u);
    std::u16string text = u(m.getText());
    EXPECT_NE(text.find(u"dravik\\util\\x.cpp"), std::u16string::npos);
    EXPECT_NE(text.find(u"12"), std::u16string::npos);
    EXPECT_EQ(text.find(u"%"), std::u16string::npos);
    // Without inserts the marks stay.
    ErrorMessage bare(258, 0xC00004FF);
    EXPECT_EQ(u(bare.getText()), u(bare.getTemplate()));
    EXPECT_NE(u(bare.getText()).find(u"%1"), std::u16string::npos);
}

TEST(DiagnosticMessage, SeveritiesOfTheKinds) {
    EXPECT_EQ(InformationMessage(258, 0x40000495, RZString(u"i")).getSeverity(), 1);
    EXPECT_EQ(WarningMessage(264, 0x40000495, RZString(u"w")).getSeverity(), 2);
    EXPECT_EQ(ErrorMessage(264, 0xC0000476).getSeverity(), 3);
    InformationMessage free(RZString(u"free text"));
    EXPECT_EQ(free.getId(), 0x40000495);
    EXPECT_EQ(free.getCategory(), 258);
    EXPECT_EQ(u(free.getText()), u"free text");
}

TEST(DiagnosticMessage, MissingIdKeepsNumbersAndInserts) {
    DiagnosticMessage m(2, 264, 0x7ffe, RZString(u"a"), RZString(u"b"));
    EXPECT_EQ(u(m.getText()), u"");
    EXPECT_EQ(m.getId(), 0x7ffe);
    EXPECT_EQ(m.getCategory(), 264);
    ASSERT_EQ(m.getInserts().size(), 2u);
    EXPECT_EQ(u(m.getInserts()[1]), u"b");
}

TEST(DiagnosticMessage, OverlongInserts) {
    std::u16string ok(4095, u'a'), tooLong(4096, u'b');
    InformationMessage kept(RZString(ok.c_str()));
    EXPECT_EQ(u(kept.getInserts()[0]), ok);
    EXPECT_EQ(u(kept.getText()), ok);
    InformationMessage replaced(RZString(tooLong.c_str()));
    EXPECT_EQ(u(replaced.getInserts()[0]), u"!!! string too long !!!");
    EXPECT_EQ(u(replaced.getText()), u"!!! string too long !!!");
}

TEST(DiagnosticMessage, CategoryTexts) {
    const std::pair<int32_t, bool> categories[] = {{258, true}, {264, true}, {265, true},
                                                   {269, true}, {277, true}, {263, false}};
    for (const auto& [category, known] : categories) {
        ErrorMessage m(category, 0xC00004FF);
        std::u16string text = u(m.getCategoryText());
        if (known) {
            EXPECT_FALSE(text.empty());
            EXPECT_NE(text, u(RZString::fromInt(category))) << category;
        } else {
            EXPECT_EQ(text, u"263");
        }
    }
}

TEST(DiagnosticMessage, CopyAssignAndSwap) {
    WarningMessage a(269, 0x800004BE, RZString(u"${A}"));
    DiagnosticMessage copy(a);
    EXPECT_EQ(u(copy.getText()), u(a.getText()));
    EXPECT_EQ(u(copy.getInserts()[0]), u"${A}");
    ErrorMessage b(258, 0xC00004FF, RZString(u"f"), RZString(u"1"));
    copy = b;
    EXPECT_EQ(copy.getId(), b.getId());
    EXPECT_EQ(copy.getInserts().size(), 2u);
    EXPECT_EQ(u(copy.getText()), u(b.getText()));
    copy.swap(a);
    EXPECT_EQ(a.getId(), static_cast<int32_t>(0xC00004FF));
    EXPECT_EQ(copy.getId(), static_cast<int32_t>(0x800004BE));
    EXPECT_EQ(copy.getSeverity(), 2);
}

TEST(Format, FillsTemplate) {
    Format f(RZString(u"%2/%1/%3"));
    const char16_t* ins[] = {u"a", u"b"};
    EXPECT_EQ(u(f.format(ins, 2)), u"b/a/");
}

TEST(MessageFiles, FoundBesideTheExecutable) {
    std::string exe = rzplatform::executableDirectory();
    std::string expected = exe + "/zelmessages.txt";
    for (char& c : expected)
        if (c == '/') c = '\\';
    EXPECT_EQ(rzplatform::utf16ToUtf8(u(getMessageDllPath())), expected);
    EXPECT_EQ(rzplatform::utf16ToUtf8(u(DiagnosticLogger::getLogger()->getMessageFile())), expected);
    EXPECT_EQ(rzplatform::utf16ToUtf8(u(findMessageFile())), expected);
    RZString low;
    ResourceMap::getResourceMap()->getText(low, static_cast<int32_t>(0xC0000459));
    EXPECT_FALSE(low.isEmpty());
}
