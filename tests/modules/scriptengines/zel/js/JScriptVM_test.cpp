// The virtual machine: settings from the configuration, script lookup and compiling, load()
// resolution, the script thread, the exception firewall and teardown.
#include <js/CompilationAndEvaluation.h>
#include <js/CompileOptions.h>
#include <js/PropertyAndElement.h>
#include <js/SourceText.h>
#include <js/Conversions.h>
#include <jsapi.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "CaptureSink.h"
#include "RZConfig.h"
#include "RZException.h"
#include "ScriptSecurity.h"
#include "VMTestUtil.h"
#include "ZelFirewall.h"

using ktl::script::IntrusivePtr;
using vmtest::App;
using vmtest::TempDir;

namespace {

// Builds script machines over temporary folders and checks them through getters, thrown errors,
// log entries, script results and reference counts. The tests share one order: write the scripts,
// create the App with its configuration text, then construct the machine, because construction
// already reads the settings and compiles the main script. The table-driven suites feed rows of
// input and expected output through one test body. Checks that need the JavaScript engine go
// through eval or onScript, which hand the work to the machine. Locals are declared folder, App,
// machine, so that they are destroyed in the opposite order and the machine goes first.
std::string u8(const RZString& s) { return vmtest::utf8(s); }

// The constructor does the real work, so a script that fails to compile makes this call throw and
// no pointer comes back. The machine is built on the core object inside the App, so the App has to
// outlive the returned pointer.
IntrusivePtr<JScriptVMImpl> makeVM(App& app) { return IntrusivePtr<JScriptVMImpl>(new JScriptVMImpl(app.app.get())); }

using vmtest::eval;

// Adds the root element for child settings only. A test that needs an attribute on the root
// itself, such as verbose, has to write the whole element.
std::string wrap(const std::string& inner) { return "<ScriptEngine>" + inner + "</ScriptEngine>"; }

// ---------------------------------------------------------------------------------------------
// Settings

struct SettingsCase {
    // Becomes the last part of the generated test name, so it must be unique within the table and
    // made of letters, digits or underscores.
    const char* name;
    std::string config;
    // 64 bits wide because a size given in KB can pass the 32-bit range once in bytes: 3000000 *
    // 1024 is 3072000000, above 2147483647.
    int64_t runtimeBytes;
    uint32_t margin;
    int32_t stackSize;
    int32_t maxTimeOut;
    int32_t gcSkip;
    int32_t spin;
    float sparseness;
    int32_t maxArrayLength;
    int32_t maxUnprocessed;
    int32_t verbose;
    const char* fileType;
    uint32_t gcTime;
    uint32_t maxUrlLength;
};

// Serves both as the first row, with an empty configuration, and as the base that with() copies.
// The initializer is positional, so a new field in SettingsCase has to be added here and in the
// two verbose rows at the same position.
const SettingsCase kDefaults = {"defaults", "", 1024 * 1024, 8192, 8192, 0, -1, 1000, 0.8f, 1024, 4096, 0, "ZEL", 1000, 32767};

// Starts from the defaults and lets the callback alter only what the row is about. A callback with
// an empty body therefore says that the configured value must leave every listed setting at its
// default.
SettingsCase with(const char* name, const std::string& inner, std::function<void(SettingsCase&)> change) {
    SettingsCase c = kDefaults;
    c.name = name;
    c.config = wrap(inner);
    change(c);
    return c;
}

class SettingsTest : public ::testing::TestWithParam<SettingsCase> {};

// Each row compares the full set of settings, not only the one it configures. A change that lets
// one element disturb another setting, such as a stack size leaking into the margin, fails here
// too.
TEST_P(SettingsTest, ConfigurationGivesTheSettings) {
    const SettingsCase& c = GetParam();
    TempDir dir;  // no main script: construction reads the settings and stops
    App app(dir.path(), c.config);
    IntrusivePtr<JScriptVMImpl> vm = makeVM(app);
    EXPECT_EQ(vm->runtimeSize(), c.runtimeBytes);
    EXPECT_EQ(vm->lowMemoryMargin(), c.margin);
    EXPECT_EQ(vm->stackSize(), c.stackSize);
    EXPECT_EQ(vm->getMaxTimeOut(), c.maxTimeOut);
    EXPECT_EQ(vm->maxGCSkipCount(), c.gcSkip);
    EXPECT_EQ(vm->getMaxSpinCount(), c.spin);
    // The ratio is parsed from text into a float, so it is compared with a small rounding
    // tolerance instead of bit for bit.
    EXPECT_FLOAT_EQ(vm->getArraySparseness(), c.sparseness);
    EXPECT_EQ(vm->getMaxArrayLength(), c.maxArrayLength);
    EXPECT_EQ(vm->getMaxUnprocessedChars(), c.maxUnprocessed);
    EXPECT_EQ(vm->getVerboseLevel(), c.verbose);
    EXPECT_EQ(u8(vm->defaultScriptFileType()), c.fileType);
    EXPECT_EQ(vm->maxGCTime(), c.gcTime);
    EXPECT_EQ(vm->getSecurity()->maxUrlLength, c.maxUrlLength);
    // No main script: no engine objects.
    EXPECT_FALSE(vm->hasMainScript());
    EXPECT_EQ(vm->getContext(), nullptr);
}

// Computed from the class constant, so the capped row follows a change of the limit. The constant
// is in KB, as the RuntimeSize element is, while runtimeSize() reports bytes.
constexpr int64_t kCapBytes = JScriptVMImpl::kMaxRuntimeSizeKB * 1024;

// The rows sit on both sides of each limit. A runtime of 9 keeps the default and 10 is taken;
// sparseness 1 is taken, 0 and 1.5 are not; for unprocessed characters -1 is a legal value, while
// 0 and -2 fall back to 4096. Not every bad value means the default: verbose 9 is cut to 4 and -3
// raised to 0, and a negative URL length becomes 0, not 32767. The verbose rows are written out in
// full because with() would wrap their root element in a second one.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsTest,
    ::testing::Values(
        kDefaults, with("emptyNode", "", [](SettingsCase&) {}),
        with("runtime9", "<RuntimeSize>9</RuntimeSize>", [](SettingsCase&) {}),
        with("runtime10", "<RuntimeSize>10</RuntimeSize>",
             [](SettingsCase& c) {
                 c.runtimeBytes = 10240;
                 // The margin depends on the runtime size: 10 KB gets 1024 bytes, while the 100 KB
                 // row still expects the default 8192.
                 c.margin = 1024;
             }),
        with("runtime100", "<RuntimeSize>100</RuntimeSize>", [](SettingsCase& c) { c.runtimeBytes = 102400; }),
        with("runtimeNegative", "<RuntimeSize>-5</RuntimeSize>", [](SettingsCase&) {}),
        with("runtimeOverflowsInt32", "<RuntimeSize>3000000</RuntimeSize>",
             [](SettingsCase& c) { c.runtimeBytes = 3000000LL * 1024; }),
        with("runtimeCapped", "<RuntimeSize>99999999999</RuntimeSize>", [](SettingsCase& c) { c.runtimeBytes = kCapBytes; }),
        with("stack8191", "<StackSize>8191</StackSize>", [](SettingsCase&) {}),
        with("stackKept", "<StackSize>65536</StackSize>", [](SettingsCase& c) { c.stackSize = 65536; }),
        with("timeOutNegative", "<MaxTimeOut>-3</MaxTimeOut>", [](SettingsCase&) {}),
        with("timeOut", "<MaxTimeOut>5</MaxTimeOut>", [](SettingsCase& c) { c.maxTimeOut = 5; }),
        with("gcSkipNegative", "<MaxGCSkipCount>-7</MaxGCSkipCount>", [](SettingsCase&) {}),
        with("gcSkip", "<MaxGCSkipCount>2</MaxGCSkipCount>", [](SettingsCase& c) { c.gcSkip = 2; }),
        with("spinZero", "<MaxSpinCount>0</MaxSpinCount>", [](SettingsCase&) {}),
        with("spin", "<MaxSpinCount>7</MaxSpinCount>", [](SettingsCase& c) { c.spin = 7; }),
        with("sparseOne", "<CheckECMAArray sparseness=\"1\" max_array_len=\"5\"/>",
             [](SettingsCase& c) {
                 c.sparseness = 1.0f;
                 c.maxArrayLength = 5;
             }),
        with("sparseZero", "<CheckECMAArray sparseness=\"0\" max_array_len=\"0\"/>", [](SettingsCase&) {}),
        with("sparseAbove", "<CheckECMAArray sparseness=\"1.5\"/>", [](SettingsCase&) {}),
        with("unprocessedUnlimited", "<XMLSocket><MaxUnprocessedChars>-1</MaxUnprocessedChars></XMLSocket>",
             [](SettingsCase& c) { c.maxUnprocessed = -1; }),
        with("unprocessedZero", "<XMLSocket><MaxUnprocessedChars>0</MaxUnprocessedChars></XMLSocket>", [](SettingsCase&) {}),
        with("unprocessedBelow", "<XMLSocket><MaxUnprocessedChars>-2</MaxUnprocessedChars></XMLSocket>",
             [](SettingsCase&) {}),
        with("unprocessed", "<XMLSocket><MaxUnprocessedChars>10</MaxUnprocessedChars></XMLSocket>",
             [](SettingsCase& c) { c.maxUnprocessed = 10; }),
        SettingsCase{"verboseHigh", "<ScriptEngine verbose=\"9\"/>", 1024 * 1024, 8192, 8192, 0, -1, 1000, 0.8f, 1024, 4096,
                     4, "ZEL", 1000, 32767},
        SettingsCase{"verboseLow", "<ScriptEngine verbose=\"-3\"/>", 1024 * 1024, 8192, 8192, 0, -1, 1000, 0.8f, 1024, 4096,
                     0, "ZEL", 1000, 32767},
        with("latestAnyCase", "<DefaultScriptFileType>lAtEsT</DefaultScriptFileType>",
             [](SettingsCase& c) { c.fileType = "lAtEsT"; }),
        with("zelAnyCase", "<DefaultScriptFileType>zel</DefaultScriptFileType>", [](SettingsCase& c) { c.fileType = "zel"; }),
        with("otherType", "<DefaultScriptFileType>JS</DefaultScriptFileType>", [](SettingsCase&) {}),
        with("gcTimeZero", "<MaxGCTime>0</MaxGCTime>", [](SettingsCase&) {}),
        with("gcTime", "<MaxGCTime>50</MaxGCTime>", [](SettingsCase& c) { c.gcTime = 50; }),
        with("urlLength", "<Security><MaxUrlLength>100</MaxUrlLength></Security>", [](SettingsCase& c) { c.maxUrlLength = 100; }),
        with("urlLengthNegative", "<Security><MaxUrlLength>-5</MaxUrlLength></Security>",
             [](SettingsCase& c) { c.maxUrlLength = 0; })),
    [](const ::testing::TestParamInfo<SettingsCase>& info) { return std::string(info.param.name); });

// One machine is configured four times, once by its constructor and three times by hand, and every
// step relies on the state left by the one before. Keep the order when adding a step.
TEST(JScriptVMConfigure, SecondConfigureKeepsMainFoldersAndRebuildsPermissions) {
    TempDir dir;
    dir.write("main.js", "var started = 1;");
    // The spacing and empty items are deliberate. The path list must come out as lib1 and lib\two,
    // with blanks trimmed, the empty item dropped and the slash turned round; the Allow list must
    // give a, b and c.
    App app(dir.path(), wrap("<ScriptLibPath> lib1 ; ;lib/two </ScriptLibPath>"
                             "<XMLSocket><MaxUnprocessedChars>10</MaxUnprocessedChars></XMLSocket>"
                             "<Security><RPC enable=\"TRUE\"><Client><Method><Allow> a , b,,c </Allow></Method></Client>"
                             "</RPC></Security>"));
    IntrusivePtr<JScriptVMImpl> vm = makeVM(app);
    // Without a main script there is no folder to expect at the front of the library list, so the
    // rest of the test would have no meaning.
    ASSERT_TRUE(vm->hasMainScript());
    const std::string folder = vmtest::native(dir.path());
    std::vector<std::string> folders;
    for (const RZString& f : vm->libFolders()) folders.push_back(u8(f));
    EXPECT_EQ(folders, (std::vector<std::string>{folder, "lib1", "lib\\two"}));
    // A borrowed pointer, read again after each later configure. This holds only as long as
    // configure updates the same security object and does not replace it.
    ScriptSecurity* security = vm->getSecurity();
    EXPECT_TRUE(security->rpcEnabled);
    EXPECT_EQ(security->client.isAllowed("a"), 0u);
    // The list holds c, not c.x: an entry also covers the names below it. A result of 0 means
    // allowed, so these results must not be read as booleans.
    EXPECT_EQ(security->client.isAllowed("c.x"), 0u);

    // A later configure: the main script's folder stays in front, the permission sets are those
    // of the new text only, a missing MaxUnprocessedChars keeps its value.
    vm->configure(RZConfig::processString(RZString(wrap(
        "<ScriptLibPath>other</ScriptLibPath>"
        "<Security><RPC enable=\"true\"><Client><Method><Allow>b</Allow></Method></Client></RPC></Security>")
                                                       .c_str())));
    folders.clear();
    for (const RZString& f : vm->libFolders()) folders.push_back(u8(f));
    // lib1 and lib\two are gone: a new ScriptLibPath replaces the earlier list and is not appended
    // to it.
    EXPECT_EQ(folders, (std::vector<std::string>{folder, "other"}));
    EXPECT_EQ(security->client.isAllowed("a"), ktl::script::ScriptPermissionSet::kNotAllowed);
    EXPECT_EQ(security->client.isAllowed("b"), 0u);
    EXPECT_EQ(vm->getMaxUnprocessedChars(), 10);

    // RPC switched off: nothing is checked, and nothing stays allowed for a later switch-on.
    vm->configure(RZConfig::processString(RZString(wrap("<Security/>").c_str())));
    EXPECT_FALSE(security->rpcEnabled);
    EXPECT_TRUE(security->client.allowList().empty());

    // A text that does not parse keeps the settings in force.
    vm->configure(RZConfig::processString(RZString("<broken")));
    EXPECT_EQ(vm->getMaxUnprocessedChars(), 10);
    vm->terminateScript();
}

// The notice is already in the log when construction returns, and the folder is empty, so
// announcing the level does not depend on a main script.
TEST(JScriptVMConfigure, VerboseNoticeReachesTheAdmin) {
    TempDir dir;
    App app(dir.path(), "<ScriptEngine verbose=\"3\"/>");
    IntrusivePtr<JScriptVMImpl> vm = makeVM(app);
    EXPECT_TRUE(app.logged("admin.logFormatted \"JS-Engine verbose logging level 3 active\" 1"));
    // An empty attribute keeps the level.
    vm->configure(RZConfig::processString(RZString("<ScriptEngine verbose=\"\"/>")));
    EXPECT_EQ(vm->getVerboseLevel(), 3);
}

// ---------------------------------------------------------------------------------------------
// Lookup of the main script

struct LookupCase {
    const char* name;
    std::vector<std::string> files;                                   // relative paths, '/'
    std::vector<std::pair<std::string, std::vector<std::string>>> archives;  // archive, entries
    // Handed to the App. In the signed rows loose files do not count, and neither does a script in
    // chat.zpa; the one script found lies in main.zpa.
    bool isSigned;
    std::string path;         // expected, relative to the folder ('\'); empty: none
    // For a script in an archive the two results differ by the archive name: entry
    // scripts/main.zel of main.zpa gives path scripts\main.zel and virtualPath
    // main.zpa\scripts\main.zel. For a loose file only the path is set.
    std::string virtualPath;  // expected, relative to the folder; empty: a file
};

class LookupTest : public ::testing::TestWithParam<LookupCase> {};

// Construction performs a lookup of its own, so the files and archives must be in place before the
// machine is made. Their text has to be valid script, since the one that is found also gets
// compiled.
TEST_P(LookupTest, FindsTheMainScriptInTheSpecifiedOrder) {
    const LookupCase& c = GetParam();
    TempDir dir;
    for (const std::string& f : c.files) dir.write(f, "var x;");
    for (const auto& [archive, entries] : c.archives) {
        std::vector<TempDir::Member> members;
        for (const std::string& e : entries) members.push_back({e, "var y;"});
        ASSERT_TRUE(dir.zip(archive, members));
    }
    App app(dir.path(), "", "chat", c.isSigned);
    IntrusivePtr<JScriptVMImpl> vm = makeVM(app);
    // Repeats the lookup by hand to see both parts of the result. The names carry their trailing
    // dot because the file type is put directly behind them; chat is the application name given to
    // the App above.
    JScriptVMImpl::ScriptPath found = vm->findScript(RZString(u"main."), RZString(u"chat."), RZString(u"ZEL"));
    const std::string folder = vmtest::native(dir.path());
    EXPECT_EQ(u8(found.path), c.path.empty() ? "" : folder + "\\" + c.path);
    EXPECT_EQ(u8(found.virtualPath), c.virtualPath.empty() ? "" : folder + "\\" + c.virtualPath);
    // Ties the direct call to what construction chose. In the rows without a match both are empty.
    EXPECT_EQ(u8(vm->mainScriptPath()), u8(found.path));
    vm->terminateScript();
}

// Read together, the rows give the order. The base name main goes before chat, and zel before js.
// For one candidate name, archives go before loose files, and within either place the scripts
// folder goes before the top. So in secondArchive main.js inside chat.zpa wins over the loose
// chat.js, although the latter is easier to reach.
INSTANTIATE_TEST_SUITE_P(
    Table, LookupTest,
    ::testing::Values(
        LookupCase{"nothing", {}, {}, false, "", ""},
        LookupCase{"folderFile", {"main.js"}, {}, false, "main.js", ""},
        LookupCase{"scriptsFolderFirst", {"main.js", "scripts/main.js"}, {}, false, "scripts\\main.js", ""},
        // Candidates go by name first: main.zel anywhere beats main.js in the first archive.
        LookupCase{"nameBeforePlace", {"main.zel"}, {{"main.zpa", {"scripts/main.js"}}}, false, "main.zel", ""},
        LookupCase{"archiveScriptsFirst", {"main.zel"}, {{"main.zpa", {"main.zel", "scripts/main.zel"}}}, false,
                   "scripts\\main.zel", "main.zpa\\scripts\\main.zel"},
        LookupCase{"archiveTop", {}, {{"main.zpa", {"main.zel"}}}, false, "main.zel", "main.zpa\\main.zel"},
        LookupCase{"secondArchive", {"chat.js"}, {{"chat.zpa", {"main.js"}}}, false, "main.js", "chat.zpa\\main.js"},
        LookupCase{"appName", {"chat.zel"}, {}, false, "chat.zel", ""},
        LookupCase{"signedIgnoresFiles", {"main.zel"}, {{"main.zpa", {"scripts/chat.js"}}}, true, "scripts\\chat.js",
                   "main.zpa\\scripts\\chat.js"},
        LookupCase{"signedNothingOutside", {"main.zel", "scripts/main.js"}, {{"chat.zpa", {"main.js"}}}, true, "", ""}),
    [](const ::testing::TestParamInfo<LookupCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Compiling: byte-order marks, errors and their line numbers

struct CompileCase {
    const char* name;
    std::string file;   // "" : in main.zpa as scripts/main.js
    std::string text;
    // %F marks where the temporary folder belongs, as its path is known only when the test runs.
    std::string error;  // expected RZScriptLoadError text; empty: compiles
};

class CompileTest : public ::testing::TestWithParam<CompileCase> {};

// A compile error surfaces as an exception from the constructor, so the failing rows never hold a
// machine and have nothing to terminate. The succeeding rows also check that the context exists
// until terminateScript and is null afterwards.
TEST_P(CompileTest, CompilesOrReportsTheLine) {
    const CompileCase& c = GetParam();
    TempDir dir;
    if (c.file.empty())
        ASSERT_TRUE(dir.zip("main.zpa", {{"scripts/main.js", c.text}}));
    else
        dir.write(c.file, c.text);
    App app(dir.path());
    // Kept with forward slashes, unlike the lookup tests, because the error text names the script
    // in that form.
    const std::string folder = dir.path();
    if (c.error.empty()) {
        IntrusivePtr<JScriptVMImpl> vm = makeVM(app);
        EXPECT_TRUE(vm->hasMainScript());
        EXPECT_NE(vm->getContext(), nullptr);
        vm->terminateScript();
        EXPECT_EQ(vm->getContext(), nullptr);
        return;
    }
    try {
        makeVM(app);
        // Reached only if construction did not throw. Without it a row that expects an error would
        // pass when the script compiles.
        ADD_FAILURE() << "compiled";
    } catch (const RZScriptLoadError& e) {
        std::string expected = c.error;
        size_t at = expected.find("%F");
        // The row itself is const, so the marker is replaced in a copy; 2 is the length of %F.
        if (at != std::string::npos) expected.replace(at, 2, folder);
        EXPECT_EQ(u8(e.getMessage()), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CompileTest,
    ::testing::Values(
        CompileCase{"bomFile", "main.js", "\xEF\xBB\xBFvar a = 1;", ""},
        CompileCase{"bomOnlyEntry", "", "\xEF\xBB\xBF", ""},
        CompileCase{"utf8Literal", "main.js", "var s = '\xC3\xA9t\xC3\xA9';", ""},
        CompileCase{"fileErrorLine", "main.js", "var a = 1;\nvar b = 2;\nvar c = ;\n",
                    "%F/main.js: line 3: expected expression, got ';': var c = ;"},
        CompileCase{"bomFileErrorLine", "main.js", "\xEF\xBB\xBFvar a = 1;\nvar c = ;\n",
                    "%F/main.js: line 2: expected expression, got ';': var c = ;"},
        CompileCase{"archiveErrorLine", "", "\n\nvar c = ;",
                    "%F/main.zpa/scripts/main.js: line 3: expected expression, got ';': var c = ;"},
        // The source line comes back as the text it was (its bytes are the script's units).
        CompileCase{"utf8InErrorLine", "main.js", "var s = '\xC3\xA9' + ;",
                    "%F/main.js: line 1: expected expression, got ';': var s = '\xC3\xA9' + ;"}),
    [](const ::testing::TestParamInfo<CompileCase>& info) { return std::string(info.param.name); });

// main.js is valid, so the error can only come from secure.js, which is picked up from the same
// folder without any setting. C++ does not run the destructor of an object whose constructor
// throws, so construction has to hand back by itself what it had taken so far.
TEST(JScriptVMCompile, SecureScriptErrorFailsConstructionAndFreesTheEngine) {
    TempDir dir;
    dir.write("main.js", "var a = 1;");
    dir.write("secure.js", "var b = ;");
    App app(dir.path());
    EXPECT_THROW(makeVM(app), RZScriptLoadError);
    // Everything the machine held of the core is given back.
    EXPECT_EQ(app.app->refCount(), 1);
}

// ---------------------------------------------------------------------------------------------
// load(): resolution and refused paths

class LoadTest : public ::testing::Test {
protected:
    // Every loadable script stores its own name in the global loaded, which lets a test see which
    // file ran. The links lie inside the application folder but lead to the outside one. All files
    // come before the machine, since its construction needs main.js.
    void SetUp() override {
        outside.write("evil.js", "var loaded = 'outside';");
        dir.write("main.js", "var started = 1;");
        dir.write("lib.js", "var loaded = 'lib';");
        dir.write("sub/inner.js", "var loaded = 'inner';");
        dir.write("libdir/util.js", "var loaded = 'util';");
        ASSERT_EQ(::symlink(outside.at("evil.js").c_str(), dir.at("link.js").c_str()), 0);
        ASSERT_EQ(::symlink(outside.path().c_str(), dir.at("linkdir").c_str()), 0);
        app = std::make_unique<App>(dir.path(), wrap("<ScriptLibPath>" + vmtest::native(dir.at("libdir")) + "</ScriptLibPath>"));
        vm = makeVM(*app);
        ASSERT_TRUE(vm->hasMainScript());
    }
    void TearDown() override {
        // TearDown also runs when an ASSERT in SetUp failed, and then the machine may not exist
        // yet.
        if (vm) vm->terminateScript();
    }

    // load(name) from the main script; the value of `loaded` afterwards.
    std::string load(const std::string& name, bool* result = nullptr) {
        bool ok = false;
        // loadScript needs the engine context, so the call is made inside onScript. The last
        // argument is false here, with names as a script would pass them; the thread tests pass
        // true together with a full path.
        vmtest::onScript(*vm, [&](JSContext* cx, JS::HandleObject global) {
            ok = vm->loadScript(cx, global, RZString(name.c_str()), false);
        });
        if (result) *result = ok;
        // typeof accepts a variable that was never declared, where reading loaded directly would
        // raise an error. The global stays set between calls on the same machine.
        return eval(*vm, "typeof loaded == 'undefined' ? 'none' : loaded");
    }

    // Members are destroyed from the bottom up: the machine, then the App it uses, then the
    // folders. Keep this order.
    TempDir outside;
    TempDir dir;
    std::unique_ptr<App> app;
    IntrusivePtr<JScriptVMImpl> vm;
};

// util.js exists only in libdir, so finding it proves the configured library folder is searched. A
// name with a subfolder is resolved below the main folder.
TEST_F(LoadTest, FindsScriptsInTheMainFolderAndTheLibraryFolders) {
    bool ok = false;
    EXPECT_EQ(load("lib.js", &ok), "lib");
    EXPECT_TRUE(ok);
    EXPECT_EQ(load("util.js"), "util");
    EXPECT_EQ(load("sub/inner.js"), "inner");
}

// The names cover parent steps, a drive path, a network path, a linked file, a linked folder and a
// file that does not exist. sub/../lib.js would end at an existing script inside the application
// and is refused all the same, so the .. itself is what counts.
TEST_F(LoadTest, RefusesPathsOutsideTheApplication) {
    const char* refused[] = {"../x/evil.js", "sub/../lib.js", "C:\\evil.js", "\\\\host\\evil.js", "link.js",
                             "linkdir/evil.js", "missing.js"};
    for (const char* name : refused) {
        // An entry from the previous name must not satisfy the check. For the same reason ok
        // starts as true, so a false afterwards was really written by the load.
        app->log.clear();
        bool ok = true;
        EXPECT_EQ(load(name, &ok), "none") << name;
        EXPECT_FALSE(ok) << name;
        EXPECT_TRUE(app->logged("admin.log \"The script " + std::string(name) + " could not be loaded.\" 3")) << name;
    }
}

TEST(LoadSearch, StartsInTheFolderOfTheScriptThatCallsLoad) {
    TempDir dir;
    dir.write("main.js", "var trail = [];");
    // b.js, x.js and y.js exist in more than one folder, and each copy pushes its own path. The
    // trail therefore shows which copy was chosen, not merely that some copy was found.
    const char* const files[][2] = {
        {"sub/a.js", "trail.push('sub/a'); load('b.js'); function later() { load('y.js'); }"},
        {"sub/b.js", "trail.push('sub/b');"},
        {"b.js", "trail.push('b');"},
        {"x.js", "trail.push('x');"},
        {"sub/x.js", "trail.push('sub/x');"},
        {"y.js", "trail.push('y');"},
        {"sub/y.js", "trail.push('sub/y');"},
        {"libdir/lib.js", "trail.push('lib'); load('x.js');"},
        {"libdir/x.js", "trail.push('libdir/x');"},
    };
    for (const auto& file : files) dir.write(file[0], file[1]);
    App app(dir.path(), wrap("<ScriptLibPath>" + vmtest::native(dir.at("libdir")) + "</ScriptLibPath>"));
    IntrusivePtr<JScriptVMImpl> vm = makeVM(app);
    ASSERT_TRUE(vm->hasMainScript());
    struct Case {
        const char* code;  // run as the main script would
        const char* trail;
    };
    // The cases share one machine and run in this order. later() exists only because the first
    // case loaded sub/a.js, and the plain loads of x.js and y.js show that an earlier load from
    // sub/ leaves no trace in the search of the main script.
    const Case cases[] = {
        // main -> sub/a.js -> b.js: the loaded script's own folder first.
        {"load('sub/a.js')", "sub/a,sub/b"},
        // main's next load: the library folders, the main script's first; never sub/.
        {"load('x.js')", "x"},
        // A library folder; a load from there starts there.
        {"load('lib.js')", "lib,libdir/x"},
        // A function of sub/a.js called later still loads from its own folder.
        {"later()", "sub/y"},
        {"load('y.js')", "y"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(eval(*vm, std::string("trail = []; ") + c.code + "; trail.join()"), c.trail) << c.code;
    }
    vm->terminateScript();
}

// ---------------------------------------------------------------------------------------------
// The script thread, the exception firewall, teardown

std::atomic<pid_t> g_nativeThread{0};

// Records the kernel thread id, the same kind of number that scriptThread().tid() is compared
// with. The variable is atomic because it is written on the script thread and read on the test
// thread.
bool whereNative(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    g_nativeThread = static_cast<pid_t>(::syscall(SYS_gettid));
    args.rval().setUndefined();
    return true;
}

// A C++ exception must not unwind through the engine's own frames. guardNative stops it at the
// native's edge, and the test below sees it come out again from loadScript.
bool boomNative(JSContext* cx, unsigned argc, JS::Value* vp) {
    return ktl::js::guardNative(cx, [&]() -> bool { throw std::runtime_error("boom"); });
}

TEST(JScriptVMThread, EngineWorkRunsOnTheMachinesOwnThread) {
    TempDir dir;
    dir.write("main.js", "var started = 1;");
    dir.write("probe.js", "where();");
    App app(dir.path());
    IntrusivePtr<JScriptVMImpl> vm = makeVM(app);
    const pid_t scriptThread = vm->scriptThread().tid();
    EXPECT_NE(scriptThread, static_cast<pid_t>(::syscall(SYS_gettid)));
    // Cleared so that an id left by an earlier run in the same process cannot make the comparison
    // pass.
    g_nativeThread = 0;
    vmtest::onScript(*vm, [&](JSContext* cx, JS::HandleObject global) {
        // A failing ASSERT inside the lambda leaves only the lambda. The test goes on, and the
        // thread comparison then fails as well, since the id is still 0.
        ASSERT_TRUE(JS_DefineFunction(cx, global, "where", whereNative, 0, 0));
        EXPECT_TRUE(vm->loadScript(cx, global, RZString((vmtest::native(dir.at("probe.js"))).c_str()), true));
    });
    EXPECT_EQ(g_nativeThread.load(), scriptThread);
    vm->terminateScript();
}

// boom.js wraps the native in try/catch on purpose. If the failure were an ordinary script error,
// the catch block would set swallowed and the script would go on to set after.
TEST(JScriptVMThread, NativeThatThrowsLeavesTheContextUsable) {
    TempDir dir;
    dir.write("main.js", "var started = 1;");
    dir.write("boom.js", "try { boom(); } catch (e) { var swallowed = 1; }\nvar after = 1;");
    App app(dir.path());
    IntrusivePtr<JScriptVMImpl> vm = makeVM(app);
    bool threw = false;
    vmtest::onScript(*vm, [&](JSContext* cx, JS::HandleObject global) {
        ASSERT_TRUE(JS_DefineFunction(cx, global, "boom", boomNative, 0, 0));
        // The catch stands inside the lambda, so the exception is expected straight from
        // loadScript, before onScript returns.
        try {
            vm->loadScript(cx, global, RZString(vmtest::native(dir.at("boom.js")).c_str()), true);
        } catch (const std::runtime_error& e) {
            threw = std::string(e.what()) == "boom";
        }
    });
    // The script ended uncatchably at the native; the exception reached the outermost caller.
    EXPECT_TRUE(threw);
    // var declarations are hoisted, so both names may exist, but neither assignment may have run.
    // Either one would turn its half into number.
    EXPECT_EQ(eval(*vm, "typeof swallowed + typeof after"), "undefinedundefined");
    // A plain calculation afterwards shows that the context still runs scripts after the aborted
    // one.
    EXPECT_EQ(eval(*vm, "6 * 7"), "42");
    vm->terminateScript();
}

TEST(JScriptVMThread, TeardownGivesTheCoreObjectsBack) {
    TempDir dir;
    dir.write("main.js", "var started = 1;");
    App app(dir.path());
    // Both counts are taken after the App exists and before the machine does, so they are the
    // level to which teardown must return.
    const int32_t appRefs = app.app->refCount();
    const int32_t ctxtRefs = app.app->appCtxt()->refCount();
    {
        IntrusivePtr<JScriptVMImpl> vm = makeVM(app);
        // Guards the final comparison: if the machine held no reference while alive, equal counts
        // at the end would prove nothing.
        EXPECT_GT(app.app->appCtxt()->refCount(), ctxtRefs);
        vm->terminateScript();
        EXPECT_TRUE(vm->isTerminated());
        EXPECT_FALSE(vm->isRunning());
        EXPECT_EQ(vm->getContext(), nullptr);
        EXPECT_EQ(vm->getAppHook(), nullptr);
        // terminateScript twice is harmless.
        vm->terminateScript();
    }
    // Compared after the inner block, when the test's pointer to the machine is gone too.
    EXPECT_EQ(app.app->refCount(), appRefs);
    EXPECT_EQ(app.app->appCtxt()->refCount(), ctxtRefs);
}

// Dropping the last pointer has to do the whole teardown here. The machine lives only inside the
// one-line block, and the count of the application context must be back at its starting value
// right after it.
TEST(JScriptVMThread, MachineReleasedWithoutTerminateTearsDownOnItsThread) {
    TempDir dir;
    dir.write("main.js", "var started = 1;");
    App app(dir.path());
    const int32_t ctxtRefs = app.app->appCtxt()->refCount();
    { IntrusivePtr<JScriptVMImpl> vm = makeVM(app); }
    EXPECT_EQ(app.app->appCtxt()->refCount(), ctxtRefs);
}

}  // namespace
