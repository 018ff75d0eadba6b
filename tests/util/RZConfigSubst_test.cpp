// Substitution of references, the key-value and substitution files of a configuration folder,
// and the override rules: overrideWith, merge and setValueAtPath.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CaptureSink.h"
#include "RZConfig.h"
#include "RZConfigNode.h"
#include "RZDiagnosticLogger.h"
#include "RZConfigInternal.h"

#ifndef ZEL_CONFIG_FIXTURES
#error "ZEL_CONFIG_FIXTURES names the fixture configuration folder"
#endif

namespace {

// The id has its top bit set and does not fit a signed literal, hence the cast; Capture::inserts
// casts it back to uint32_t before it asks the sink.
const int32_t kUndefined = static_cast<int32_t>(0x800004beu);
// Messages with this id carry their whole sentence in the first insert, so the tests compare
// complete texts.
const int32_t kFreeText = 0x40000495;

// The length is passed along, so the result does not rest on a terminating zero.
std::string narrow(const RZString& s) {
    RZMBString u = s.toUtf8();
    return std::string(u.c_str(), static_cast<size_t>(u.length()));
}

RZString wide(const std::string& utf8) {
    return RZString(utf8.c_str(), static_cast<int32_t>(utf8.size()));
}

// What reached the listed sinks while it lives.
class Capture {
public:
    std::vector<zeltest::CapturedMessage> entries() const { return m_sink.messages(); }
    void clear() { m_sink.clear(); }
    // The first insert of each message with that id, in order.
    std::vector<std::string> inserts(int32_t id) const {
        std::vector<std::string> out;
        for (const auto& m : m_sink.withId(static_cast<uint32_t>(id))) {
            // The placeholder keeps a message without inserts apart from one whose insert is an
            // empty name, which is what "${}" produces.
            out.push_back(m.inserts.empty() ? std::string("(none)") : narrow(RZString(m.inserts[0].c_str())));
        }
        return out;
    }

private:
    zeltest::CaptureSink m_sink;
};

// Owns a fresh folder for one scope; its destructor removes the folder with everything in it, so
// paths handed out by file() end with the object.
class TempDir {
public:
    TempDir() {
        std::string pattern = ::testing::TempDir() + "rzsubst_XXXXXX";
        // mkdtemp writes the chosen name over the X characters in place, so it needs a writable
        // buffer that ends in a zero.
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back(0);
        const char* made = mkdtemp(buf.data());
        m_path = made ? made : "";
    }
    ~TempDir() {
        // With an error_code the removal reports failure without throwing, which a destructor must
        // not do.
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    // Writes the bytes and returns the full path. The parent folders are made first, so name may
    // contain subfolders.
    std::string file(const std::string& name, const std::string& bytes) const {
        std::string p = m_path + "/" + name;
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        // Binary mode keeps line ends such as "\r\n" as given. The temporary stream is closed at
        // the end of the statement, so the file is complete before the path is returned.
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// The library's form of a path: '\' as separator.
std::string native(std::string p) {
    for (char& c : p) {
        if (c == '/') c = '\\';
    }
    return p;
}

std::string sub(const char* text) {
    return narrow(RZConfig::substitute(wide(text)));
}

// Prints a tree on one line for comparison: the name, attributes in brackets, then ="text" for a
// leaf or the children in braces, recursively. Attributes come in the container's order, not that
// of the XML: the merge tests expect [extra=y,name=b1] although the XML has name first.
std::string dump(const RZConfigNode* n) {
    std::string s = narrow(n->getName());
    if (!n->getAttributes().empty()) {
        s += "[";
        bool first = true;
        for (const auto& a : n->getAttributes()) {
            if (!first) s += ",";
            first = false;
            s += narrow(a.first) + "=" + narrow(a.second.second);
        }
        s += "]";
    }
    // A node with children never shows text of its own; an empty leaf prints as name="".
    if (n->isLeaf()) return s + "=\"" + narrow(n->getValue()) + "\"";
    s += "{";
    bool first = true;
    for (const RZConfigNode* c : n->getChildren()) {
        if (!first) s += " ";
        first = false;
        s += dump(c);
    }
    return s + "}";
}

// EXPECT is used because ASSERT needs a function returning void. After a failure the null pointer
// still goes back to the caller.
RZConfigNodePtr parse(const char* xml) {
    RZConfigNodePtr root = RZConfig::processString(wide(xml));
    EXPECT_FALSE(root.isNull()) << xml;
    return root;
}

// The symbol table belongs to the process, not to a fixture object, so each test here loads its
// own folder or file and TearDown clears up behind it.
class RZConfigSubstitution : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("RZCONFIG_TEST_ENV", "from-env", 1);
        // The value looks like a reference itself; a test uses it to show that replaced text is
        // not searched again.
        setenv("RZCONFIG_TEST_REF", "${HOST}", 1);
        // Makes the name undefined even if the environment running the tests has it.
        unsetenv("RZCONFIG_UNSET");
    }
    void TearDown() override {
        // Leave an empty table behind for the next test.
        TempDir empty;
        // Loading a folder without files drops the earlier symbols but still defines the built-in
        // CONF and ROOT. CONF then names a folder that is deleted when this scope ends.
        RZConfig::loadSubstitutions(wide(empty.path()));
    }
};

// ---------------------------------------------------------------------------------------------

TEST_F(RZConfigSubstitution, FixtureFolder) {
    // The sink must be listening before the load, because the failures checked further down are
    // reported while loading.
    Capture capture;
    const std::string folder = ZEL_CONFIG_FIXTURES;
    ASSERT_TRUE(RZConfig::loadSubstitutions(wide(folder)));

    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"${HOST}", "example.local"},
        {"${QUOTED}", "  spaced value  "},  // quotation marks dropped, the inner blanks kept
        {"[${EMPTY}]", "[]"},               // defined with empty text
        {"${REF}", "example.local:1935"},   // refers to an earlier line
        {"${LATER}", "second"},             // a later line replaces an earlier one
        {"${ENVREF}", "from-env"},
        {"${EQ}", "a=b"},                   // split at the first '='
        {"${APP}", "example.local/app"},    // Substitution.xml symbols
        {"${CHAIN}", "example.local/app/chain"},
        {"${EXTRA}", "example.local/app+1"},  // a key-value file named in Substitution.xml
        {"${MORE}", "yes"},                   // ... with a rooted path through ${CONF}
        {"${CONF}", folder.c_str()},
    };
    for (const Case& c : cases) EXPECT_EQ(sub(c.text), c.expected) << c.text;

    std::string root = sub("${ROOT}");
    EXPECT_EQ(root, narrow(rzconfig::executableDirectory()));
    // back() on an empty string is undefined, so an empty result has to end the test here.
    ASSERT_FALSE(root.empty());
    EXPECT_NE(root.back(), '\\');

    // The files named but unusable are reported and skipped; loading went on.
    std::vector<std::string> failed;
    for (const auto& e : capture.entries()) {
        // Other messages may come from the load as well; this loop judges the free-text ones
        // alone.
        if (e.id != kFreeText) continue;
        EXPECT_EQ(e.severity, DiagnosticMessage::Warning);
        EXPECT_EQ(e.category, 269);
        EXPECT_EQ(e.level, 2);
        failed.push_back(narrow(RZString(e.inserts.at(0).c_str())));
    }
    // Order counts too. The plain name is reported joined to the folder with backslashes, the one
    // leading outside as a relative path.
    EXPECT_EQ(failed, (std::vector<std::string>{
                          "Failed to process key-value file : " + native(folder) + "\\missing.ini",
                          "Failed to process key-value file : ..\\outside.ini",
                      }));

    // Names the files skip are not defined.
    capture.clear();
    for (const char* undefined : {"${EMPTYQ}", "${NOEQUALS line}", "${}", "${Group}", "${Inner}"}) {
        EXPECT_EQ(sub(undefined), "") << undefined;
    }
    // For "${}" the reported name is the empty string, so the list has five entries, one for each
    // text above.
    EXPECT_EQ(capture.inserts(kUndefined),
              (std::vector<std::string>{"EMPTYQ", "NOEQUALS line", "", "Group", "Inner"}));
}

TEST_F(RZConfigSubstitution, ReferencesAndTheUndefinedWarning) {
    TempDir dir;
    // LOOP is resolved while its line is being read. No LOOP exists at that point, so ${LOOP}x
    // becomes "x" and is stored as such; there is no endless expansion.
    dir.file("zvr.ini", "HOST=h\nBLANK=\nLOOP=${LOOP}x\n");
    ASSERT_TRUE(RZConfig::loadSubstitutions(wide(dir.path())));
    // Created after the load, so whatever loading reports stays out of the counts.
    Capture capture;

    struct Case {
        const char* text;
        const char* expected;
        std::vector<std::string> warnings;
    };
    // A reference runs from "${" to the next '}'. In "${${HOST}}" the name is therefore "${HOST",
    // which is undefined and replaced by nothing, and the second '}' is left over as plain text.
    const Case cases[] = {
        {"plain text", "plain text", {}},
        {"a${HOST", "a${HOST", {}},           // no '}' after "${": unchanged
        {"${HOST", "${HOST", {}},
        {"}x${HOST}y}", "}xhy}", {}},         // a '}' before the reference stays
        {"${HOST}${HOST}", "hh", {}},
        {"[${BLANK}]", "[]", {}},             // empty value: no warning
        {"[${NOPE}]", "[]", {"NOPE"}},
        {"${NOPE}-${HOST}-${NOPE2}", "-h-", {"NOPE", "NOPE2"}},
        {"${%RZCONFIG_TEST_ENV%}", "from-env", {}},
        {"${%RZCONFIG_UNSET%}", "", {"%RZCONFIG_UNSET%"}},
        {"${%%}", "", {"%%"}},                // just two '%': a symbol of that name
        {"${%RZCONFIG_TEST_REF%}", "${HOST}", {}},  // a replacement is not searched again
        {"${LOOP}", "x", {}},                 // LOOP referred to itself before it existed
        {"${host}", "", {"host"}},            // names are case-sensitive
        {"${${HOST}}", "}", {"${HOST"}},
    };
    for (const Case& c : cases) {
        // Each row is compared with its own warnings, so those of the row before must go first.
        capture.clear();
        EXPECT_EQ(sub(c.text), c.expected) << c.text;
        // Comparing the lists checks number, order and names together: two undefined names give
        // two warnings, from left to right.
        EXPECT_EQ(capture.inserts(kUndefined), c.warnings) << c.text;
        for (const auto& e : capture.entries()) {
            EXPECT_EQ(e.severity, DiagnosticMessage::Warning);
            EXPECT_EQ(e.category, 269);
            EXPECT_EQ(e.level, 2);
        }
    }

    // resolveSymbol, unlike substitute, takes the complete text as one reference. Text that does
    // not both start with "${" and end with '}' comes back unchanged and without a warning.
    struct Whole {
        const char* text;
        const char* expected;
        bool warns;
    };
    const Whole whole[] = {
        {"${HOST}", "h", false},  {"${NOPE}", "", true},
        {"x${HOST}", "x${HOST}", false}, {"${HOST}x", "${HOST}x", false},
        {"${}", "${}", false},   // shorter than four units
        {"${%RZCONFIG_TEST_ENV%}", "", true},  // environment references are not recognised here
    };
    for (const Whole& w : whole) {
        capture.clear();
        EXPECT_EQ(narrow(RZConfig::resolveSymbol(wide(w.text))), w.expected) << w.text;
        // A text returned unchanged was never looked up, so it must not warn; a failed lookup
        // warns once.
        EXPECT_EQ(capture.inserts(kUndefined).size(), w.warns ? 1u : 0u) << w.text;
    }
}

TEST_F(RZConfigSubstitution, TextsAndAttributesOfATreeAreSubstituted) {
    TempDir dir;
    dir.file("zvr.ini", "HOST=h\n");
    ASSERT_TRUE(RZConfig::loadSubstitutions(wide(dir.path())));
    Capture capture;
    RZConfigNodePtr root = parse("<a x='${HOST}:1'><v>${HOST}-${NOPE}</v></a>");
    EXPECT_EQ(narrow(root->getAttribute(RZString(u"x"))), "h:1");
    RZConfigNodePtr v(root, RZString(u"v"));
    EXPECT_EQ(narrow(v->getValue()), "h-");
    EXPECT_EQ(narrow(v->getRawText()), "${HOST}-${NOPE}");
    // Checked before the tree is written out below, so the single warning stems from parsing and
    // the reads above.
    EXPECT_EQ(capture.inserts(kUndefined), std::vector<std::string>{"NOPE"});

    // The writer keeps references as they were written; the compact form has the values.
    RZConfigBuffer buffer;
    // Raw text is written so that a saved file still follows later changes of the symbols; writing
    // "h" would freeze the value.
    root->writeXml(buffer, 0);
    EXPECT_EQ(std::string(buffer.getData(), static_cast<size_t>(buffer.getLength())),
              "<a x=\"${HOST}:1\">\n    <v>${HOST}-${NOPE}</v>\n</a>\n");
    // The compact form has neither indentation nor line ends, and ${NOPE} shows as nothing,
    // leaving "h-".
    EXPECT_EQ(narrow(root->toXmlString()), "<a x=\"h:1\"><v>h-</v></a>");
}

TEST_F(RZConfigSubstitution, LoadingResetsAndReportsABadSubstitutionFile) {
    TempDir dir;
    dir.file("zvr.ini", "A=1\n");
    std::string bad = dir.file("Substitution.xml", "<Root><Symbols><B>2</B></Symbols>");  // cut short
    Capture capture;
    // A failed load is not rolled back: A from zvr.ini and CONF are already in the table and stay
    // there, as the next checks show.
    EXPECT_FALSE(RZConfig::loadSubstitutions(wide(dir.path())));
    EXPECT_EQ(capture.inserts(kFreeText), std::vector<std::string>{"Invalid substitution file : " + native(bad)});
    capture.clear();
    EXPECT_EQ(sub("${A}|${CONF}"), "1|" + dir.path());  // what came before the file stays
    // The element for B was complete, but nothing is taken from a file that does not parse as a
    // whole.
    EXPECT_EQ(sub("${B}"), "");

    // An empty folder: only the built-in symbols, the earlier ones are gone.
    TempDir empty;
    // Files that are absent from the folder are no failure, unlike a Substitution.xml that cannot
    // be parsed.
    EXPECT_TRUE(RZConfig::loadSubstitutions(wide(empty.path())));
    EXPECT_EQ(sub("${A}"), "");
    EXPECT_EQ(sub("${CONF}"), empty.path());
    EXPECT_FALSE(sub("${ROOT}").empty());
}

TEST_F(RZConfigSubstitution, KeyValueFiles) {
    TempDir dir;
    // A line longer than any read piece, with a two-byte character across the 1023-byte mark.
    std::string longValue(1020, 'v');
    longValue += "\xC3\xA9";
    // The value has an '=' of its own. The key ends at the first one, so "=tail" must come back as
    // part of the value.
    longValue += std::string(2000, 'w') + "=tail";
    std::string path = dir.file("kv.ini",
                                "WIN = crlf\r\n"
                                "LONG = " + longValue + "\n"
                                "Q1 = \"x\"\n"
                                "Q2 = \"\n"
                                "Q3 = \"a\"b\"\n"
                                "  SPACED  =  v  \n"
                                "LAST = no newline");
    // Symbols go straight into the table, with no loadSubstitutions call needed to make them
    // visible.
    EXPECT_TRUE(RZConfig::readKeyValueFile(wide(path)));
    struct Case {
        const char* text;
        std::string expected;
    };
    // Blanks around key and value go, and so does the '\r' of a "\r\n" line end. Quotation marks
    // are dropped as a pair: "x" gives x, a lone mark stays as it is, and "a"b" loses its outer
    // two and keeps the inner one.
    const Case cases[] = {
        {"${WIN}", "crlf"}, {"${LONG}", longValue}, {"${Q1}", "x"}, {"${Q2}", "\""}, {"${Q3}", "a\"b"},
        {"${SPACED}", "v"}, {"${LAST}", "no newline"},
    };
    for (const Case& c : cases) EXPECT_EQ(sub(c.text), c.expected) << c.text;

    // Both a missing file and a folder in place of a file are answered with false.
    EXPECT_FALSE(RZConfig::readKeyValueFile(wide(dir.path() + "/missing.ini")));
    EXPECT_FALSE(RZConfig::readKeyValueFile(wide(dir.path())));  // a folder
}

// ---------------------------------------------------------------------------------------------
// Override

TEST(RZConfigOverride, IsOverrideFollowsTheNearestDecision) {
    RZConfigNodePtr root = parse(
        "<R><A override='No'><B><C>1</C></B><D override='yes'>2</D></A><E>3</E></R>");
    struct Case {
        const char16_t* path;
        bool expected;
    };
    // C has no attribute and takes the 'No' of A. D says 'yes' itself but is still false, so a
    // refusal higher up cannot be lifted below. E meets no attribute on its way to the root and
    // falls back to true.
    const Case cases[] = {{u"A", false}, {u"A/B/C", false}, {u"A/D", false}, {u"E", true}};
    for (const Case& c : cases) {
        EXPECT_EQ(RZConfigNodePtr(root, RZConfigPath(RZString(c.path)))->isOverride(), c.expected)
            << narrow(c.path);
    }
    EXPECT_TRUE(root->isOverride());
    // The value is compared without regard to case: 'No' above and 'NO' here both refuse.
    EXPECT_FALSE(parse("<R override='NO'/>")->isOverride());
}

TEST(RZConfigOverride, OverrideWith) {
    RZConfigNodePtr target = parse("<Root><A>1</A><B><C>2</C><D>3</D></B><E>5</E></Root>");
    RZConfigNodePtr other =
        parse("<Root><A>9</A><B><C>8</C><F>6</F></B><E override='no'>7</E><G>1</G></Root>");
    // In this direction the target's leaves win: A stays 1 and C stays 2, while the missing F and
    // G are added. E is the exception, since the other tree marks it 'no': the old E goes and the
    // new one is appended, ahead of G.
    EXPECT_TRUE(target->overrideWith(other));
    // Matching leaves keep their text; "no" replaces, and the replacement goes to the end.
    EXPECT_EQ(dump(target.get()), "Root{A=\"1\" B{C=\"2\" D=\"3\" F=\"6\"} E[override=no]=\"7\" G=\"1\"}");
    // The other tree is unchanged, so the nodes taken over were not moved out of it.
    EXPECT_EQ(dump(other.get()), "Root{A=\"9\" B{C=\"8\" F=\"6\"} E[override=no]=\"7\" G=\"1\"}");

    RZConfigNodePtr whole = parse("<Root><B><C>2</C></B></Root>");
    // The mark works on subtrees too: B is exchanged as a whole, so C is gone and not merged with
    // X.
    EXPECT_TRUE(whole->overrideWith(parse("<Root><B override='no'><X>1</X></B></Root>")));
    EXPECT_EQ(dump(whole.get()), "Root{B[override=no]{X=\"1\"}}");

    EXPECT_FALSE(target->overrideWith(parse("<Other/>")));
    // Root names must match in case here, whereas merge accepts <ROOT> for <Root>.
    EXPECT_FALSE(target->overrideWith(parse("<root/>")));
    EXPECT_FALSE(target->overrideWith(RZConfigNodePtr()));
    EXPECT_FALSE(target->overrideWith(parse("<Root override='no'/>")));  // a root cannot be replaced

    // A tree merged into itself keeps its nodes (a protected leaf moves to the end).
    EXPECT_TRUE(target->overrideWith(target));
    // Only E changes place: it is marked 'no', so it is taken out and appended again, behind G.
    EXPECT_EQ(dump(target.get()), "Root{A=\"1\" B{C=\"2\" D=\"3\" F=\"6\"} G=\"1\" E[override=no]=\"7\"}");
}

// Together with kOver this covers a plain leaf (A), a subtree with a new attribute and child (B),
// a protected leaf (P), and names differing in case (I). Q and S exist in kOver alone.
const char* kBase = "<Root><A>1</A><B name='b1'><C>2</C></B><P override='no'>keep</P><I name='x'>1</I></Root>";
const char* kOver =
    "<Root><A>9</A><B name='b1' extra='y'><C>8</C><N>new</N></B><P>lose</P><I name='X'>2</I><Q>q</Q>"
    "<S><T>t</T></S></Root>";

TEST(RZConfigOverride, MergeReplacesLeavesUnlessProtected) {
    RZConfigNodePtr base = parse(kBase), over = parse(kOver);
    std::string baseBefore = dump(base.get()), overBefore = dump(over.get());
    RZConfigNodePtr merged = RZConfig::merge(base, over, false);
    ASSERT_FALSE(merged.isNull());
    EXPECT_EQ(dump(merged.get()),
              "Root{B[extra=y,name=b1]{C=\"8\" N=\"new\"} P[override=no]=\"keep\" S{T=\"t\"} A=\"9\" "
              "I[name=X]=\"2\" Q=\"q\"}");
    // merge works on a copy; both inputs must print as before.
    EXPECT_EQ(dump(base.get()), baseBefore);
    EXPECT_EQ(dump(over.get()), overBefore);

    // The base root protecting everything keeps its leaves.
    RZConfigNodePtr locked = RZConfig::merge(parse("<Root override='no'><A>1</A></Root>"),
                                             parse("<Root><A>2</A><Z>3</Z></Root>"), false);
    // The refusal covers additions as well as replacements: Z is missing from the result.
    EXPECT_EQ(dump(locked.get()), "Root[override=no]{A=\"1\"}");
}

TEST(RZConfigOverride, MergeAddOnlyAddsWhatIsMissing) {
    RZConfigNodePtr merged = RZConfig::merge(parse(kBase), parse(kOver), true);
    ASSERT_FALSE(merged.isNull());
    // Existing values and places stay; only the missing attribute extra, N, and the new children
    // are added, in the order of kOver. Here 'x' and 'X' count as different names, so both items
    // are present.
    EXPECT_EQ(dump(merged.get()),
              "Root{A=\"1\" B[extra=y,name=b1]{C=\"2\" N=\"new\"} P[override=no]=\"keep\" I[name=x]=\"1\" "
              "I[name=X]=\"2\" Q=\"q\" S{T=\"t\"}}");
}

TEST(RZConfigOverride, MergeEdges) {
    RZConfigNodePtr base = parse(kBase);
    EXPECT_TRUE(RZConfig::merge(RZConfigNodePtr(), base, false).isNull());
    // Without a second tree the result is a copy with the same content, not the base node itself,
    // so changing it leaves the base alone.
    RZConfigNodePtr copy = RZConfig::merge(base, RZConfigNodePtr(), false);
    ASSERT_FALSE(copy.isNull());
    EXPECT_NE(copy.get(), base.get());
    EXPECT_EQ(dump(copy.get()), dump(base.get()));
    EXPECT_TRUE(RZConfig::merge(base, parse("<Other/>"), false).isNull());
    RZConfigNodePtr anyCase = RZConfig::merge(base, parse("<ROOT><Z>1</Z></ROOT>"), false);
    ASSERT_FALSE(anyCase.isNull());
    EXPECT_EQ(narrow(RZConfigNodePtr(anyCase, RZString(u"Z"))->getValue()), "1");

    TempDir dir;
    std::string basePath = dir.file("base.xml", kBase);
    std::string overPath = dir.file("over.xml", kOver);
    RZConfigNodePtr fromFiles = RZConfig::mergeFiles(wide(basePath), wide(overPath), false);
    ASSERT_FALSE(fromFiles.isNull());
    EXPECT_EQ(dump(fromFiles.get()), dump(RZConfig::merge(parse(kBase), parse(kOver), false).get()));
    // An override file that is missing acts like a null second tree and yields the base; a missing
    // base gives null.
    RZConfigNodePtr onlyBase = RZConfig::mergeFiles(wide(basePath), wide(dir.path() + "/none.xml"), false);
    ASSERT_FALSE(onlyBase.isNull());
    EXPECT_EQ(dump(onlyBase.get()), dump(parse(kBase).get()));
    EXPECT_TRUE(RZConfig::mergeFiles(wide(dir.path() + "/none.xml"), wide(overPath), false).isNull());
}

// ---------------------------------------------------------------------------------------------
// setValueAtPath

struct Observer {
    int calls = 0;
    // Borrowed, not owned: the test must hold the node while the callback may run.
    RZConfigNode* watched = nullptr;  // the node whose change is reported
    bool sawNotifying = false;
    bool sawCleared = false;
    bool stillAttached = false;
};

// Records the node's state at the moment of the call. It has to be read here because the notifying
// flag is reset and the node detached by the time setValueAtPath returns.
void observe(void* context) {
    auto* o = static_cast<Observer*>(context);
    ++o->calls;
    if (o->watched) {
        o->sawNotifying = o->watched->isNotifying();
        o->sawCleared = o->watched->isCleared();
        o->stillAttached = o->watched->getParentNode() != nullptr;
    }
}

// A step is an element name, or "name:x" for the element whose name attribute is x.
std::vector<RZString> steps(std::initializer_list<const char16_t*> list) {
    std::vector<RZString> out;
    for (const char16_t* s : list) out.push_back(RZString(s));
    return out;
}

TEST(RZConfigSetValueAtPath, ChangesCreatesAndNotifiesTheNearestObserver) {
    RZConfigNodePtr root = parse(
        "<Root><App><Cfg name='x'><V>1</V></Cfg></App><Lock override='no'><K>1</K></Lock></Root>");
    Observer near, far;
    RZConfigNodePtr app(root, RZString(u"App"));
    app->setChangeCallback(observe, &near);
    root->setChangeCallback(observe, &far);

    // The blanks around the 2 are trimmed. App is the first node above V with a callback, so the
    // root's is not called as well.
    EXPECT_TRUE(root.setValueAtPath(steps({u"App", u"Cfg:x", u"V"}), RZString(u" 2 ")));
    EXPECT_EQ(narrow(RZConfigNodePtr(root, RZConfigPath(RZString(u"App/Cfg/V")))->getValue()), "2");
    EXPECT_EQ(near.calls, 1);
    EXPECT_EQ(far.calls, 0);

    // Both missing nodes are created, and New gets its name attribute from the step. Still one
    // notification per call: the count goes from 1 to 3 over this call and the next.
    EXPECT_TRUE(root.setValueAtPath(steps({u"App", u"New:n", u"W"}), RZString(u"5")));
    EXPECT_EQ(dump(app.get()), "App{Cfg[name=x]{V=\"2\"} New[name=n]{W=\"5\"}}");

    // An XML text becomes a child.
    EXPECT_TRUE(root.setValueAtPath(steps({u"App", u"Cfg:x"}), RZString(u"<Z>3</Z>")));
    // The parsed element is added next to V; it does not replace what Cfg already holds.
    EXPECT_EQ(dump(RZConfigNodePtr(app, RZString(u"Cfg")).get()), "Cfg[name=x]{V=\"2\" Z=\"3\"}");
    EXPECT_EQ(near.calls, 3);

    // Observed at the root: changes below App reach App's observer, changes elsewhere the root's.
    EXPECT_TRUE(root.setValueAtPath(steps({u"Other"}), RZString(u"o")));
    EXPECT_EQ(far.calls, 1);
    EXPECT_EQ(near.calls, 3);

    // An empty text clears and removes the node, after the observer has seen it.
    RZConfigNodePtr v(root, RZConfigPath(RZString(u"App/Cfg/V")));
    near.watched = v.get();
    EXPECT_TRUE(root.setValueAtPath(steps({u"App", u"Cfg:x", u"V"}), RZString()));
    EXPECT_EQ(near.calls, 4);
    EXPECT_TRUE(near.sawNotifying);
    EXPECT_TRUE(near.sawCleared);
    EXPECT_TRUE(near.stillAttached);
    EXPECT_FALSE(v->isNotifying());
    EXPECT_TRUE(v->getParent().isNull());
    EXPECT_TRUE(RZConfigNodePtr(root, RZConfigPath(RZString(u"App/Cfg/V"))).isNull());

    // A protected node refuses the value; nodes made on the way stay.
    EXPECT_FALSE(root.setValueAtPath(steps({u"Lock", u"K"}), RZString(u"2")));
    EXPECT_EQ(narrow(RZConfigNodePtr(root, RZConfigPath(RZString(u"Lock/K")))->getValue()), "1");
    // False refers to the value: Made itself is created under Lock and stays, without the observer
    // being told.
    EXPECT_FALSE(root.setValueAtPath(steps({u"Lock", u"Made"}), RZString(u"2")));
    EXPECT_FALSE(RZConfigNodePtr(root, RZConfigPath(RZString(u"Lock/Made"))).isNull());
    EXPECT_EQ(far.calls, 1);

    // No steps: the pointer's own node; a root without a parent keeps its emptied value.
    RZConfigNodePtr lone(new RZConfigNode(RZString(u"lone")));
    lone->setValue(RZString(u"x"));
    // An empty text would normally remove the node, but there is no parent to remove it from, so
    // it is just emptied and marked cleared.
    EXPECT_TRUE(lone.setValueAtPath({}, RZString()));
    EXPECT_TRUE(lone->getValue().isEmpty());
    EXPECT_TRUE(lone->isCleared());
}

}  // namespace
