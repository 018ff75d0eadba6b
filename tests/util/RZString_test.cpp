// Representation, construction and UTF-8 / UCS-2 / OEM conversion of the string types.
#include "RZString.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RZStringLog.h"
#include "RZStringPool.h"

namespace {

// The hooks are addresses of free functions, so the captured lines and the level live in globals
// that the fixture resets before each test.
std::vector<std::u16string> g_traces;
int g_level = 1;

int captureLevel() { return g_level; }
void captureTrace(const RZString& text) { g_traces.emplace_back(text.c_str(), size_t(text.length())); }

// Captures the string layer's debug traces at a chosen level.
class StringLog : public ::testing::Test {
protected:
    void SetUp() override {
        g_traces.clear();
        // The conversion traces tested here appear at level 4 and are absent at level 3.
        g_level = 4;
        RZStringLogHooks hooks;
        hooks.level = &captureLevel;
        hooks.trace = &captureTrace;
        rzSetStringLogHooks(hooks);
    }
    // Puts default hooks back, so tests outside this fixture no longer write into g_traces.
    void TearDown() override { rzSetStringLogHooks(RZStringLogHooks{}); }
};

std::u16string units(const RZString& s) { return std::u16string(s.c_str(), size_t(s.length())); }
std::string bytes(const RZMBString& s) { return std::string(s.c_str(), size_t(s.length())); }

// One row of the conversion table. The input is a std::string so that it can hold a zero byte, and
// the expected units are not looked at when valid is false.
struct Utf8Case {
    const char* name;
    std::string utf8;
    std::u16string ucs2;  // expected units
    bool valid;
};
// Found by GoogleTest through argument-dependent lookup, so a failing row is shown by its name
// instead of as raw bytes.
void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }

// Takes the parameter from WithParamInterface, since TestWithParam would bring in a second Test
// base beside the one in StringLog.
class Utf8Table : public StringLog, public ::testing::WithParamInterface<Utf8Case> {};

TEST_P(Utf8Table, ConvertsExactBytes) {
    const Utf8Case& c = GetParam();
    // The length is passed explicitly, otherwise the row with a zero inside would end after its
    // first byte.
    RZString s(c.utf8.data(), static_cast<int32_t>(c.utf8.size()));
    // One bad sequence empties the whole string: "a\x80" does not keep its valid 'a'. Exactly one
    // line is traced for it.
    if (!c.valid) {
        EXPECT_TRUE(s.isEmpty());
        EXPECT_EQ(s.length(), 0);
        ASSERT_EQ(g_traces.size(), 1u);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test; the rest of the line depends on the bytes.
        EXPECT_EQ(g_traces[0].rfind(u"Error during UTF-8 conversion!!! ", 0), 0u);
        return;
    }
    EXPECT_TRUE(g_traces.empty());
    EXPECT_EQ(units(s), c.ucs2);
    // And back to the same bytes.
    EXPECT_EQ(bytes(s.toUtf8()), c.utf8);
}

// The rejected rows sit right at the limits. C1 81 would decode to 0x41, E0 9F BF to 0x7FF and F0
// 8F BF BF to 0xFFFF, each of which has a shorter form, and F4 90 80 80 to 0x110000, one past the
// last code point. For the accepted pair, 0x1F600 less 0x10000 is 0xF600, which splits into 0x3D
// and 0x200 and so gives D83D DE00.
INSTANTIATE_TEST_SUITE_P(
    Bytes, Utf8Table,
    ::testing::Values(Utf8Case{"ascii", "Az", u"Az", true}, Utf8Case{"eacute", "\xC3\xA9", u"\u00E9", true},
                      Utf8Case{"euro", "\xE2\x82\xAC", u"\u20AC", true},
                      Utf8Case{"mixed", "A\xC3\xA9\xE2\x82\xAC", u"A\u00E9\u20AC", true},
                      Utf8Case{"zero_inside", std::string("a\0b", 3), std::u16string(u"a\0b", 3), true},
                      Utf8Case{"lone_surrogate_encoded", "\xED\xA0\x80", u"\xD800", true},
                      // Beyond the basic plane: a surrogate pair, and back to four bytes.
                      Utf8Case{"emoji", "\xF0\x9F\x98\x80", u"\xD83D\xDE00", true},
                      Utf8Case{"last_code_point", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF", true},
                      Utf8Case{"overlong_3", "\xE0\x9F\xBF", u"", false},
                      Utf8Case{"overlong_2", "\xC1\x81", u"", false},
                      Utf8Case{"overlong_4", "\xF0\x8F\xBF\xBF", u"", false},
                      Utf8Case{"beyond_unicode", "\xF4\x90\x80\x80", u"", false},
                      Utf8Case{"lead_f5", "\xF5\x80\x80\x80", u"", false},
                      Utf8Case{"lone_continuation", "a\x80", u"", false},
                      Utf8Case{"bad_continuation", "\xE2\x41\x41", u"", false},
                      Utf8Case{"truncated", "\xE2\x82", u"", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The line gives the byte count and then each byte in hex. 0xC3 as a signed char is negative and
// widens to ffffffc3, while 0x41 stays short; printing through an unsigned type would change this
// text.
TEST_F(StringLog, Utf8ErrorLineShowsSignExtendedBytes) {
    RZString s("A\xC3", 2);
    EXPECT_TRUE(s.isEmpty());
    ASSERT_EQ(g_traces.size(), 1u);
    EXPECT_EQ(g_traces[0], u"Error during UTF-8 conversion!!! 2: 41 ffffffc3 ");
}

// The level affects only the trace: the invalid text still ends up empty.
TEST_F(StringLog, NoTraceBelowDebugLevel) {
    g_level = 3;
    RZString s("\xC1\x81", 2);
    EXPECT_TRUE(s.isEmpty());
    EXPECT_TRUE(g_traces.empty());
}

TEST_F(StringLog, ImpossibleUtf8LengthIsLoggedAndTakenAsZero) {
    RZString s("abc", -5);
    EXPECT_TRUE(s.isEmpty());
    ASSERT_EQ(g_traces.size(), 1u);
    EXPECT_EQ(g_traces[0], u"ERROR:  Possible loss of data, value of argument:iLength is not in safe limits,!!!");
}

// With a null target the function only measures, going by the lead byte, and the result includes
// the terminator: one unit and the terminator make 2. A measured size therefore does not prove
// that the conversion will succeed.
TEST(RZStringUtf8, MeasuringSkipsContinuationChecks) {
    // Measuring accepts what the real conversion rejects.
    EXPECT_EQ(RZString::utf8ToUcs2("\xE2\x41\x41", 3, nullptr, 0), 2);
    char16_t out[4];
    EXPECT_EQ(RZString::utf8ToUcs2("\xE2\x41\x41", 3, out, 4), 0);
    // A four-byte sequence measures as two units.
    EXPECT_EQ(RZString::utf8ToUcs2("\xF0\x9F\x98\x80", 4, nullptr, 0), 3);
}

// Sizes and results both include the terminator, and 0 stands for failure, so a successful
// conversion of empty text is still distinct from an error.
TEST(RZStringUtf8, TargetsTooSmallFail) {
    char16_t out[2];
    EXPECT_EQ(RZString::utf8ToUcs2("ab", 2, out, 2), 0);  // no room for the terminator
    EXPECT_EQ(RZString::utf8ToUcs2("a", 1, out, 2), 2);
    EXPECT_EQ(RZString::utf8ToUcs2(nullptr, 1, out, 2), 0);

    // Six bytes of room before every unit: the exact size fails.
    const char16_t text[] = u"ab";
    char buf[16];
    // Three bytes would hold 'a', 'b' and the terminator, yet the room check before the first unit
    // already fails.
    EXPECT_EQ(RZString::ucs2ToUtf8(text, buf, 3), 0);
    EXPECT_EQ(RZString::ucs2ToUtf8(text, buf, 13), 3);
    EXPECT_STREQ(buf, "ab");
    // A null target measures instead, again with the terminator counted; that result alone is too
    // small as a buffer size.
    EXPECT_EQ(RZString::ucs2ToUtf8(text, nullptr, 0), 3);
    EXPECT_EQ(RZString::ucs2ToUtf8(nullptr, buf, 13), 0);
}

TEST(RZStringUtf8, EncodeOneUnit) {
    char buf[4];
    // Size 0 asks only for the number of bytes needed, whereas a size that is too small but not 0
    // gives 0.
    EXPECT_EQ(RZString::encodeUtf8(u'\u20AC', buf, 0), 3);
    EXPECT_EQ(RZString::encodeUtf8(u'\u20AC', buf, 2), 0);
    ASSERT_EQ(RZString::encodeUtf8(u'\u00E9', buf, 4), 2);
    // No terminator is counted in the result, so the bytes are compared by explicit length.
    EXPECT_EQ(std::string(buf, 2), "\xC3\xA9");
    ASSERT_EQ(RZString::encodeUtf8(u'\xDC00', buf, 4), 3);
    EXPECT_EQ(std::string(buf, 3), "\xED\xB0\x80");
}

// The three units need one, two and three bytes, so every width of a single unit is covered.
TEST(RZStringUtf8, ToUtf8OfUnits) {
    const char16_t text[] = {0x41, 0xE9, 0x20AC, 0};
    EXPECT_EQ(bytes(RZString(text).toUtf8()), "\x41\xC3\xA9\xE2\x82\xAC");
    // Long texts go through the heap.
    std::u16string longText(5000, u'\u00E9');
    RZMBString utf8 = RZString(longText.c_str()).toUtf8();
    // Each of the 5000 units takes two bytes.
    EXPECT_EQ(utf8.length(), 10000);
    EXPECT_EQ(units(RZString(utf8.c_str(), utf8.length())), longText);
}

// Four bytes precede the text: the length in three bytes, highest first, then the kind. The length
// 0x012345 has three different bytes, so a swapped order would show.
TEST(RZStringRepresentation, HeaderHoldsLengthAndKind) {
    std::u16string text(0x012345, u'x');
    RZString s(text.c_str());
    const auto* h = reinterpret_cast<const uint8_t*>(s.c_str()) - 4;
    EXPECT_EQ(h[0], 0x01);
    EXPECT_EQ(h[1], 0x23);
    EXPECT_EQ(h[2], 0x45);
    EXPECT_EQ(h[3], RZStringPool::kPrivate);
    EXPECT_EQ(s.length(), 0x012345);
    // Twice the unit count, without the terminator.
    EXPECT_EQ(s.byteLength(), 0x012345 * 2);
}

// Null, empty and default construction all lead to the same object, and the wide and the narrow
// type share it. It must therefore never be written to or freed as if it belonged to one string.
TEST(RZStringRepresentation, EmptyStringsShareOneObject) {
    RZString a;
    RZString b(u"");
    RZString c(static_cast<const char16_t*>(nullptr));
    RZMBString d;
    RZMBString e("");
    EXPECT_EQ(a.c_str(), b.c_str());
    EXPECT_EQ(a.c_str(), c.c_str());
    EXPECT_EQ(static_cast<const void*>(d.c_str()), static_cast<const void*>(a.c_str()));
    EXPECT_EQ(static_cast<const void*>(e.c_str()), static_cast<const void*>(a.c_str()));
    EXPECT_EQ(RZStringPool::kindUcs2(a.c_str()), 3);
    EXPECT_EQ(RZStringPool::kindUtf8(d.c_str()), 3);
    EXPECT_EQ(a.length(), 0);
    EXPECT_TRUE(a.isEmpty());
}

// The length field has 24 bits, so 0xFFFFFF is the longest text and 2^24 would be stored as 0.
TEST(RZStringRepresentation, LengthsBeyondTheHeaderAreRefused) {
    // 2^24 units cannot be held: refused, never wrapped to a short text.
    std::u16string big(size_t(1) << 24, u'a');
    RZString s(big.c_str(), static_cast<int64_t>(big.size()));
    EXPECT_TRUE(s.isEmpty());
    EXPECT_EQ(s.length(), 0);

    RZString almost(big.c_str(), static_cast<int64_t>(big.size() - 1));
    EXPECT_EQ(almost.length(), 0xFFFFFF);
    almost += u'b';  // would pass the header: refused, text unchanged
    EXPECT_EQ(almost.length(), 0xFFFFFF);
    // Unlike a refused append, which keeps the old text, a refused assign leaves the string empty.
    almost.assign(static_cast<int32_t>(big.size()), big.c_str());
    EXPECT_EQ(almost.length(), 0);

    std::string bigBytes(size_t(1) << 24, 'a');
    RZMBString mb(bigBytes.data(), static_cast<int32_t>(bigBytes.size()));
    EXPECT_EQ(mb.length(), 0);
}

// The length plus terminator must stay below a multiple of 32: 31 + 1 is not below 32 and gets 64,
// while 30 + 1 still fits in 32. An append that outgrows the capacity moves the text, so pointers
// taken earlier from c_str() must not be used afterwards.
TEST(RZStringRepresentation, PrivateCapacityGrowsIn32UnitSteps) {
    RZString s(std::u16string(31, u'a').c_str());
    EXPECT_EQ(RZStringPool::capacityUcs2(s.c_str()), 64);
    RZString t(std::u16string(30, u'a').c_str());
    EXPECT_EQ(RZStringPool::capacityUcs2(t.c_str()), 32);
    const char16_t* before = t.c_str();
    t += u'b';
    EXPECT_NE(t.c_str(), before);  // 30 + 1 + 1 is not below 32
    EXPECT_EQ(t.length(), 31);
    const char16_t* grown = t.c_str();
    t += u'c';  // 32 + 1 < 64: in place
    EXPECT_EQ(t.c_str(), grown);
    EXPECT_EQ(units(t), std::u16string(30, u'a') + u"bc");
}

TEST(RZStringConstruction, FromUnitsAndNarrow) {
    EXPECT_EQ(units(RZString(u"abc", 2)), u"ab");
    EXPECT_EQ(units(RZString(u'x')), u"x");
    EXPECT_EQ(units(RZString(std::string("h\xC3\xA9"))), u"h\u00E9");
    RZString s;
    // A single char is not decoded, while the char strings assigned below are read as UTF-8.
    s = '\xE9';  // one byte widened to the unit of the same value
    EXPECT_EQ(units(s), u"\u00E9");
    s = "caf\xC3\xA9";
    EXPECT_EQ(units(s), u"caf\u00E9");
    s = "\xC3";  // invalid: empty
    EXPECT_TRUE(s.isEmpty());
    s.assignUtf8(2, "ab-");
    EXPECT_EQ(units(s), u"ab");
    RZString copy(s);
    // The copy must keep "ab" whether or not the two strings shared their text until now.
    s = u"other";
    EXPECT_EQ(units(copy), u"ab");
    copy = copy;
    EXPECT_EQ(units(copy), u"ab");
    RZString moved(std::move(copy));
    EXPECT_EQ(units(moved), u"ab");
    // Moving leaves the source empty, which is more than the language promises for moved-from
    // objects.
    EXPECT_TRUE(copy.isEmpty());
}

// The source points into the string's own text, so the old text has to stay readable until the new
// one has been built.
TEST(RZStringConstruction, AssignFromOwnText) {
    RZString s(u"abcdef");
    s.assign(3, s.c_str() + 2);
    EXPECT_EQ(units(s), u"cde");
    RZMBString m("abcdef");
    m.assign(3, m.c_str() + 3);
    EXPECT_EQ(bytes(m), "def");
    // For this type -1 means the whole text up to its terminator.
    m.assign(-1, "xy");
    EXPECT_EQ(bytes(m), "xy");
}

TEST(RZOemString, ConvertsThroughUtf8) {
    RZOemString fromNull(static_cast<const char*>(nullptr));
    EXPECT_STREQ(fromNull.c_str(), "");
    RZOemString fromWide(RZString(u"caf\u00E9"));
    EXPECT_STREQ(fromWide.c_str(), "caf\xC3\xA9");
    EXPECT_EQ(units(fromWide.toWide()), u"caf\u00E9");
    EXPECT_EQ(bytes(fromWide.toUtf8()), "caf\xC3\xA9");
    // Building from an RZMBString goes through the checked conversion, so the broken byte gives
    // empty text; the plain char constructor below keeps the same byte, and it is rejected only by
    // toWide.
    RZOemString invalid(RZMBString("\xC3"));
    EXPECT_STREQ(invalid.c_str(), "");
    RZOemString plain("\xC3");  // a plain copy, not checked
    EXPECT_STREQ(plain.c_str(), "\xC3");
    EXPECT_TRUE(plain.toWide().isEmpty());
    RZOemString copy(plain);
    copy = fromWide;
    EXPECT_STREQ(copy.c_str(), "caf\xC3\xA9");
}

}  // namespace
