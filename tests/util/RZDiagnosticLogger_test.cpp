/*
 * Exercises the shared diagnostic logger by attaching recording sinks, logging through it and
 * comparing what the sinks or captured stderr received. A message takes one of two routes: by
 * name, with a fallback name when there is no exact match, or to the numbered list of sinks. The
 * tests share one logger in one process, so attached sinks, the console echo and the level have to
 * be put back before a test ends. The one step that cannot be put back, clearing the sinks, runs
 * in a child process.
 */
#include "RZDiagnosticLogger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CaptureSink.h"
#include "RZStringLog.h"

namespace {

// A sink that keeps the names and texts it was given.
class RecordingSink : public DiagnosticLoggerSink {
public:
    // Each call adds one entry to every vector. The copies are made from c_str(), so a recorded
    // text would end at its first zero unit.
    void write(const RZString& sinkName, const RZString& text, uint16_t level) override {
        names.emplace_back(sinkName.c_str());
        texts.emplace_back(text.c_str());
        levels.push_back(level);
    }
    std::vector<std::u16string> names, texts;
    std::vector<uint16_t> levels;
};

// Holds a reference for the test and takes the sink out of the logger afterwards.
struct NamedSink {
    // The members are initialised in declaration order, name and then sink, so both are ready when
    // the body attaches them.
    explicit NamedSink(const char16_t* n) : name(n), sink(new RecordingSink) {
        DiagnosticLogger::getLogger()->setSinkForName(name, sink.get());
    }
    // Clears whatever sink holds the name at that moment, so two live NamedSinks must not share a
    // name. The sink member is released only after this body has run.
    ~NamedSink() { DiagnosticLogger::getLogger()->setSinkForName(name, nullptr); }
    RZString name;
    RZPtr<RecordingSink> sink;
};

// The length is passed along with the pointer, so building the string does not depend on finding a
// terminator.
DiagnosticMessage freeText(const std::u16string& text) {
    return InformationMessage(RZString(text.c_str(), static_cast<int64_t>(text.size())));
}

class EchoTest : public ::testing::Test {
protected:
    void SetUp() override { DiagnosticLogger::getLogger()->enableConsoleEcho(); }
    // gtest runs this even after a failed ASSERT in the test body, so the echo cannot stay on for
    // OffWritesNothing, which requires it to be off.
    void TearDown() override { DiagnosticLogger::getLogger()->disableConsoleEcho(); }
};

}  // namespace

TEST(DiagnosticLoggerLevel, FixedLevelAndNames) {
    // Holds only while every test that changes the level sets it back to 1, as
    // StringLayerTracesAtTheDebugLevel does.
    EXPECT_EQ(DiagnosticLogger::getLevel(), 1);
    // Only levels 1 to 4 have a name; values on either side, negative ones included, give an empty
    // text.
    const std::pair<int, std::u16string> names[] = {{0, u""},     {1, u"ERR:"}, {2, u"WRN:"},
                                                    {3, u"INF:"}, {4, u"DBG:"}, {5, u""},
                                                    {7, u""},     {-1, u""}};
    for (const auto& [level, name] : names) EXPECT_EQ(DiagnosticLogger::levelName(level), name) << level;
}

// An exact name wins. Otherwise a name with at least four '/' keeps its first four parts, so
// "a/b/c/d/e/f/g" is looked up as "a/b/c/d/logs/application/?", while "x/y/z/w" with three '/'
// goes to plain "logs/application/?".
TEST(DiagnosticLoggerSinks, NamedLookupAndFallback) {
    DiagnosticLogger* logger = DiagnosticLogger::getLogger();
    NamedSink exact(u"a/b/c/d/e");
    NamedSink fallback5(u"a/b/c/d/logs/application/?");
    NamedSink fallbackShort(u"logs/application/?");

    struct Case {
        const char16_t* logged;
        RecordingSink* expected;
    } cases[] = {
        {u"a/b/c/d/e", exact.sink.get()},
        {u"a/b/c/d/f", fallback5.sink.get()},       // five parts: the first four and the suffix
        {u"a/b/c/d/e/f/g", fallback5.sink.get()},
        {u"a/b/c", fallbackShort.sink.get()},       // fewer than four '/'
        {u"", fallbackShort.sink.get()},
        {u"x/y/z/w", fallbackShort.sink.get()},     // three '/'
    };
    for (const Case& c : cases) {
        for (RecordingSink* s : {exact.sink.get(), fallback5.sink.get(), fallbackShort.sink.get()}) {
            s->names.clear();
            s->texts.clear();
        }
        // The level is an argument of its own beside the message, and the sink must be told
        // exactly this value.
        logger->writeToNamedSink(RZString(c.logged), freeText(u"hello"), 2);
        ASSERT_EQ(c.expected->names.size(), 1u) << rzplatform::utf16ToUtf8(c.logged);
        // The sink is told the name the caller used, not the fallback.
        EXPECT_EQ(c.expected->names[0], c.logged);
        EXPECT_EQ(c.expected->texts[0], u"hello");
        EXPECT_EQ(c.expected->levels[0], 2);
        // A total of one shows that an exact hit is not also copied to a fallback sink.
        size_t total = exact.sink->names.size() + fallback5.sink->names.size() +
                       fallbackShort.sink->names.size();
        EXPECT_EQ(total, 1u);
    }
    // The fallback name is worked out from the text alone: "a/b/c/d/e" has its own sink attached
    // here and still yields the fallback.
    EXPECT_EQ(DiagnosticLogger::fallbackSinkName(RZString(u"a/b/c/d/e")), RZString(u"a/b/c/d/logs/application/?"));
    EXPECT_EQ(DiagnosticLogger::fallbackSinkName(RZString(u"a/b/c")), RZString(u"logs/application/?"));
}

TEST(DiagnosticLoggerSinks, NoSinkMeansNothingIsCalled) {
    DiagnosticLogger* logger = DiagnosticLogger::getLogger();
    RZPtr<RecordingSink> listed(new RecordingSink);
    int index = logger->addSink(listed.get());
    // A named message that finds no sink is dropped; it must not spill over to the listed sinks.
    logger->writeToNamedSink(RZString(u"no/such/sink/at/all"), freeText(u"x"), 3);
    EXPECT_TRUE(listed->texts.empty());
    logger->removeSink(index);
    logger->writeToSinks(freeText(u"y"), 3);
    EXPECT_TRUE(listed->texts.empty());
}

TEST(DiagnosticLoggerSinks, SetSinkForNameReturnsPreviousAndMarksAttachment) {
    DiagnosticLogger* logger = DiagnosticLogger::getLogger();
    RZPtr<RecordingSink> first(new RecordingSink), second(new RecordingSink);
    RZString name(u"srv/app/inst/x");
    EXPECT_TRUE(logger->setSinkForName(name, first.get()).isNull());
    EXPECT_TRUE(first->isAttached());
    // Attaching under a name already in use replaces the old sink and hands it back, so there is
    // one sink per name.
    EXPECT_EQ(logger->setSinkForName(name, second.get()).get(), first.get());
    EXPECT_TRUE(second->isAttached());
    // Kept in a variable on purpose: this pointer is one of the two references counted at the end.
    DiagnosticLoggerSinkPtr removed = logger->setSinkForName(name, nullptr);
    EXPECT_EQ(removed.get(), second.get());
    EXPECT_FALSE(second->isAttached());
    EXPECT_TRUE(logger->setSinkForName(name, nullptr).isNull());
    EXPECT_EQ(second->getRefCount(), 2);  // ours and the returned pointer: the logger let go
}

TEST(DiagnosticLoggerSinks, AddRemoveNumbering) {
    DiagnosticLogger* logger = DiagnosticLogger::getLogger();
    RZPtr<RecordingSink> a(new RecordingSink), b(new RecordingSink), c(new RecordingSink);
    int ia = logger->addSink(a.get());
    int ib = logger->addSink(b.get());
    // Compared with ia and not with fixed numbers, because earlier tests in the same process have
    // already used up indexes.
    EXPECT_EQ(ib, ia + 1);
    EXPECT_TRUE(a->isAttached());
    logger->removeSink(ia);
    EXPECT_FALSE(a->isAttached());
    int ic = logger->addSink(c.get());
    EXPECT_EQ(ic, ib + 1);  // a removed entry stays empty, indexes stay valid

    logger->writeToSinks(freeText(u"listed"), 1);
    EXPECT_TRUE(a->texts.empty());
    ASSERT_EQ(b->texts.size(), 1u);
    ASSERT_EQ(c->texts.size(), 1u);
    // Listed sinks are called with an empty name, which tells them apart from a named write.
    EXPECT_EQ(b->names[0], u"");
    EXPECT_EQ(b->levels[0], 1);

    // Out-of-range indexes change nothing.
    for (int bad : {-1, ic + 1, 1 << 30}) logger->removeSink(bad);
    logger->writeToSinks(freeText(u"again"), 1);
    EXPECT_EQ(b->texts.size(), 2u);
    EXPECT_EQ(c->texts.size(), 2u);
    logger->removeSink(ib);
    logger->removeSink(ic);
    // A count of one means the logger has dropped its reference and only the test's own pointer is
    // left.
    EXPECT_EQ(a->getRefCount(), 1);
    EXPECT_EQ(b->getRefCount(), 1);
}

namespace {
// Runs in a child: clearing the sinks cannot be undone in a process.
int clearSinksChild() {
    DiagnosticLogger* logger = DiagnosticLogger::getLogger();
    RZPtr<RecordingSink> s(new RecordingSink), t(new RecordingSink);
    logger->setSinkForName(RZString(u"n"), s.get());
    logger->addSink(t.get());
    DiagnosticLogger::clearSinks();
    // Nothing named is kept or found any more, and the list starts again at 0.
    bool ok = logger->setSinkForName(RZString(u"n"), s.get()).isNull();
    // A null result here shows that the attach made after clearSinks was not stored either.
    ok = ok && logger->setSinkForName(RZString(u"n"), nullptr).isNull();
    logger->writeToNamedSink(RZString(u"n"), freeText(u"x"), 1);
    logger->writeToSinks(freeText(u"x"), 1);
    ok = ok && s->texts.empty() && t->texts.empty();
    // The list, unlike the names, still accepts sinks after clearing.
    ok = ok && logger->addSink(s.get()) == 0 && logger->addSink(t.get()) == 1;
    logger->removeSink(0);
    // Index 0 was just freed but is not handed out again, so the next sink gets 2.
    ok = ok && logger->addSink(s.get()) == 2;
    // s was removed at 0 and added again at 2, so one text in s also proves that slot 0 is no
    // longer called.
    logger->writeToSinks(freeText(u"x"), 1);
    ok = ok && s->texts.size() == 1 && t->texts.size() == 1;
    return ok ? 0 : 1;
}
}  // namespace

TEST(DiagnosticLoggerSinks, FirstIndexesStartAtZeroAndClearSinksIsFinal) {
    // std::exit turns the result into the child's exit code, the only thing checked here; the
    // parent's logger keeps its sinks.
    EXPECT_EXIT(std::exit(clearSinksChild()), ::testing::ExitedWithCode(0), "");
}

// Logging from inside write() must neither hang nor lose a text, so the logger cannot hold a
// non-recursive lock while it calls a sink.
TEST(DiagnosticLoggerSinks, ASinkMayLog) {
    class Relogging : public DiagnosticLoggerSink {
    public:
        void write(const RZString&, const RZString& text, uint16_t) override {
            // Only the outermost call logs again, which stops the recursion at depth 2. The inner
            // text is recorded before the outer call gets to its own push, hence the order
            // "inner", "outer".
            if (++depth == 1) DiagnosticLogger::getLogger()->writeToSinks(freeText(u"inner"), 1);
            --depth;
            seen.emplace_back(text.c_str());
        }
        int depth = 0;
        std::vector<std::u16string> seen;
    };
    DiagnosticLogger* logger = DiagnosticLogger::getLogger();
    RZPtr<Relogging> sink(new Relogging);
    int index = logger->addSink(sink.get());
    logger->writeToSinks(freeText(u"outer"), 1);
    logger->removeSink(index);
    EXPECT_EQ(sink->seen, (std::vector<std::u16string>{u"inner", u"outer"}));
}

TEST(DiagnosticLoggerSinks, CaptureSinkSeesIdsAndInserts) {
    // One capture has to see both routes: the listed write and the write to the name given here.
    zeltest::CaptureSink capture({u"svc/app/_definst_/one"});
    DiagnosticLogger* logger = DiagnosticLogger::getLogger();
    logger->writeToSinks(WarningMessage(269, 0x800004BE, RZString(u"${X}")), 2);
    logger->writeToNamedSink(RZString(u"svc/app/_definst_/one"),
                             ErrorMessage(264, 0xC0000476, RZString(u"main.js")), 3);
    EXPECT_TRUE(capture.has(0x800004BE, {u"${X}"}));
    // The id is the same but the insert differs, so has() must compare the inserts as well.
    EXPECT_FALSE(capture.has(0x800004BE, {u"${Y}"}));
    ASSERT_EQ(capture.withId(0xC0000476).size(), 1u);
    EXPECT_EQ(capture.withId(0xC0000476)[0].sinkName, u"svc/app/_definst_/one");
    EXPECT_EQ(capture.withId(0xC0000476)[0].category, 264);
}

TEST_F(EchoTest, ListedEchoIsWholeNamedEchoIsCut) {
    DiagnosticLogger* logger = DiagnosticLogger::getLogger();
    std::u16string big(3000, u'x');
    big[0] = u'\u00e9';  // written as UTF-8 bytes
    NamedSink named(u"one/two");

    zeltest::StderrCapture viaName;
    logger->writeToNamedSink(RZString(u"one/two"), freeText(big), 3);
    std::string named1 = viaName.finish();

    zeltest::StderrCapture viaList;
    logger->writeToSinks(freeText(big), 3);
    std::string listed = viaList.finish();

    // The cut counts UTF-16 units and not bytes: one accented letter and 2046 'x' make 2047 units,
    // but 2048 bytes before the newline.
    std::string expectNamed = "\xC3\xA9" + std::string(2046, 'x') + "\n";
    std::string expectListed = "\xC3\xA9" + std::string(2999, 'x') + "\n";
    EXPECT_EQ(named1, expectNamed);
    EXPECT_EQ(listed, expectListed);
    // The sink itself gets the whole text.
    ASSERT_EQ(named.sink->texts.size(), 1u);
    EXPECT_EQ(named.sink->texts[0].size(), 3000u);

    // 2047 units fit, 2048 are cut to 2047.
    for (size_t n : {2047u, 2048u}) {
        zeltest::StderrCapture c;
        logger->writeToNamedSink(RZString(u"one/two"), freeText(std::u16string(n, u'y')), 3);
        EXPECT_EQ(c.finish(), std::string(2047, 'y') + "\n") << n;
    }
}

// The named echo is cut at 2047 units; a character made of two units is never cut in half.
TEST_F(EchoTest, NamedEchoCutKeepsCharactersWhole) {
    DiagnosticLogger* logger = DiagnosticLogger::getLogger();
    NamedSink named(u"cut/here");
    const std::u16string smiley = u"\U0001F600";
    const struct {
        size_t before;  // units in front of the two-unit character
        std::string echoed;
    } cases[] = {
        {2046, std::string(2046, 'y') + "\n"},                      // the pair would straddle the cut
        {2045, std::string(2045, 'y') + "\xF0\x9F\x98\x80\n"},      // the pair ends at the cut
    };
    for (const auto& c : cases) {
        // The ten 'z' push both texts past the limit. With 2046 units in front, the pair takes
        // units 2047 and 2048, so the echo stops at 2046; with 2045 in front it takes 2046 and
        // 2047 and stays whole.
        std::u16string text = std::u16string(c.before, u'y') + smiley + std::u16string(10, u'z');
        zeltest::StderrCapture capture;
        logger->writeToNamedSink(RZString(u"cut/here"), freeText(text), 3);
        EXPECT_EQ(capture.finish(), c.echoed) << c.before;
    }
}

TEST_F(EchoTest, EmptyTextsAreNotEchoed) {
    DiagnosticLogger* logger = DiagnosticLogger::getLogger();
    zeltest::StderrCapture c;
    logger->writeToSinks(DiagnosticMessage(3, 258, 0x7777), 3);  // no text in the table
    logger->writeToNamedSink(RZString(u"a"), DiagnosticMessage(3, 258, 0x7777), 3);
    // A format that yields nothing must not leave a bare newline behind.
    logger->print(u"%s", "");
    EXPECT_EQ(c.finish(), "");
}

TEST_F(EchoTest, PrintFormatsWithNarrowAndWideMarks) {
    zeltest::StderrCapture c;
    DiagnosticLogger::getLogger()->print(u"%s=%S %d", "n\xC3\xA9", u"w\u00e9", 42);
    // %s widens each byte to one unit, so the bytes C3 A9 become two characters and come out as C3
    // 83 C2 A9. %S takes UTF-16, so its accented letter comes out as plain C3 A9.
    EXPECT_EQ(c.finish(), "n\xC3\x83\xC2\xA9=w\xC3\xA9 42\n");
}

TEST(DiagnosticLoggerEcho, OffWritesNothing) {
    DiagnosticLogger* logger = DiagnosticLogger::getLogger();
    ASSERT_FALSE(DiagnosticLogger::isConsoleEchoEnabled());
    zeltest::StderrCapture c;
    logger->print(u"%S", u"trace");
    logger->writeToSinks(freeText(u"text"), 1);
    logger->writeToNamedSink(RZString(u"n"), freeText(u"text"), 1);
    EXPECT_EQ(c.finish(), "");
}

// The string layer reports through the logger: its debug lines follow the level and the echo.
TEST_F(EchoTest, StringLayerTracesAtTheDebugLevel) {
    {
        zeltest::StderrCapture c;
        RZString bad("\xC1\x81");
        EXPECT_TRUE(bad.isEmpty());
        EXPECT_EQ(c.finish(), "");  // level 1: silent
    }
    // The level belongs to the whole process; it is set back before the check below, so a mismatch
    // cannot leave it at 4.
    DiagnosticLogger::setLevel(4);
    zeltest::StderrCapture c;
    RZString bad("\xC1\x81");
    std::string out = c.finish();
    DiagnosticLogger::setLevel(1);
    // Searching at position 0 only makes this a prefix test. The bytes appear as ffffffc1 and
    // ffffff81 because they are printed as sign-extended chars.
    EXPECT_EQ(out.rfind("Error during UTF-8 conversion!!! 2: ffffffc1 ffffff81 ", 0), 0u) << out;
}

TEST(DiagnosticLoggerStrings, InformationReportsReachTheLog) {
    zeltest::CaptureSink capture;
    rzStringInfo(0x40000495, 258, RZString(u"String Pool GC(UTF-8):"));
    EXPECT_TRUE(capture.has(0x40000495, {u"String Pool GC(UTF-8):"}));
    // at(0) throws if nothing was captured, where indexing an empty vector would be undefined.
    EXPECT_EQ(capture.withId(0x40000495).at(0).severity, 1);
}
