#include "platform/RZCommandLine.h"

#include <gtest/gtest.h>

namespace {

TEST(RZCommandLineTest, QuotingRules) {
    struct Case {
        std::u16string line;
        std::vector<std::u16string> args;
    } cases[] = {
        {u"", {}},
        {u"   \t ", {}},
        {u"prog a  b", {u"prog", u"a", u"b"}},
        {u"prog \"a b\" c", {u"prog", u"a b", u"c"}},
        {u"prog a\"b c\"d", {u"prog", u"ab cd"}},
        {u"prog \"c\\\"d\"", {u"prog", u"c\"d"}},        // \" is a literal quote
        {u"prog e\\f", {u"prog", u"e\\f"}},              // a lone backslash stays
        {u"prog \"x\\\\\" y", {u"prog", u"x\\", u"y"}},  // \\" is one backslash and a closing quote
        {u"prog a\\\\\\\"b", {u"prog", u"a\\\"b"}},      // \\\" is a backslash and a quote
        {u"prog \"\"", {u"prog", u""}},                  // an empty argument
        {u"prog \"a\"\"b\"", {u"prog", u"a\"b"}},        // "" inside quotes is a quote
        {u"prog \"open end", {u"prog", u"open end"}},
        {u"prog ; rm -rf x", {u"prog", u";", u"rm", u"-rf", u"x"}},  // no shell meaning
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rzplatform::splitCommandLine(c.line), c.args)
            << std::string(c.line.begin(), c.line.end());
    }
}

}  // namespace
