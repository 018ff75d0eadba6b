// The ByteArray class on a real machine: typed writes and reads by byte order, the refusals
// with their texts and the state they leave, indexes, growth and its limits, text, aliasing
// copies, zlib, and objects in both encodings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScriptAppHarness.h"

namespace {

// The bytes of the array `b` as hex ("00 01 ff").
const char kHelpers[] = R"(
function hex(b) {
  var s = [];
  for (var i = 0; i < b.length; i++) s.push((b[i] < 16 ? "0" : "") + b[i].toString(16));
  return s.join(" ");
}
function state(b) { return [b.length, b.position, b.endian, b.objectEncoding].join(","); }
function err(f) { try { f(); return "none"; } catch (e) { return e.message; } }
)";

// Each test gets its own application with the helper functions loaded as its script. Within a
// test, variables declared in one eval are still there in the next, so many checks build on the
// array left by the one before and cannot be reordered.
class ByteArrayTest : public ::testing::Test {
protected:
    zeltest::ScriptApp app{kHelpers};
    std::string eval(const std::string& code) { return app.eval(code); }
};

TEST_F(ByteArrayTest, NewArrayState) {
    // state() gives length, position, endian and objectEncoding in that order; this check appends
    // bytesAvailable as a fifth value.
    EXPECT_EQ(eval("var b = new ByteArray(); state(b) + ',' + b.bytesAvailable"), "0,0,bigEndian,3,0");
    EXPECT_EQ(eval("[b instanceof ByteArray, b instanceof Object, Object.getPrototypeOf(b) === ByteArray.prototype]"),
              "true,true,true");
}

TEST_F(ByteArrayTest, WritesByEndianAndReadsBack) {
    // big and little are the bytes expected after the write in each byte order, and back is the
    // value read again, turned into text by String().
    struct Case {
        const char* write;
        const char* big;
        const char* little;
        const char* read;
        const char* back;
    };
    const Case cases[] = {
        {"writeBoolean(true)", "01", "01", "readBoolean()", "true"},
        {"writeByte(-2)", "fe", "fe", "readByte()", "-2"},
        {"writeByte(300)", "2c", "2c", "readUnsignedByte()", "44"},
        {"writeShort(0x1234)", "12 34", "34 12", "readShort()", "4660"},
        {"writeShort(-1)", "ff ff", "ff ff", "readUnsignedShort()", "65535"},
        {"writeShort(-1)", "ff ff", "ff ff", "readShort()", "-1"},
        {"writeInt(1)", "00 00 00 01", "01 00 00 00", "readInt()", "1"},
        {"writeInt(-2)", "ff ff ff fe", "fe ff ff ff", "readInt()", "-2"},
        {"writeUnsignedInt(-1)", "ff ff ff ff", "ff ff ff ff", "readUnsignedInt()", "4294967295"},
        {"writeUnsignedInt(0x89abcdef)", "89 ab cd ef", "ef cd ab 89", "readUnsignedInt()", "2309737967"},
        {"writeInt(NaN)", "00 00 00 00", "00 00 00 00", "readInt()", "0"},
        {"writeInt(Infinity)", "00 00 00 00", "00 00 00 00", "readInt()", "0"},
        {"writeUnsignedInt(1e300)", "00 00 00 00", "00 00 00 00", "readUnsignedInt()", "0"},
        {"writeInt(4294967297.5)", "00 00 00 01", "01 00 00 00", "readInt()", "1"},
        {"writeFloat(1.5)", "3f c0 00 00", "00 00 c0 3f", "readFloat()", "1.5"},
        {"writeDouble(1)", "3f f0 00 00 00 00 00 00", "00 00 00 00 00 00 f0 3f", "readDouble()", "1"},
        {"writeUTF('h\\u00e9')", "00 03 68 c3 a9", "03 00 68 c3 a9", "readUTF()", "h\u00e9"},
        {"writeUTFBytes('ab')", "61 62", "61 62", "readUTFBytes(2)", "ab"},
        {"writeMultiByte('ab', 'utf-8')", "61 62", "61 62", "readMultiByte(2, 'utf-8')", "ab"},
    };
    for (const Case& c : cases) {
        // Every row runs in both orders, so single bytes and plain text also prove that they
        // ignore endian.
        for (bool little : {false, true}) {
            std::string setup = std::string("var b = new ByteArray(); b.endian = '") +
                                (little ? "littleEndian" : "bigEndian") + "'; b." + c.write + ";";
            EXPECT_EQ(eval(setup + " hex(b)"), little ? c.little : c.big) << c.write << " little=" << little;
            // The "|0" checks that the read consumed exactly what the write produced; a reader of
            // the wrong width would leave bytes or fail.
            EXPECT_EQ(eval("b.position = 0; String(b." + std::string(c.read) + ") + '|' + b.bytesAvailable"),
                      std::string(c.back) + "|0")
                << c.read << " little=" << little;
        }
    }
}

TEST_F(ByteArrayTest, RefusalsKeepState) {
    // The message is compared exactly, so a row also fixes which check comes first when a call
    // breaks several rules.
    struct Case {
        const char* setup;  // on a fresh b
        const char* call;
        const char* message;
        // A refusal never changes the length, but the position can move. readInt, readUTF and
        // readUTFBytes that run out of bytes leave it at the end: readInt on 3 bytes from position
        // 0 gives "3,3". readBytes with too large a count, and calls refused for their arguments,
        // leave it where it was.
        const char* after;  // state(b) afterwards
    };
    // In the third row the count says 5 but only 2 bytes follow, so readUTF fails with the
    // position at 4. writeUTF's limit counts bytes and not characters: 40000 times a two-byte
    // letter is 80000, past the 65535 that two bytes can express. The character set name is
    // case-sensitive. ByteArray.prototype as an argument gets another message than a plain object.
    // Index 4294967296 must not wrap to 0, where it would find a byte.
    const Case cases[] = {
        {"b.writeUTFBytes('abc'); b.position = 0", "b.readInt()", "EOFError", "3,3,bigEndian,3"},
        {"b.writeUTFBytes('abc'); b.position = 1", "b.readUTF()", "EOFError", "3,3,bigEndian,3"},
        {"b.writeShort(5); b.writeUTFBytes('ab'); b.position = 0", "b.readUTF()", "EOFError", "4,4,bigEndian,3"},
        {"b.writeUTFBytes('abc')", "b.position = 4", "Invalid position", "3,3,bigEndian,3"},
        {"b.writeUTFBytes('abc')", "b.position = -1", "Invalid position", "3,3,bigEndian,3"},
        {"b.writeUTFBytes('abc')", "b.position = 1.5", "Invalid position", "3,3,bigEndian,3"},
        {"", "b.length = -1", "Invalid length", "0,0,bigEndian,3"},
        {"", "b.length = 'x'", "Invalid length", "0,0,bigEndian,3"},
        {"", "b.endian = 'BigEndian'", "Invalid byte order", "0,0,bigEndian,3"},
        {"", "b.endian = 3", "Invalid byte order", "0,0,bigEndian,3"},
        {"", "b.objectEncoding = 1", "Invalid object encoding", "0,0,bigEndian,3"},
        {"", "b.objectEncoding = '0'", "Invalid object encoding", "0,0,bigEndian,3"},
        {"", "ByteArray.defaultObjectEncoding = 2", "Invalid object encoding", "0,0,bigEndian,3"},
        {"", "b.writeByte()", "Invalid argument", "0,0,bigEndian,3"},
        {"", "b.writeByte(1, 2)", "Invalid argument", "0,0,bigEndian,3"},
        {"", "b.writeInt('1')", "Invalid argument", "0,0,bigEndian,3"},
        {"", "b.writeBoolean(1)", "Invalid argument", "0,0,bigEndian,3"},
        {"", "b.writeUTF(5)", "Invalid argument", "0,0,bigEndian,3"},
        {"", "b.writeUTF('x'.repeat(65536))", "RangeError", "0,0,bigEndian,3"},
        {"", "b.writeUTF('\\u00e9'.repeat(40000))", "RangeError", "0,0,bigEndian,3"},
        {"", "b.writeMultiByte('a')", "Insufficient arguments", "0,0,bigEndian,3"},
        {"", "b.writeMultiByte('a', 5)", "Invalid argument", "0,0,bigEndian,3"},
        {"", "b.writeMultiByte('a', 'UTF-8')", "Unsupported character set; only utf-8 is supported.",
         "0,0,bigEndian,3"},
        {"b.writeUTFBytes('ab'); b.position = 0", "b.readMultiByte(2, 'UTF-8')",
         "Unsupported character set; only utf-8 is supported.", "2,0,bigEndian,3"},
        {"b.writeUTFBytes('ab'); b.position = 0", "b.readMultiByte(2)", "Insufficient arguments", "2,0,bigEndian,3"},
        {"b.writeUTFBytes('ab'); b.position = 0", "b.readMultiByte('2', 'utf-8')", "Invalid arguments",
         "2,0,bigEndian,3"},
        {"b.writeUTFBytes('ab'); b.position = 0", "b.readUTFBytes(-1)", "Invalid argument", "2,0,bigEndian,3"},
        {"b.writeUTFBytes('ab'); b.position = 0", "b.readUTFBytes()", "Invalid argument", "2,0,bigEndian,3"},
        {"b.writeUTFBytes('ab'); b.position = 0", "b.readUTFBytes(3)", "EOFError", "2,2,bigEndian,3"},
        {"", "b.readBytes()", "Insufficient arguments", "0,0,bigEndian,3"},
        {"", "b.readBytes({})", "Invalid argument", "0,0,bigEndian,3"},
        {"", "b.readBytes(ByteArray.prototype)", "Internal error : ByteArray private data is null",
         "0,0,bigEndian,3"},
        {"", "b.readBytes(new ByteArray(), -1)", "Invalid argument", "0,0,bigEndian,3"},
        {"", "b.readBytes(new ByteArray(), 0.5)", "Invalid argument", "0,0,bigEndian,3"},
        {"b.writeUTFBytes('ab'); b.position = 0", "b.readBytes(new ByteArray(), 0, 3)", "EOFError",
         "2,0,bigEndian,3"},
        {"", "b.writeBytes()", "Insufficient arguments", "0,0,bigEndian,3"},
        {"", "b.writeBytes(null)", "Invalid argument", "0,0,bigEndian,3"},
        {"", "b.writeBytes(new ByteArray(), 0, 1)", "EOFError", "0,0,bigEndian,3"},
        {"", "b.writeBytes(new ByteArray(), 'x')", "Invalid argument", "0,0,bigEndian,3"},
        {"", "b.compress(1)", "Invalid argument", "0,0,bigEndian,3"},
        {"b.writeUTFBytes('not zlib')", "b.uncompress()", "IOError", "8,8,bigEndian,3"},
        {"b.writeUTFBytes('abc')", "b[3]", "Array bounds exception", "3,3,bigEndian,3"},
        {"b.writeUTFBytes('abc')", "b[-1]", "Array bounds exception", "3,3,bigEndian,3"},
        {"b.writeUTFBytes('abc')", "b[-1] = 5", "Array bounds exception", "3,3,bigEndian,3"},
        {"b.writeUTFBytes('abc')", "b[3] = 5", "Array bounds exception", "3,3,bigEndian,3"},
        {"b.writeUTFBytes('abc')", "b[4294967296]", "Array bounds exception", "3,3,bigEndian,3"},
        // Keys far past any length: still integer keys, read without overflow.
        {"b.writeUTFBytes('abc')", "b['9999999999999999999']", "Array bounds exception", "3,3,bigEndian,3"},
        {"b.writeUTFBytes('abc')", "b['9223372036854775808'] = 1", "Array bounds exception", "3,3,bigEndian,3"},
        {"", "b.readObject()", "EOFError", "0,0,bigEndian,3"},
    };
    for (const Case& c : cases) {
        // err() catches the exception inside the script, so state(b) is read from the same array
        // straight after the refusal. A call that wrongly succeeds shows up as "none".
        std::string code = std::string("var b = new ByteArray(); ") + c.setup + "; err(function(){ " + c.call +
                           "; }) + '|' + state(b)";
        EXPECT_EQ(eval(code), std::string(c.message) + "|" + c.after) << c.call;
    }
}

TEST_F(ByteArrayTest, IndexesAndLength) {
    // Stored values are cut to a whole number and then to the low byte: 0x141 gives 41, -1 gives
    // ff and 2.9 gives 02.
    EXPECT_EQ(eval("var b = new ByteArray(); b.length = 3; b[0] = 0x141; b[1] = -1; b[2] = 2.9; hex(b)"),
              "41 ff 02");
    // An object is converted through its valueOf before it is stored, and NaN is stored as 0.
    EXPECT_EQ(eval("b[1] = NaN; b[2] = {valueOf: function(){ return 7; }}; hex(b)"), "41 00 07");
    // Names that are not integers take the ordinary property lookup: an unknown one is undefined
    // instead of a bounds exception, and inherited methods are still found.
    EXPECT_EQ(eval("[b.foo === undefined, typeof b.readByte, typeof b.hasOwnProperty].join()"),
              "true,function,function");
    // Strict code: index writes in bounds store, out of bounds raise.
    EXPECT_EQ(eval("(function(){ 'use strict'; b[0] = 5; return err(function(){ b[9] = 1; }) + b[0]; })()"),
              "Array bounds exception5");
    // A cut after a write before the end; old bytes when the length grows back.
    EXPECT_EQ(eval("b = new ByteArray(); for (var i = 0; i < 10; i++) b.writeByte(i + 1);"
                   " b.position = 2; b.writeByte(9); b.length"),
              "3");
    // A write ends the array at the new position, so the 9 written at index 2 cut the length from
    // 10 to 3. Shrinking does not wipe the buffer: growing back to 10 shows 04 to 0a again, with
    // the 09 in place of 03.
    EXPECT_EQ(eval("b.length = 0; b.length = 10; hex(b)"), "01 02 09 04 05 06 07 08 09 0a");
    // Setting a shorter length does not pull the position back. It stays at 3 while the length is
    // 2, so bytesAvailable below is 2 - 3 = -1.
    EXPECT_EQ(eval("b.length = 2; b.position"), "3");
    EXPECT_EQ(eval("b.bytesAvailable"), "-1");
    EXPECT_EQ(eval("b.clear(); state(b)"), "0,0,bigEndian,3");
}

TEST_F(ByteArrayTest, TextRules) {
    // 65535 is the largest count the two-byte prefix can hold; with the prefix the array has 65537
    // bytes. One more character is a RangeError, as the refusal rows show.
    EXPECT_EQ(eval("var b = new ByteArray(); b.writeUTF('a'.repeat(65535)); b.length"), "65537");
    // A leading ef bb bf is a byte order mark and is left out of the text, so four bytes give the
    // single letter A.
    EXPECT_EQ(eval("b = new ByteArray(); b.length = 4; b[0]=0xef; b[1]=0xbb; b[2]=0xbf; b[3]=0x41; b.toString()"),
              "A");
    // Cut to ef bb, the mark is incomplete: it is no longer dropped, and each of the two bytes
    // counts as one character.
    EXPECT_EQ(eval("b.length = 2; b.toString().length"), "2");
    // Invalid and cut sequences: the valid text stays, each stray byte is U+FFFD.
    EXPECT_EQ(eval("b = new ByteArray(); b.length = 5; b[0]=0x61; b[1]=0xff; b[2]=0x62; b[3]=0xc3; b[4]=0xa9;"
                   " escape(b.readUTFBytes(5))"),
              "a%uFFFDb%E9");
    // The cut removes a9 and leaves c3 without its second byte, so what was %E9 above is now one
    // U+FFFD.
    EXPECT_EQ(eval("b.position = 0; b.length = 4; escape(b.readUTFBytes(4))"), "a%uFFFDb%uFFFD");
    EXPECT_EQ(eval("b.position = 0; b.readUTFBytes(0)"), "");
    // Nothing to read and nothing asked: an empty array has no buffer at all.
    EXPECT_EQ(eval("var e = new ByteArray(); e.readUTFBytes(0) + '|' + e.readMultiByte(0, 'utf-8') + '|' + e.position"),
              "||0");
    // The whole count is used, not its low 16 bits.
    EXPECT_EQ(eval("b = new ByteArray(); b.writeUTFBytes('x'.repeat(70000)); b.position = 0;"
                   " b.readUTFBytes(70000).length + ',' + b.position"),
              "70000,70000");
    // readMultiByte must use the full count too. With only the low 16 bits it would return 70000 -
    // 65536 = 4464 characters.
    EXPECT_EQ(eval("b.position = 0; b.readMultiByte(70000, 'utf-8').length"), "70000");
}

// Source and target are the same buffer here, so a copy has to survive both a growing buffer and
// overlapping ranges. In the 200-byte case, bytes 0 to 199 move to 100 to 299. A plain forward
// loop would overwrite byte 199 with 99 before reading it, and b[299] would be 99 instead of 199.
TEST_F(ByteArrayTest, SelfAliasingCopies) {
    // writeBytes from itself, growing: the source is read from the grown buffer.
    EXPECT_EQ(eval("var b = new ByteArray(); b.writeUTFBytes('abcd'); b.writeBytes(b); b.toString()"), "abcdabcd");
    // Not growing, overlapping: position 1, source bytes 0..3.
    EXPECT_EQ(eval("b = new ByteArray(); b.writeUTFBytes('abcdefgh'); b.position = 1; b.writeBytes(b, 0, 4);"
                   " b.length + ':' + b.toString()"),
              "5:aabcd");
    // readBytes into itself at a larger offset (growing) and at a smaller one.
    EXPECT_EQ(eval("b = new ByteArray(); for (var i = 0; i < 200; i++) b.writeByte(i); b.position = 0;"
                   " b.readBytes(b, 100, 200); [b.length, b.position, b[100], b[299]].join()"),
              "300,200,0,199");
    // Reading 3 bytes from position 2 into offset 0 gives "cde" and cuts the target to 3 bytes.
    // Since the target is also the source, its position ends at 5, past its own end.
    EXPECT_EQ(eval("b = new ByteArray(); b.writeUTFBytes('abcdef'); b.position = 2; b.readBytes(b, 0, 3);"
                   " b.length + ':' + b.toString() + ':' + b.position"),
              "3:cde:5");
    // Without a count, readBytes takes everything that is left: "ello" goes to offset 1, after the
    // first z. Only the source's position advances, to 5; the target's stays at 2, where writing
    // 'zz' had left it.
    EXPECT_EQ(eval("var t = new ByteArray(); t.writeUTFBytes('zz'); b = new ByteArray(); b.writeUTFBytes('hello');"
                   " b.position = 1; b.readBytes(t, 1); t.toString() + ':' + t.position + ':' + b.position"),
              "zello:2:5");
    // Writing an empty array changes nothing, and offset 3 of "hello" adds "lo". The negative
    // offset adds nothing and raises nothing, whereas readBytes refuses one.
    EXPECT_EQ(eval("t = new ByteArray(); b.writeBytes(t); t.writeBytes(b, 3); t.writeBytes(b, -5); t.toString()"),
              "lo");
}

TEST_F(ByteArrayTest, Compression) {
    // The position is at the end when compress() is called, so it works on the whole array and not
    // from the position. Afterwards the position is at the end of the compressed bytes, and 78 is
    // the usual first byte of a zlib stream.
    EXPECT_EQ(eval("var b = new ByteArray(); var s = 'hello '.repeat(1000); b.writeUTFBytes(s); b.compress();"
                   " [b.length < 200, b.position == b.length, b[0].toString(16)].join()"),
              "true,true,78");
    // uncompress() also starts from the first byte although the position is at the end. Unlike
    // compress(), it leaves the position at 0, ready for reading.
    EXPECT_EQ(eval("b.uncompress(); [b.length, b.position, b.toString() == s].join()"), "6000,0,true");
    // An empty array must survive the round trip and end up empty, without an IOError.
    EXPECT_EQ(eval("b = new ByteArray(); b.compress(); b.uncompress(); state(b)"), "0,0,bigEndian,3");
    // A cut stream keeps its bytes.
    EXPECT_EQ(eval("b = new ByteArray(); b.writeUTFBytes(s); b.compress(); b.length = 10; var h = hex(b);"
                   " err(function(){ b.uncompress(); }) + (hex(b) == h)"),
              "IOErrortrue");
}

// The encoding is chosen per array and decides the bytes of the same value. A ByteArray inside
// AMF3 is marker 0c, then its length shifted left by one with the low bit set (1 becomes 03), then
// the bytes, hence "0c 03 07".
TEST_F(ByteArrayTest, ObjectsInBothEncodings) {
    // AMF3 has a short integer form: marker 04, then the value.
    EXPECT_EQ(eval("var b = new ByteArray(); b.writeObject(1); hex(b)"), "04 01");
    // AMF0 has no integer type, so 1 is written as marker 00 and a big-endian double.
    EXPECT_EQ(eval("b = new ByteArray(); b.objectEncoding = 0; b.writeObject(1); hex(b)"),
              "00 3f f0 00 00 00 00 00 00");
    // One marker byte and eight bytes of double put the position at 9.
    EXPECT_EQ(eval("b.position = 0; b.readObject() + ':' + b.position"), "1:9");
    // Comparing position and length proves that the reader consumed every byte the writer
    // produced, nested array included.
    EXPECT_EQ(eval("b = new ByteArray(); b.writeObject({a: 'x', n: [1, 2]}); b.position = 0;"
                   " var o = b.readObject(); o.a + o.n.join() + ':' + (b.position == b.length)"),
              "x1,2:true");
    // Cut data: EOFError, the position unchanged.
    EXPECT_EQ(eval("b = new ByteArray(); b.writeObject('hello'); b.length = 4; b.position = 0;"
                   " err(function(){ b.readObject(); }) + b.position"),
              "EOFError0");
    // In AMF0 'hello' is a marker, a two-byte count and 5 letters, 8 bytes in all, so a length of
    // 4 cuts it inside the text. readObject puts the position back to 0, unlike readInt and
    // readUTF, which leave it at the end.
    EXPECT_EQ(eval("b = new ByteArray(); b.objectEncoding = 0; b.writeObject('hello'); b.length = 4; b.position = 0;"
                   " err(function(){ b.readObject(); }) + b.position"),
              "EOFError0");
    // A ByteArray inside a value: AMF3 carries it, AMF0 refuses and writes nothing.
    EXPECT_EQ(eval("var inner = new ByteArray(); inner.writeByte(7); b = new ByteArray(); b.writeObject(inner);"
                   " b.position = 0; var back = b.readObject(); hex(b) + '|' + (back instanceof ByteArray) + hex(back)"),
              "0c 03 07|true07");
    // inner is still the array from the eval above. It sits inside an object, so the refusal comes
    // when part of the value may already be encoded; the 0 shows that no such part reaches b.
    EXPECT_EQ(eval("b = new ByteArray(); b.objectEncoding = 0; err(function(){ b.writeObject({x: inner}); })"
                   " + b.length"),
              "Invalid argument0");
}

TEST_F(ByteArrayTest, DefaultObjectEncodingAppliesToNewArrays) {
    // The default is taken when an array is created. b keeps 0 after the default goes back to 3,
    // and only the next new array gets 3.
    EXPECT_EQ(eval("ByteArray.defaultObjectEncoding = 0; var b = new ByteArray(); ByteArray.defaultObjectEncoding = 3;"
                   " b.objectEncoding + ',' + new ByteArray().objectEncoding"),
              "0,3");
}

// Methods and getters called on an object without bytes give undefined instead of throwing. An
// object that merely inherits from a ByteArray has no bytes either: o[0] is undefined although its
// prototype d holds 7 there, and index keys out of range raise nothing on it.
TEST_F(ByteArrayTest, PrototypeAndForeignThisDoNothing) {
    EXPECT_EQ(eval("String(ByteArray.prototype.readByte.call({}))"), "undefined");
    EXPECT_EQ(eval("String(ByteArray.prototype.length)"), "undefined");
    // Index reads on objects without bytes of their own.
    EXPECT_EQ(eval("var d = new ByteArray(); d.writeByte(7); var o = Object.create(d);"
                   " [ByteArray.prototype[0], ByteArray.prototype[-1], o[0], o['9999999999999999999'], d[0]]"
                   ".map(String).join()"),
              "undefined,undefined,undefined,undefined,7");
}

// Every NaN bit pattern through every reader that makes a number of bytes: one canonical NaN the
// script can use (a foreign NaN payload would pose as another kind of value).
TEST_F(ByteArrayTest, NaNPatternsThroughEveryReaderGiveAUsableNaN) {
    struct Case {
        // Pairs of hex digits with one blank between them; the loop that builds the writes relies
        // on this spacing.
        const char* bytes;  // big-endian unless the reader sets otherwise
        const char* read;
    };
    // A NaN has all exponent bits set and a fraction that is not zero, so the rows vary the sign,
    // the top fraction bit and the lowest bit. "01 00 00 00 00 00 f0 ff" is "ff f0 00 00 00 00 00
    // 01" in reverse, for the little-endian reader. The last row is an AMF0 array: marker 0a, a
    // count of 1, then marker 00 and the double, so the NaN arrives as an element.
    const Case cases[] = {
        {"ff ff ff ff ff ff ff ff", "b.readDouble()"},
        {"ff f8 00 00 00 00 00 00", "b.readDouble()"},
        {"ff f0 00 00 00 00 00 01", "b.readDouble()"},
        {"7f f0 00 00 00 00 00 01", "b.readDouble()"},
        {"7f ff ff ff ff ff ff ff", "b.readDouble()"},
        {"ff ff ff ff ff ff ff ff", "(b.endian = 'littleEndian', b.readDouble())"},
        {"01 00 00 00 00 00 f0 ff", "(b.endian = 'littleEndian', b.readDouble())"},
        {"ff ff ff ff", "b.readFloat()"},
        {"ff c0 00 00", "b.readFloat()"},
        {"ff 80 00 01", "b.readFloat()"},
        {"7f 80 00 01", "b.readFloat()"},
        {"01 00 80 ff", "(b.endian = 'littleEndian', b.readFloat())"},
        // The serializer's number readers, both encodings, a value and an array's element.
        {"05 ff ff ff ff ff ff ff ff", "(b.objectEncoding = 3, b.readObject())"},
        {"00 ff ff ff ff ff ff ff ff", "(b.objectEncoding = 0, b.readObject())"},
        {"0a 00 00 00 01 00 ff f0 00 00 00 00 00 01", "(b.objectEncoding = 0, b.readObject()[0])"},
    };
    for (const Case& c : cases) {
        std::string writes;
        // Each step skips two digits and the blank. After the last pair p[2] is the terminator, so
        // the step is 2 and lands on it; a step of 3 would run past the end of the string.
        for (const char* p = c.bytes; *p; p += p[2] ? 3 : 2) writes += "b.writeByte(0x" + std::string(p, 2) + ");";
        // The value is stored, compared, copied into an array and printed: each would crash on a
        // boxed payload.
        const std::string code = "var b = new ByteArray();" + writes + "b.position = 0; var x = " + c.read +
                                 "; var kept = {v: x}; [typeof x, x !== x, isNaN(kept.v), String([x, 1][0])].join()";
        // x !== x holds only for NaN, so together with typeof this rules out both an ordinary
        // number and a value of another type.
        EXPECT_EQ(eval(code), "number,true,true,NaN") << c.bytes << " " << c.read;
    }
}

// A write of nothing writes nothing and succeeds, also on an array with no buffer yet.
TEST_F(ByteArrayTest, ZeroByteWritesSucceed) {
    struct Case {
        const char* setup;
        const char* write;
        const char* after;  // state(b)
    };
    // An offset equal to the source's length leaves zero bytes to copy and is valid, unlike asking
    // for one byte of an empty array, which is an EOFError. Reading into another array with
    // nothing available succeeds as well. In the last row the empty write keeps both length and
    // position at 3.
    const Case cases[] = {
        {"", "b.writeUTFBytes('')", "0,0,bigEndian,3"},
        {"", "b.writeMultiByte('', 'utf-8')", "0,0,bigEndian,3"},
        {"", "b.writeBytes(new ByteArray())", "0,0,bigEndian,3"},
        {"var src = new ByteArray(); src.writeUTFBytes('ab')", "b.writeBytes(src, src.length)", "0,0,bigEndian,3"},
        {"", "b.writeBytes(b)", "0,0,bigEndian,3"},
        {"", "b.readBytes(new ByteArray())", "0,0,bigEndian,3"},
        {"b.writeUTFBytes('abc')", "b.writeUTFBytes('')", "3,3,bigEndian,3"},
    };
    for (const Case& c : cases) {
        const std::string code = std::string("var b = new ByteArray(); ") + c.setup + "; err(function(){ " + c.write +
                                 "; }) + '|' + state(b)";
        // "none" is what err() returns when nothing was thrown, so each row checks that the call
        // succeeded as well as the state it leaves.
        EXPECT_EQ(eval(code), std::string("none|") + c.after) << c.write;
    }
}

}  // namespace
