// Configuration tree: lookups, typed getters with their defaults, structure and texts.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "RZConfig.h"
#include "RZConfigNode.h"

namespace {

// Checks the configuration tree through parsed XML texts and hand-built nodes: lookups by child
// and by path, typed getters with defaults and bounds, parent links and copying, and the rules a
// stored text has to pass. A test that needs the shared settings parses them again, so changes
// made to one tree do not reach another test. Lookups go through the smart pointer, which may hold
// no node; values then come from the node behind it or from the caller's default. Texts are
// narrowed to UTF-8 where they are compared with plain literals or printed in a failure message.
std::string narrow(const RZString& s) {
    return std::string(s.toUtf8().c_str());
}

// EXPECT is used because gtest's ASSERT macros return from the function without a value and so do
// not compile in a function that returns one. A failed parse is recorded with its text, and the
// null root still goes back to the caller.
RZConfigNodePtr parse(const char* xml) {
    RZConfigNodePtr root = RZConfig::processString(RZString(xml));
    EXPECT_FALSE(root.isNull()) << xml;
    return root;
}

// Several tests share these values, so a change here moves expectations in more than one place.
// Two Item children share a tag, Big does not fit in 32 bits, Dbl and Eleven lie just outside the
// bounds used later, and Flags has attributes but no text. The spaces between the elements are
// layout and do not turn the parent into a text node.
const char* kSettings =
    "<Application>"
    "  <Item name='first'>1</Item>"
    "  <Item name='second'>2</Item>"
    "  <Security><MaxUrlLength>-5</MaxUrlLength><Deep><Er>x</Er></Deep></Security>"
    "  <Int>42</Int><Neg>-7</Neg><Junk>abc</Junk><Empty></Empty><Blank>   </Blank>"
    "  <Big>9000000000</Big><Dbl>0.5</Dbl><Ten>10</Ten><Eleven>11</Eleven><Nan>nan</Nan>"
    "  <T>TRUE</T><F>False</F><Maybe>yes</Maybe>"
    "  <Flags on='TRUE' off='no'/>"
    "</Application>";

// ---------------------------------------------------------------------------------------------

TEST(RZConfigLookup, ChildAndPathLookups) {
    RZConfigNodePtr root = parse(kSettings);
    struct Case {
        const char16_t* path;
        const char* expectedValue;  // null: no node
    };
    // Each row is walked from the root one piece at a time, and a piece takes the first child with
    // exactly that name. "Security/Missing/Er" fails at its second piece, and the third is then
    // looked up on a null pointer, which stays null.
    const Case cases[] = {
        {u"Item", "1"},  // the first of two children with the same name
        {u"Security/MaxUrlLength", "-5"},
        {u"/Security//MaxUrlLength/", "-5"},  // empty pieces dropped
        {u"Security/Deep/Er", "x"},
        {u"security/MaxUrlLength", nullptr},  // names are case-sensitive
        {u"Security/Missing/Er", nullptr},    // once a step fails it stays null
        {u"Nope", nullptr},
    };
    for (const Case& c : cases) {
        // The RZConfigPath argument selects the step-by-step walk. A plain RZString in the same
        // place is taken as the name of one direct child.
        RZConfigNodePtr node(root, RZConfigPath(RZString(c.path)));
        if (!c.expectedValue) {
            EXPECT_TRUE(node.isNull()) << narrow(c.path);
            continue;
        }
        // ASSERT ends the test here, because the next line dereferences the node.
        ASSERT_FALSE(node.isNull()) << narrow(c.path);
        EXPECT_EQ(narrow(node->getValue()), c.expectedValue) << narrow(c.path);
    }
    // A path without pieces gives the start itself.
    EXPECT_EQ(RZConfigNodePtr(root, RZConfigPath(RZString(u"//"))).get(), root.get());
    EXPECT_EQ(RZConfigNodePtr(root, RZConfigPath(RZString())).get(), root.get());

    // The child constructors agree with getChild.
    EXPECT_EQ(RZConfigNodePtr(root, RZString(u"Item")).get(), root->getChild(RZString(u"Item")).get());
    EXPECT_EQ(RZConfigNodePtr(root.get(), RZString(u"Int"))->getValue(), RZString(u"42"));
    // A slash has no meaning in a child name: this looks for one child literally called
    // "Security/MaxUrlLength", although the same text as a path finds a node.
    EXPECT_TRUE(RZConfigNodePtr(root, RZString(u"Security/MaxUrlLength")).isNull());

    // getChildren with a name gives every match in document order, where getChild stops at the
    // first one.
    auto items = root->getChildren(RZString(u"Item"));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]->getAttribute(RZString(u"name")), RZString(u"first"));
    EXPECT_EQ(items[1]->getAttribute(RZString(u"name")), RZString(u"second"));
    EXPECT_TRUE(root->getChildren(RZString(u"item")).empty());
}

// A pointer without a node can be queried like any other: lookups give null again, and getters
// leave the caller's variable alone or return the default. That lets callers chain lookups without
// testing each step.
TEST(RZConfigLookup, NullPointerYieldsNullsAndDefaults) {
    RZConfigNodePtr none;
    EXPECT_TRUE(RZConfigNodePtr(none, RZString(u"a")).isNull());
    // The cast gives the argument the raw pointer type, so this covers the constructor that starts
    // from a plain node pointer.
    EXPECT_TRUE(RZConfigNodePtr(static_cast<RZConfigNode*>(nullptr), RZString(u"a")).isNull());
    EXPECT_TRUE(RZConfigNodePtr(none, RZConfigPath(RZString(u"a/b"))).isNull());
    // A path without pieces returns its start, and the start is null here.
    EXPECT_TRUE(RZConfigNodePtr(none, RZConfigPath(RZString())).isNull());
    // The three variables start with values other than 0, false and empty, so a getter that stored
    // a fallback of its own would be noticed below.
    int i = 3;
    bool b = true;
    RZString s(u"keep");
    none.get(i);
    none.get(b);
    none.get(s);
    get(nullptr, s);
    EXPECT_EQ(i, 3);
    EXPECT_TRUE(b);
    EXPECT_EQ(s, RZString(u"keep"));
    EXPECT_FALSE(none.hasValue());
    EXPECT_TRUE(none.getChildren(RZString(u"a")).empty());
    EXPECT_FALSE(none.getAttribute(RZString(u"a"), s));
    EXPECT_FALSE(none.getAttributeBool(RZString(u"a"), b));
    EXPECT_TRUE(none.getChildValue(RZString(u"a")).isEmpty());
    EXPECT_EQ(none.getChildString(RZString(u"a"), u"dflt"), RZString(u"dflt"));
    EXPECT_TRUE(none.getChildBool(RZString(u"a"), true));
    // 32767 lies inside the bounds 0 to 0x7fffffff, as 2.5 lies between 1 and 10 on the next line,
    // so these results are the defaults untouched by clamping.
    EXPECT_EQ(none.getChildInt(RZString(u"a"), 32767, 0, 0x7fffffff, true), 32767);
    EXPECT_EQ(none.getChildDouble(RZString(u"a"), 2.5, 1, 10, true), 2.5);
    EXPECT_FALSE(none.setValueAtPath({RZString(u"a")}, RZString(u"1")));
}

// The second argument is compared with the child's name attribute, case included; without it the
// tag alone decides, which gives the first Item. The last argument chooses what happens when
// nothing matches: null, or a new child.
TEST(RZConfigLookup, FindOrCreateChildMatchesTagAndNameAttribute) {
    RZConfigNodePtr root = parse(kSettings);
    EXPECT_EQ(root->findOrCreateChild(RZString(u"Item"), RZString(), false)->getValue(), RZString(u"1"));
    EXPECT_EQ(root->findOrCreateChild(RZString(u"Item"), RZString(u"second"), false)->getValue(), RZString(u"2"));
    EXPECT_TRUE(root->findOrCreateChild(RZString(u"Item"), RZString(u"SECOND"), false).isNull());
    EXPECT_TRUE(root->findOrCreateChild(RZString(u"New"), RZString(), false).isNull());

    size_t before = root->getChildren().size();
    // A created child goes to the end of the list and gets its parent, its depth and the name
    // attribute at once. The name attribute is what lets the same call find it again instead of
    // adding a second one.
    RZConfigNodePtr made = root->findOrCreateChild(RZString(u"Item"), RZString(u"third"), true);
    ASSERT_FALSE(made.isNull());
    EXPECT_EQ(root->getChildren().size(), before + 1);
    EXPECT_EQ(root->getChildren().back(), made.get());
    EXPECT_EQ(made->getAttribute(RZString(u"name")), RZString(u"third"));
    EXPECT_EQ(made->getDepth(), 1);
    EXPECT_EQ(made->getParent().get(), root.get());
    // Found again, not made twice.
    EXPECT_EQ(root->findOrCreateChild(RZString(u"Item"), RZString(u"third"), true).get(), made.get());
    // A child created without a name gets no name attribute at all, so the lookup returns false
    // rather than an empty text.
    RZString absent;
    EXPECT_FALSE(root->findOrCreateChild(RZString(u"Plain"), RZString(), true)->getAttribute(RZString(u"name"), absent));
}

// ---------------------------------------------------------------------------------------------
// Typed getters: the text converts, an empty text or a missing node keeps the caller's value.

template <class T>
T getOf(const RZConfigNodePtr& root, const char16_t* child, T initial) {
    // The getter writes through a reference, so the variable has to hold the default beforehand.
    // For "Missing" with 99, the lookup gives a null pointer, its get stores nothing, and 99 comes
    // back.
    T value = initial;
    RZConfigNodePtr(root, RZString(child)).get(value);
    return value;
}

TEST(RZConfigGetters, GetConvertsOrKeepsTheDefault) {
    RZConfigNodePtr root = parse(kSettings);
    struct IntCase {
        const char16_t* child;
        int expected;
    };
    // Text that is no number differs from no text: "abc" converts to 0, while Empty and Missing
    // keep 99. Blank also keeps 99, because white space around a text is trimmed and nothing
    // remains.
    const IntCase ints[] = {
        {u"Int", 42}, {u"Neg", -7}, {u"Junk", 0}, {u"Empty", 99}, {u"Blank", 99}, {u"Missing", 99},
    };
    for (const IntCase& c : ints) EXPECT_EQ(getOf<int>(root, c.child, 99), c.expected) << narrow(c.child);

    EXPECT_EQ(getOf<unsigned>(root, u"Int", 5u), 42u);
    EXPECT_EQ(getOf<unsigned>(root, u"Missing", 5u), 5u);
    // 9000000000 is above 4294967295, the largest unsigned 32-bit value, so a conversion that
    // passed through 32 bits would lose the upper part.
    EXPECT_EQ(getOf<int64_t>(root, u"Big", 1), 9000000000LL);
    EXPECT_EQ(getOf<uint64_t>(root, u"Big", 1), 9000000000ULL);
    EXPECT_EQ(getOf<int64_t>(root, u"Empty", 7), 7);
    EXPECT_DOUBLE_EQ(getOf<double>(root, u"Dbl", 3.0), 0.5);
    EXPECT_DOUBLE_EQ(getOf<double>(root, u"Missing", 3.0), 3.0);
    EXPECT_FLOAT_EQ(getOf<float>(root, u"Dbl", 3.0f), 0.5f);
    EXPECT_EQ(narrow(getOf<RZString>(root, u"Int", RZString(u"d"))), "42");
    EXPECT_EQ(narrow(getOf<RZString>(root, u"Empty", RZString(u"d"))), "d");

    struct BoolCase {
        const char16_t* child;
        bool initial;
        bool expected;
    };
    const BoolCase bools[] = {
        {u"T", false, true},      {u"F", true, false},       // either case
        {u"Maybe", true, false},  // neither word: false
        {u"Empty", true, true},   {u"Empty", false, false},  // empty text keeps the value
        {u"Missing", true, true},
    };
    for (const BoolCase& c : bools) {
        EXPECT_EQ(getOf<bool>(root, c.child, c.initial), c.expected) << narrow(c.child) << " " << c.initial;
    }

    RZConfigNode* item = root->getChild(RZString(u"Item")).get();
    // The same variable goes through both calls that follow: Item overwrites "keep" with "1", and
    // the empty node then leaves that "1" in place. The order of the calls therefore matters for
    // the last check.
    RZString s(u"keep");
    get(item, s);
    EXPECT_EQ(s, RZString(u"1"));
    get(root->getChild(RZString(u"Empty")).get(), s);
    EXPECT_EQ(s, RZString(u"1"));

    // hasValue asks for text, not for existence: the Empty element is found, yet it reports no
    // value.
    EXPECT_TRUE(RZConfigNodePtr(root, RZString(u"Int")).hasValue());
    EXPECT_FALSE(RZConfigNodePtr(root, RZString(u"Empty")).hasValue());
}

// The bounds apply to the converted number. The last argument decides about a number outside them:
// true moves it to the nearer bound, false gives the default instead.
TEST(RZConfigGetters, ChildGettersWithBoundsAndDefaults) {
    RZConfigNodePtr root = parse(kSettings);
    RZConfigNodePtr security(root, RZString(u"Security"));

    // The MaxUrlLength reading: default 32767, minimum 0, maximum 0x7fffffff, clamped.
    RZConfigNodePtr urlCases = parse(
        "<S><Neg>-5</Neg><Empty/><Junk>abc</Junk><Ok>100</Ok><Zero>0</Zero><Max>2147483647</Max></S>");
    struct IntCase {
        const char16_t* child;
        int expected;
    };
    // Junk gives 0 because "abc" converts to 0, which is within the bounds; it does not fall back
    // to 32767 as an empty or missing node does. Max equals the upper bound and passes unchanged.
    const IntCase urls[] = {
        {u"Neg", 0}, {u"Empty", 32767}, {u"Missing", 32767}, {u"Junk", 0},
        {u"Ok", 100}, {u"Zero", 0}, {u"Max", 0x7fffffff},
    };
    for (const IntCase& c : urls) {
        EXPECT_EQ(urlCases.getChildInt(RZString(c.child), 32767, 0, 0x7fffffff, true), c.expected) << narrow(c.child);
    }
    // -5 is below the minimum 0, so clamping gives 0, and the next line without clamping gives the
    // default 32767.
    EXPECT_EQ(security.getChildInt(RZString(u"MaxUrlLength"), 32767, 0, 0x7fffffff, true), 0);
    EXPECT_EQ(security.getChildInt(RZString(u"MaxUrlLength"), 32767, 0, 0x7fffffff, false), 32767);
    // 42 is above the maximum 10: clamped it becomes 10, otherwise the default 1 is returned.
    EXPECT_EQ(root.getChildInt(RZString(u"Int"), 1, 0, 10, true), 10);
    EXPECT_EQ(root.getChildInt(RZString(u"Int"), 1, 0, 10, false), 1);

    struct DoubleCase {
        const char16_t* child;
        bool clamp;
        double expected;
    };
    // The default 4.0 differs from both bounds, so the result shows which route was taken. 0.5
    // becomes 1.0 when clamped and 4.0 when not.
    const DoubleCase doubles[] = {
        {u"Dbl", true, 1.0},       {u"Dbl", false, 4.0},      // below the minimum
        {u"Ten", true, 10.0},      {u"Ten", false, 10.0},     // equal to a bound: unchanged
        {u"Eleven", true, 10.0},   {u"Eleven", false, 4.0},   // above the maximum
        {u"Empty", true, 4.0},     {u"Missing", true, 4.0},
    };
    for (const DoubleCase& c : doubles) {
        EXPECT_DOUBLE_EQ(root.getChildDouble(RZString(c.child), 4.0, 1.0, 10.0, c.clamp), c.expected)
            << narrow(c.child) << " clamp " << c.clamp;
    }
    // Not a number compares neither below nor above: returned as it is.
    EXPECT_TRUE(std::isnan(root.getChildDouble(RZString(u"Nan"), 4.0, 1.0, 10.0, true)));

    EXPECT_TRUE(root.getChildBool(RZString(u"T"), false));
    EXPECT_FALSE(root.getChildBool(RZString(u"F"), true));
    // This differs from get with a bool, which reads the same "yes" as false whatever the variable
    // held. Here an unknown word counts like a missing one.
    EXPECT_TRUE(root.getChildBool(RZString(u"Maybe"), true));  // neither word: the default
    EXPECT_FALSE(root.getChildBool(RZString(u"Maybe"), false));
    EXPECT_TRUE(root.getChildBool(RZString(u"Empty"), true));

    EXPECT_EQ(root.getChildValue(RZString(u"Int")), RZString(u"42"));
    EXPECT_TRUE(root.getChildValue(RZString(u"Missing")).isEmpty());
    EXPECT_EQ(root.getChildString(RZString(u"Int"), u"d"), RZString(u"42"));
    EXPECT_EQ(root.getChildString(RZString(u"Empty"), RZString(u"d")), RZString(u"d"));

    RZConfigNodePtr flags(root, RZString(u"Flags"));
    bool b = false;
    // The return value says whether the attribute exists, and its meaning goes through the
    // reference. off='no' therefore returns true and sets b to false.
    EXPECT_TRUE(flags.getAttributeBool(RZString(u"on"), b));
    EXPECT_TRUE(b);
    EXPECT_TRUE(flags.getAttributeBool(RZString(u"off"), b));
    EXPECT_FALSE(b);
    // Back to true, so that a missing attribute which wrongly stored false would be seen.
    b = true;
    EXPECT_FALSE(flags.getAttributeBool(RZString(u"missing"), b));
    EXPECT_TRUE(b);
    RZString out(u"keep");
    EXPECT_FALSE(flags->getAttribute(RZString(u"missing"), out));
    EXPECT_EQ(out, RZString(u"keep"));
    EXPECT_TRUE(flags->getAttribute(RZString(u"missing")).isEmpty());
}

// ---------------------------------------------------------------------------------------------
// Structure

TEST(RZConfigStructure, ChildrenAndTextExcludeEachOther) {
    RZConfigNodePtr parent(new RZConfigNode(RZString(u"p")));
    // Outer white space is trimmed when the text is stored, so "  text  " reads back as "text".
    ASSERT_TRUE(parent->setValue(RZString(u"  text  ")));
    EXPECT_EQ(parent->getValue(), RZString(u"text"));

    RZConfigNodePtr a(new RZConfigNode(RZString(u"a")));
    // Position -1 appends; a position from 0 on inserts before the child now standing there.
    parent->addChild(a.get(), -1);
    EXPECT_TRUE(parent->getValue().isEmpty());  // the first child clears the text
    EXPECT_EQ(a->getParent().get(), parent.get());
    EXPECT_EQ(a->getDepth(), 1);
    // One reference belongs to the local smart pointer and one to the parent's child list.
    // Removing b from the list further down brings its count back to 1 in the same way.
    EXPECT_EQ(a->getRefCount(), 2);

    RZConfigNodePtr b(new RZConfigNode(RZString(u"b")));
    RZConfigNodePtr c(new RZConfigNode(RZString(u"c")));
    parent->addChild(b.get(), -1);
    parent->addChild(c.get(), 0);  // inserted before position 0
    // A null child and the node itself are refused without an error result, so the count stays at
    // 3 and the order is c, a, b.
    parent->addChild(nullptr, -1);
    parent->addChild(parent.get(), -1);
    ASSERT_EQ(parent->getChildren().size(), 3u);
    EXPECT_EQ(parent->getChildren()[0], c.get());
    EXPECT_EQ(parent->getChildren()[1], a.get());

    // An ancestor as a child would make a cycle; it is refused.
    RZConfigNodePtr grand(new RZConfigNode(RZString(u"g")));
    a->addChild(grand.get(), -1);
    EXPECT_EQ(grand->getDepth(), 2);
    // parent stands two levels above grand, so the refusal has to follow the whole chain of
    // parents and not just compare with the direct one.
    grand->addChild(parent.get(), -1);
    EXPECT_TRUE(grand->isLeaf());

    EXPECT_TRUE(parent->removeChild(b.get()));
    // The second removal finds no such child and reports false; it must not release the node
    // again, since the count is checked below.
    EXPECT_FALSE(parent->removeChild(b.get()));
    EXPECT_TRUE(b->getParent().isNull());
    EXPECT_EQ(b->getRefCount(), 1);

    ASSERT_TRUE(parent->setValue(RZString(u"v")));  // a value removes all children
    EXPECT_TRUE(parent->isLeaf());
    // a is still held by the local pointer, so dropping it from the list must also clear its link
    // to the parent.
    EXPECT_TRUE(a->getParent().isNull());
    EXPECT_EQ(parent->getValue(), RZString(u"v"));
}

// The parent goes away at the inner closing brace although the child still exists, so the child's
// link to it cannot be a counted reference; with one, the two would keep each other alive.
TEST(RZConfigStructure, ChildOutlivesItsParentAsARoot) {
    RZConfigNodePtr child;
    {
        RZConfigNodePtr parent(new RZConfigNode(RZString(u"p")));
        child = parent->findOrCreateChild(RZString(u"c"), RZString(), true);
        EXPECT_EQ(child->getParent().get(), parent.get());
    }
    // The link is cleared when the parent is destroyed. Otherwise it would point at freed memory,
    // because the child lives on through the outer pointer.
    EXPECT_TRUE(child->getParent().isNull());
    EXPECT_EQ(child->getRefCount(), 1);
}

TEST(RZConfigStructure, CopyIsADeepRootThatKeepsTheCallback) {
    RZConfigNodePtr root = parse("<!--before--><r a='1'><x><y>v</y></x><z>t</z><!--after--></r>");
    RZConfigNodePtr x(root, RZString(u"x"));
    int calls = 0;
    // The address of calls is the context handed to the callback, so comparing it in the copy
    // shows that both halves of the registration were taken over.
    x->setChangeCallback([](void* c) { ++*static_cast<int*>(c); }, &calls);
    x->setNotifying(true);

    // x sits at depth 1 and its y at depth 2. The copy starts a tree of its own, so depths are
    // counted anew: the copy has 0 and its y has 1.
    RZConfigNodePtr copy(RZConfigNode::clone(*x));
    EXPECT_TRUE(copy->getParent().isNull());
    EXPECT_EQ(copy->getDepth(), 0);
    EXPECT_EQ(copy->getChangeCallback(), x->getChangeCallback());
    EXPECT_EQ(copy->getChangeContext(), &calls);
    EXPECT_FALSE(copy->isNotifying());  // flags are not copied
    RZConfigNodePtr y(copy, RZString(u"y"));
    ASSERT_FALSE(y.isNull());
    // A different address shows that the children were copied too, not shared between the two
    // trees.
    EXPECT_NE(y.get(), RZConfigNodePtr(x, RZString(u"y")).get());
    EXPECT_EQ(y->getDepth(), 1);

    RZConfigNodePtr whole(RZConfigNode::clone(*root));
    EXPECT_EQ(whole->toXmlString(), root->toXmlString());
    // toXmlString leaves comments out, so equal strings say nothing about them and the lists are
    // checked separately.
    ASSERT_EQ(whole->getCommentsBefore().size(), 1u);
    ASSERT_EQ(whole->getCommentsAfter().size(), 1u);

    // Assignment resets the target first, and assigning a node to itself changes nothing.
    RZConfigNode target(RZString(u"old"));
    // The attribute and the child serve as leftovers: if assignment merged instead of replacing,
    // "gone" would appear in the target's XML.
    target.setAttribute(RZString(u"gone"), RZString(u"1"));
    target.findOrCreateChild(RZString(u"gone"), RZString(), true);
    target = *root;
    EXPECT_EQ(target.toXmlString(), root->toXmlString());
    const RZConfigNode& alias = target;
    // Since assignment empties its target first, a node assigned to itself would lose its content
    // before it could be copied, unless that case is caught.
    target = alias;
    EXPECT_EQ(target.toXmlString(), root->toXmlString());

    // A source that lives below the target, and one that is no counted object at all.
    RZConfigNodePtr outer = parse("<o><i><j>1</j></i><k/></o>");
    *outer = *RZConfigNodePtr(outer, RZString(u"i"));
    // The root has taken the name and content of its own child i, and k is gone. The source leaves
    // the tree during the assignment, so copying must not rely on the target's old children
    // staying in place.
    EXPECT_EQ(narrow(outer->toXmlString()), "<i><j>1</j></i>");
    // This node lives on the stack without a counted owner. A temporary reference taken and
    // released during the assignment could drop its count to zero and delete it, which is why its
    // value is read again at the end.
    RZConfigNode local(RZString(u"local"));
    local.setValue(RZString(u"v"));
    target = local;
    EXPECT_EQ(narrow(target.toXmlString()), "<local>v</local>");
    EXPECT_EQ(narrow(local.getValue()), "v");
}

// ---------------------------------------------------------------------------------------------
// Texts

TEST(RZConfigText, XmlFormEscapesTheFiveCharacters) {
    RZConfigNode node(RZString(u"v"));
    ASSERT_TRUE(node.setValue(RZString(u"\"&'<>x")));
    RZString xml;
    node.getValue(xml, true);
    EXPECT_EQ(narrow(xml), "&quot;&amp;&apos;&lt;&gt;x");
    // The output string is replaced, not appended to: the escaped form from the first call is gone
    // here.
    node.getValue(xml, false);
    EXPECT_EQ(narrow(xml), "\"&'<>x");

    // Five named entities are turned back, and only when spelled in lower case with the semicolon.
    // "&AMP;", the numeric "&#32;" and the unfinished "&amp" at the end stay as they are.
    EXPECT_EQ(narrow(RZConfig::unescapeXml(RZString(u"&quot;&amp;&apos;&lt;&gt;&AMP;&#32;&amp"))),
              "\"&'<>&AMP;&#32;&amp");
    EXPECT_EQ(RZConfig::unescapeXml(RZConfig::escapeXml(RZString(u"a<b>&c\"d'e"))), RZString(u"a<b>&c\"d'e"));
}

TEST(RZConfigText, CDataGivenAsText) {
    RZConfigNode node(RZString(u"v"));
    // The marks are recognised after the outer spaces are trimmed. They are then taken off and
    // kept as a flag, so the plain value is "a < b" and the XML form puts them back instead of
    // escaping the "<".
    ASSERT_TRUE(node.setValue(RZString(u"  <![CDATA[a < b]]>  ")));
    EXPECT_TRUE(node.isCData());
    EXPECT_EQ(narrow(node.getValue()), "a < b");
    RZString xml;
    node.getValue(xml, true);
    EXPECT_EQ(narrow(xml), "<![CDATA[a < b]]>");

    // Not closed, or closed before the end: refused, nothing stored, the children gone anyway.
    node.findOrCreateChild(RZString(u"child"), RZString(), true);
    EXPECT_FALSE(node.setValue(RZString(u"<![CDATA[open")));
    EXPECT_TRUE(node.isLeaf());
    EXPECT_TRUE(node.getValue().isEmpty());
    // A refused text leaves the stored one alone, so "kept" must survive both calls that follow.
    ASSERT_TRUE(node.setValue(RZString(u"kept")));
    EXPECT_FALSE(node.setValue(RZString(u"<![CDATA[a]]>b")));
    // This text starts with the opening mark and ends with the closing one, so looking at the two
    // ends is not enough: the first "]]>" has to be the last thing in the text.
    EXPECT_FALSE(node.setValue(RZString(u"<![CDATA[a]]><b/><![CDATA[c]]>")));
    EXPECT_EQ(narrow(node.getValue()), "kept");

    // With isCData set the text is taken as it stands.
    ASSERT_TRUE(node.setValue(RZString(u"<![CDATA[x"), true, true));
    EXPECT_EQ(narrow(node.getValue()), "<![CDATA[x");
    EXPECT_TRUE(node.isCData());

    // A section text holding "]]>" is written as two sections, so the XML stays readable.
    ASSERT_TRUE(node.setValue(RZString(u"a]]>b"), true, true));
    node.getValue(xml, true);
    // The cut falls between "]]" and ">": the first section holds "a]]" and the second ">b", so
    // neither contains the closing mark in its text.
    EXPECT_EQ(narrow(xml), "<![CDATA[a]]]]><![CDATA[>b]]>");
}

// The last argument allows two dots in a row. When it is false, "a/../b" and "..." are refused and
// "old" stays, while the single dot in "a.b" passes.
TEST(RZConfigText, ParentReferences) {
    RZConfigNode node(RZString(u"v"));
    ASSERT_TRUE(node.setValue(RZString(u"old")));
    EXPECT_FALSE(node.setText(RZString(u"a/../b"), false, false));
    EXPECT_EQ(narrow(node.getValue()), "old");
    EXPECT_FALSE(node.setValue(RZString(u"..."), false, false));
    EXPECT_EQ(narrow(node.getValue()), "old");
    EXPECT_TRUE(node.setText(RZString(u"a/../b"), false, true));
    EXPECT_EQ(narrow(node.getValue()), "a/../b");
    EXPECT_EQ(narrow(node.getRawText()), "a/../b");
    EXPECT_TRUE(node.setText(RZString(u"a.b"), false, false));
}

TEST(RZConfigText, StepsAndBooleans) {
    struct Case {
        const char16_t* step;
        const char* tag;
        const char* name;
    };
    // The step is split at its first colon, so "Tag:n:m" gives the tag "Tag" and the name "n:m".
    // Without a colon the whole step is the tag.
    const Case cases[] = {
        {u"Tag", "Tag", ""}, {u"Tag:n", "Tag", "n"}, {u"Tag:n:m", "Tag", "n:m"}, {u":n", "", "n"}, {u"Tag:", "Tag", ""},
    };
    for (const Case& c : cases) {
        // Both outputs start as "x", so a part that splitStep left unwritten would not pass for an
        // empty one.
        RZString tag(u"x"), name(u"x");
        RZConfig::splitStep(RZString(c.step), tag, name);
        EXPECT_EQ(narrow(tag), c.tag);
        EXPECT_EQ(narrow(name), c.name);
    }
    // The word "true" in any letter case counts as true; "1" gives false.
    EXPECT_TRUE(RZConfig::parseBool(RZString(u"TrUe")));
    EXPECT_FALSE(RZConfig::parseBool(RZString(u"false")));
    EXPECT_FALSE(RZConfig::parseBool(RZString(u"1")));
    EXPECT_FALSE(RZConfig::parseBool(RZString()));
}

}  // namespace
