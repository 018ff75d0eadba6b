// Configuration reading (strings and files) and writing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CaptureSink.h"
#include "RZConfig.h"
#include "RZDiagnosticLogger.h"
#include "RZConfigNode.h"

namespace {

// Checks how XML strings and files become a configuration tree and how a tree is written back.
// Most reading tests turn the result into a one-line picture, with "(null)" for a refused text, so
// that whole trees can be compared with literals. File tests work in a temporary folder that is
// deleted when the test leaves its scope, also after a failed assertion. Writing tests compare
// exact bytes, and the round trip feeds the output to the reader again and compares the pictures.
std::string narrow(const RZString& s) {
    return std::string(s.toUtf8().c_str(), static_cast<size_t>(s.toUtf8().length()));
}

// A compact picture of a tree: name[attributes]="leaf text"(! for CDATA) or name{children}.
std::string dump(const RZConfigNode* n) {
    // Works recursively: a node is shown either with its text or with its children, since it
    // cannot have both, and the recursion ends at the leaves.
    std::string s = narrow(n->getName());
    if (!n->getAttributes().empty()) {
        s += "[";
        bool first = true;
        // Attributes come out ordered by name, not as written: y='&lt;' x='1' is shown as
        // [x=1,y=<]. The text is the second half of the mapped pair.
        for (const auto& a : n->getAttributes()) {
            if (!first) s += ",";
            first = false;
            s += narrow(a.first) + "=" + narrow(a.second.second);
        }
        s += "]";
    }
    if (n->isLeaf()) {
        s += "=\"" + narrow(n->getValue()) + "\"";
        if (n->isCData()) s += "!";
        return s;
    }
    s += "{";
    bool first = true;
    for (const RZConfigNode* c : n->getChildren()) {
        if (!first) s += " ";
        first = false;
        s += dump(c);
    }
    return s + "}";
}

std::string dumpString(const std::string& xml) {
    RZConfigNodePtr root = RZConfig::processString(RZString(xml.c_str(), static_cast<int32_t>(xml.size())));
    return root.isNull() ? std::string("(null)") : dump(root.get());
}

// Owns a folder for the length of one test. If it could not be created the path stays empty, and
// the destructor then deletes nothing.
class TempDir {
public:
    TempDir() {
        std::string pattern = ::testing::TempDir() + "rzconfig_XXXXXX";
        // mkdtemp replaces the X characters in place, so it needs a writable buffer with a
        // terminating zero, which the vector does not have until one is pushed.
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back(0);
        const char* made = mkdtemp(buf.data());
        path_ = made ? made : "";
    }
    ~TempDir() {
        // With an error code remove_all reports failure without throwing; an exception leaving a
        // destructor would end the program.
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    std::string file(const std::string& name, const std::string& bytes) const {
        std::string p = path_ + "/" + name;
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the path is handed out. An existing file of that name is overwritten.
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

RZString wide(const std::string& utf8) {
    return RZString(utf8.c_str(), static_cast<int32_t>(utf8.size()));
}

// ---------------------------------------------------------------------------------------------

TEST(RZConfigRead, WellFormedTexts) {
    struct Case {
        const char* xml;
        const char* tree;
    };
    // Some rows follow from how a text is stored. A text after a child removes the children, so
    // only "tail" remains. A text with an unclosed CDATA mark is refused; a child element is then
    // dropped, while a root stays with no text.
    const Case cases[] = {
        {"<a><b>v</b><c y='&lt;' x='1'>w</c></a>", "a{b=\"v\" c[x=1,y=<]=\"w\"}"},
        {"<a/>", "a=\"\""},
        {"<v>  word  </v>", "v=\"word\""},
        // Every chunk of a text is kept: line breaks, and white space between entities.
        {"<v>line1\nline2</v>", "v=\"line1\nline2\""},
        {"<v>a\r\nb</v>", "v=\"a\nb\""},
        {"<v>&lt; &gt;</v>", "v=\"< >\""},
        {"<v>a&#32;b</v>", "v=\"a b\""},
        {"<v>&amp;&quot;&apos;</v>", "v=\"&\"'\""},
        {"<v>a&#x20AC;b</v>", "v=\"a\xE2\x82\xAC" "b\""},
        {"<v>\xF0\x9F\x98\x80</v>", "v=\"\xF0\x9F\x98\x80\""},  // beyond the basic plane
        {"<v a='x&#10;y'/>", "v[a=x\ny]=\"\""},
        // CDATA anywhere in an element marks its whole text.
        {"<v> <![CDATA[ a < b ]]> </v>", "v=\"a < b\"!"},
        {"<v>x<![CDATA[<]]>y</v>", "v=\"x<y\"!"},
        // A CDATA section of layout before a child marks nothing.
        {"<a><![CDATA[ ]]><b>1</b></a>", "a{b=\"1\"}"},
        // Text after the last child makes a leaf.
        {"<a><b>1</b>tail</a>", "a=\"tail\""},
        {"<a>\n  <b>1</b>\n  <c>2</c>\n</a>\n", "a{b=\"1\" c=\"2\"}"},
        {"<?xml version='1.0'?>\n<!-- c --><a><b/></a>\n<!-- after -->\n", "a{b=\"\"}"},
        {"<!DOCTYPE a [<!ENTITY e 'ent'>]><a>&e;</a>", "a=\"ent\""},
        // The text handed over is UTF-8 whatever its declaration says.
        {"<?xml version='1.0' encoding='ISO-8859-1'?><v>\xC3\xA9</v>", "v=\"\xC3\xA9\""},
        // A text given as an escaped CDATA section that is not one: the element is dropped.
        {"<a><b>&lt;![CDATA[x</b><c>1</c></a>", "a{c=\"1\"}"},
        {"<b>&lt;![CDATA[x</b>", "b=\"\""},
    };
    for (const Case& c : cases) EXPECT_EQ(dumpString(c.xml), c.tree) << c.xml;
}

TEST(RZConfigRead, IllFormedAndTruncatedTextsGiveNull) {
    std::string deep;
    for (int i = 0; i < 1001; ++i) deep += "<d>";
    // Any error gives null, even when it comes after elements that were already complete, as the
    // second root and the trailing junk do.
    const std::string cases[] = {
        "", "   ", "text", "<a>", "<a><b>1</b>", "<a><b", "<a><b></a>", "<a></a><b/>", "<a></a>junk",
        "<a>x<b/></a>",  // mixed content
        "<a>&nope;</a>", "<a x='1' x='2'/>", "<a x=1/>", "<a>\x01</a>", "<a><![CDATA[x</a>", "<a><!-- x </a>",
        deep,  // nested beyond the reader's limit
    };
    // The message shows the first 40 characters, because the nested case is 3003 characters long.
    for (const std::string& xml : cases) EXPECT_EQ(dumpString(xml), "(null)") << xml.substr(0, 40);

    // 1000 properly closed levels still have to parse. dump then recurses just as deep.
    std::string ok;
    for (int i = 0; i < 1000; ++i) ok += "<d>";
    for (int i = 0; i < 1000; ++i) ok += "</d>";
    EXPECT_NE(dumpString(ok), "(null)");
}

TEST(RZConfigRead, HandlerFailuresLeaveOnlyADebugLine) {
    DiagnosticLogger* logger = DiagnosticLogger::getLogger();
    // Echo and level are shared by the whole process, so they are saved here and put back at the
    // end. The checks between use EXPECT, since an ASSERT would leave early and skip the
    // restoring.
    bool echo = DiagnosticLogger::isConsoleEchoEnabled();
    int level = DiagnosticLogger::getLevel();
    logger->enableConsoleEcho();

    DiagnosticLogger::setLevel(4);
    zeltest::StderrCapture debug;
    EXPECT_TRUE(RZConfig::processString(RZString(u"<a>x<b/></a>")).isNull());  // a handler refuses
    EXPECT_TRUE(RZConfig::processString(RZString(u"<a>")).isNull());          // Expat refuses
    std::string text = debug.finish();
    // rfind with position 0 can match only at the start, so this tests for the prefix.
    EXPECT_EQ(text.rfind("RZConfig::processString XMLParse exception, pNode = ", 0), 0u) << text;
    // Two texts failed but one line is expected: the refusal by a handler is logged, the one by
    // Expat is not.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;

    // At level 1 the same refused text has to stay silent, while at level 4 it left its line.
    DiagnosticLogger::setLevel(1);
    zeltest::StderrCapture quiet;
    EXPECT_TRUE(RZConfig::processString(RZString(u"<a>x<b/></a>")).isNull());
    EXPECT_EQ(quiet.finish(), "");

    DiagnosticLogger::setLevel(level);
    if (!echo) logger->disableConsoleEcho();
}

TEST(RZConfigRead, CommentsAttachWhereTheyStand) {
    // A comment belongs to the next element that starts, as one before it. If the enclosing
    // element ends first, it belongs to that one, as one after: c1 goes to a, c2 to b and c3 to r.
    RZConfigNodePtr root = RZConfig::processString(
        RZString(u"<!--c0--><r><!--c1--><a>1</a><b>2<!--c2--></b><!--c3--></r><!--c4-->"));
    ASSERT_FALSE(root.isNull());
    auto texts = [](const RZConfigNode::CommentList& list) {
        std::string s;
        for (const RZString& c : list) s += narrow(c) + ";";
        return s;
    };
    RZConfigNodePtr a(root, RZString(u"a")), b(root, RZString(u"b"));
    EXPECT_EQ(texts(root->getCommentsBefore()), "c0;");
    EXPECT_EQ(texts(a->getCommentsBefore()), "c1;");
    EXPECT_EQ(texts(b->getCommentsAfter()), "c2;");
    EXPECT_EQ(texts(root->getCommentsAfter()), "c3;");  // c4 after the root is dropped
    EXPECT_EQ(texts(a->getCommentsAfter()), "");
}

TEST(RZConfigRead, Files) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());

    // Several blocks, with a two-byte character across the first block boundary.
    std::string big = "<r>";
    while (big.size() + 8 + 3 <= 1023) big += "<p>x</p>";
    big += "<e>";
    // The loop leaves room for "<e>", so this only pads and does not cut. The first byte of the
    // character lands at offset 1023 and the second at 1024, and the padding disappears when the
    // text is trimmed.
    big.resize(1023, ' ');
    big += "\xC3\xA9</e>";
    for (int i = 0; i < 300; ++i) big += "<q>" + std::to_string(i) + "</q>";
    big += "</r>";
    RZConfigNodePtr root = RZConfig::processFile(wide(dir.file("big.xml", big)));
    ASSERT_FALSE(root.isNull());
    EXPECT_EQ(narrow(RZConfigNodePtr(root, RZString(u"e"))->getValue()), "\xC3\xA9");
    EXPECT_EQ(root->getChildren(RZString(u"q")).size(), 300u);
    EXPECT_EQ(narrow(root->getChildren(RZString(u"q")).back()->getValue()), "299");

    // A UTF-8 byte-order mark is skipped; a UTF-16 file is read by its own mark.
    EXPECT_EQ(dump(RZConfig::processFile(wide(dir.file("bom.xml", "\xEF\xBB\xBF<v>1</v>"))).get()), "v=\"1\"");
    const char16_t utf16[] = u"\xFEFF<v>\u00E9</v>";
    // The array's bytes are in the machine's own order, and the mark in front tells the reader
    // which one. The terminating zero character is left out, as it would be junk after the root.
    std::string utf16Bytes(reinterpret_cast<const char*>(utf16), sizeof utf16 - sizeof(char16_t));
    RZConfigNodePtr u = RZConfig::processFile(wide(dir.file("utf16.xml", utf16Bytes)));
    ASSERT_FALSE(u.isNull());
    EXPECT_EQ(u->getValue(), RZString(u"\u00E9"));

    // A file cut short is no tree, not even a partial one.
    EXPECT_TRUE(RZConfig::processFile(wide(dir.file("cut.xml", big.substr(0, 2000)))).isNull());
    EXPECT_TRUE(RZConfig::processFile(wide(dir.file("mixed.xml", "<a>x<b/></a>"))).isNull());
    EXPECT_TRUE(RZConfig::processFile(wide(dir.file("empty.xml", ""))).isNull());
    EXPECT_TRUE(RZConfig::processFile(wide(dir.path() + "/missing.xml")).isNull());
    EXPECT_TRUE(RZConfig::processFile(RZString()).isNull());
    EXPECT_TRUE(RZConfig::processFile(wide(dir.path())).isNull());  // a folder
}

// ---------------------------------------------------------------------------------------------
// Writing

std::string written(const RZConfigNode& node) {
    RZConfigBuffer buffer;
    EXPECT_TRUE(node.writeXml(buffer, 0));
    return std::string(buffer.getData(), static_cast<size_t>(buffer.getLength()));
}

TEST(RZConfigWrite, LayoutOfAttributesChildrenAndComments) {
    RZConfigNodePtr root(new RZConfigNode(RZString(u"r")));
    root->setAttribute(RZString(u"z"), RZString(u"2"));
    root->setAttribute(RZString(u"a"), RZString(u"1"));
    root->findOrCreateChild(RZString(u"c"), RZString(), true)->setValue(RZString(u"v"));
    // Attributes are written by name, although z was set first. Children are indented by four
    // spaces for each level, and a leaf stays on one line with its tags.
    EXPECT_EQ(written(*root), "<r a=\"1\" z=\"2\">\n    <c>v</c>\n</r>\n");

    RZConfigNodePtr commented =
        RZConfig::processString(RZString(u"<!--c0--><r><!--c1--><a>1<!--c2--></a><!--c3--></r>"));
    ASSERT_FALSE(commented.isNull());
    EXPECT_EQ(written(*commented),
              "<!--c0-->\n<r>\n    <!--c1-->\n    <a>1<!--c2--></a>\n\n    <!--c3-->\n</r>\n");

    RZConfigBuffer indented;
    // The starting level counts as well: level 2 gives eight spaces before both the comment and
    // the element.
    RZConfigNodePtr(commented, RZString(u"a"))->writeXml(indented, 2);
    EXPECT_EQ(std::string(indented.getData(), static_cast<size_t>(indented.getLength())),
              "        <!--c1-->\n        <a>1<!--c2--></a>\n");
}

TEST(RZConfigWrite, ToXmlStringIsCompact) {
    RZConfigNodePtr root = RZConfig::processString(
        RZString(u"<!--x--><r b='\"' a='&lt;'>\n  <c>x&amp;y</c>\n  <d><![CDATA[<]]></d><!--y-->\n</r>"));
    ASSERT_FALSE(root.isNull());
    // The compact form drops the layout and both comments but keeps the CDATA section, and it
    // escapes attribute values such as the quote in b.
    EXPECT_EQ(narrow(root->toXmlString()),
              "<r a=\"&lt;\" b=\"&quot;\"><c>x&amp;y</c><d><![CDATA[<]]></d></r>");
}

TEST(RZConfigWrite, RoundTripKeepsTexts) {
    RZConfigNodePtr root(new RZConfigNode(RZString(u"r")));
    struct Leaf {
        const char16_t* name;
        const char16_t* text;
        bool cdata;
    };
    // The rows hold texts that change if written carelessly. An "&amp;" already in the text needs
    // its "&" escaped again. An XML reader turns a bare carriage return into a line feed, in a
    // CDATA section too, where a character reference would not be decoded.
    const Leaf leaves[] = {
        {u"lt", u"a < b", false},        {u"amp", u"x & y &amp;", false},
        {u"quotes", u"\"q\" 'a'", false}, {u"gt", u"]]> >", false},
        {u"cd", u"<tag> & ]]> end", true}, {u"lines", u"l1\nl2", false},
        {u"cr", u"a\rb", false},         {u"cdcr", u"a\rb", true},
        {u"sym", u"${notasymbol", false}, {u"astral", u"\U0001F600 x", false},
    };
    for (const Leaf& l : leaves) {
        ASSERT_TRUE(root->findOrCreateChild(RZString(l.name), RZString(), true)->setValue(RZString(l.text), l.cdata, true));
    }
    // XML readers turn raw tabs and line breaks in an attribute into spaces, so the value survives
    // only if they are written as character references.
    root->setAttribute(RZString(u"attr"), RZString(u"<\"&'>\tl1\nl2\r"));
    std::string before = dump(root.get());

    std::string xml = written(*root);
    RZConfigNodePtr again = RZConfig::processString(wide(xml));
    ASSERT_FALSE(again.isNull()) << xml;
    EXPECT_EQ(dump(again.get()), before);

    RZConfigNodePtr compact = RZConfig::processString(root->toXmlString());
    ASSERT_FALSE(compact.isNull());
    EXPECT_EQ(dump(compact.get()), before);
}

TEST(RZConfigWrite, WriteFile) {
    TempDir dir;
    RZConfigNodePtr root = RZConfig::processString(RZString(u"<r><c>v</c></r>"));
    ASSERT_FALSE(root.isNull());

    std::string path = dir.path() + "/out.xml";
    // The old content has 40 bytes and the new 22, so a file that was not truncated would keep a
    // tail of the old text.
    dir.file("out.xml", "old content that is longer than the tree");
    ASSERT_TRUE(root->writeFile(wide(path)));
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "<r>\n    <c>v</c>\n</r>\n");
    EXPECT_EQ(dump(RZConfig::processFile(wide(path)).get()), "r{c=\"v\"}");

    // Missing folders are not created on the way; the call reports false, as it does for a path
    // that is a folder.
    EXPECT_FALSE(root->writeFile(wide(dir.path() + "/no/such/folder/out.xml")));
    EXPECT_FALSE(root->writeFile(wide(dir.path())));

    ::testing::internal::CaptureStderr();
    // Without a file name the tree goes to the standard error stream and the call counts as a
    // success.
    EXPECT_TRUE(root->writeFile(RZString()));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "<r>\n    <c>v</c>\n</r>\n");
}

TEST(RZConfigWrite, BufferGrowsByTheNeedPlusASlack) {
    RZConfigBuffer buffer;
    EXPECT_EQ(buffer.getCapacity(), 16384);
    EXPECT_EQ(buffer.getLength(), 0);
    std::string chunk(16000, 'a');
    buffer.append(chunk.data(), static_cast<int32_t>(chunk.size()));
    EXPECT_EQ(buffer.getCapacity(), 16384);
    // 16000 + 385 is 16385, one byte more than the buffer holds. It grows by that missing byte
    // plus 4096, to 20481.
    buffer.append(chunk.data(), 385);
    EXPECT_EQ(buffer.getCapacity(), 16384 + 1 + 4096);
    EXPECT_EQ(buffer.getLength(), 16385);
    buffer.indent(2);
    buffer.appendString(RZString(u"\u00E9"));
    // Level 2 adds eight spaces, and the character takes two bytes in UTF-8, so the length counts
    // bytes and not characters.
    EXPECT_EQ(buffer.getLength(), 16385 + 8 + 2);
    EXPECT_EQ(std::string(buffer.getData() + 16385, 10), "        \xC3\xA9");
    // Content written before the growth has to be carried over into the larger buffer.
    EXPECT_EQ(std::string(buffer.getData(), 16000), chunk);
}

}  // namespace
