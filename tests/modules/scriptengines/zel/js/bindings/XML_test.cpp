// XML documents and nodes on a real machine: parsing with every status, writing back, editing the
// tree and its refusals, namespaces, copies, the lifetime of trees across collections, and deep
// documents.
#include <js/GCAPI.h>
#include <jsapi.h>

#include <gtest/gtest.h>

#include <string>

#include "RZException.h"
#include "RZJSHook.h"
#include "ZelEngine.h"
#include "ScriptAppHarness.h"
#include "bindings/Application.h"
#include "bindings/XML.h"

namespace {

// One row of the parse table. shape and written are checked for failed parses too, so a row with a
// negative status also fixes which part of the tree stays in the document.
struct ParseCase {
    // Becomes the suffix of the generated test name, so it must be unique in the table and hold
    // only letters, digits or underscores.
    const char* name;
    const char* text;
    bool ignoreWhite;  // parsed with parseXML after setting ignoreWhite (else by the constructor)
    int status;
    const char* shape;    // the top-level nodes: element names, '#' for a text node
    const char* written;  // toString
};

// Holds no state of its own: the test body builds a fresh application for each row, so no row sees
// another's document.
class XmlParse : public ::testing::TestWithParam<ParseCase> {};

// Builds a single-quoted JavaScript literal: a'b becomes 'a\'b'. Only the quote and the backslash
// are escaped, so a line break in the text would end the literal early with a syntax error.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

TEST_P(XmlParse, StatusShapeAndText) {
    const ParseCase& c = GetParam();
    zeltest::ScriptApp app(
        "function shape(d) { var s = []; for (var n = d.firstChild; n; n = n.nextSibling) "
        "s.push(n.nodeType == 1 ? n.nodeName : '#'); return s.join(','); }");
    // The constructor parses at once, which leaves no moment to set ignoreWhite first. Rows that
    // need the flag therefore create an empty document, set it and then call parseXML.
    const std::string make = c.ignoreWhite ? "var d = new XML(); d.ignoreWhite = true; d.parseXML(" + quoted(c.text) + ");"
                                           : "var d = new XML(" + quoted(c.text) + ");";
    // The document is made in this eval only. d is a global variable, so the two checks below read
    // the same parsed document instead of parsing again.
    EXPECT_EQ(app.eval(make + " d.status"), std::to_string(c.status));
    EXPECT_EQ(app.eval("shape(d)"), c.shape);
    EXPECT_EQ(app.eval("d.toString()"), c.written);
}

// Failed rows keep the nodes attached before the error: an unterminated CDATA section still leaves
// its a element, while a start tag cut inside an attribute value leaves nothing. An end tag that
// skips an open child gives -9, as </a> does with b still open. One that matches no open element
// gives -10, and because names are compared by case, </A> does not close a.
INSTANTIATE_TEST_SUITE_P(
    Table, XmlParse,
    ::testing::Values(
        ParseCase{"complete", "<a x=\"1\"><b>t</b></a>", false, 0, "a", "<a x=\"1\"><b>t</b></a>"},
        ParseCase{"emptyElement", "<a/>", false, 0, "a", "<a />"},
        ParseCase{"declarationAndDoctype", "<?xml version=\"1.0\"?><!DOCTYPE a><a x=\"1\" y=\"2\"/>", false, 0, "a",
                  "<?xml version=\"1.0\"?><!DOCTYPE a><a x=\"1\" y=\"2\" />"},
        ParseCase{"twoDeclarationsConcatenated", "<?xml version=\"1.0\"?><?xml a?><a/>", false, 0, "a",
                  "<?xml version=\"1.0\"?><?xml a?><a />"},
        ParseCase{"whiteKeptAtConstruction", " <a/> ", false, 0, "#,a,#", " <a /> "},
        ParseCase{"whiteDroppedWithIgnoreWhite", " <a/> ", true, 0, "a", "<a />"},
        ParseCase{"cdataAsEscapedText", "<a><![CDATA[x<y]]></a>", false, 0, "a", "<a>x&lt;y</a>"},
        ParseCase{"entitiesDecodedAndWrittenBack", "<a v=\"&amp;&lt;\">&quot;&#65;&#x42;</a>", false, 0, "a",
                  "<a v=\"&amp;&lt;\">&quot;AB</a>"},
        ParseCase{"utf8PassesUnchanged", "<a>\xc3\xa9\xc2\xa0</a>", false, 0, "a", "<a>\xc3\xa9\xc2\xa0</a>"},
        ParseCase{"unterminatedCdata", "<a><![CDATA[x", false, -2, "a", "<a />"},
        ParseCase{"unterminatedDeclaration", "<?xml version", false, -3, "", ""},
        ParseCase{"unterminatedDoctype", "<!DOCTYPE a", false, -4, "", ""},
        ParseCase{"unterminatedComment", "<a><!-- x", false, -5, "a", "<a />"},
        ParseCase{"malformedTag", "<a><></a>", false, -6, "a", "<a />"},
        ParseCase{"unterminatedValue", "<a x=\"1>", false, -8, "", ""},
        ParseCase{"childLeftOpen", "<a><b></a>", false, -9, "a", "<a><b /></a>"},
        ParseCase{"openAtTheEnd", "<a><b></b>", false, -9, "a", "<a><b /></a>"},
        ParseCase{"unknownEndTag", "<a></b>", false, -10, "a", "<a />"},
        ParseCase{"endTagAtTheTop", "</a>", false, -10, "", ""},
        ParseCase{"endTagOfOtherCase", "<a></A>", false, -10, "a", "<a />"}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// The constructor's parse fails with -10 on </b> but leaves the a element in place. Parsing the
// empty text then removes that element and does not reset the status, so a status read after an
// empty parse still belongs to the parse before it.
TEST(Xml, EmptyTextEmptiesTheDocumentAndKeepsTheStatus) {
    zeltest::ScriptApp app("var d = new XML('<a></b>');");
    EXPECT_EQ(app.eval("d.parseXML(''); [d.status, d.hasChildNodes(), d.toString()].join()"), "-10,false,");
}

TEST(Xml, NamesAndTextAreEscapedSoNoNameAddsMarkup) {
    zeltest::ScriptApp app(
        "var d = new XML(); var e = d.createElement('a\"><x'); e.attributes['b\"=1 c'] = '<\\'&>';"
        "d.appendChild(e); e.appendChild(d.createTextNode('x<y'));");
    // The name a"><x is written as a&quot;&gt;&lt;x in both the start and the end tag. In the
    // attribute name the quote is escaped too, but its equals sign and space are written
    // unchanged.
    EXPECT_EQ(app.eval("d.toString()"), "<a&quot;&gt;&lt;x b&quot;=1 c=\"&lt;&apos;&amp;&gt;\">x&lt;y</a&quot;&gt;&lt;x>");
    // A node without a name writes only its children, never bare attributes.
    EXPECT_EQ(app.eval("var n = d.createElement(''); n.attributes.z = '1'; n.appendChild(d.createElement('a'));"
                       "n.toString()"),
              "<a />");
}

TEST(Xml, AttributesAreWrittenInTheEngineOrder) {
    // 10 is set before 2, so the expected output can tell numeric order from insertion order. The
    // number 5 given to n is the value that must be missing from the written tag.
    zeltest::ScriptApp app("var d = new XML('<a z=\"1\" b=\"2\" y=\"3\"/>'); var a = d.firstChild; a.attributes['10'] = 'x';"
                           "a.attributes['2'] = 'y'; a.attributes.n = 5;");
    // Integer-like names first in numeric order, then the others in insertion order; values that
    // are not strings are left out.
    EXPECT_EQ(app.eval("a.toString()"), "<a 2=\"y\" 10=\"x\" z=\"1\" b=\"2\" y=\"3\" />");
}

TEST(Xml, PropertiesByNodeKind) {
    zeltest::ScriptApp app("var d = new XML('<a>t</a>'); var a = d.firstChild; var t = a.firstChild;");
    struct Case {
        const char* expression;
        const char* value;
    };
    // The rows share one document and run in order. The renaming row turns a into b and its text
    // into u, and the last row builds on that result, so moving a row changes what later ones see.
    // Where a list is joined, null shows as an empty string, hence the trailing comma for
    // t.nodeName.
    const Case cases[] = {
        {"t.childNodes", "null"},
        {"a.nodeValue", "null"},
        {"t.nodeName", "null"},
        {"[a.nodeType, t.nodeType].join()", "1,3"},
        {"typeof a.status", "undefined"},
        {"typeof d.status", "number"},
        {"d.contentType", "application/x-www-form-urlencoded"},
        {"d.nodeName", ""},
        {"a.childNodes.length", "1"},
        {"a.firstChild === a.lastChild && a.firstChild === t", "true"},
        {"t.parentNode === a && a.parentNode === d && d.parentNode === null", "true"},
        // Writes of the wrong type and to read-only properties are ignored.
        {"d.status = 'x'; d.ignoreWhite = 1; a.firstChild = null; t.nodeName = 'q'; [d.status, d.ignoreWhite, "
         "a.firstChild === t, t.nodeName].join()",
         "0,false,true,"},
        {"t.nodeValue = 'u'; a.nodeName = 'b'; d.toString()", "<b>u</b>"},
        {"a.attributes = 3; a.attributes = {k: 'v'}; a.toString()", "<b k=\"v\">u</b>"},
    };
    for (const Case& c : cases) EXPECT_EQ(app.eval(c.expression), c.value) << c.expression;
}

TEST(Xml, EditingKeepsSiblingLinksAndRefusesCycles) {
    // names walks the children forward by nextSibling and then backward by previousSibling. A link
    // broken in one direction shows up here even when toString, which gives one order only, still
    // looks right.
    zeltest::ScriptApp app(
        "var d = new XML('<r><a/><c/></r>'); var r = d.firstChild; var a = r.firstChild; var c = r.lastChild;"
        "var b = d.createElement('b'); r.insertBefore(b, c);"
        "function names(n) { var s = []; for (var x = n.firstChild; x; x = x.nextSibling) s.push(x.nodeName);"
        "var t = []; for (var y = n.lastChild; y; y = y.previousSibling) t.push(y.nodeName); return s.join() + '|' + t.join(); }");
    EXPECT_EQ(app.eval("names(r)"), "a,b,c|c,b,a");
    struct Case {
        const char* edit;
        const char* tree;
    };
    // Each edit works on the tree the earlier rows left. In the fourth row a moves under b, and
    // then a.appendChild(r) is refused because r is an ancestor of a. The next row is refused
    // likewise, as b is now the parent of a. Later a moves from b to the end of r, and the second
    // removeNode finds b already detached and changes nothing.
    const Case cases[] = {
        // Already the last child; a reference that is not a child; below itself; below a descendant.
        {"r.appendChild(c)", "<r><a /><b /><c /></r>"},
        {"r.insertBefore(d.createElement('x'), d.createElement('y'))", "<r><a /><b /><c /></r>"},
        {"a.appendChild(a)", "<r><a /><b /><c /></r>"},
        {"b.appendChild(a); a.appendChild(r)", "<r><b><a /></b><c /></r>"},
        {"a.insertBefore(b, a.firstChild)", "<r><b><a /></b><c /></r>"},
        // A document cannot be attached.
        {"a.appendChild(new XML('<z/>'))", "<r><b><a /></b><c /></r>"},
        {"r.appendChild(a)", "<r><b /><c /><a /></r>"},
        {"b.removeNode()", "<r><c /><a /></r>"},
        {"b.removeNode()", "<r><c /><a /></r>"},
    };
    // The edit and the toString run in one script, so a refused edit has to return quietly: an
    // exception would skip the toString.
    for (const Case& c : cases) EXPECT_EQ(app.eval(c.edit + std::string("; d.toString()")), c.tree) << c.edit;
    EXPECT_EQ(app.eval("names(r)"), "c,a|a,c");
    // A removed node must drop its parent and both sibling links. Empty links join as empty
    // strings, which leaves just the two commas.
    EXPECT_EQ(app.eval("[b.parentNode, b.nextSibling, b.previousSibling].join()"), ",,");
}

TEST(Xml, PrefixesAndNamespaces) {
    // xmlnsx only starts like a namespace declaration and must not be taken for one; the lookup of
    // 'no' further down checks this.
    zeltest::ScriptApp app("var d = new XML('<r xmlns=\"urn:d\" xmlns:p=\"urn:p\" xmlnsx=\"no\"><s/></r>');"
                           "var r = d.firstChild; var e = d.createElement('p:q'); var u = d.createElement('u');");
    // e is not attached yet, so no declaration is in reach and its namespaceURI is empty although
    // its prefix is p. The name u has no colon, and its localName comes out empty as well.
    EXPECT_EQ(app.eval("[e.prefix, e.localName, e.namespaceURI, u.localName].join('|')"), "p|q||");
    // Once e hangs below s, the lookup climbs from e through s to r, where xmlns:p is declared.
    EXPECT_EQ(app.eval("r.firstChild.appendChild(e); e.namespaceURI"), "urn:p");
    // An empty entry has more than one meaning: urn:d is the default namespace and has no prefix
    // to give, while 'x' and 'no' match no declaration at all.
    EXPECT_EQ(app.eval("[e.getNamespaceForPrefix(''), e.getNamespaceForPrefix('p'), e.getNamespaceForPrefix('x'), "
                       "e.getNamespaceForPrefix(), e.getPrefixForNamespace('urn:p'), e.getPrefixForNamespace('urn:d'),"
                       "e.getPrefixForNamespace('no')].join('|')"),
              "urn:d|urn:p|||p||");
}

TEST(Xml, CopiesShallowAndDeep) {
    zeltest::ScriptApp app("var d = new XML('<a k=\"v\"><b>t</b></a>'); var a = d.firstChild;");
    EXPECT_EQ(app.eval("a.cloneNode(false).toString()"), "<a k=\"v\" />");
    // Changing k on the copy must not show in the original, so the two cannot share an attributes
    // object. The copy starts without a parent.
    EXPECT_EQ(app.eval("var c = a.cloneNode(true); c.attributes.k = 'w'; [c.toString(), a.toString(), c.parentNode].join()"),
              "<a k=\"w\"><b>t</b></a>,<a k=\"v\"><b>t</b></a>,");
    // The argument must be a real boolean. With none, or with the number 1, no copy is made and
    // the call answers undefined, here twice in one string.
    EXPECT_EQ(app.eval("typeof a.cloneNode() + typeof a.cloneNode(1)"), "undefinedundefined");
    // Copying a document gives a node with an empty name, which writes its children and no tag of
    // its own.
    EXPECT_EQ(app.eval("var dc = d.cloneNode(true); [dc instanceof XMLNode, dc.nodeName, dc.toString()].join()"),
              "true,,<a k=\"v\"><b>t</b></a>");
}

TEST(Xml, ConstructorsAndBadArguments) {
    zeltest::ScriptApp app;
    EXPECT_EQ(app.eval("try { new XMLNode(); 'made' } catch (e) { 'caught' }"), "caught");
    // A constructor argument that is not a string still yields an object, but one without a
    // status, unlike an empty document from new XML().
    EXPECT_EQ(app.eval("var x = new XML(5); [x.toString(), typeof x.status].join()"), ",undefined");
    EXPECT_EQ(app.eval("typeof XML('<a/>')"), "undefined");
    // createElement belongs to the document; on an element the call answers undefined instead of
    // throwing.
    EXPECT_EQ(app.eval("var y = new XML('<a/>'); y.firstChild.createElement('b') === undefined"), "true");
}

// Live nodes after a full collection and the releases it handed over.
size_t liveAfterCollection(zeltest::ScriptApp& app) {
    size_t live = 0;
    // The live count belongs to the script thread, so both the collection and the reading have to
    // happen there.
    app.onScript([&](JSContext* cx, JS::HandleObject) {
        JS_GC(cx);
        // Collected objects leave their hooks on a deferred list. Reading the count before this
        // call would still include nodes that are already unreachable.
        ktl::js::deleteDeferredHooks();
        live = RZXmlNode::liveCount();
    });
    return live;
}

TEST(Xml, AKeptNodeKeepsItsTreeAndAnUnreachableTreeGoes) {
    zeltest::ScriptApp app;
    const size_t before = liveAfterCollection(app);
    app.eval("var kept = new XML('<a><b><c/></b><d/></a>').firstChild.firstChild.firstChild; 1");
    // The script holds only c, yet five nodes stay: the document, a, b, c and d. Any one node
    // keeps its whole tree.
    EXPECT_EQ(liveAfterCollection(app), before + 5);
    EXPECT_EQ(app.eval("var top = kept.parentNode.parentNode.parentNode; top.toString()"), "<a><b><c /></b><d /></a>");
    // Both variables have to be cleared, since either one alone would hold the tree.
    app.eval("kept = null; top = null; 1");
    EXPECT_EQ(liveAfterCollection(app), before);
}

TEST(Xml, TeardownLetsEveryNodeGo) {
    size_t live = 0;
    {
        // Five nodes are reachable here: three in the first document and two in the second, which
        // is held only through its child.
        zeltest::ScriptApp app("var keep = [new XML('<a><b/></a>'), new XML('<c/>').firstChild];");
        app.onScript([&](JSContext*, JS::HandleObject) { live = RZXmlNode::liveCount(); });
        EXPECT_GE(live, 4u);
        EXPECT_GT(app.vm().getAppHook()->xmlNodeCount(), 0u);
        app.terminate();
    }
    // The script thread is gone with its counter; a new machine starts from what it leaves.
    zeltest::ScriptApp other;
    EXPECT_EQ(liveAfterCollection(other), 0u);
}

TEST(Xml, DeepDocumentsParseWriteCopyAndGo) {
    // Two trees of 100000 nodes each count in the account (some 40 MB with the texts).
    zeltest::ScriptApp app("", "", "<ScriptEngine><RuntimeSize>131072</RuntimeSize></ScriptEngine>");
    const size_t before = liveAfterCollection(app);
    // Joining n + 1 empty array slots puts the separator between them n times, which gives 100000
    // start tags and as many end tags. A walk using one native stack frame per level could
    // overflow at this depth.
    app.eval("var n = 100000; var d = new XML(new Array(n + 1).join('<a>') + new Array(n + 1).join('</a>')); 1");
    EXPECT_EQ(app.eval("d.status"), "0");
    // The innermost element has no children.
    EXPECT_EQ(app.eval("d.toString() === new Array(n).join('<a>') + '<a />' + new Array(n).join('</a>')"), "true");
    // 99999 start tags of 3 characters, 99999 end tags of 4 and one <a /> of 5 make 699998, which
    // is 7 * 100000 - 2.
    EXPECT_EQ(app.eval("var c = d.firstChild.cloneNode(true); c.toString().length"), std::to_string(7 * 100000 - 2));
    EXPECT_EQ(liveAfterCollection(app), before + 2 * 100000 + 1);  // the document, its tree and the copy
    app.eval("d = null; c = null; 1");
    EXPECT_EQ(liveAfterCollection(app), before);
}

// A tree counts in the memory account while it is parsed: a text too large for the limit stops
// the parse as out of memory, the part already built goes, and the application serves on.
TEST(Xml, ATreePastTheMemoryLimitStopsWhileParsingAndGoes) {
    zeltest::ScriptApp app("", "", "<ScriptEngine><RuntimeSize>4096</RuntimeSize></ScriptEngine>");
    // 40000 elements of 8 characters plus 7 for the r tags make 320007 characters, which fit the
    // limit. The tree would need over 80000 nodes, as each e also has a text node, leaving about
    // 52 bytes for each in 4 MB.
    app.eval("var t = '<r>'; for (var i = 0; i < 40000; i++) t += '<e>v</e>'; t += '</r>'; t.length");
    // Taken after the text is built and before the failing parse, so any node left over from the
    // half-built tree shows as a difference.
    const size_t before = liveAfterCollection(app);
    EXPECT_THROW(app.eval("var d = new XML(t); 1"), RZVMOutOfMemory);
    EXPECT_EQ(liveAfterCollection(app), before);
    uint64_t accounted = 0;
    app.onScript([&](JSContext* cx, JS::HandleObject) { accounted = ktl::js::accountedMemory(cx); });
    // RuntimeSize counts units of 1024 bytes, hence the factor.
    EXPECT_LT(accounted, 4096u * 1024u);
    // The declaration of d takes effect, but the exception comes before the assignment, so d stays
    // undefined.
    EXPECT_EQ(app.eval("typeof d"), "undefined");
    // A smaller tree still parses, and counts while it lives.
    EXPECT_EQ(app.eval("var s = new XML(t.substr(0, 3) + t.substr(t.length - 2004)); s.firstChild.childNodes.length"), "250");
    uint64_t withTree = 0;
    app.onScript([&](JSContext* cx, JS::HandleObject) { withTree = ktl::js::accountedMemory(cx); });
    app.eval("s = null; 1");
    EXPECT_EQ(liveAfterCollection(app), before);
    uint64_t after = 0;
    app.onScript([&](JSContext* cx, JS::HandleObject) { after = ktl::js::accountedMemory(cx); });
    // The last 2004 characters of t are 250 elements of 8 plus the 4 of </r>. With their text
    // nodes they make over 500 nodes, so 250 node sizes is a low bound that leaves room for other
    // changes in the account.
    EXPECT_GT(withTree, after + 250 * sizeof(RZXmlNode));
}

}  // namespace
