// The File object on a real machine and the stand-in core's virtual directory: confinement of
// every path a script gives, the open modes, text and byte reading and writing, and the folder
// operations.
#include <jsapi.h>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "GuardedChild.h"
#include "ScriptAppHarness.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty string, without an error. The open-mode table
// relies on this for its row where "read" finds no file and the expected bytes are "".
std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream closes when the function returns, so the bytes are in the file before any script
// opens it.
void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// An application whose folder is the virtual root, with a folder beside it (outside the root)
// holding a sentinel file.
class FileApp : public ::testing::Test {
protected:
    // The startup script collects the code of every status report in `reports`. Tests compare its
    // length before and after an action to count the failures that were reported.
    FileApp() : app("var reports = []; application.onStatus = function (info) { reports.push(info.code); };") {
        // The outside folder's path begins with the root's own path, as in "/t/app" and
        // "/t/app-outside". A confinement check that compared just the leading characters would
        // take it for a path inside the root.
        outside = app.folder() + "-outside";
        fs::create_directories(outside);
        writeBytes(outside + "/sentinel", "keep");
    }
    ~FileApp() override {
        // With an error code remove_all does not throw for a failed removal, which matters in a
        // destructor.
        std::error_code ignored;
        fs::remove_all(outside, ignored);
    }

    std::string root() const { return app.folder(); }
    std::string eval(const std::string& code) { return app.eval(code); }
    // Counts how often the core was asked to map a path. A refused path must not raise this
    // number, so the tests use it to show where a path was stopped.
    size_t resolves() { return app.coreLines("vdir.resolve").size(); }
    std::string lastResolve() {
        auto lines = app.coreLines("vdir.resolve");
        return lines.empty() ? std::string() : lines.back();
    }
    // The sentinel is untouched and nothing new appeared beside the root.
    void expectOutsideUntouched() {
        EXPECT_EQ(readBytes(outside + "/sentinel"), "keep");
        size_t entries = 0;
        for (const auto& entry : fs::directory_iterator(outside)) (void)entry, ++entries;
        EXPECT_EQ(entries, 1u);
    }

    zeltest::ScriptApp app;
    std::string outside;
};

TEST_F(FileApp, MappingLogsPathsRelativeToTheRoot) {
    writeBytes(root() + "/a b.txt", "hi");
    EXPECT_EQ(eval("var f = new File('/a b.txt'); [f.name, f.exists, f.isFile, f.length].join('|')"),
              "/a b.txt|true|true|2");
    EXPECT_EQ(lastResolve(), "vdir.resolve \"/a b.txt\" -> ROOT/a b.txt protected=0");
    // The escape is decoded and the leading slash added, so 'a%20b.txt' and '/a b.txt' give the
    // same name and the same full path. String() of a File is the full path on disk, while name is
    // relative to the root.
    EXPECT_EQ(eval("var g = new File('a%20b.txt'); g.name + '|' + (String(g) == String(f))"), "/a b.txt|true");
    EXPECT_EQ(eval("var r = new File(); r.name + '|' + r.isDirectory"), "/|true");
    EXPECT_EQ(lastResolve(), "vdir.resolve \"/\" -> ROOT protected=0");
    EXPECT_EQ(eval("String(r) == " + std::string("'") + root() + "'"), "true");
}

TEST_F(FileApp, HostilePathsNeverLeaveTheRoot) {
    writeBytes(root() + "/src.txt", "source");
    // The real name of the folder beside the root, so two of the paths below lead to entries that
    // do exist. If one got through, the sentinel check or the exists property would show it.
    const std::string beside = fs::path(outside).filename().string();
    // Each path goes through the constructor, mkdir, copyTo and renameTo; none reaches the core.
    const std::vector<std::string> cases = {
        "../x", "/../x", "..", "%2e%2e/x", "/%2E%2E/x", "a/../../x", "/a%00/../../x", "a%00b", "a//b", "//x",
        "a\\\\b", "..\\\\x", "a.", "a%", "../" + beside + "/sentinel", "/../" + beside, "%2f..%2fx", "a/./b", "./a",
        "a%0a", "a//", "\xc2\x90//"};
    // Escapes are decoded before the path is judged, so "%2e%2e/x" is handled as "../x". A path
    // that goes up is refused wherever the ".." stands, even after a folder name as in
    // "a/../../x".
    for (const std::string& path : cases) {
        SCOPED_TRACE(path);
        // The path is placed inside a single-quoted script literal, so an entry must not contain a
        // quote, and its backslashes are doubled once for C++ and once more for the script.
        const std::string p = "'" + path + "'";
        const size_t before = resolves();
        // A refused path still yields a File object, with an empty name, exists false and an empty
        // string form, so the script can go on using it.
        EXPECT_EQ(eval("var h = new File(" + p + "); [h.name, h.exists, String(h)].join('|')"), "|false|");
        EXPECT_EQ(eval("new File('/').mkdir(" + p + ")"), "false");
        EXPECT_EQ(eval("new File('/src.txt').copyTo(" + p + ")"), "false");
        EXPECT_EQ(eval("var s = new File('/src.txt'); s.renameTo(" + p + ") + '|' + s.name"), "false|/src.txt");
        // Only the three source files were mapped.
        EXPECT_EQ(resolves() - before, 3u);
        expectOutsideUntouched();
        EXPECT_EQ(readBytes(root() + "/src.txt"), "source");
    }
    EXPECT_EQ(eval("reports.length > 0"), "true");
}

TEST_F(FileApp, ThePlainFormsMapInsideTheRoot) {
    writeBytes(root() + "/src.txt", "source");
    EXPECT_EQ(eval("new File('/').mkdir('d%20e')"), "true");
    EXPECT_TRUE(fs::is_directory(root() + "/d e"));
    EXPECT_EQ(lastResolve(), "vdir.resolve \"/d e\" -> ROOT/d e protected=0");
    // The trailing slash is dropped and the escape decoded, so the copy lands in "/d e/c.txt".
    EXPECT_EQ(eval("new File('/src.txt').copyTo('/d%20e/c.txt/')"), "true");
    EXPECT_EQ(readBytes(root() + "/d e/c.txt"), "source");
    // A relative target for renameTo is taken beside the file: 'n%2etxt' decodes to n.txt and
    // lands in "d e". The object then follows the file, but its name is now "d e/n.txt", without
    // the leading slash.
    EXPECT_EQ(eval("var s = new File('/d e/c.txt'); s.renameTo('n%2etxt') + '|' + s.name + '|' + s.exists"),
              "true|d e/n.txt|true");
    EXPECT_TRUE(fs::exists(root() + "/d e/n.txt"));
    // A folder whose name holds '%': the relative target is taken beside the file, not re-decoded.
    fs::create_directories(root() + "/p%41");
    writeBytes(root() + "/p%41/f.txt", "f");
    // One decoding turns 'p%2541' into the folder name "p%41". Decoding the joined target path
    // again would turn that into "pA", a folder that does not exist.
    EXPECT_EQ(eval("var q = new File('p%2541/f.txt'); q.renameTo('g.txt') + '|' + q.name"), "true|p%41/g.txt");
    EXPECT_TRUE(fs::exists(root() + "/p%41/g.txt"));
    // A name beside a file's folder: mkdir on a file makes the folder beside it.
    EXPECT_EQ(eval("new File('/src.txt').mkdir('side')"), "true");
    EXPECT_TRUE(fs::is_directory(root() + "/side"));
}

TEST_F(FileApp, TheCoreRefusalAndTheProtectedFlag) {
    writeBytes(root() + "/a.txt", "a");
    // Refuses just the next mapping, so the second File for the same path works again. A refusal
    // by the core leaves name and exists undefined, whereas a path refused for its form gives an
    // empty name and false.
    app.completer().refuseNext("vdir.resolve", 5);
    EXPECT_EQ(eval("var f = new File('/a.txt'); f.name + '|' + f.exists"), "undefined|undefined");
    EXPECT_EQ(eval("reports.pop()"), "Application.Script.Error");  // reported: "Access Denied"
    EXPECT_EQ(eval("new File('/a.txt').exists"), "true");
}

// Each row starts from a file holding "AB", or from no file, and writes "X" at the starting
// position. So "ABX" means the write went to the end, "XB" that it replaced in place, and "X" that
// the file was emptied or new.
TEST_F(FileApp, OpenModes) {
    struct Case {
        const char* mode;
        bool exists;
        const char* opened;
        const char* after;  // the bytes after writing "X" to "AB" (or to nothing)
    };
    const Case cases[] = {
        {"append", true, "true", "ABX"},      {"append", false, "true", "X"},
        {"create", true, "true", "X"},        {"create", false, "true", "X"},
        {"write", true, "true", "XB"},        {"write", false, "true", "X"},
        {"readWrite", true, "true", "XB"},    {"readWrite", false, "true", "X"},
        {"read", true, "true", "AB"},         {"read", false, "false", ""},
        {"read,write", true, "true", "XB"},   {" Create , WRITE ", true, "true", "X"},
        {"bogus", true, "false", "AB"},       {"read,bogus", true, "false", "AB"},
    };
    // Mode names are matched without regard to case or surrounding spaces, as in " Create , WRITE
    // ". One unknown name refuses the whole list and leaves the file as it was, even next to a
    // valid "read".
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.exists ? " exists" : " new"));
        const std::string path = root() + "/m.bin";
        // All rows use the same file name, so what the previous row left has to go first.
        fs::remove(path);
        if (c.exists) writeBytes(path, "AB");
        EXPECT_EQ(eval(std::string("var m = new File('m.bin'); String(m.open('text', '") + c.mode + "'))"), c.opened);
        // Guarded by isOpen so that refused rows skip the write. In the "read" row the file is
        // open, the write is tried, and the bytes still have to be "AB" afterwards.
        eval("if (m.isOpen) { m.write('X'); m.close(); }");
        EXPECT_EQ(readBytes(path), c.after);
        EXPECT_EQ(eval("m.isOpen"), "false");
    }
    // After a create: write, seek back, write: the second write lands in place, not at the end.
    fs::remove(root() + "/c.txt");
    // Writing "AB" leaves the position at 2. Setting it to 0 and writing "C" replaces the first
    // byte and moves it to 1, which gives "CB".
    EXPECT_EQ(eval("var c = new File('c.txt'); c.open('text', 'create'); c.write('AB'); c.position = 0; "
                   "c.write('C'); [c.position, c.mode, c.canReplace, c.canAppend].join('|')"),
              "1|create|true|false");
    eval("c.close()");
    EXPECT_EQ(readBytes(root() + "/c.txt"), "CB");
    // The same File object can be opened again after close and takes on the new mode. With append
    // in the list the position does not decide where a write goes: after position = 0 the "D"
    // still lands at the end, giving "CBD".
    EXPECT_EQ(eval("c.open('text', 'readWrite,append') + '|' + c.mode + '|' + c.type"), "true|readWrite,append|text");
    EXPECT_EQ(eval("c.position = 0; c.write('D'); c.close()"), "true");
    EXPECT_EQ(readBytes(root() + "/c.txt"), "CBD");
}

TEST_F(FileApp, ByteOrderMarks) {
    writeBytes(root() + "/bom.txt", "\xEF\xBB\xBFline\n");
    // The file was opened as text, but the mark it starts with turns the type into utf8. The mark
    // is not part of the line yet counts in the position: 3 bytes of mark, 4 of "line" and 1 line
    // end make 8.
    EXPECT_EQ(eval("var b = new File('bom.txt'); b.open('TEXT'); [b.type, b.readln(), b.position].join('|')"),
              "utf8|line|8");
    eval("b.close()");
    // A new utf8 file gets the mark once; lines end in CR LF.
    EXPECT_EQ(eval("var u = new File('u.txt'); u.open('utf8', 'create'); u.writeln('a'); u.writeln('b', 'c')"),
              "true");
    eval("u.close()");
    // The literal is split after \xBF because the letter a is a hex digit and would be read as
    // part of the escape.
    EXPECT_EQ(readBytes(root() + "/u.txt"), "\xEF\xBB\xBF" "a\r\nb\r\nc\r\n");
    // Text files: LF, no mark.
    EXPECT_EQ(eval("var t = new File('t.txt'); t.open('text', 'create'); t.writeAll(['x', 1, true]) && t.close()"),
              "true");
    EXPECT_EQ(readBytes(root() + "/t.txt"), "x\n1\ntrue\n");
}

TEST_F(FileApp, ReadingText) {
    writeBytes(root() + "/long.txt", std::string(5000, 'q') + "\r\nend\n");
    // One readln returns at most 4093 bytes, so 5000 come as 4093 and 907. eof stays false after
    // "end" has been read; it turns true when the next read finds nothing, and that read returns
    // an empty string.
    EXPECT_EQ(eval("var l = new File('long.txt'); l.open('text'); var a = l.readln(); var b = l.readln(); "
                   "[a.length, b.length, l.readln(), l.eof(), l.readln(), l.eof()].join('|')"),
              "4093|907|end|false||true");
    writeBytes(root() + "/all.txt", "a\r\nb\n");
    // The last, empty element is that same read at the end of the file, which readAll keeps when
    // the text ends in a line break.
    EXPECT_EQ(eval("var r = new File('all.txt'); r.open('text'); JSON.stringify(r.readAll())"), "[\"a\",\"b\",\"\"]");
    // An invalid byte is kept as the character of its value (in the script-text convention).
    writeBytes(root() + "/inv.txt", "caf\xe9 au lait\n");
    // Strings carry one script character per UTF-8 byte. The lone byte 0xE9 becomes the character
    // of value 233, whose UTF-8 form is the two bytes 195 and 169, so the 12 bytes of the line
    // give a length of 13.
    EXPECT_EQ(eval("var i = new File('inv.txt'); i.open('text'); var s = i.readln(); "
                   "s.length + '|' + s.charCodeAt(3) + ',' + s.charCodeAt(4)"),
              "13|195,169");
    writeBytes(root() + "/chars.txt", "h\xC3\xA9llo");
    // read counts characters, not bytes: two characters are "h" plus a two-byte one, hence length
    // 3. A count far beyond the file gives what is left, and zero or a negative count gives an
    // empty string.
    EXPECT_EQ(eval("var c = new File('chars.txt'); c.open('utf8'); var s = c.read(2); "
                   "s.length + '|' + s.charCodeAt(1) + '|' + c.read(1e12) + '|' + c.read(0) + '|' + c.read(-1)"),
              "3|195|llo||");
}

TEST_F(FileApp, BytesAndByteArrays) {
    writeBytes(root() + "/b.bin", std::string("\xC8\x01\x02\x03", 4));
    // Bytes are read as signed: 0xC8 is 200, and 200 - 256 is -56.
    EXPECT_EQ(eval("var f = new File('b.bin'); f.open('binary', 'read'); [f.readByte(), f.readByte()].join('|')"),
              "-56|1");
    // With no count, readBytes takes what is left of the file, here 2 bytes, and puts them at
    // offset 1 behind the existing 9. eof is still false, because no read has yet asked for more
    // than there is.
    EXPECT_EQ(eval("var ba = new ByteArray(); ba.writeByte(9); f.readBytes(ba, 1); "
                   "[ba.length, ba[0], ba[1], ba[2], f.eof()].join('|')"),
              "3|9|2|3|false");
    // Asking for a set number of bytes that the file no longer has throws, where readln and read
    // would return an empty string.
    EXPECT_EQ(eval("try { f.readBytes(ba, 0, 1); 'no error' } catch (e) { String(e.message || e) }"), "EOFError");
    EXPECT_EQ(eval("try { f.readBytes({}); 'no error' } catch (e) { String(e.message || e) }"), "Invalid argument");
    EXPECT_EQ(eval("try { f.writeBytes(ba); 'no error' } catch (e) { String(e.message || e) }"), "Cannot write to file");
    eval("f.close()");
    // writeByte refuses 65.5 because it is not whole, but takes whole numbers modulo 256: 321 -
    // 256 is 65, the letter "A", and -1 is 0xFF. Text writes fail on a binary file, except for the
    // empty string.
    EXPECT_EQ(eval("var w = new File('w.bin'); w.open('binary', 'create'); "
                   "[w.writeByte(65.5), w.writeByte(321), w.writeByte(-1), w.write('text'), w.write(''), "
                   "w.writeln('x')].join('|')"),
              "false|true|true|false|true|false");
    // Offset 1 and count 3 pick "ell" out of "hello". Offset 9 lies beyond the 5 bytes and throws,
    // so nothing more is written.
    EXPECT_EQ(eval("var src = new ByteArray(); src.writeUTFBytes('hello'); w.writeBytes(src, 1, 3); "
                   "try { w.writeBytes(src, 9) } catch (e) { String(e.message || e) }"),
              "Invalid offset argument");
    eval("w.close()");
    EXPECT_EQ(readBytes(root() + "/w.bin"), "A\xFF" "ell");
    EXPECT_EQ(eval("w.readByte()"), "-1");
}

TEST_F(FileApp, FoldersAreNoFilesToOpen) {
    fs::create_directories(root() + "/dir/sub");
    writeBytes(root() + "/dir/one.txt", "1");
    writeBytes(root() + "/dir/two.txt", "22");
    // For a folder, length is the number of direct entries: sub, one.txt and two.txt. position is
    // undefined there, which join shows as an empty piece, but the property still exists on the
    // object.
    EXPECT_EQ(eval("var d = new File('/dir'); [d.open('text', 'read'), d.isOpen, d.length, d.position, "
                   "'position' in d].join('|')"),
              "false|false|3||true");
    EXPECT_EQ(eval("d.readAll()"), "false");
    // A regular file that is not open: position reports and is undefined.
    EXPECT_EQ(eval("var n = reports.length; var p = new File('/dir/one.txt').position; [p, reports.length - n].join('|')"),
              "|1");
    EXPECT_EQ(eval("d.readln() + '|' + typeof d.readAll()"), "|boolean");
}

TEST_F(FileApp, ListingAndEntriesAsProperties) {
    fs::create_directories(root() + "/dir/sub");
    writeBytes(root() + "/dir/one.txt", "1");
    writeBytes(root() + "/dir/two.txt", "22");
    writeBytes(root() + "/dir/50%.txt", "5");
    EXPECT_EQ(eval("var d = new File('dir'); d.list().map(function (f) { return f.name; }).sort().join(',')"),
              "/dir/50%.txt,/dir/one.txt,/dir/sub,/dir/two.txt");
    // The callback gets the bare entry name and drops an entry only by returning false itself. The
    // 0 returned for "sub" and the undefined returned for the others keep them in the list.
    EXPECT_EQ(eval("d.list(function (name) { if (name == 'one.txt') return false; "
                   "if (name == 'sub') return 0; }).map(function (f) { return f.name; }).sort().join(',')"),
              "/dir/50%.txt,/dir/sub,/dir/two.txt");
    // An entry is reached by its name as it stands on disk, so '50%.txt' works here although the
    // constructor refuses a path such as 'a%', where the sign starts no escape. A name that is not
    // in the folder gives undefined.
    EXPECT_EQ(eval("var e = d['two.txt']; [e.name, e.length, d.nothing, d['50%.txt'].length].join('|')"),
              "/dir/two.txt|2||1");
    // An argument that is no function is reported, but the full list of four still comes back.
    // Listing a regular file is the second report and gives no list.
    EXPECT_EQ(eval("var n = reports.length; [d.list(1).length, new File('dir/one.txt').list(), "
                   "reports.length - n].join('|')"),
              "4||2");
}

TEST_F(FileApp, RenameNeverReplacesAndRemoveKeepsWhatLinksPointTo) {
    writeBytes(root() + "/a.txt", "aaa");
    writeBytes(root() + "/b.txt", "bbb");
    EXPECT_EQ(eval("var a = new File('a.txt'); a.renameTo('b.txt') + '|' + a.name"), "false|/a.txt");
    EXPECT_EQ(readBytes(root() + "/a.txt"), "aaa");
    EXPECT_EQ(readBytes(root() + "/b.txt"), "bbb");
    EXPECT_EQ(eval("new File('a.txt').copyTo('b.txt')"), "false");
    EXPECT_EQ(readBytes(root() + "/b.txt"), "bbb");

    fs::create_directories(root() + "/tree/inner");
    writeBytes(root() + "/tree/inner/f", "f");
    fs::create_directory_symlink(outside, root() + "/tree/link");
    // Without the true argument a folder that has entries is not removed.
    EXPECT_EQ(eval("new File('tree').remove()"), "false");
    // On a link, a recursive remove takes away the link and does not follow it to the folder it
    // names. The link is then made again so that removing the whole tree meets one on the way
    // down.
    EXPECT_EQ(eval("new File('tree/link').remove(true)"), "true");
    EXPECT_TRUE(fs::exists(root() + "/tree/inner/f"));
    fs::create_directory_symlink(outside, root() + "/tree/link");
    EXPECT_EQ(eval("new File('tree').remove(true)"), "true");
    EXPECT_FALSE(fs::exists(root() + "/tree"));
    expectOutsideUntouched();
}

TEST_F(FileApp, OpenFilesAndProtectedPathsAreNotRemoved) {
    writeBytes(root() + "/o.txt", "o");
    // While a file is open it cannot be removed, renamed or copied, even through the object that
    // has it open. The second close returns false, since nothing is open by then.
    EXPECT_EQ(eval("var o = new File('o.txt'); o.open('text'); [o.remove(), o.renameTo('p.txt'), o.copyTo('q.txt'), "
                   "o.close(), o.close()].join('|')"),
              "false|false|false|true|false");
    EXPECT_TRUE(fs::exists(root() + "/o.txt"));
}

TEST_F(FileApp, FailuresReportAndTheScriptGoesOn) {
    // Array elements are evaluated left to right, so the last one sees the reports of the six
    // calls before it. Five reports are expected, and no failure may throw, as that would cut the
    // array short.
    EXPECT_EQ(eval("var n = reports.length; var x = new File('none.txt'); "
                   "[x.open('text', 'read'), x.readln(), x.flush(), x.seek('a'), x.seek(3), x.mkdir(''), "
                   "reports.length - n].join('|')"),
              "false||false|-1|-1|false|5");
    EXPECT_EQ(eval("reports[reports.length - 1]"), "Application.Script.Error");
}

TEST_F(FileApp, SeekAndPosition) {
    writeBytes(root() + "/s.bin", std::string(40, 's'));
    // seek moves relative to the current position, so two seeks of 10 end at 20, whereas assigning
    // to position is absolute. A value that is no number is reported and leaves the position where
    // it was.
    EXPECT_EQ(eval("var s = new File('s.bin'); s.open('binary'); [s.seek(10), s.seek(10), s.position].join('|')"),
              "10|20|20");
    EXPECT_EQ(eval("s.position = 5; s.position"), "5");
    EXPECT_EQ(eval("var n = reports.length; s.position = 'x'; [s.position, reports.length - n].join('|')"), "5|1");
}

TEST_F(FileApp, CollectedFilesCloseTheirHandles) {
    // The 300 objects are never closed by the script and share three file names. Setting t to null
    // drops the last reference, so the collection that follows can finalize them all.
    EXPECT_EQ(eval("for (var i = 0; i < 300; i++) { var t = new File('gc' + (i % 3) + '.txt'); t.open('text', 'create'); "
                   "t.write('x'); } t = null; 'made'"),
              "made");
    app.onScript([](JSContext* cx, JS::HandleObject) { JS_GC(cx); });
    EXPECT_EQ(eval("var k = new File('gc0.txt'); k.open('text') + '|' + k.readln()"), "true|x");
    app.onScript([](JSContext* cx, JS::HandleObject) { JS_GC(cx); });
}

TEST_F(FileApp, LengthBeyondThirtyTwoBits) {
    // Sparse: no disk space is used.
    writeBytes(root() + "/big.bin", "");
    // (5 << 30) + 3 is 5368709123. Cut to 32 bits it would read 1073741827, so the row fails if
    // the length passes through a 32-bit integer.
    fs::resize_file(root() + "/big.bin", (5ull << 30) + 3);
    EXPECT_EQ(eval("new File('big.bin').length"), "5368709123");
}

TEST_F(FileApp, LoadTakesAFile) {
    writeBytes(root() + "/lib.js", "var loaded = 42;");
    EXPECT_EQ(eval("load(new File('lib.js')) + '|' + loaded"), "true|42");
}

// Cases where bytes could be lost, a protected entry removed or the script thread blocked; each
// row gets a fresh application folder.
struct KeepRow {
    const char* name;
    // Handed to the application when it is built, before setup has created the entries. A path may
    // therefore be protected while nothing exists there yet.
    std::set<std::string> protectedPaths;
    std::function<void(const std::string& root)> setup;
    std::string script;
    std::string expected;
    std::function<void(const std::string& root)> check;
    bool underSizeLimit = false;  // run in a child whose files may not pass 2048 bytes
};

// Set in the child that runs the rows under the file-size limit.
constexpr const char* kSizeLimitChild = "ZEL_FILE_TEST_SIZE_LIMIT_CHILD";

// The order matters: setup runs before the size limit is in force so that its files are written in
// full, and check runs after the script while the application, and with it the folder, still
// exists.
std::string runRow(const KeepRow& row) {
    zeltest::ScriptApp app("var reports = []; application.onStatus = function (info) { reports.push(info.code); };", "",
                           "", row.protectedPaths);
    if (row.setup) row.setup(app.folder());
    struct rlimit unlimited = {};
    if (row.underSizeLimit) {
        ::getrlimit(RLIMIT_FSIZE, &unlimited);
        // Just the soft limit is lowered. The hard limit stays as it was, because a process
        // without privileges could not raise it again afterwards.
        struct rlimit limit = {2048, unlimited.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::string result = app.eval(row.script);
    // The folder's removal is not limited.
    if (row.underSizeLimit) ::setrlimit(RLIMIT_FSIZE, &unlimited);
    if (row.check) row.check(app.folder());
    return result;
}

std::vector<KeepRow> keepRows() {
    // Joining 3001 empty elements puts 3000 separators between them, so this is a text of 3000
    // characters, more than the 2048 bytes the limited child may write to one file.
    const std::string big = "new Array(3001).join('x')";
    return {
        {"a flush that cannot reach the disk fails the write",
         {},
         nullptr,
         "var s = " + big + "; var f = new File('/big.txt'); f.open('text', 'create'); "
         "var r = [f.write(s), f.writeln(s), f.writeAll([s]), f.writeByte(65)]; r.push(f.close()); "
         "var g = new File('/small.txt'); g.open('text', 'create'); r.push(g.write('ok'), g.close()); r.join('|')",
         "false|false|false|false|true|true|true",
         [](const std::string& root) {
             // The first write fills the file up to the limit and then fails, so the later ones
             // have no room left and return false too. Close still succeeds, and a second, small
             // file is written as usual.
             EXPECT_EQ(fs::file_size(root + "/big.txt"), 2048u);
             EXPECT_EQ(readBytes(root + "/small.txt"), "ok");
         },
         true},
        {"the root is neither removed nor renamed",
         {"/main.js"},
         [](const std::string& root) { writeBytes(root + "/data.txt", "d"); },
         "var r = new File('/'); [r.remove(true), r.remove(), r.renameTo('/moved'), new File('').remove(true)].join('|')",
         "false|false|false|false",
         [](const std::string& root) {
             EXPECT_TRUE(fs::exists(root + "/main.js"));
             EXPECT_TRUE(fs::exists(root + "/data.txt"));
             EXPECT_FALSE(fs::exists(root + "/moved"));
         }},
        {"a recursive remove leaves and reports protected entries",
         {"/dir/sub/keep.txt", "/dir/kept"},
         [](const std::string& root) {
             fs::create_directories(root + "/dir/sub");
             fs::create_directories(root + "/dir/empty");
             fs::create_directories(root + "/dir/kept/inner");
             writeBytes(root + "/dir/sub/keep.txt", "keep");
             writeBytes(root + "/dir/sub/gone.txt", "g");
             writeBytes(root + "/dir/gone.txt", "g");
             writeBytes(root + "/dir/kept/inner/f", "f");
         },
         "var n = reports.length; [new File('dir').remove(true), reports.length - n].join('|')",
         "false|3",
         [](const std::string& root) {
             EXPECT_EQ(readBytes(root + "/dir/sub/keep.txt"), "keep");
             // Protecting "/dir/kept" also covers what lies below it. Unprotected neighbours still
             // go, so a false from remove does not mean that nothing was deleted.
             EXPECT_EQ(readBytes(root + "/dir/kept/inner/f"), "f");
             EXPECT_FALSE(fs::exists(root + "/dir/sub/gone.txt"));
             EXPECT_FALSE(fs::exists(root + "/dir/gone.txt"));
             EXPECT_FALSE(fs::exists(root + "/dir/empty"));
         }},
        {"nothing protected is moved, replaced or emptied; a copy of it is no move",
         {"/dir/keep.txt", "/locked.txt"},
         [](const std::string& root) {
             fs::create_directories(root + "/dir");
             writeBytes(root + "/dir/keep.txt", "keep");
             writeBytes(root + "/plain.txt", "plain");
         },
         "var k = new File('dir/keep.txt'); "
         "[new File('dir').renameTo('moved'), new File('plain.txt').renameTo('locked.txt'), "
         "new File('plain.txt').copyTo('locked.txt'), k.copyTo('copy.txt'), k.open('text', 'create'), "
         "k.open('text', 'append,create') && k.write('+') && k.close()].join('|')",
         "false|false|false|true|false|true",
         [](const std::string& root) {
             // 'create' alone would empty the protected file and is refused, while 'append,create'
             // keeps its bytes and is allowed, which adds the "+".
             EXPECT_EQ(readBytes(root + "/dir/keep.txt"), "keep+");
             // A relative copyTo target counts from the root, not from the file's own folder as
             // with renameTo: k lies in "/dir", yet the copy appears as "/copy.txt". It was taken
             // before the "+" was written and so holds "keep".
             EXPECT_EQ(readBytes(root + "/copy.txt"), "keep");
             EXPECT_EQ(readBytes(root + "/plain.txt"), "plain");
             EXPECT_FALSE(fs::exists(root + "/moved"));
             // "/locked.txt" is protected without existing, and neither a rename nor a copy may
             // create it.
             EXPECT_FALSE(fs::exists(root + "/locked.txt"));
         }},
        {"a link inside the root is no way around the protection",
         {"/dir/keep.txt"},
         [](const std::string& root) {
             fs::create_directories(root + "/dir");
             writeBytes(root + "/dir/keep.txt", "keep");
             // Both links point at the protected file, one through its folder and one directly.
             // Protection has to hold for the place a path leads to; removing the alias itself is
             // allowed, since that deletes a link and not what it names.
             fs::create_directory_symlink(root + "/dir", root + "/alias");
             fs::create_symlink(root + "/dir/keep.txt", root + "/link.txt");
         },
         "[new File('alias/keep.txt').remove(), new File('alias/keep.txt').open('text', 'create'), "
         "new File('link.txt').open('text', 'create'), new File('alias').remove(true)].join('|')",
         "false|false|false|true",
         [](const std::string& root) {
             EXPECT_EQ(readBytes(root + "/dir/keep.txt"), "keep");
             EXPECT_FALSE(fs::exists(root + "/alias"));
         }},
        {"a name that is not UTF-8 is left out of the list, never confused with its look-alike",
         {},
         [](const std::string& root) {
             fs::create_directories(root + "/d");
             // Shown by the value of its byte, this name would look just like the two-byte name
             // written next. Leaving it out of the list keeps a script from opening the one while
             // meaning the other; the folder's length still counts both. The expected 5 is "/d/"
             // plus two bytes.
             writeBytes(root + "/d/\xe9", "latin");
             writeBytes(root + "/d/\xc3\xa9", "utf8");
         },
         "new File('d').list().map(function (f) { f.open('text'); var s = f.readln(); f.close(); "
         "return f.name.length + '=' + s; }).join(',') + '|' + new File('d').length",
         "5=utf8|2",
         [](const std::string& root) { EXPECT_EQ(readBytes(root + "/d/\xe9"), "latin"); }},
        {"read(n) takes a 4-byte character whole",
         {},
         [](const std::string& root) {
             // read(2) takes "a" and the four-byte character: 1 + 4 gives length 5, with 240 as
             // its first byte and 128 as its last.
             writeBytes(root + "/e.txt", "a\xf0\x9f\x98\x80" "b");
             // A broken sequence counts byte by byte. read(2) takes two stray bytes, each kept as
             // a two-byte character, so the length is 4; after "Z" the last three give 6.
             writeBytes(root + "/broken.txt", "\xf0\x9fZ\xf0\x9f\x98");
         },
         "var e = new File('e.txt'); e.open('utf8'); var c = e.read(2); "
         "var t = new File('broken.txt'); t.open('text'); var u = t.read(2); "
         "[c.length, c.charCodeAt(1), c.charCodeAt(4), e.read(1), u.length, t.read(1), t.read(5).length].join('|')",
         "5|240|128|b|4|Z|6",
         nullptr},
        {"a line of the longest length keeps its line end; a cut keeps characters whole",
         {},
         [](const std::string& root) {
             // A 4093-byte line uses up its line end in the same read, or the next readln would
             // return an empty string before "next". In the line of 4092 plus a two-byte character
             // the limit falls inside that character, so the cut comes before it and 195,169
             // arrive in the following read.
             writeBytes(root + "/l.txt", std::string(4093, 'q') + "\nnext\n" + std::string(4093, 'r') + "\r\nend\n" +
                                             std::string(4092, 's') + "\xc3\xa9\n" + std::string(4093, 't'));
         },
         "var l = new File('l.txt'); l.open('text'); var a = []; while (!l.eof()) { var s = l.readln(); "
         "a.push(s.length > 8 ? s.length : /^[a-z]*$/.test(s) ? s : s.charCodeAt(0) + ',' + s.charCodeAt(1)); } "
         "a.join('|')",
         "4093|next|4093|end|4092|195,169|4093",
         nullptr},
        {"a FIFO or a device is no file to open, and nothing blocks",
         {},
         [](const std::string& root) {
             // Opening a FIFO normally waits for the other end, and none ever comes here. A File
             // that opened it plainly would hang the script thread and the test, not just return
             // another value.
             ASSERT_EQ(::mkfifo((root + "/pipe").c_str(), 0600), 0);
             fs::create_symlink("/dev/zero", root + "/zero");
         },
         "var p = new File('pipe'); var z = new File('zero'); "
         "[p.open('text', 'read'), p.open('text', 'create'), p.open('binary', 'readWrite'), p.open('text', 'append'), "
         "p.isFile, p.copyTo('copy'), z.open('binary', 'read'), z.open('text', 'create')].join('|')",
         "false|false|false|false|false|false|false|false",
         [](const std::string& root) {
             EXPECT_FALSE(fs::exists(root + "/copy"));
             // Still a FIFO after the attempts with create and append: it was neither replaced nor
             // turned into a regular file.
             EXPECT_TRUE(fs::is_fifo(root + "/pipe"));
         }},
    };
}

TEST(FileKeepsBytes, Table) {
    bool childRan = false;
    for (const KeepRow& row : keepRows()) {
        SCOPED_TRACE(row.name);
        if (!row.underSizeLimit) {
            EXPECT_EQ(runRow(row), row.expected);
            continue;
        }
        // One child works through every limited row by itself, so it is started once however many
        // such rows the table holds.
        if (childRan) continue;
        childRan = true;
        zeltest::ChildLimits limits;
        // Writing past the limit raises a signal that ends the process by default. With it ignored
        // the write call fails instead, and that failure is what the row is about.
        limits.ignoreFileSizeSignal = true;
        EXPECT_EQ(zeltest::runTestsInChild("FileKeepsBytes.UnderAFileSizeLimit", kSizeLimitChild, limits), 0);
    }
}

// The rows under the file-size limit, in the child the table starts.
TEST(FileKeepsBytes, UnderAFileSizeLimit) {
    // In a normal run this test skips itself, so the lowered limit does not touch the process that
    // runs the other tests.
    if (!zeltest::inChild(kSizeLimitChild)) GTEST_SKIP() << "runs in the child of FileKeepsBytes.Table";
    for (const KeepRow& row : keepRows()) {
        SCOPED_TRACE(row.name);
        if (row.underSizeLimit) {
            EXPECT_EQ(runRow(row), row.expected);
        }
    }
}

}  // namespace
