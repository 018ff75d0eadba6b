/*
 * Checks the XML tokenizer, its static text helpers and the tag object it fills. Most tokenizer
 * tests go through tokenize(), which feeds a source to a new parser, calls nextToken() until it
 * returns non-zero, and turns the tokens into short strings through describe(), so a whole
 * document can be compared with a list of literals. Tests that care about cursor positions, partly
 * filled tags or a parser used again drive XMLParser directly. Result 0 means a token was
 * delivered, -1 the end of the source, and the lower values are errors. The helper tests call
 * entity decoding, white-space collapsing, number parsing and prefix matching without a parser.
 */
#include "XMLParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Takes the length from the string object instead of looking for a terminator, so comparisons
// cover the full stored length.
std::string str(const RZMBString& s) { return std::string(s.c_str(), static_cast<size_t>(s.length())); }

// Hands over data and size, so bytes after an embedded zero are passed on too;
// ZeroByteEndsTheSource depends on this.
RZMBString mb(const std::string& s) { return RZMBString(s.data(), static_cast<int32_t>(s.size())); }

// One token as a compact line: "type:name" plus " attr=value" pairs and " />" for empty tags.
std::string describe(const XMLTag& tag) {
    // The type number comes first because text, CDATA, declarations and doctypes carry their
    // content in the name: "3:hi" is text, "1:a" a tag.
    std::string s = std::to_string(tag.getType()) + ":" + str(tag.getName());
    for (const auto& a : tag.getAttributes()) s += " " + str(a.getName()) + "=" + str(a.getValue());
    if (tag.isEmptyElement()) s += " />";
    return s;
}

// Every token up to the first non-zero result, and that result.
std::vector<std::string> tokenize(const std::string& text, bool ignoreWhite = false, bool condense = false,
                                  int* last = nullptr) {
    // A new parser for every call keeps the source, cursor and white-space options of one case out
    // of the next.
    XMLParser parser;
    parser.setSource(mb(text), ignoreWhite);
    parser.setCondenseWhite(condense);
    std::vector<std::string> out;
    // One tag object serves the whole loop. describe() copies its content into a string before the
    // next call clears and refills it.
    XMLTag tag;
    int r;
    while ((r = parser.nextToken(tag)) == 0) out.push_back(describe(tag));
    // The final result is optional: tests that compare just the tokens leave the pointer null.
    if (last) *last = r;
    return out;
}

}  // namespace

// One row of the table: the source text, the two white-space options, and the tokens and final
// result they must give.
struct TokenCase {
    // Becomes the last part of the generated test's name, so it must be unique in the table and
    // hold just letters, digits or underscores.
    const char* name;
    std::string text;
    bool ignoreWhite;
    bool condense;
    // Written in the form describe() produces. For an error case these are the tokens delivered
    // before the failing call.
    std::vector<std::string> tokens;
    int result;
};

class TokenTable : public ::testing::TestWithParam<TokenCase> {};

TEST_P(TokenTable, Tokens) {
    const TokenCase& c = GetParam();
    // No row expects 99, so a result that was never stored cannot pass by chance.
    int result = 99;
    EXPECT_EQ(tokenize(c.text, c.ignoreWhite, c.condense, &result), c.tokens);
    EXPECT_EQ(result, c.result);
}

// Rows that need a second look: in DeclarationAnyCaseSkipsOneWhiteByte the declaration stays
// undecoded and swallows one of the two newlines, so the text token starts with the other. In
// CdataUndecoded the content ends at the first "]]>", and of the three closing brackets the first
// therefore belongs to the content. NameWithSlashInside shows that a slash ends a tag just when
// '>' follows. In CommentArrowOnly the two dashes of the opening do not count as the closing ones,
// so "<!-->" is an unclosed comment.
INSTANTIATE_TEST_SUITE_P(
    Xml, TokenTable,
    ::testing::Values(
        TokenCase{"Elements", "<a x=\"1\" y='two'>hi</a><b/>", false, false,
                  {"1:a x=1 y=two", "3:hi", "1:/a", "1:b />"}, -1},
        TokenCase{"EmptyTagWithAttributeAndSpace", "<img src='a.png' />", false, false, {"1:img src=a.png />"}, -1},
        TokenCase{"RepeatedAttributeKept", "<a k='1' k='2'>", false, false, {"1:a k=1 k=2"}, -1},
        TokenCase{"WhiteSpaceAroundEquals", "<a k \t=\n \"v\" >", false, false, {"1:a k=v"}, -1},
        TokenCase{"NameWithSlashInside", "<a/b>", false, false, {"1:a/b"}, -1},
        TokenCase{"EntitiesInNamesAndValues", "<a&amp;b c&lt;='&quot;&#65;'>", false, false, {"1:a&b c<=\"A"}, -1},
        TokenCase{"Declaration", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<r/>", false, false,
                  {"4:<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "1:r />"}, -1},
        TokenCase{"DeclarationAnyCaseSkipsOneWhiteByte", "<?XML v='&amp;'?>\n\nx", false, false,
                  {"4:<?XML v='&amp;'?>", "3:\nx"}, -1},
        TokenCase{"DoctypeWithInternalSubset", "<!DOCTYPE r [<!ELEMENT r (#PCDATA)><!ENTITY e \"x\">]><r/>", false,
                  false, {"5:<!DOCTYPE r [<!ELEMENT r (#PCDATA)><!ENTITY e \"x\">]>", "1:r />"}, -1},
        TokenCase{"DoctypeAnyCase", "<!doctype html>", false, false, {"5:<!doctype html>"}, -1},
        TokenCase{"CdataUndecoded", "<![CDATA[a<b>&amp;]]]>t", false, false, {"6:a<b>&amp;]", "3:t"}, -1},
        TokenCase{"EmptyCdata", "<![cdata[]]>", false, false, {"6:"}, -1},
        TokenCase{"CommentsSkipped", "<!---->a<!-- x -- y -->b", false, false, {"3:a", "3:b"}, -1},
        TokenCase{"CommentAtEnd", "<a/><!-- end -->", false, false, {"1:a />"}, -1},
        TokenCase{"IgnoreWhiteBetweenTags", "<a>\n\t <b/> \r\n</a>  ", true, false, {"1:a", "1:b />", "1:/a"}, -1},
        TokenCase{"IgnoreWhiteKeepsWhiteBeforeWords", "<a>  word </a>", true, false, {"1:a", "3:  word ", "1:/a"},
                  -1},
        TokenCase{"WhiteKeptWithoutIgnore", "<a> </a>", false, false, {"1:a", "3: ", "1:/a"}, -1},
        TokenCase{"CondenseWhite", "<a>\n  one \t\r two  </a>", false, true, {"1:a", "3: one two ", "1:/a"}, -1},
        TokenCase{"TextEntities", "x &amp; &AMP; &Lt; &unknown; &#x41;&#65;", false, false,
                  {"3:x & & < &unknown; AA"}, -1},
        TokenCase{"OnlyText", "plain", false, false, {"3:plain"}, -1},
        TokenCase{"Empty", "", false, false, {}, -1},
        // Every error the tokenizer gives, with the tokens before it.
        TokenCase{"CdataUnclosed", "<a/><![CDATA[abc]]", false, false, {"1:a />"}, -2},
        TokenCase{"DeclarationUnclosed", "<?xml version='1.0' ?", false, false, {}, -3},
        TokenCase{"DeclarationQuestionMarkAlone", "<?xml ? >", false, false, {}, -3},
        TokenCase{"DoctypeUnbalanced", "<!DOCTYPE r [<!ELEMENT r>]", false, false, {}, -4},
        TokenCase{"CommentUnclosed", "<!-- abc --", false, false, {}, -5},
        TokenCase{"CommentArrowOnly", "<!-->", false, false, {}, -5},
        TokenCase{"EmptyName", "<>", false, false, {}, -6},
        TokenCase{"WhiteBeforeName", "< a>", false, false, {}, -6},
        TokenCase{"EndInName", "<abc", false, false, {}, -6},
        TokenCase{"EndAfterName", "<abc ", false, false, {}, -6},
        TokenCase{"AttributeWithoutValue", "<a b>", false, false, {}, -6},
        TokenCase{"AttributeEndsInName", "<a bc", false, false, {}, -6},
        TokenCase{"AttributeNoQuote", "<a b=c>", false, false, {}, -6},
        TokenCase{"AttributeEndAfterEquals", "<a b=", false, false, {}, -6},
        TokenCase{"AttributeEmptyName", "<a ='x'>", false, false, {}, -6},
        TokenCase{"LessThanInValue", "<a b='x<y'>", false, false, {}, -6},
        TokenCase{"SlashWithoutGreater", "<a b='1'/", false, false, {}, -6},
        TokenCase{"OtherProcessingInstruction", "<?pi x?>", false, false, {}, -6},
        TokenCase{"EndAfterAttribute", "<a b='1'", false, false, {}, -6},
        TokenCase{"ValueUnclosed", "<a b='xyz", false, false, {}, -8},
        TokenCase{"ValueUnclosedOtherQuote", "<a b=\"x'", false, false, {}, -8}),
    [](const auto& info) { return std::string(info.param.name); });

// Before a source is set both the result and the position are -1. The same parser then accepts a
// source, and asking again at the end repeats -1.
TEST(XMLParser, NoSourceAndEnd) {
    XMLParser parser;
    XMLTag tag;
    EXPECT_EQ(parser.nextToken(tag), -1);
    EXPECT_EQ(parser.getPosition(), -1);
    parser.setSource(RZMBString("<a/>"), false);
    EXPECT_EQ(parser.nextToken(tag), 0);
    EXPECT_EQ(parser.nextToken(tag), -1);
    EXPECT_EQ(parser.nextToken(tag), -1);
    EXPECT_EQ(tag.getType(), 0) << "the tag is cleared even at the end";
}

TEST(XMLParser, ErrorLeavesTagPartlyFilledAndCursorAtTheError) {
    XMLParser parser;
    XMLTag tag;
    // The text is 16 bytes long, so position 16 is its end. The two complete attributes stay in
    // the tag, while the unfinished z is not added.
    parser.setSource(RZMBString("<a x='1' y='2' z"), false);
    EXPECT_EQ(parser.nextToken(tag), -6);
    EXPECT_EQ(describe(tag), "1:a x=1 y=2");
    EXPECT_EQ(parser.getPosition(), 16);
    EXPECT_EQ(parser.nextToken(tag), -1) << "the error was found at the end, where the cursor stays";

    // Counting from 0, the opening quote is byte 5, x is byte 6 and the '<' is byte 7.
    parser.setSource(RZMBString("<a b='x<y'>"), false);
    EXPECT_EQ(parser.nextToken(tag), -6);
    EXPECT_EQ(parser.getPosition(), 7) << "at the '<' inside the value";

    // The unclosed value runs to the end of the 12 bytes. The attribute is added once its value is
    // complete, so the tag holds just its name.
    parser.setSource(RZMBString("ok<a v='open"), false);
    EXPECT_EQ(parser.nextToken(tag), 0);
    EXPECT_EQ(parser.nextToken(tag), -8);
    EXPECT_EQ(describe(tag), "1:a");
    EXPECT_EQ(parser.getPosition(), 12);

    // Unlike the unclosed value above, an unclosed CDATA section leaves the cursor at its '<',
    // byte 1, and not at the end.
    parser.setSource(RZMBString("t<![CDATA[x"), false);
    EXPECT_EQ(parser.nextToken(tag), 0);
    EXPECT_EQ(parser.nextToken(tag), -2);
    EXPECT_EQ(parser.getPosition(), 1);
}

TEST(XMLParser, ByteOrderMark) {
    const std::string bom = "\xEF\xBB\xBF";
    EXPECT_EQ(tokenize(bom + "<a/>"), std::vector<std::string>{"1:a />"});
    // Four bytes in all, the shortest source from which the mark is dropped.
    EXPECT_EQ(tokenize(bom + "x"), std::vector<std::string>{"3:x"});
    // Three bytes or less: the mark stays as text.
    EXPECT_EQ(tokenize(bom), std::vector<std::string>{"3:" + bom});
}

TEST(XMLParser, ZeroByteEndsTheSource) {
    // The explicit length of 9 is needed: built from the literal alone, the string would stop at
    // the zero byte and the second tag would never reach the parser.
    std::string text("<a/>\0<b/>", 9);
    EXPECT_EQ(tokenize(text), std::vector<std::string>{"1:a />"});
}

// Every prefix of documents that use every construct: tokenizing never goes beyond the end,
// and every call ends in a token, the end or one of the listed errors. (The ASan build checks
// the reads themselves.)
TEST(XMLParser, EveryPrefixStaysInsideTheSource) {
    // The first document is well formed and covers the token kinds; the second adds tabs, spaces
    // around '=' and broken references such as "&amp" without its semicolon.
    const std::string docs[] = {
        "\xEF\xBB\xBF<?xml version='1.0'?>\n<!DOCTYPE r [<!ENTITY e 'x'>]><r a=\"1&amp;2\" b='&#x20AC;'>"
        "t&lt;&#65;&nbsp;<![CDATA[c]]><!-- c --><e/></r>",
        "<a\tb = 'x' c=\"y\"/>  text &amp  &#; &;<b></b>",
    };
    for (const auto& doc : docs) {
        // Runs from the empty prefix up to and including the whole document.
        for (size_t n = 0; n <= doc.size(); ++n) {
            // One flag drives both white-space options, so they are tested both off and both on.
            for (bool ignore : {false, true}) {
                XMLParser parser;
                parser.setSource(mb(doc.substr(0, n)), ignore);
                parser.setCondenseWhite(ignore);
                XMLTag tag;
                // A call that returned 0 without moving the cursor would loop forever; the count
                // stops it at 100 tokens, more than these short documents can give.
                int r, guard = 0;
                while ((r = parser.nextToken(tag)) == 0 && ++guard < 100) {
                    ASSERT_LE(parser.getPosition(), static_cast<int32_t>(n));
                }
                ASSERT_LT(guard, 100) << "no progress at prefix " << n;
                ASSERT_LE(parser.getPosition(), static_cast<int32_t>(n));
                // 0 is not in the list, so leaving the loop without a final result fails here as
                // well.
                ASSERT_TRUE(r == -1 || r == -2 || r == -3 || r == -4 || r == -5 || r == -6 || r == -8)
                    << r << " at prefix " << n;
            }
        }
    }
}

struct DecodeCase {
    std::string in;
    std::string out;
};

TEST(XMLParser, DecodeEntities) {
    // The expected bytes follow the UTF-8 layout: 8364 is 0x20AC, which splits into 0010, 000010
    // and 101100 and gives E2 82 AC. The pairs 7F/80, 7FF/800 and FFFF/1F600 sit on either side of
    // the points where one more byte is needed. 99999999999 wraps to 1215752191, still above
    // 0x10FFFF, so it becomes the replacement character EF BF BD. In "&&amp;" the first ampersand
    // stays and decoding still finds the reference that starts at the second.
    const DecodeCase cases[] = {
        {"a&amp;b", "a&b"},
        {"&AMP;&Quot;&apos;&LT;&gT;", "&\"'<>"},
        {"&nbsp;", "\xC2\xA0"},  // the no-break space as UTF-8
        {"&unknown;x", "&unknown;x"},
        {"&#65;&#x41;", "AA"},
        {"&#65abc;", "A"},             // digits followed by other bytes
        {"&# 66;", "B"},               // leading white space before the digits
        {"&#zz;", "zz"},               // not a number: the part after '#' stays
        {"&#x;", "x"},                 // 'x' alone is not a hexadecimal reference
        {"&#xzz;", "xzz"},
        {"&#;", ""},                   // nothing after '#': the reference produces nothing
        {"&#0;a", "a"},                // a zero character would end the text
        {"&;", "&;"},
        {"a & b", "a & b"},            // no later ';'
        {"& x;", "& x;"},              // the name runs to the ';', is unknown, stays
        {"&&amp;", "&&"},
        {"&amp", "&amp"},
        // Character references become UTF-8.
        {"&#233;", "\xC3\xA9"},
        {"&#xE9;", "\xC3\xA9"},
        {"&#8364;", "\xE2\x82\xAC"},
        {"&#x20ac;", "\xE2\x82\xAC"},
        {"&#127;&#128;", "\x7F\xC2\x80"},
        {"&#x7FF;&#x800;", "\xDF\xBF\xE0\xA0\x80"},
        {"&#xFFFF;", "\xEF\xBF\xBF"},
        {"&#x1F600;", "\xF0\x9F\x98\x80"},
        {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
        {"&#x110000;", "\xEF\xBF\xBD"},       // beyond Unicode
        {"&#-65;", "\xEF\xBF\xBD"},           // negative
        {"&#99999999999;", "\xEF\xBF\xBD"},   // wraps at 32 bits, still outside Unicode
        {"&#xD83D;&#xDE00;", "\xED\xA0\xBD\xED\xB8\x80"},  // a surrogate pair, each encoded alone
    };
    for (const auto& c : cases) EXPECT_EQ(str(XMLParser::decodeEntities(mb(c.in))), c.out) << c.in;
}

TEST(XMLParser, DecodeEntitiesIsLinearOnManyAmpersands) {
    // All the ampersands share the one ';' at the very end. Searching for it anew from each would
    // take about 20 billion steps, so a quadratic scan shows up as a very long run. Nothing here
    // is a known reference, so the length must not change.
    std::string text(200000, '&');
    text += ';';
    RZMBString out = XMLParser::decodeEntities(mb(text));
    EXPECT_EQ(out.length(), static_cast<int32_t>(text.size()));
}

TEST(XMLParser, CollapseWhite) {
    // Each run of white space becomes one space, including those at the start and end, which are
    // not trimmed away.
    EXPECT_EQ(str(XMLParser::collapseWhite(RZMBString(" \t a\r\n\n b  "))), " a b ");
    EXPECT_EQ(str(XMLParser::collapseWhite(RZMBString("ab"))), "ab");
    EXPECT_EQ(str(XMLParser::collapseWhite(RZMBString("\v"))), "\v") << "only the four white-space bytes";
}

TEST(XMLParser, ParseInt) {
    // Parsing skips leading white space, takes an optional sign and stops at the first character
    // that is no digit in the base: "19" in base 8 stops at the 9 and gives 1. Without a single
    // digit it fails. 4294967297 is 2^32 + 1 and wraps to 1.
    struct Case {
        const char* text;
        int base;
        bool ok;
        int32_t value;
    } cases[] = {
        {"42", 10, true, 42},       {"  -17x", 10, true, -17}, {"+8", 10, true, 8},
        {"ff", 16, true, 255},      {"FFz", 16, true, 255},    {"z", 36, true, 35},
        {"19", 8, true, 1},         {"", 10, false, 0},        {"-", 10, false, 0},
        {"x1", 10, false, 0},       {"4294967297", 10, true, 1},  // wraps
    };
    for (const auto& c : cases) {
        int32_t v = 0;
        EXPECT_EQ(XMLParser::parseInt(RZMBString(c.text), v, c.base), c.ok) << c.text;
        // The value is compared on success alone, so the tests leave open what a failed parse does
        // to the output.
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST(XMLParser, StartsWithIgnoreCase) {
    const char* text = "<!DocType x";
    // A match returns the position just after the prefix, here the space after nine characters, so
    // a caller can go on reading from there.
    EXPECT_EQ(XMLParser::startsWithIgnoreCase(text, "<!doctype"), text + 9);
    EXPECT_EQ(XMLParser::startsWithIgnoreCase("<!", "<!doctype"), nullptr);
    // '[' and '{' differ by the same bit, 0x20, as upper and lower case letters, so folding by
    // that bit without checking for a letter would match them.
    EXPECT_EQ(XMLParser::startsWithIgnoreCase("[", "{"), nullptr) << "only letters fold";
}

TEST(XMLParser, EntityNamesAndCharacters) {
    struct Case {
        char ch;
        // The no-break space is the single byte A0 here, whereas decodeEntities() writes it as the
        // two UTF-8 bytes C2 A0.
        const char* name;
    } cases[] = {{'"', "quot"}, {'&', "amp"}, {'\'', "apos"}, {'<', "lt"}, {'>', "gt"}, {'\xA0', "nbsp"}};
    for (const auto& c : cases) {
        RZMBString name;
        ASSERT_TRUE(XMLParser::entityName(c.ch, name));
        EXPECT_EQ(str(name), c.name);
        char back = 0;
        // Feeding the name back must return the same character, which keeps the two lookups in
        // step.
        ASSERT_TRUE(XMLParser::entityChar(name, back));
        EXPECT_EQ(back, c.ch);
    }
    // A character without an entity must leave the output string as it was.
    RZMBString name("unchanged");
    EXPECT_FALSE(XMLParser::entityName('a', name));
    EXPECT_EQ(str(name), "unchanged");
    char ch = 0;
    // Lookup ignores case but needs the exact name, without the semicolon.
    EXPECT_TRUE(XMLParser::entityChar(RZMBString("NBSP"), ch));
    EXPECT_FALSE(XMLParser::entityChar(RZMBString("amp;"), ch));
    EXPECT_FALSE(XMLParser::entityChar(RZMBString(""), ch));
}

TEST(XMLTag, Attributes) {
    XMLTag tag;
    EXPECT_EQ(tag.getType(), 0);
    // Both attributes called n are kept, and lookups return the first. Its value " 12abc" reads as
    // 12, by the same rules as the ParseInt cases.
    tag.addAttribute(RZMBString("n"), RZMBString(" 12abc"));
    tag.addAttribute(RZMBString("n"), RZMBString("99"));
    tag.addAttribute(RZMBString("e"), RZMBString(""));
    tag.addAttribute(RZMBString("w"), RZMBString("word"));
    EXPECT_EQ(str(tag.getAttribute(RZMBString("n"))), " 12abc") << "the first with the name";
    // A missing attribute and an empty one both give an empty string, so getAttribute() alone
    // cannot tell them apart.
    EXPECT_EQ(str(tag.getAttribute(RZMBString("N"))), "") << "names are case-sensitive";
    int32_t v = -1;
    EXPECT_TRUE(tag.getIntAttribute(RZMBString("n"), v));
    EXPECT_EQ(v, 12);
    EXPECT_FALSE(tag.getIntAttribute(RZMBString("e"), v));
    EXPECT_FALSE(tag.getIntAttribute(RZMBString("missing"), v));
    EXPECT_FALSE(tag.getIntAttribute(RZMBString("w"), v));
    // The fields are set by hand so that clear() has something to reset in each of them; "0:" then
    // proves type, name, attributes and the empty-element flag in one comparison.
    tag.m_name = RZMBString("x");
    tag.m_type = 1;
    tag.m_bIsEmptyElement = true;
    tag.clear();
    EXPECT_EQ(describe(tag), "0:");
    EXPECT_TRUE(tag.getAttributes().empty());
}
