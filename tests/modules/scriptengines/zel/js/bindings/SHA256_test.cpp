// SHA256.computeDigest over ByteArrays, and its refusals.
#include <gtest/gtest.h>

#include <string>

#include "ScriptAppHarness.h"

namespace {

// The known SHA-256 values are compared as whole lowercase hex strings. Each row fills a new
// ByteArray `b`, and all rows share one application.
TEST(SHA256, DigestsOfArrays) {
    zeltest::ScriptApp app("function err(f) { try { f(); return 'none'; } catch (e) { return e.message; } }");
    struct Case {
        const char* fill;
        const char* digest;
    };
    // The 56-byte row needs a second 64-byte block: 56 bytes, one padding byte and the 8-byte
    // length make 65.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"b.writeUTFBytes('abc')", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"b.writeUTFBytes('abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq')",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        // The position is neither used nor changed.
        {"b.writeUTFBytes('abc'); b.position = 1; b.readByte()",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    };
    for (const Case& c : cases) {
        // `p` is taken after the fill, so a digest that moves the position gains ' moved' and
        // fails the comparison. In the last row the position is 2 by then, yet all three bytes are
        // hashed.
        EXPECT_EQ(app.eval(std::string("var b = new ByteArray(); ") + c.fill + "; var p = b.position;"
                           " SHA256.computeDigest(b) + (b.position == p ? '' : ' moved')"),
                  c.digest)
            << c.fill;
    }
    EXPECT_EQ(app.eval("typeof new SHA256()"), "object");
}

TEST(SHA256, Refusals) {
    zeltest::ScriptApp app("function err(f) { try { f(); return 'none'; } catch (e) { return e.message; } }");
    // ByteArray.prototype gets past the check that stops a plain object and fails later, on its
    // missing private data, hence the different message.
    const std::pair<const char*, const char*> cases[] = {
        {"SHA256.computeDigest()", "Invalid argument"},
        {"SHA256.computeDigest('abc')", "Invalid argument"},
        {"SHA256.computeDigest(null)", "Invalid argument"},
        {"SHA256.computeDigest({})", "Invalid argument"},
        {"SHA256.computeDigest(new ByteArray(), new ByteArray())", "Invalid argument"},
        {"SHA256.computeDigest(ByteArray.prototype)", "Internal error : ByteArray private data is null"},
    };
    for (const auto& [call, message] : cases)
        EXPECT_EQ(app.eval(std::string("err(function(){ ") + call + "; })"), message) << call;
    // Calling without `new` must throw; the message itself is left open.
    EXPECT_NE(app.eval("err(function(){ SHA256(); })"), "none");
}

}  // namespace
