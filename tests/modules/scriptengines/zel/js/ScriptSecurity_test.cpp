// RPC permission sets: reading Method/Allow, and which method names a set lets through.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RZConfig.h"
#include "ScriptSecurity.h"

using ktl::script::RPCPermissions;
using ktl::script::ScriptPermissionSet;

namespace {

// Starts from an empty set on each call. The text goes into the XML as it is, so it must contain
// no markup characters.
RPCPermissions loaded(const std::string& allow) {
    RPCPermissions set;
    RZConfigNodePtr root = RZConfig::processString(RZString(("<Client><Method><Allow>" + allow + "</Allow></Method></Client>").c_str()));
    set.load(root);
    return set;
}

// Keeps the list order, so comparisons also check that entries stay in the order they were read.
std::vector<std::string> entries(const ScriptPermissionSet& set) {
    std::vector<std::string> out;
    for (const RZString& e : set.allowList()) out.push_back(e.toUtf8().c_str());
    return out;
}

// Splitting " a , b ,, c " gives four pieces; the blank one between the two commas is dropped and
// the others lose their outer spaces.
TEST(ScriptPermissionSet, AllowTextIsSplitTrimmedAndAppended) {
    RPCPermissions set = loaded(" a , b ,, c ");
    EXPECT_EQ(entries(set), (std::vector<std::string>{"a", "b", "c"}));
    // Loading again appends.
    set.load(RZConfig::processString(RZString("<Client><Method><Allow>d</Allow></Method></Client>")));
    EXPECT_EQ(entries(set), (std::vector<std::string>{"a", "b", "c", "d"}));
    // No Method child: nothing.
    RPCPermissions empty;
    empty.load(RZConfig::processString(RZString("<Client><Other/></Client>")));
    EXPECT_TRUE(empty.allowList().empty());
}

struct AllowCase {
    const char* allow;
    const char* name;
    // Zero means that the name is let through.
    uint32_t code;
};

class IsAllowedTest : public ::testing::TestWithParam<AllowCase> {};

TEST_P(IsAllowedTest, GivesTheCode) {
    const AllowCase& c = GetParam();
    // The null name is replaced for the message, since a null char pointer must not be streamed.
    EXPECT_EQ(loaded(c.allow).isAllowed(c.name), c.code) << c.allow << " / " << (c.name ? c.name : "(null)");
}

constexpr uint32_t kMalformed = ScriptPermissionSet::kMalformedName;
constexpr uint32_t kMixed = ScriptPermissionSet::kMixedSeparators;
constexpr uint32_t kRefused = ScriptPermissionSet::kNotAllowed;

INSTANTIATE_TEST_SUITE_P(
    Table, IsAllowedTest,
    ::testing::Values(AllowCase{"room", "room", 0}, AllowCase{"room", "room.chat.send", 0},
                      AllowCase{"room", "roomA", kRefused}, AllowCase{"room.chat", "room", kRefused},
                      AllowCase{"Room", "room", kRefused}, AllowCase{"chat.send", "chat/send", 0},
                      AllowCase{"chat", "chat.send/x", kMixed}, AllowCase{"chat", "chat.", kMalformed},
                      AllowCase{"chat", "   ", kMalformed}, AllowCase{"chat", "", kMalformed},
                      AllowCase{"chat", nullptr, kMalformed}, AllowCase{"chat", " chat", kRefused},
                      AllowCase{"", "anything", kRefused}, AllowCase{"a,b", "b.c", 0}));

TEST(ScriptSecurity, ConfigureRebuildsTheSetsEachTime) {
    ScriptSecurity security;
    // The enable value is compared without regard to case, so "True" switches RPC on.
    security.configure(RZConfig::processString(RZString(
        "<Security><MaxUrlLength>10</MaxUrlLength><RPC enable=\"True\"><Client><Method><Allow>a,b</Allow></Method>"
        "</Client><Stream><Method><Allow>s</Allow></Method></Stream></RPC></Security>")));
    EXPECT_EQ(security.maxUrlLength, 10u);
    EXPECT_TRUE(security.rpcEnabled);
    EXPECT_EQ(entries(security.client), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(entries(security.stream), (std::vector<std::string>{"s"}));
    // A section absent from the configuration leaves its set empty, which refuses every name.
    EXPECT_TRUE(security.netConnection.allowList().empty());
    // The same text again does not double the entries; a method taken out is refused.
    security.configure(RZConfig::processString(RZString(
        "<Security><RPC enable=\"true\"><Client><Method><Allow>b</Allow></Method></Client></RPC></Security>")));
    EXPECT_EQ(entries(security.client), (std::vector<std::string>{"b"}));
    EXPECT_EQ(security.client.isAllowed("a"), kRefused);
    // The earlier 10 does not carry over: without the element the limit returns to its default.
    EXPECT_EQ(security.maxUrlLength, 32767u);
    // enable other than "true": off.
    security.configure(RZConfig::processString(RZString("<Security><RPC enable=\"yes\"/></Security>")));
    EXPECT_FALSE(security.rpcEnabled);
}

}  // namespace
