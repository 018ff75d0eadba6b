// The stand-in core's scenario language, its AMF0 helpers (through librtmp), its clients, and the
// player against a recording application context.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "CoreAmf.h"
#include "CoreApplication.h"
#include "CoreClient.h"
#include "CoreCompleter.h"
#include "CoreScenario.h"
#include "WaitUntil.h"
#include "resultqimpl.h"
#include "zelresults.h"

using namespace ktl::script;
using namespace zelcore;

namespace {

using zeltest::waitUntil;

// Turns scenario text into AMF0 bytes: "hi" in quotes becomes 02 00 02 68 69, the string marker, a
// two-byte length and the text. A parse error fails the test but does not stop it, and whatever
// was parsed is still encoded.
std::vector<uint8_t> amf(const std::string& text) {
    std::vector<AmfValue> values;
    std::string error;
    EXPECT_TRUE(parseAmfValues(text, values, error)) << text << ": " << error;
    return encodeAmf0(values);
}

// Drops the success flag of describeAmf0, so undecodable bytes show up here as the text that says
// so.
std::string decoded(const std::vector<uint8_t>& bytes) {
    std::string text;
    describeAmf0(bytes.data(), bytes.size(), text);
    return text;
}

// An application context that records what reaches it, copying every argument on the spot, and
// answers shutdown and GC requests with the statuses it is given.
class RecordingAppCtxt : public ImplBase<IScriptAppCtxt> {
public:
    // The status handed back for a GC request. It is read without the lock, so set it before the
    // scenario starts.
    int32_t gcAnswer = 0;
    // When false, the shutdown is recorded but gets no final status, and the player has to give up
    // by itself after its shutdown wait.
    bool answerShutdown = true;

    // The reference is copied under the lock and counted, so the client stays alive for the caller
    // even if a later connect replaces m_lastClient.
    IntrusivePtr<IKtlClient> lastClient() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_lastClient;
    }
    std::vector<std::string> events() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_events;
    }

    // Recorded before the status is given, so whoever wakes on the final status already finds the
    // event. The 2 is the value the player tests expect from finalStatus().
    void notifyAppShutdown(IKtlShutdownCtx* ctx) override {
        add("shutdown");
        if (answerShutdown) ctx->notifyFinalizeStatus(2, 0);
    }
    void notifyConnect(IKtlClient* client, const KtlByteBlock& args) override {
        {
            // This scope has to end before add() is called: add() takes the same mutex, and a
            // std::mutex must not be locked twice by one thread.
            std::lock_guard<std::mutex> guard(m_mutex);
            m_lastClient = client;
        }
        add("connect " + clientLabel(client) + " " + bytes(args));
    }
    void notifyDisconnect(IKtlClient* client) override { add("disconnect " + clientLabel(client)); }
    void notifyClientCall(IKtlClient* client, const char* method, int32_t callId, const KtlByteBlock& args) override {
        add("call " + clientLabel(client) + " " + method + " " + std::to_string(callId) + " " + bytes(args));
    }
    void notifyPublish(IKtlClient* client, IKtlStream* stream) override {
        add("publish " + clientLabel(client) + " " + static_cast<CoreStream*>(stream)->name());
    }
    void notifyUnpublish(IKtlClient* client, IKtlStream* stream) override {
        add("unpublish " + clientLabel(client) + " " + static_cast<CoreStream*>(stream)->name());
    }
    void notifyPeerLookup(const char*, const char*, const KtlByteBlock&, int32_t) override { add("peerLookup"); }
    void notifyGroupJoin(IKtlClient*, const char*) override { add("groupJoin"); }
    void notifyGroupLeave(IKtlClient*, const char*) override { add("groupLeave"); }
    void notifyGCShutdown(IKtlShutdownCtx* ctx) override {
        add("gc");
        ctx->notifyFinalizeStatus(gcAnswer, 0);
    }
    void notifyAppStatus(const KtlStatusInfo& info) override {
        add(std::string("status ") + info.level + " " + info.code + " " + info.description);
    }
    void notifyAppStatusData(const KtlByteBlock&) override { add("statusData"); }
    void notifyStreamStatus(IKtlStream* stream, const KtlStatusInfo& info) override {
        add("streamStatus " + static_cast<CoreStream*>(stream)->name() + " " + info.level + " " + info.code + " " +
            info.description + " " + info.details);
    }
    void notifyStreamMessage(IKtlStream* stream, const KtlStreamMessage& message) override {
        // An empty message is written as "-", so a missing payload stays visible in the event text
        // instead of leaving a trailing blank.
        add("streamMessage " + static_cast<CoreStream*>(stream)->name() + " " + message.method + " " +
            (message.length ? toHex(message.data, message.length) : "-"));
    }
    void notifyNetStreamStatus(IKtlNetStream*, const KtlByteBlock&) override { add("netStreamStatus"); }
    void notifyClientStatus(IKtlClient*, const KtlByteBlock&) override { add("clientStatus"); }
    void notifyFarAddressChange(IKtlClient*, const std::string&) override { add("farAddress"); }
    void notifyReportedAddressesChange(IKtlClient*, const std::string&) override { add("reportedAddresses"); }
    void notifyProxyRemoval(const char*, const KtlStatusInfo&) override { add("proxyRemoval"); }
    void notifyTimerEvent(int32_t id) override { add("timer " + std::to_string(id)); }
    void notifyBackupConnect() override { add("backupConnect"); }
    void notifyBackupDisconnect() override { add("backupDisconnect"); }

private:
    // Turns the block into text during the notice, so no event keeps a pointer into the sender's
    // bytes. An empty block gives "-".
    static std::string bytes(const KtlByteBlock& b) { return b.length ? toHex(b.data, b.length) : "-"; }
    void add(const std::string& e) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_events.push_back(e);
    }
    // Mutable so that the const getters can lock it. Notices come from the thread playing the
    // scenario and from the core's own threads, for timers and dropped clients.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_events;
    IntrusivePtr<IKtlClient> m_lastClient;
};

// A responder of a call the script made to a client.
class RecordingResponder : public ImplBase<IScriptROCtxt> {
public:
    // Writes the outcome and the body as hex in the order of arrival: a null result becomes
    // "result 05". Both bytes and order are then checked by one comparison of lists.
    void onResult(bool isResult, const KtlByteBlock& body) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        answers.push_back((isResult ? "result " : "error ") + toHex(body.data, body.length));
    }
    void onStatus(const KtlStatusInfo&) override {}
    std::vector<std::string> snapshot() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return answers;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> answers;
};

QueueSettings oneThread() { return QueueSettings{1, 1, -1, 600000, true, false}; }

ClientConfig clientConfig(const std::string& label, uint64_t id) {
    ClientConfig config;
    config.label = label;
    config.id = id;
    return config;
}

// The members the application depends on come first, so they are built before it and destroyed
// after it. The context is held here too and outlives a scenario that a test declares after its
// Fixture.
struct Fixture {
    IntrusivePtr<ResultQImpl> queue{new ResultQImpl(oneThread())};
    CoreLog log;
    CoreCompleter completer;
    IntrusivePtr<CoreApplication> app;
    IntrusivePtr<RecordingAppCtxt> ctxt{new RecordingAppCtxt};
    std::mutex printed;
    std::vector<std::string> lines;

    // The application is made in the body rather than in an initializer, so the completer has its
    // result queue before the application can complete anything through it.
    Fixture() {
        completer.setResultQueue(queue.get());
        app = new CoreApplication(AppConfig{}, log, completer);
    }
    // The returned function holds a pointer to this Fixture and must not be called after it is
    // gone. It locks, so a line may be printed from another thread than the one reading
    // printedLines().
    CoreScenario::Print print() {
        return [this](const std::string& line) {
            std::lock_guard<std::mutex> guard(printed);
            lines.push_back(line);
        };
    }
    // Waits cut down to 1 ms for settling and 200 ms for the rest, so that a test in which nothing
    // answers, such as the shutdown without a final status, ends in a fraction of a second.
    static CoreScenario::Options quick() {
        CoreScenario::Options o;
        o.settleMs = 1;
        o.maxSettleMs = 200;
        o.shutdownWaitMs = 200;
        o.gcWaitMs = 200;
        return o;
    }
    std::vector<std::string> printedLines() {
        std::lock_guard<std::mutex> guard(printed);
        return lines;
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------------

TEST(ScenarioLanguage, LinesBecomeCommands) {
    using Kind = ScenarioCommand::Kind;
    struct Case {
        const char* line;
        Kind kind;
        const char* client;
        const char* name;
        const char* payloadHex;  // null: no payload
    };
    // The payloads are AMF0. In the line with 1 and "two", 00 marks a number and 3ff0000000000000
    // is the double 1; 02 marks a string, 0003 is its length and 74776f its text. Null is 05,
    // undefined 06, true 01 01. An object is 03, its keys with two-byte lengths, and the end 00 00
    // 09; an array is 0a and a four-byte count. The client "-" is kept as written.
    const std::vector<Case> cases = {
        {"", Kind::None, "", "", nullptr},
        {"   # a comment", Kind::None, "", "", nullptr},
        {"connect c1", Kind::Connect, "c1", "", nullptr},
        {"connect c1 1 \"two\"", Kind::Connect, "c1", "", "003ff000000000000002000374776f"},
        {"connect c2 ip=10.0.0.2 agent=\"a b\" true", Kind::Connect, "c2", "", "0101"},
        {"call c1 doThing null, undefined", Kind::Call, "c1", "doThing", "0506"},
        {"call - app.echo hex 02 00 01 41", Kind::Call, "-", "app.echo", "02000141"},
        {"answer c1 result {a: 1}", Kind::Answer, "c1", "", "03000161003ff0000000000000000009"},
        {"answer c1 error", Kind::Answer, "c1", "", nullptr},
        {"disconnect c1", Kind::Disconnect, "c1", "", nullptr},
        {"publish c1 live", Kind::Publish, "c1", "live", nullptr},
        {"unpublish c1 live", Kind::Unpublish, "c1", "live", nullptr},
        {"timer 4294967295", Kind::Timer, "", "", nullptr},
        {"status error NetStream.Failed \"it broke\"", Kind::Status, "", "NetStream.Failed", nullptr},
        {"wait 0", Kind::Wait, "", "", nullptr},
        {"gc", Kind::Gc, "", "", nullptr},
        {"  shutdown  ", Kind::Shutdown, "", "", nullptr},
        {"so-sync lobby [1]", Kind::SoSync, "", "lobby", "0a00000001003ff0000000000000"},
        {"so-status lobby {a: 1}", Kind::SoStatus, "", "lobby", "03000161003ff0000000000000000009"},
        {"so-send lobby shout", Kind::SoSend, "", "lobby", nullptr},
        {"so-set lobby topic \"x\"", Kind::SoSet, "", "lobby", "02000178"},
        {"tcp-listen srv", Kind::TcpListen, "", "srv", nullptr},
        {"tcp-close srv", Kind::TcpClose, "", "srv", nullptr},
        {"sock 1 close -3", Kind::SockClose, "", "", nullptr},
    };
    for (const auto& c : cases) {
        // Made anew for every row, so a field set by an earlier line cannot make a later row pass.
        ScenarioCommand command;
        std::string error;
        ASSERT_TRUE(parseScenarioLine(c.line, command, error)) << c.line << ": " << error;
        EXPECT_EQ(command.kind, c.kind) << c.line;
        EXPECT_EQ(command.client, c.client) << c.line;
        EXPECT_EQ(command.name, c.name) << c.line;
        // No arguments means no payload at all, which is kept apart from a payload by this flag
        // rather than by the number of bytes.
        EXPECT_EQ(command.hasPayload, c.payloadHex != nullptr) << c.line;
        if (c.payloadHex) {
            EXPECT_EQ(toHex(command.payload.data(), command.payload.size()), c.payloadHex) << c.line;
        }
    }

    ScenarioCommand command;
    std::string error;
    ASSERT_TRUE(parseScenarioLine("connect c2 ip=10.0.0.2 agent=\"a b\" encoding=3 secure=true", command, error));
    // Properties keep the order of the line and stay texts: quotes are removed, but 3 and true are
    // not converted.
    const std::vector<std::pair<std::string, std::string>> props = {
        {"ip", "10.0.0.2"}, {"agent", "a b"}, {"encoding", "3"}, {"secure", "true"}};
    EXPECT_EQ(command.properties, props);
    // The second word, the code, goes to name as the table shows; the quoted description arrives
    // with its escapes undone.
    ASSERT_TRUE(parseScenarioLine("status warning App.Code \"say \\\"hi\\\"\"", command, error));
    EXPECT_EQ(command.level, "warning");
    EXPECT_EQ(command.description, "say \"hi\"");
    ASSERT_TRUE(parseScenarioLine("timer 17", command, error));
    EXPECT_EQ(command.number, 17u);

    // Socket bytes are raw, never an AMF payload.
    const std::vector<std::pair<const char*, const char*>> socketLines = {
        {"tcp-send srv \"bye\\u0000\" \"x\"", "6279650078"},
        {"tcp-send srv hex 00 ff", "00ff"},
        {"sock 2 data \"a\"", "61"},
        {"sock 1 data hex c3", "c3"},
    };
    for (const auto& [line, hex] : socketLines) {
        ASSERT_TRUE(parseScenarioLine(line, command, error)) << line << ": " << error;
        EXPECT_FALSE(command.hasPayload) << line;
        EXPECT_EQ(toHex(command.bytes.data(), command.bytes.size()), hex) << line;
    }
    // The close value is signed and has its own field, apart from the unsigned number that holds
    // the timer's id.
    ASSERT_TRUE(parseScenarioLine("sock 1 close -3", command, error));
    EXPECT_EQ(command.value, -3);
}

TEST(ScenarioLanguage, WrongLinesSayWhatIsWrong) {
    struct Case {
        const char* line;
        const char* message;  // a part of the error
    };
    // The numeric rows sit just outside their ranges: 4294967296 is one more than 32 bits hold,
    // 600001 is one more than the longest wait, and socket numbers start at 1, so 0 gives the
    // usage. Hex digits must come in pairs, so a single 0 is refused like zz.
    const std::vector<Case> cases = {
        {"jump c1", "unknown command \"jump\""},
        {"connect", "usage: connect"},
        {"connect c/1", "usage: connect"},
        {"connect c1 colour=red", "unknown client property \"colour\""},
        {"connect c1 encoding=2", "encoding is 0 or 3"},
        {"connect c1 secure=maybe", "secure is true or false"},
        {"connect c1 agent=\"open", "not closed"},
        {"connect c1 [1, 2", "arguments: an array is not closed"},
        {"connect c1 {a 1}", "':' expected"},
        {"connect c1 nope", "arguments: not a value"},
        {"call c1", "usage: call"},
        {"call c1 m hex 0", "two hex digits"},
        {"call c1 m hex zz", "two hex digits"},
        {"answer c1 maybe", "usage: answer"},
        {"disconnect c1 now", "unexpected \"now\""},
        {"publish c1", "usage: publish"},
        {"timer", "usage: timer"},
        {"timer -1", "usage: timer"},
        {"timer 4294967296", "usage: timer"},
        {"wait 600001", "usage: wait"},
        {"wait soon", "usage: wait"},
        {"status error", "usage: status"},
        {"gc now", "unexpected \"now\""},
        {"shutdown 2", "unexpected \"2\""},
        {"so-sync lobby", "usage: so-sync"},
        {"so-status", "usage: so-status"},
        {"so-send lobby", "usage: so-send"},
        {"so-set lobby topic", "usage: so-set"},
        {"tcp-listen", "usage: tcp-listen NAME"},
        {"tcp-listen a b", "unexpected \"b\""},
        {"tcp-send srv", "usage: tcp-send"},
        {"tcp-send srv 5", "texts or hex"},
        {"tcp-close", "usage: tcp-close"},
        {"sock 0 data \"a\"", "usage: sock"},
        {"sock 1 data", "usage: sock"},
        {"sock 1 close", "usage: sock"},
        {"sock 1 open", "usage: sock"},
    };
    for (const auto& c : cases) {
        ScenarioCommand command;
        std::string error;
        EXPECT_FALSE(parseScenarioLine(c.line, command, error)) << c.line;
        // Looks for a part of the error, so the words around it may change without touching the
        // table. The whole error is printed when the part is missing.
        EXPECT_NE(error.find(c.message), std::string::npos) << c.line << " gave: " << error;
    }
}

// The README's table of lines and the verb table say the same: each verb's forms are the
// README's, every form there is a verb's, and a wrong line prints the verb's usage.
TEST(ScenarioLanguage, TheReadmeTableDocumentsEveryVerb) {
    // The path comes from the build as a macro. The test stops here if the file cannot be opened,
    // since an empty set of forms would make the later messages misleading.
    std::ifstream readme(ZEL_README_PATH);
    ASSERT_TRUE(readme) << ZEL_README_PATH;
    // The first column of the table in the zelhost section: its `forms` (a "\|" stands for "|").
    std::set<std::string> readmeForms;
    bool inSection = false;
    for (std::string line; std::getline(readme, line);) {
        // The section starts at this exact heading and ends at the next heading of the same level.
        // Renaming the heading in the README leaves the set empty, which the check after the loop
        // reports.
        if (line.rfind("## ", 0) == 0) inSection = line == "## zelhost and scenarios";
        if (!inSection || line.rfind("| `", 0) != 0) continue;
        // Starts behind the leading "| " and ends the column at a bar with a blank on both sides.
        // An escaped bar inside a form has a backslash before it and so does not end the column.
        const size_t end = line.find(" | ", 2);
        ASSERT_NE(end, std::string::npos) << line;
        const std::string column = line.substr(2, end - 2);
        // Walks the column from one pair of backquotes to the next, so a row with two quoted forms
        // adds both. An opening quote without its closing one stops the test with the line.
        for (size_t open = column.find('`'); open != std::string::npos;) {
            const size_t close = column.find('`', open + 1);
            ASSERT_NE(close, std::string::npos) << line;
            std::string form = column.substr(open + 1, close - open - 1);
            // Erases the backslash and searches on from the same position, where the bar now
            // stands: a\|b becomes a|b.
            for (size_t bar = form.find("\\|"); bar != std::string::npos; bar = form.find("\\|", bar))
                form.erase(bar, 1);
            readmeForms.insert(form);
            open = column.find('`', close + 1);
        }
    }
    ASSERT_FALSE(readmeForms.empty()) << "no table in the zelhost section";

    std::set<std::string> verbForms, names;
    for (const ScenarioVerb& verb : CoreScenario::verbs()) {
        const std::string name = verb.name, usage = verb.usage;
        EXPECT_TRUE(names.insert(name).second) << "two rows for " << name;
        // The usage has to be the name alone or the name and a blank. A bare prefix test would let
        // the usage of stream-meta pass for the verb stream.
        EXPECT_TRUE(usage == name || usage.rfind(name + " ", 0) == 0) << name << ": " << usage;
        std::istringstream documented(verb.documented);
        // The documented forms of a verb come one to a line. Each must begin with the verb and
        // stand in the README, and is collected for the check in the other direction at the end.
        for (std::string form; std::getline(documented, form);) {
            EXPECT_EQ(form.substr(0, form.find(' ')), verb.name) << form;
            EXPECT_TRUE(readmeForms.count(form)) << "not in the README table: `" << form << "`";
            verbForms.insert(form);
        }

        // The verb alone, or with one word too many, is wrong and says the verb's usage
        // (directory takes any words).
        ScenarioCommand command;
        std::string error;
        // The longer line is tried only if the verb alone was accepted, so error holds the message
        // of the first line that failed. A verb that needs arguments fails at once; gc and
        // shutdown fail at the extra x.
        if (parseScenarioLine(name, command, error) && parseScenarioLine(name + " x", command, error)) {
            EXPECT_EQ(name, "directory");
            continue;
        }
        EXPECT_NE(error.find(std::string("usage: ") + verb.usage), std::string::npos) << name << ": " << error;
    }
    // The other direction: a form left in the README after its verb was renamed or removed fails
    // here.
    for (const std::string& form : readmeForms)
        EXPECT_TRUE(verbForms.count(form)) << "the README documents `" << form << "`, which no verb has";
}

TEST(ScenarioLanguage, DeepNestingIsRefusedNotRecursedInto) {
    ScenarioCommand command;
    std::string error;
    // A parser that went one call deeper for each bracket would run out of stack at this depth and
    // take the whole test program down, so it must stop at a limit of its own.
    EXPECT_FALSE(parseScenarioLine("call c1 m " + std::string(100000, '['), command, error));
    EXPECT_NE(error.find("nested too deeply"), std::string::npos) << error;
}

// ---------------------------------------------------------------------------------------------

TEST(CoreAmf, ValuesRoundTripThroughLibrtmp) {
    struct Case {
        const char* written;
        const char* decoded;
    };
    const std::vector<Case> cases = {
        {"1", "1"},
        {"-2.5", "-2.5"},
        {"1e300", "1.0000000000000001e+300"},
        {"true, false", "true, false"},
        {"\"a\\\"b\\\\c\\n\"", "\"a\\\"b\\\\c\\n\""},
        {"'single'", "\"single\""},
        {"\"\\u00e9\\ud83d\\ude00\"", "\"\xc3\xa9\xf0\x9f\x98\x80\""},
        {"null", "null"},
        {"[1, \"x\", [true]]", "[1, \"x\", [true]]"},
        {"{a: 1, \"b c\": {d: null}}", "{a: 1, \"b c\": {d: null}}"},
        {"{}", "{}"},
        {"[]", "[]"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(decoded(amf(c.written)), c.decoded) << c.written;
}

TEST(CoreAmf, BytesLibrtmpCannotReadAreSaidToBeSo) {
    struct Case {
        std::vector<uint8_t> bytes;
        bool ok;
        const char* text;
    };
    // The first row promises 5 characters and has one. In the second, nine bytes are the number 1,
    // the next three, 00 00 09, are taken as an object end, and the 05 is left over. The date is
    // the double 100 followed by two bytes of time zone. In the last two rows 11 is the marker
    // that switches to AMF3, found at the top and inside an array.
    const std::vector<Case> cases = {
        {{0x02, 0x00, 0x05, 'a'}, false, "(not decodable as AMF0)"},
        {{0x00, 0x3f, 0xf0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x09, 0x05}, false, "1 (+1 bytes not decoded)"},
        {{0x0b, 0x40, 0x59, 0, 0, 0, 0, 0, 0, 0, 0}, true, "date(100)"},
        // librtmp's AMF3 reader leaves parts of malformed values unset: AMF3 is not given to it.
        {{0x11, 0x0a, 0x0b}, false, "(holds AMF3 values: not decoded)"},
        {{0x0a, 0, 0, 0, 2, 0x05, 0x11, 0x04, 0x01}, false, "(holds AMF3 values: not decoded)"},
    };
    for (const auto& c : cases) {
        std::string text;
        // The flag is false even when a first part was decoded, as in the row that yields 1, so a
        // caller has to look at it and not just at the text.
        EXPECT_EQ(describeAmf0(c.bytes.data(), c.bytes.size(), text), c.ok) << text;
        EXPECT_EQ(text, c.text);
    }
}

TEST(CoreAmf, DeepNestingIsRefusedBeforeTheRecursiveDecoder) {
    // Strict arrays of one element, nested: librtmp would recurse once per level.
    auto nested = [](size_t levels) {
        std::vector<uint8_t> bytes;
        // A level costs five bytes, the array marker and a count of 1, and the innermost value is
        // a null. Three levels make 16 bytes, and 200000 levels make 1000001.
        for (size_t i = 0; i < levels; ++i) bytes.insert(bytes.end(), {0x0a, 0, 0, 0, 1});
        bytes.push_back(0x05);
        return bytes;
    };
    std::string text;
    // Pointer and size come from two separate vectors of equal content. Both temporaries live
    // until the end of the whole expression, so the pointer is still good during the call.
    EXPECT_TRUE(describeAmf0(nested(3).data(), nested(3).size(), text));
    EXPECT_EQ(text, "[[[null]]]");
    const std::vector<uint8_t> deep = nested(200000);
    EXPECT_FALSE(describeAmf0(deep.data(), deep.size(), text));
    EXPECT_EQ(text, "(nested too deep to decode)");
}

TEST(CoreAmf, HexDigitsBecomeBytes) {
    struct Case {
        const char* text;
        bool ok;
        std::vector<uint8_t> bytes;
    };
    // Blanks may stand between pairs of digits but not within one: "00ff Aa" is three bytes, while
    // "0 1" fails. Upper and lower case are both read.
    const std::vector<Case> cases = {
        {"", true, {}},
        {"00ff Aa", true, {0x00, 0xff, 0xaa}},
        {" 01 02 ", true, {0x01, 0x02}},
        {"0 1", false, {}},
        {"abc", false, {}},
        {"0g", false, {}},
    };
    for (const auto& c : cases) {
        // Filled beforehand, so the row with the empty text shows that success replaces what was
        // there. After a failure the contents are not looked at.
        std::vector<uint8_t> bytes = {0x99};
        EXPECT_EQ(fromHex(c.text, bytes), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(bytes, c.bytes) << c.text;
        }
    }
    const std::vector<uint8_t> raw = {0x00, 0x7f, 0x80, 0xff};
    EXPECT_EQ(toHex(raw.data(), raw.size()), "007f80ff");
}

// ---------------------------------------------------------------------------------------------

TEST(StandInClient, HandsOutItsRecordAndKeepsWhatTheLibrarySets) {
    Fixture f;
    ClientConfig config;
    config.label = "c1";
    config.id = 42;
    config.ip = "10.1.2.3";
    config.reportedAddresses = "a:1;b:2";
    config.objectEncoding = 3;
    config.secure = true;
    IntrusivePtr<CoreClient> client(new CoreClient(config, f.log, f.completer));

    ResultFuture<StatusResultImpl> set;
    // Changes the read access alone. The properties fetched next must show the new value there and
    // still "/" for the write access.
    client->setReadAccess("/streams", set.getResult());
    EXPECT_EQ(set.wait()->getStatus(), 0);

    ResultFuture<ClientPropsResultImpl> props;
    client->getProperties(props.getResult());
    ClientPropsResultImpl* p = props.wait();
    EXPECT_STREQ(p->m_ip.c_str(), "10.1.2.3");
    // The properties carry the id as text, while getId() returns it as a number.
    EXPECT_STREQ(p->m_id.c_str(), "42");
    EXPECT_STREQ(p->m_readAccess.c_str(), "/streams");
    EXPECT_STREQ(p->m_writeAccess.c_str(), "/");
    EXPECT_STREQ(p->m_reportedAddresses.c_str(), "a:1;b:2");
    EXPECT_EQ(client->getId(), 42u);

    const int32_t limits[2] = {1000, 2000};
    ResultFuture<StatusResultImpl> setLimit;
    client->setBandwidthLimit(limits, false, setLimit.getResult());
    // The limit is read back only after the change is complete; the waits put the two requests in
    // order.
    setLimit.wait();
    ResultFuture<ClientBWLimitResultImpl> limit;
    client->getBandwidthLimit(true, limit.getResult());
    // Asking with true gives the second of the two limits, 2000 and not 1000, so the values must
    // not be swapped in the array.
    EXPECT_EQ(limit.wait()->m_nLimit, 2000);
}

TEST(StandInClient, AcceptsOnceAndAnswersTheScriptsCallsInOrderWithCopiedBodies) {
    Fixture f;
    IntrusivePtr<CoreClient> client(new CoreClient(clientConfig("c1", 1), f.log, f.completer));
    struct Case {
        CoreClient::State to;
        int32_t status;
        CoreClient::State after;
    };
    // Both rows act on the same client, so their order matters: the first accepts it, and the
    // second finds it decided, gets status 1 and must leave the state as it was.
    const std::vector<Case> decisions = {
        {CoreClient::Accepted, 0, CoreClient::Accepted},
        {CoreClient::Rejected, 1, CoreClient::Accepted},  // decided already
    };
    for (const auto& d : decisions) {
        ResultFuture<StatusResultImpl> r;
        if (d.to == CoreClient::Accepted)
            f.app->appCtxt()->acceptConnection(client.get(), r.getResult());
        else
            f.app->appCtxt()->rejectConnection(client.get(), nullptr, r.getResult());
        EXPECT_EQ(r.wait()->getStatus(), d.status);
        EXPECT_EQ(client->state(), d.after);
    }

    IntrusivePtr<RecordingResponder> responder(new RecordingResponder);
    // The request points into this vector, so it has to live through both calls below.
    std::vector<uint8_t> args = amf("\"hi\"");
    for (int i = 0; i < 2; ++i) {
        ClientCallRequest request{"ask", AmfPayload{args.data(), static_cast<uint32_t>(args.size()), 0, 0},
                                  responder.get()};
        ResultFuture<StatusResultImpl> r;
        client->call(&request, r.getResult());
        EXPECT_EQ(r.wait()->getStatus(), 0);
    }
    // Status 0 means that the call was sent, not that it was answered: both calls still wait, with
    // their responder.
    EXPECT_EQ(client->pendingCalls(), 2u);
    // An answer uses up one waiting call. Two are open, so the third answerCall finds none and
    // returns false without reaching the responder. The bodies 05 and 01 00 are null and false in
    // AMF0.
    EXPECT_TRUE(client->answerCall(true, {0x05}));
    EXPECT_TRUE(client->answerCall(false, {0x01, 0x00}));
    EXPECT_FALSE(client->answerCall(true, {0x05}));
    EXPECT_EQ(responder->snapshot(), (std::vector<std::string>{"result 05", "error 0100"}));
    EXPECT_EQ(f.log.linesStartingWith("client.call c1 \"ask\" enc=0 args=[\"hi\"]").size(), 2u);
}

TEST(StandInClient, ACallToAGoneClientFailsAndKeepsNoResponder) {
    Fixture f;
    IntrusivePtr<CoreClient> client(new CoreClient(clientConfig("c1", 1), f.log, f.completer));
    IntrusivePtr<RecordingResponder> responder(new RecordingResponder);
    ResultFuture<StatusResultImpl> gone;
    f.app->appCtxt()->disconnect(client.get(), gone.getResult());
    // The disconnect must be complete before the call is made, or the call might still meet a
    // connected client.
    gone.wait();
    ClientCallRequest request{"ask", AmfPayload{nullptr, 0, 0, 0}, responder.get()};
    ResultFuture<StatusResultImpl> r;
    client->call(&request, r.getResult());
    // The failure is told through the call's own result. The call must not join the waiting ones
    // either, since a client that is gone would never answer it and the responder would be held
    // for nothing.
    EXPECT_EQ(r.wait()->getStatus(), 1);
    EXPECT_EQ(client->pendingCalls(), 0u);
}

TEST(StandInCompleter, AResultCompletedBeforeTheQueueIsKnownIsPostedOnceItIs) {
    IntrusivePtr<ResultQImpl> queue(new ResultQImpl(oneThread()));
    CoreCompleter core;
    ResultFuture<SOSizeResultImpl> future;
    // The function given here fills in the result when the completer works on it, so the 12 is set
    // while no queue is known yet.
    ASSERT_TRUE(core.complete(future.getResult(), 0, [&](Scratch&) { future.getResult()->setData(12); }));
    // Makes sure that the work is done before the queue is set. Without this wait the queue could
    // arrive first and the test would check the ordinary path.
    ASSERT_TRUE(core.waitIdle(5000));
    core.setResultQueue(queue.get());
    EXPECT_EQ(future.wait()->m_nSize, 12);
    EXPECT_EQ(core.completedCount(), 1);
}

// ---------------------------------------------------------------------------------------------

TEST(ScenarioPlayer, SendsEachEventWithCopiesAndShutsDownCleanly) {
    Fixture f;
    // Different from the default 0, so the printed "gc final status 1" can only come from the
    // context's own answer.
    f.ctxt->gcAnswer = 1;
    std::istringstream in(
        "# a session\n"
        "connect c1 ip=10.0.0.9 \"user\", 7\n"
        "call c1 sum 1, 2\n"
        "call - app.ping\n"
        "publish c1 live\n"
        "unpublish c1 live\n"
        "timer 3\n"
        "status status App.Note \"hello\"\n"
        "gc\n"
        "disconnect c1\n"
        "shutdown\n");
    int result;
    {
        // The inner scope ends the scenario before the recorded events and printed lines are
        // compared.
        CoreScenario scenario(*f.app, f.ctxt.get(), f.log, f.print(), Fixture::quick());
        result = scenario.play(in);
        // The final status is the 2 given by the context. It does not make the play fail, as the
        // result 0 below shows.
        EXPECT_EQ(scenario.finalStatus(), 2);
    }
    EXPECT_EQ(result, 0);
    // The comment line leaves no event. Call numbers run through the whole scenario and not per
    // client: c1's call is 1, and the one without a client is 2. In the connect line, 02 0004
    // 75736572 is "user" and 00 401c000000000000 is the number 7.
    const std::vector<std::string> expected = {
        "connect c1 0200047573657200401c000000000000",
        "call c1 sum 1 003ff0000000000000004000000000000000",
        "call - app.ping 2 -",
        "publish c1 live",
        "unpublish c1 live",
        "timer 3",
        "status status App.Note hello",
        "gc",
        "disconnect c1",
        "shutdown",
    };
    EXPECT_EQ(f.ctxt->events(), expected);
    const auto lines = f.printedLines();
    // The player prints a line for each event it sends, with the arguments both decoded and as
    // hex, and one more for the final status of gc and shutdown. Client ids and call numbers are
    // counted apart, so both start at 1.
    const std::vector<std::string> printed = {
        "event connect c1 id=1 args=[\"user\", 7] hex=0200047573657200401c000000000000",
        "event call c1 \"sum\" id=1 args=[1, 2] hex=003ff0000000000000004000000000000000",
        "event call - \"app.ping\" id=2 args=[] hex=-",
        "event publish c1 \"live\"",
        "event unpublish c1 \"live\"",
        "event timer 3",
        "event status \"status\" \"App.Note\" \"hello\"",
        "event gc",
        "gc final status 1",
        "event disconnect c1",
        "event shutdown",
        "shutdown final status 2",
    };
    EXPECT_EQ(lines, printed);
}

TEST(ScenarioPlayer, AWrongLineStopsThePlayWithItsNumberAndStillShutsDown) {
    struct Case {
        const char* scenario;
        const char* error;
    };
    // Lines are counted from 1. Some of these are unknown commands, but most parse well and fail
    // because of the state the lines before them left, such as a client that is already connected
    // or already gone.
    const std::vector<Case> cases = {
        {"connect c1\nfly away\nconnect c2\n", "line 2: unknown command \"fly\""},
        {"call c9 m\n", "line 1: no client \"c9\" connected"},
        {"connect c1\nconnect c1\n", "line 2: client \"c1\" is already connected"},
        {"connect c1\nanswer c1 result 1\n", "line 2: no call of the application to \"c1\" waits for an answer"},
        {"connect c1\ndisconnect c1\ndisconnect c1\n", "line 3: client \"c1\" is gone already"},
        {"so-sync lobby [1]\n", "line 1: no shared object \"lobby\" is open"},
        {"so-send lobby shout\n", "line 1: no shared object \"lobby\" is open"},
    };
    for (const auto& c : cases) {
        // A new Fixture for each case, so that no client or event is carried over to the next
        // scenario.
        Fixture f;
        std::vector<std::string> errors;
        std::istringstream in(c.scenario);
        int result;
        {
            CoreScenario scenario(*f.app, f.ctxt.get(), f.log, f.print(), Fixture::quick());
            // The error list is declared outside the inner scope because the scenario keeps a
            // reference to it through this function and must be gone first.
            scenario.setErrorPrint([&](const std::string& line) { errors.push_back(line); });
            result = scenario.play(in);
        }
        EXPECT_EQ(result, 1) << c.scenario;
        // The whole list is compared, so the play has to stop at the first wrong line and report
        // nothing further.
        EXPECT_EQ(errors, std::vector<std::string>{c.error}) << c.scenario;
        ASSERT_FALSE(f.ctxt->events().empty());
        EXPECT_EQ(f.ctxt->events().back(), "shutdown") << c.scenario;
    }
}

TEST(ScenarioPlayer, AShutdownWithoutFinalStatusFailsThePlay) {
    Fixture f;
    f.ctxt->answerShutdown = false;
    // There is no shutdown line: the player shuts the application down by itself when the lines
    // run out. Since no status comes back, the play fails and finalStatus() stays at -1.
    std::istringstream in("connect c1\n");
    CoreScenario scenario(*f.app, f.ctxt.get(), f.log, f.print(), Fixture::quick());
    EXPECT_EQ(scenario.play(in), 1);
    EXPECT_EQ(scenario.finalStatus(), -1);
    EXPECT_EQ(f.printedLines().back(), "shutdown: no final status");
}

TEST(ScenarioPlayer, TheCoresTimersAndDroppedClientsReachTheContextFromCoreThreads) {
    Fixture f;
    CoreScenario scenario(*f.app, f.ctxt.get(), f.log, f.print(), Fixture::quick());
    // Lines are run one at a time instead of through play(), so the test can act on the core
    // between them.
    ASSERT_EQ(scenario.runLine("connect c1"), CoreScenario::Step::Continue);
    IntrusivePtr<IKtlClient> c1 = f.ctxt->lastClient();
    ASSERT_TRUE(c1);
    auto has = [&](const std::string& event) {
        // Taken as one copy, because begin and end must belong to the same vector; two calls of
        // events() would give iterators into two different ones.
        const auto events = f.ctxt->events();
        return std::find(events.begin(), events.end(), event) != events.end();
    };
    ResultFuture<StatusResultImpl> started;
    f.app->appCtxt()->startTimer(9, 1, started.getResult());
    started.wait();
    EXPECT_TRUE(waitUntil([&] { return has("timer 9"); }));

    // The library has the core drop the client: the notice comes back from a core thread.
    ResultFuture<StatusResultImpl> dropped;
    f.app->appCtxt()->disconnect(c1.get(), dropped.getResult());
    // The result tells that the disconnect was accepted, while the notice to the context travels
    // separately. That is why the event is waited for on its own.
    EXPECT_EQ(dropped.wait()->getStatus(), 0);
    EXPECT_TRUE(waitUntil([&] { return has("disconnect c1"); }));
    EXPECT_TRUE(f.app->appCtxt()->worker().waitIdle(5000));
    // The cast is valid as the client was made by the scenario as a CoreClient.
    EXPECT_EQ(static_cast<CoreClient*>(c1.get())->state(), CoreClient::Disconnected);
    // Gone for the scenario too: its line is refused.
    EXPECT_EQ(scenario.runLine("disconnect c1"), CoreScenario::Step::Error);
    scenario.detach();
}

TEST(ScenarioPlayer, StreamLinesSetTheCoreSideAndSendTheStreamEvents) {
    Fixture f;
    std::istringstream in(
        "stream s type=recorded length=1500 size=7 time=42\n"
        "stream-meta s {d: 1}\n"
        "stream-status s status NetStream.Publish.Start \"d e\" \"more\"\n"
        "stream-message s onData 1\n"
        "shutdown\n");
    {
        CoreScenario scenario(*f.app, f.ctxt.get(), f.log, f.print(), Fixture::quick());
        EXPECT_EQ(scenario.play(in), 0);
    }
    // The stream and stream-meta lines change the core's side and send nothing, so just the
    // status, the message and the shutdown appear.
    const std::vector<std::string> expected = {
        "streamStatus s status NetStream.Publish.Start d e more",
        "streamMessage s onData 003ff0000000000000",
        "shutdown",
    };
    EXPECT_EQ(f.ctxt->events(), expected);
    // Read after the scenario has ended: the settings belong to the application's stream, which is
    // found again by its name.
    const zelcore::CoreStreamSettings settings = f.app->objModel()->stream("s")->settings();
    EXPECT_EQ(settings.type, "recorded");
    EXPECT_EQ(settings.length, 1500);
    EXPECT_EQ(settings.size, 7);
    EXPECT_EQ(settings.time, 42);
    EXPECT_EQ(toHex(settings.metadata.data(), settings.metadata.size()), "03000164003ff0000000000000000009");

    // A property with an unreadable number is reported as an unexpected word, the same way as an
    // unknown property.
    const std::vector<std::pair<const char*, const char*>> wrong = {
        {"stream", "usage: stream NAME"},
        {"stream s colour=red", "unexpected \"colour=red\""},
        {"stream s length=x", "unexpected \"length=x\""},
        {"stream-meta", "usage: stream-meta"},
        {"stream-status s status", "usage: stream-status"},
        {"stream-status s status X \"open", "not closed"},
        {"stream-message s", "usage: stream-message"},
    };
    for (const auto& [line, message] : wrong) {
        ScenarioCommand command;
        std::string error;
        EXPECT_FALSE(parseScenarioLine(line, command, error)) << line;
        EXPECT_NE(error.find(message), std::string::npos) << line << " gave: " << error;
    }
}

TEST(ScenarioPlayer, TheCoreReportsAcceptedPlaysAndRecordsFromItsThread) {
    Fixture f;
    CoreScenario scenario(*f.app, f.ctxt.get(), f.log, f.print(), Fixture::quick());
    CoreStream* stream = f.app->objModel()->stream("s");
    const KtlPlayRequest play{"a", -2, -1, true, false, true, nullptr, ""};
    const KtlRecordRequest record{0, 0, -1, -1};
    // Meets the first record call alone, so the two rounds below go through the same calls with a
    // refusal and then without one.
    f.completer.refuseNext("stream.record", 1);
    for (int i = 0; i < 2; ++i) {
        ktl::script::ResultFuture<ktl::script::StatusResultImpl> played, recorded;
        stream->play(&play, nullptr, played.getResult());
        stream->record(&record, recorded.getResult());
        EXPECT_EQ(played.wait()->getStatus(), 0);
        EXPECT_EQ(recorded.wait()->getStatus(), i == 0 ? 1 : 0);
    }
    ktl::script::ResultFuture<ktl::script::StatusResultImpl> stopped;
    stream->stopRecord(stopped.getResult());
    stopped.wait();
    EXPECT_TRUE(f.app->appCtxt()->worker().waitIdle(5000));
    // The refused record reports nothing: round one gives a play start, round two a play start and
    // a record start, and then comes the stop. The two blanks at the end of each text stand before
    // the empty description and the empty details.
    const std::vector<std::string> expected = {
        "streamStatus s status NetStream.Play.Start  ",
        "streamStatus s status NetStream.Play.Start  ",
        "streamStatus s status NetStream.Record.Start  ",
        "streamStatus s status NetStream.Record.Stop  ",
    };
    EXPECT_EQ(f.ctxt->events(), expected);
    // A refused record is logged as well, with its status at the end of the line, so there are two
    // lines for one recording.
    EXPECT_EQ(f.log.linesStartingWith("stream.record").size(), 2u);
    EXPECT_EQ(f.log.linesStartingWith("stream.record")[0],
              "stream.record \"s\" append=false gap=false first=-1 second=-1 (refused 1)");
}

namespace {

// Records what the core's socket reports, as the library's context would receive it.
class RecordingSockCtxt : public ImplBase<IScriptXMLSockCtxt> {
public:
    void onConnect(bool success) override { add(std::string("connect ") + (success ? "true" : "false")); }
    void onClose(int32_t value) override { add("close " + std::to_string(value)); }
    void onData(const KtlByteBlock& bytes) override { add("data " + toHex(bytes.data, bytes.length)); }
    std::vector<std::string> events() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_events;
    }

private:
    void add(const std::string& e) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_events.push_back(e);
    }
    mutable std::mutex m_mutex;
    std::vector<std::string> m_events;
};

}  // namespace

TEST(ScenarioPlayer, TcpServersAndExactSocketChunks) {
    Fixture f;
    IntrusivePtr<RecordingSockCtxt> events(new RecordingSockCtxt);
    IntrusivePtr<IKtlXMLSocket> socket(f.app->objModel()->createXMLSocket(events.get()));
    ASSERT_TRUE(socket);
    {
        // Destroyed before the events are compared, while the socket and its recorder, declared
        // outside, live on until the close at the end.
        CoreScenario scenario(*f.app, f.ctxt.get(), f.log, f.print(), Fixture::quick());
        ASSERT_EQ(scenario.runLine("tcp-listen srv"), CoreScenario::Step::Continue);
        ASSERT_EQ(scenario.runLine("tcp-listen srv"), CoreScenario::Step::Error);
        // The port is known only from this printed line, so it is cut out behind the fixed prefix.
        // The second, failed listen follows the first and does not disturb index 0.
        const std::string listen = f.printedLines().at(0);
        ASSERT_EQ(listen.rfind("event tcp-listen srv port=", 0), 0u) << listen;
        const std::string port = listen.substr(std::string("event tcp-listen srv port=").size());
        // The core's socket talks to the server: both ways, then the server's close.
        ResultFuture<XMLSockConResImpl> connected;
        socket->connect("127.0.0.1", std::stoi(port), connected.getResult());
        // A successful connection gives a value other than 0; the same goes for the close event
        // that the peer causes later.
        EXPECT_NE(connected.wait()->m_nValue, 0);
        // The steps wait for their event before the next one starts, which fixes the order in the
        // list compared at the end.
        ASSERT_TRUE(waitUntil([&] { return events->events().size() == 1; }));
        ResultFuture<StatusResultImpl> sent;
        socket->send("hi", sent.getResult());
        EXPECT_EQ(sent.wait()->getStatus(), 0);
        ASSERT_TRUE(waitUntil([&] { return !f.log.linesStartingWith("tcp srv recv").empty(); }));
        EXPECT_EQ(f.log.linesStartingWith("tcp srv recv").at(0), "tcp srv recv hex=6869");
        ASSERT_EQ(scenario.runLine("tcp-send srv \"ok\\u0000\""), CoreScenario::Step::Continue);
        ASSERT_TRUE(waitUntil([&] { return events->events().size() == 2; }));
        ASSERT_EQ(scenario.runLine("tcp-close srv"), CoreScenario::Step::Continue);
        ASSERT_TRUE(waitUntil([&] { return events->events().size() == 3; }));
        // port(NAME) stands for the port in arguments.
        ASSERT_EQ(scenario.runLine("call - m port(srv)"), CoreScenario::Step::Continue);
        // Exact chunks and a close value of choice.
        ASSERT_EQ(scenario.runLine("sock 1 data hex 61 00"), CoreScenario::Step::Continue);
        ASSERT_EQ(scenario.runLine("sock 1 close 0"), CoreScenario::Step::Continue);
        ASSERT_EQ(scenario.runLine("sock 2 data \"a\""), CoreScenario::Step::Error);
        ASSERT_EQ(scenario.runLine("tcp-send other \"a\""), CoreScenario::Step::Error);
        const std::vector<std::string> calls = f.ctxt->events();
        ASSERT_FALSE(calls.empty());
        AmfValue number;
        number.kind = AmfValue::Kind::Number;
        number.number = std::stoi(port);
        // The port differs from run to run, so the expected bytes are made with the same encoder
        // instead of being written out.
        const std::vector<uint8_t> portBytes = encodeAmf0({number});
        EXPECT_EQ(calls.back(), "call - m 1 " + toHex(portBytes.data(), portBytes.size()));
    }
    const std::vector<std::string> expected = {"connect true", "data 6f6b00", "close " + std::to_string(0), "data 6100",
                                               "close 0"};
    std::vector<std::string> got = events->events();
    // The peer's close carries the connection value.
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[2].rfind("close ", 0), 0u);
    EXPECT_NE(got[2], "close 0");
    // The value of the peer's close is not fixed and was checked above to be other than 0. It is
    // replaced here so that the whole list can be compared at once.
    got[2] = "close 0";
    EXPECT_EQ(got, expected);
    ResultFuture<StatusResultImpl> closed;
    socket->close(closed.getResult());
    closed.wait();
}

// The far side of an application's connections and relays: nc and proxy lines.
TEST(ScenarioLanguage, FarSideLinesOfConnectionsAndRelays) {
    using Kind = ScenarioCommand::Kind;
    struct Case {
        const char* line;
        Kind kind;
        uint32_t number;
        const char* event;
        const char* name;
        const char* member;
        int32_t value;
        bool flag;
        const char* payloadHex;  // null: no payload
    };
    // The word after the number is the event and is found in method. For call, -3 goes to value
    // and the rest, 1 and 2, to the payload; for request, the second name goes to member. The flag
    // tells ok from null for connect-result and holds the true of a header.
    const std::vector<Case> cases = {
        {"nc 1 connect-result null", Kind::NcEvent, 1, "connect-result", "", "", 0, false, nullptr},
        {"nc 2 connect-result ok {a: 1}", Kind::NcEvent, 2, "connect-result", "", "", 0, true,
         "03000161003ff0000000000000000009"},
        {"nc 1 close", Kind::NcEvent, 1, "close", "", "", 0, false, nullptr},
        {"nc 1 call svc.add -3 1, 2", Kind::NcEvent, 1, "call", "svc.add", "", -3, false,
         "003ff0000000000000004000000000000000"},
        {"nc 1 request m \"/1/onResult\" 5", Kind::NcEvent, 1, "request", "m", "/1/onResult", 0, false,
         "004014000000000000"},
        {"nc 3 header Credentials true 'x'", Kind::NcEvent, 3, "header", "Credentials", "", 0, true, "02000178"},
        {"nc 1 status", Kind::NcEvent, 1, "status", "", "", 0, false, nullptr},
        {"nc 1 status-info status NetConnection.Connect.NetworkChange", Kind::NcEvent, 1, "status-info",
         "NetConnection.Connect.NetworkChange", "", 0, false, nullptr},
        {"proxy 1 error NetStream.Proxy.BadName \"bad\" \"more\"", Kind::ProxyStatus, 1, "", "NetStream.Proxy.BadName",
         "", 0, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        ScenarioCommand command;
        std::string error;
        ASSERT_TRUE(parseScenarioLine(c.line, command, error)) << error;
        EXPECT_EQ(command.kind, c.kind);
        EXPECT_EQ(command.number, c.number);
        EXPECT_EQ(command.method, c.event);
        EXPECT_EQ(command.name, c.name);
        EXPECT_EQ(command.member, c.member);
        EXPECT_EQ(command.value, c.value);
        // isResult has a meaning for these two events only; in the other rows the flag is a filler
        // and is not compared.
        if (c.kind == Kind::NcEvent && (std::string(c.event) == "connect-result" || std::string(c.event) == "header")) {
            EXPECT_EQ(command.isResult, c.flag);
        }
        EXPECT_EQ(command.hasPayload, c.payloadHex != nullptr);
        if (c.payloadHex) EXPECT_EQ(toHex(command.payload.data(), command.payload.size()), c.payloadHex);
    }
    ScenarioCommand command;
    std::string error;
    ASSERT_TRUE(parseScenarioLine("proxy 2 status NetStream.Proxy.Start \"d\" \"e\"", command, error));
    EXPECT_EQ(command.level, "status");
    EXPECT_EQ(command.description, "d");
    EXPECT_EQ(command.details, "e");

    // Covers a missing or zero number, an unknown event, a word too many, a call number that is
    // not whole (1.5) and a text that is not closed.
    const char* const wrong[] = {"nc", "nc 0 close", "nc x close", "nc 1", "nc 1 open", "nc 1 close now",
                                 "nc 1 connect-result maybe", "nc 1 call m", "nc 1 call m 1.5", "nc 1 request m",
                                 "nc 1 header h maybe", "nc 1 status-info status", "proxy 1 status",
                                 "proxy 1 status C \"open", "proxy 1 a b \"c\" \"d\" e"};
    for (const char* line : wrong) {
        // Cleared each time, so a text found afterwards was written for this line and is not left
        // from the one before.
        error.clear();
        EXPECT_FALSE(parseScenarioLine(line, command, error)) << line;
        EXPECT_FALSE(error.empty()) << line;
    }
}
