/*
 * Feeds UTF-8 bytes in chunks to an RZXmlStreamSplitter and checks the elements, stream tags,
 * leftover text and held bytes that come out. Small hand-written inputs come first, then one fixed
 * stream cut at many positions, then long streams run side by side with XmlStreamSplitterModel.
 * The usual path is append, then nextElement until it returns false, then a look at the stream
 * tags, the buffer and the pending byte count. That order matters, because complete elements stay
 * in the buffer until they are taken.
 */
#include "RZXmlStreamSplitter.h"
#include "XmlStreamSplitterModel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Test texts are written in UTF-8 and compared in UTF-8.
std::string utf8(const RZString& s) {
    // The explicit length keeps a zero byte inside the text from ending the copy early.
    RZMBString m = s.toUtf8();
    return std::string(m.c_str(), static_cast<size_t>(m.length()));
}

// Passes the result of append through, so a test can tell a refused chunk (false) from an accepted
// chunk that completes no element (true).
bool feed(RZXmlStreamSplitter& s, const std::string& chunk) {
    return s.append(chunk.data(), static_cast<int32_t>(chunk.size()));
}

// Takes elements until nextElement returns false. Before that last call e still holds the previous
// element, so the check after the loop shows that the failing call itself clears it.
std::vector<std::string> drain(RZXmlStreamSplitter& s) {
    std::vector<std::string> out;
    RZString e;
    while (s.nextElement(e)) out.push_back(utf8(e));
    EXPECT_TRUE(e.isEmpty()) << "out is emptied when nothing is complete";
    return out;
}

using Elements = std::vector<std::string>;

}  // namespace

TEST(RZXmlStreamSplitter, OpenTagAndTwoElementsInOneChunk) {
    RZXmlStreamSplitter s;
    RZString tag(u"unchanged");
    // With no open tag seen yet, the getter returns false and leaves its argument alone, unlike
    // nextElement, which empties it.
    EXPECT_FALSE(s.getStreamOpenTag(tag));
    EXPECT_EQ(utf8(tag), "unchanged");
    EXPECT_FALSE(s.hasStreamOpenTag());

    // The XML declaration and the newlines must not come out as elements, and the blank ahead of
    // the '>' of the open tag must be gone from the tag that is returned.
    ASSERT_TRUE(feed(s, "<?xml version='1.0'?><stream:stream to='a' >\n<m id='1'>x</m>\n<m id='2'/>"));
    ASSERT_TRUE(s.getStreamOpenTag(tag));
    EXPECT_EQ(utf8(tag), "<stream:stream to='a'>") << "rebuilt from the trimmed content";
    RZString e;
    ASSERT_TRUE(s.nextElement(e));
    EXPECT_EQ(utf8(e), "<m id='1'>x</m>");
    ASSERT_TRUE(s.nextElement(e));
    EXPECT_EQ(utf8(e), "<m id='2'/>");
    EXPECT_FALSE(s.nextElement(e));
    EXPECT_TRUE(s.isBufferEmpty());
}

TEST(RZXmlStreamSplitter, ElementSplitOverChunks) {
    RZXmlStreamSplitter s;
    ASSERT_TRUE(feed(s, "<a><b>one</b><c"));
    // <b> is closed but lies inside the open <a>, so it is not given out on its own; the whole of
    // <a> has to wait for its end.
    EXPECT_EQ(drain(s), Elements{});
    EXPECT_FALSE(s.isBufferEmpty()) << "an incomplete element stays";
    ASSERT_TRUE(feed(s, "/></a>"));
    EXPECT_EQ(drain(s), Elements{"<a><b>one</b><c/></a>"});
}

TEST(RZXmlStreamSplitter, NestingCommentsEmptyTagsAndWhiteSpace) {
    RZXmlStreamSplitter s;
    ASSERT_TRUE(feed(s, "  <a><a>in</a><a/></a>\n <!-- note -->\t<e />  <x><y></y></x>"));
    // The inner </a> must not end the outer <a>: the depth goes 1, 2, 1, stays at 1 for <a/>, then
    // reaches 0. The extra parentheses keep the commas in the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(drain(s), (Elements{"<a><a>in</a><a/></a>", "<!-- note -->", "<e />", "<x><y></y></x>"}));
}

TEST(RZXmlStreamSplitter, GreaterThanInTextIsText) {
    RZXmlStreamSplitter s;
    ASSERT_TRUE(feed(s, "<m>a > b</m> > <n>c >> d<i>></i></n>"));
    // The '>' between </m> and <n> belongs to no element and is dropped, while those inside an
    // element are kept as text.
    EXPECT_EQ(drain(s), (Elements{"<m>a > b</m>", "<n>c >> d<i>></i></n>"}));
    // A '>' ahead of the first tag does not block the buffer for good.
    ASSERT_TRUE(feed(s, "> stray <p/>"));
    EXPECT_EQ(drain(s), Elements{"<p/>"});
}

TEST(RZXmlStreamSplitter, CloseTagAndReset) {
    RZXmlStreamSplitter s;
    // The cut leaves <b> open, and nothing is taken between the two appends, so both elements are
    // still waiting when the closing stream tag arrives.
    ASSERT_TRUE(feed(s, "<stream:stream><a/><b>"));
    ASSERT_TRUE(feed(s, "</b></stream:stream>gone<c/>"));
    RZString close;
    ASSERT_TRUE(s.getStreamCloseTag(close));
    EXPECT_EQ(utf8(close), "</stream:stream>");
    EXPECT_TRUE(s.hasStreamCloseTag());
    // The text behind the closing tag, "gone<c/>", neither comes out as an element nor stays in
    // the buffer.
    EXPECT_EQ(drain(s), (Elements{"<a/>", "<b></b>"}));
    EXPECT_TRUE(s.isBufferEmpty());

    s.reset();
    EXPECT_FALSE(s.hasStreamOpenTag());
    EXPECT_FALSE(s.hasStreamCloseTag());
    EXPECT_TRUE(s.isBufferEmpty());
}

// The text left before a closing tag and the text after it make one buffer: a '<' left just
// before the closing tag begins an opening tag that the later text completes.
TEST(RZXmlStreamSplitter, OpenTagBegunBeforeTheCloseTag) {
    for (const char* before : {"x<", "x<stream:", "x<stream:strea"}) {
        RZXmlStreamSplitter s;
        zeltest::XmlStreamSplitterModel model;
        // The 'x' in front is not part of the tag, hence the minus 1. For "x<stream:" the size is
        // 9, so the rest starts at position 8 and is "stream b='2'>".
        const std::string rest = std::string("<stream:stream b='2'>").substr(std::string(before).size() - 1);
        for (const std::string& chunk : {std::string(before) + "</stream:stream>", rest + "<a/>"}) {
            ASSERT_TRUE(feed(s, chunk));
            model.append(chunk.data(), static_cast<int32_t>(chunk.size()));
        }
        RZString open;
        ASSERT_TRUE(s.getStreamOpenTag(open)) << before;
        EXPECT_EQ(utf8(open), "<stream:stream b='2'>");
        EXPECT_EQ(model.openTag, u"<stream:stream b='2'>");
        EXPECT_EQ(drain(s), (Elements{"<a/>"}));
    }
}

TEST(RZXmlStreamSplitter, RefusedChunksAndBadBytes) {
    RZXmlStreamSplitter s;
    // A null pointer and an empty chunk are both refused, and the splitter still works for the
    // appends that follow.
    EXPECT_FALSE(s.append(nullptr, 3));
    EXPECT_FALSE(feed(s, ""));
    // A bad byte costs only itself: the valid elements beside it are kept.
    EXPECT_TRUE(feed(s, "<a>\xFF\xFE</a><b>ok</b>"));
    // 0xFF and 0xFE can never occur in UTF-8, so each becomes its own U+FFFD, which is EF BF BD in
    // UTF-8.
    EXPECT_EQ(drain(s), (Elements{"<a>\xEF\xBF\xBD\xEF\xBF\xBD</a>", "<b>ok</b>"}));
    // A cut character is kept even when nothing else came with it.
    EXPECT_TRUE(feed(s, "\xE2\x82"));
    // E2 82 are the first two of the three bytes of U+20AC. They are held outside the text buffer,
    // which therefore still counts as empty.
    EXPECT_EQ(s.getPendingByteCount(), 2);
    EXPECT_TRUE(s.isBufferEmpty());
    EXPECT_TRUE(feed(s, "\xAC<a/>"));
    EXPECT_EQ(s.getPendingByteCount(), 0);
    // Nothing is taken here, so <a/> stays in the buffer and comes out in the last drain, ahead of
    // <b/>.
    EXPECT_EQ(utf8(s.getBuffer()), "\xE2\x82\xAC<a/>");
    // A held lead byte followed by a byte that cannot continue it: the lead byte alone is bad.
    EXPECT_TRUE(feed(s, "\xC3"));
    // 'A' cannot continue the held C3. The character that replaces C3 and the 'A' are stray text
    // between two elements, so they appear in neither.
    EXPECT_TRUE(feed(s, "A<b/>"));
    EXPECT_EQ(s.getPendingByteCount(), 0);
    EXPECT_EQ(drain(s), (Elements{"<a/>", "<b/>"}));
}

TEST(RZXmlStreamSplitter, ScanTagPositionsAreRelative) {
    RZXmlTagScan scan;
    RZString text(u"ab> <  x y  >");
    // The search starts at index 1 and positions count from there: '<' is at index 4 and gives 3,
    // '>' is at index 12 and gives 11. The '>' at index 2 comes before the '<' and is passed over.
    ASSERT_TRUE(RZXmlStreamSplitter::scanTag(text, 1, scan));
    EXPECT_EQ(scan.lt, 3);
    EXPECT_EQ(scan.gt, 11);
    EXPECT_EQ(utf8(scan.content), "x y");
    EXPECT_FALSE(RZXmlStreamSplitter::scanTag(RZString(u"<abc"), 0, scan));
    EXPECT_FALSE(RZXmlStreamSplitter::scanTag(RZString(u"abc>"), 0, scan));
    // A start of 40 lies past the end of the 13 units and gives false, as a missing '<' or '>'
    // does.
    EXPECT_FALSE(RZXmlStreamSplitter::scanTag(text, 40, scan));
}

namespace {

// A stream with characters of two, three and four bytes, '>' in text, nesting, a comment
// and a closing stream tag.
const std::string kStream =
    "<?xml version='1.0'?><stream:stream xmlns:stream='http://etherx.example/streams' to='h\xC3\xA9'>"
    "<message to='\xE2\x82\xAC'><body>caf\xC3\xA9 > \xF0\x9F\x98\x80</body></message>\n"
    "<presence/> > <iq><iq>\xE6\x97\xA5</iq></iq><!-- \xC3\xBC -->"
    "<x a='\xF0\x9F\x8E\xB5'>1 &gt; 0</x></stream:stream>";

// What kStream must give, in this order. The declaration, the stream tags and the text between
// elements belong to none of them, and "&gt;" stays as written.
const Elements kElements = {
    "<message to='\xE2\x82\xAC'><body>caf\xC3\xA9 > \xF0\x9F\x98\x80</body></message>",
    "<presence/>",
    "<iq><iq>\xE6\x97\xA5</iq></iq>",
    "<!-- \xC3\xBC -->",
    "<x a='\xF0\x9F\x8E\xB5'>1 &gt; 0</x>",
};
// The two-byte character near the end lets a cut fall inside a character of the open tag too.
const char kOpen[] = "<stream:stream xmlns:stream='http://etherx.example/streams' to='h\xC3\xA9'>";

// Call this after the last drain, since it expects an empty buffer. The ASSERT macros need a
// function that returns void, and a failure here ends this function, not the test that called it.
void expectWholeStream(RZXmlStreamSplitter& s, const Elements& got, const std::string& where) {
    EXPECT_EQ(got, kElements) << where;
    RZString tag;
    ASSERT_TRUE(s.getStreamOpenTag(tag)) << where;
    EXPECT_EQ(utf8(tag), kOpen) << where;
    ASSERT_TRUE(s.getStreamCloseTag(tag)) << where;
    EXPECT_EQ(utf8(tag), "</stream:stream>") << where;
    EXPECT_TRUE(s.isBufferEmpty()) << where;
    EXPECT_EQ(s.getPendingByteCount(), 0) << where;
}

}  // namespace

TEST(RZXmlStreamSplitter, CutAtEveryBytePosition) {
    {
        RZXmlStreamSplitter s;
        ASSERT_TRUE(feed(s, kStream));
        // The argument drain(s) is evaluated before the function body runs, so the buffer check
        // inside sees the state after draining.
        expectWholeStream(s, drain(s), "whole");
    }
    // Starting at 1 and stopping before the size leaves both parts non-empty; an empty chunk would
    // be refused and fail the check on feed.
    for (size_t i = 1; i < kStream.size(); ++i) {
        RZXmlStreamSplitter s;
        Elements got;
        for (const std::string& chunk : {kStream.substr(0, i), kStream.substr(i)}) {
            EXPECT_TRUE(feed(s, chunk)) << "cut at " << i;
            for (auto& e : drain(s)) got.push_back(e);
        }
        expectWholeStream(s, got, "cut at " + std::to_string(i));
    }
}

TEST(RZXmlStreamSplitter, CutAtEveryPairOfPositionsAndByteByByte) {
    const size_t n = kStream.size();
    for (size_t i = 1; i < n; ++i) {
        for (size_t j = i + 1; j < n; ++j) {
            RZXmlStreamSplitter s;
            Elements got;
            for (const std::string& chunk : {kStream.substr(0, i), kStream.substr(i, j - i), kStream.substr(j)}) {
                feed(s, chunk);
                for (auto& e : drain(s)) got.push_back(e);
            }
            // A plain comparison with FAIL stops at the first bad pair, where an EXPECT could
            // report thousands of them.
            if (got != kElements || !s.isBufferEmpty()) {
                FAIL() << "cut at " << i << " and " << j;
            }
        }
    }
    RZXmlStreamSplitter s;
    Elements got;
    for (char c : kStream) {
        // A four-byte character takes four appends here before it is complete.
        feed(s, std::string(1, c));
        for (auto& e : drain(s)) got.push_back(e);
    }
    expectWholeStream(s, got, "byte by byte");
}

namespace {

// Compares in UTF-16 units, the form the model keeps its text in, so no conversion can hide a
// difference.
std::u16string units(const RZString& s) { return std::u16string(s.c_str(), static_cast<size_t>(s.length())); }

// Feeds the text to the splitter and to the plain model in the same chunks, with the same calls,
// and compares everything after each call. Chunk sizes and how often elements are taken come
// from a fixed seed.
void compareWithModel(const std::string& text, uint32_t seed, size_t maxChunk, const std::string& where) {
    RZXmlStreamSplitter s;
    zeltest::XmlStreamSplitterModel model;
    size_t at = 0;
    int step = 0;
    while (at < text.size()) {
        // Unsigned arithmetic wraps, so a seed gives the same sequence on each run and a failing
        // step can be reached again.
        seed = seed * 1103515245u + 12345u;
        // The 1 + keeps a chunk from being empty, and min keeps it inside the text. With seed 1
        // and maxChunk 5 the new seed is 1103527590, shifted by 8 it is 4310654, modulo 5 that is
        // 4, so n is 5.
        size_t n = std::min(text.size() - at, 1 + (seed >> 8) % maxChunk);
        bool got = s.append(text.data() + at, static_cast<int32_t>(n));
        ASSERT_EQ(got, model.append(text.data() + at, static_cast<int32_t>(n))) << where << " step " << step;
        at += n;
        ++step;
        // The test on at keeps the last chunk from being skipped, so the final state is compared
        // in each run.
        if ((seed >> 20) % 3 == 0 && at < text.size()) continue;  // let the buffer grow now and then
        for (;;) {
            RZString e;
            std::u16string m;
            // Both calls run before anything is compared, so the two sides advance together. The
            // texts are compared after a false result as well, which covers the emptied output.
            bool a = s.nextElement(e), b = model.nextElement(m);
            ASSERT_EQ(a, b) << where << " step " << step;
            ASSERT_EQ(units(e), m) << where << " step " << step;
            if (!a) break;
        }
        // Consumed text that the splitter has not dropped yet must not show in getBuffer or
        // bufferLength.
        ASSERT_EQ(units(s.getBuffer()), model.buffer) << where << " step " << step;
        ASSERT_EQ(s.bufferLength(), static_cast<int32_t>(model.buffer.size()));
        ASSERT_EQ(s.getPendingByteCount(), static_cast<int32_t>(model.pending.size()));
        RZString tag;
        // A getter that returns false counts as an empty text, which is how the model shows a tag
        // it has not seen.
        ASSERT_EQ(s.getStreamOpenTag(tag) ? units(tag) : std::u16string(), model.openTag) << where;
        ASSERT_EQ(s.getStreamCloseTag(tag) ? units(tag) : std::u16string(), model.closeTag) << where;
    }
}

}  // namespace

// The splitter takes its searches up again where they stopped and drops consumed text only now
// and then; none of that may change a result.
TEST(RZXmlStreamSplitter, MatchesThePlainRulesOnLongStreams) {
    std::string many;
    for (int i = 0; i < 150; ++i) many += "<m n='" + std::to_string(i) + "'>\xC3\xA9 > <b>x</b></m>\n";
    // At 6000 characters this is longer than the largest chunk of 5000, so it spans several
    // appends in each run.
    std::string bigText(6000, 'w');
    std::string deep;
    for (int i = 0; i < 500; ++i) deep += "<d>";
    deep += "mid";
    for (int i = 0; i < 500; ++i) deep += "</d>";
    const std::pair<const char*, std::string> streams[] = {
        {"repeated", "<stream:stream a='1'>" + many + kStream + many + "</stream:stream>tail"},
        {"no stream tags", many + "<big>" + bigText + "</big>" + many},
        {"text without tags", bigText + "<a/>" + bigText},
        {"open tag arrives late", many + "<stream:stream" + bigText + ">" + many},
        {"close before open", "</stream:stream junk " + many + "<stream:stream>" + many + "</stream:stream>"},
        {"deep nesting", "<stream:stream>" + deep + deep + "<!-- > -->" + many},
        {"stuck on empty tag", many + "<>" + many},
        {"incomplete open tag", "<stream:stream " + many},
    };
    for (const auto& [name, text] : streams) {
        for (uint32_t seed : {1u, 12345u}) {
            for (size_t maxChunk : {size_t(5), size_t(64), size_t(5000)}) {
                compareWithModel(text, seed, maxChunk, std::string(name) + " seed " + std::to_string(seed));
                // An ASSERT in compareWithModel leaves only that function; without this line the
                // remaining combinations would still run after a failure.
                if (HasFatalFailure()) return;
            }
        }
    }
}
