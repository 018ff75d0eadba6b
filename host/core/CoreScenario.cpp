#include "CoreScenario.h"

#include "CoreMessages.h"

#include <cctype>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "CoreAmf.h"
#include "CoreGroupNetwork.h"

namespace zelcore {

using ktl::script::IntrusivePtr;

// ---------------------------------------------------------------------------------------------
// The language: what every verb's parser shares

namespace {

constexpr uint32_t kMaxWaitMs = 600000;

bool isLabel(const std::string& s) {
    if (s.empty() || s.size() > 64) return false;
    for (unsigned char c : s)
        if (!std::isalnum(c) && c != '_' && c != '.' && c != '-') return false;
    return true;
}

// A whole number of up to max, written in decimal digits.
bool parseNumber(const std::string& s, uint64_t max, uint64_t& out) {
    if (s.empty() || s.size() > 19) return false;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > max) return false;
    out = v;
    return true;
}

bool parseNumber(const std::string& s, uint32_t max, uint32_t& out) {
    uint64_t v = 0;
    if (!parseNumber(s, uint64_t{max}, v)) return false;
    out = static_cast<uint32_t>(v);
    return true;
}

// A whole number of 32 bits, with an optional minus sign.
bool parseInt32(const std::string& s, int32_t& out) {
    const bool negative = !s.empty() && s[0] == '-';
    uint64_t v = 0;
    if (!parseNumber(negative ? s.substr(1) : s, negative ? uint64_t{1} << 31 : uint64_t{INT32_MAX}, v)) return false;
    out = negative ? static_cast<int32_t>(-static_cast<int64_t>(v)) : static_cast<int32_t>(v);
    return true;
}

const char* const kClientProperties[] = {"uri",        "pageUrl",     "ip",       "agent",      "referrer",
                                         "protocol",   "virtualKey",  "readAccess", "writeAccess", "farAddress",
                                         "encoding",   "secure"};

bool isClientProperty(const std::string& name) {
    for (const char* p : kClientProperties)
        if (name == p) return true;
    return false;
}

}  // namespace

// One line being read for its verb: the words, the command they fill, the error and the verb's
// usage for a wrong line.
class ScenarioLineParser {
public:
    ScenarioLineParser(const std::string& text, ScenarioCommand& command, std::string& error)
        : command(command), error(error), m_text(text) {}

    ScenarioCommand& command;
    std::string& error;
    const char* usage = "";

    void skipSpace() {
        while (m_pos < m_text.size() && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t' || m_text[m_pos] == '\r'))
            ++m_pos;
    }
    bool atEnd() {
        skipSpace();
        return m_pos >= m_text.size();
    }
    std::string word() {
        skipSpace();
        const size_t begin = m_pos;
        while (m_pos < m_text.size() && m_text[m_pos] != ' ' && m_text[m_pos] != '\t' && m_text[m_pos] != '\r')
            ++m_pos;
        return m_text.substr(begin, m_pos - begin);
    }
    // A word, or a "quoted" text with \" and \\ escapes; false on an unclosed quote.
    bool text(std::string& out) {
        skipSpace();
        out.clear();
        if (m_pos >= m_text.size() || m_text[m_pos] != '"') {
            out = word();
            return true;
        }
        ++m_pos;
        while (m_pos < m_text.size()) {
            char c = m_text[m_pos++];
            if (c == '"') return true;
            if (c == '\\' && m_pos < m_text.size()) c = m_text[m_pos++];
            out += c;
        }
        return false;
    }
    // The next word without taking it.
    std::string peek() {
        const size_t saved = m_pos;
        std::string w = word();
        m_pos = saved;
        return w;
    }
    // The rest of the line, taken.
    std::string takeRest() {
        skipSpace();
        std::string rest = m_text.substr(m_pos);
        m_pos = m_text.size();
        return rest;
    }
    // Steps over the first n characters of the next word.
    void skip(size_t n) {
        skipSpace();
        m_pos += n;
    }

    // A wrong line: "usage: " and the usage (another form's, when given), then why.
    bool wrong(const std::string& why = "") { return wrongForm(usage, why); }
    bool wrongForm(const std::string& form, const std::string& why = "") {
        error = "usage: " + form + why;
        return false;
    }
    bool fail(const std::string& message) {
        error = message;
        return false;
    }
    // Nothing more on the line (for the verb's usage, or another form's).
    bool noMore() { return noMore(usage); }
    bool noMore(const std::string& form) {
        if (atEnd()) return true;
        error = "unexpected \"" + word() + "\"; usage: " + form;
        return false;
    }
    // CLIENT: a label.
    bool client() {
        command.client = word();
        return isLabel(command.client) || wrong();
    }
    // A word into out, which must not be empty.
    bool needWord(std::string& out) {
        out = word();
        return !out.empty() || wrong();
    }

    // The arguments at the end of a line: JSON-like values, or "hex" and raw bytes.
    bool payload() {
        bool hex = false;
        std::vector<AmfValue> values;
        if (!arguments(command.shown, hex, command.payload, values)) return false;
        if (command.shown.empty()) return true;
        command.hasPayload = true;
        if (!hex) command.payload = encodeAmf0(values);
        return true;
    }
    // Bytes for a socket: texts (their UTF-8 bytes, one after the other) or "hex" and raw bytes.
    bool socketBytes() {
        std::string rest;
        bool hex = false;
        std::vector<AmfValue> values;
        if (!arguments(rest, hex, command.bytes, values)) return false;
        if (rest.empty()) return fail("socket bytes are texts or hex");
        for (const AmfValue& v : values) {
            if (v.kind != AmfValue::Kind::String) return fail("socket bytes are texts or hex");
            command.bytes.insert(command.bytes.end(), v.text.begin(), v.text.end());
        }
        return true;
    }
    // The optional "description" at the end of a status line.
    bool description() {
        return atEnd() || text(command.description) || fail("the description is not closed");
    }
    // The optional "description" and "details" texts at the end of a status line.
    bool descriptionAndDetails() {
        return description() && (atEnd() || text(command.details) || fail("the details are not closed"));
    }

private:
    // The rest of the line: "hex" and raw bytes (into bytes, hex set), or JSON-like values.
    bool arguments(std::string& rest, bool& hex, std::vector<uint8_t>& bytes, std::vector<AmfValue>& values) {
        rest = takeRest();
        hex = rest == "hex" || rest.compare(0, 4, "hex ") == 0 || rest.compare(0, 4, "hex\t") == 0;
        if (rest.empty()) return true;
        if (hex) return fromHex(rest.substr(3), bytes) || fail("hex arguments need two hex digits per byte");
        std::string why;
        return parseAmfValues(rest, values, why) || fail("arguments: " + why);
    }

    const std::string& m_text;
    size_t m_pos = 0;
};

// ---------------------------------------------------------------------------------------------
// The language: each verb's parser

namespace {

using Line = ScenarioLineParser;
using Kind = ScenarioCommand::Kind;

// --- clients and calls

bool parseConnect(Line& l, bool service) {
    if (!l.client()) return false;
    for (;;) {
        const std::string next = l.peek();
        const size_t eq = next.find('=');
        if (eq == std::string::npos || eq == 0) break;
        const std::string name = next.substr(0, eq);
        bool plain = true;
        for (unsigned char c : name) plain = plain && std::isalpha(c);
        if (!plain) break;
        if (!isClientProperty(name) && !(service && name == "kind"))
            return l.fail("unknown client property \"" + name + "\"");
        l.skip(eq + 1);
        std::string value;
        if (!l.text(value)) return l.fail("the value of " + name + " is not closed");
        if (name == "encoding" && value != "0" && value != "3") return l.fail("encoding is 0 or 3");
        if (name == "secure" && value != "true" && value != "false") return l.fail("secure is true or false");
        if (name == "kind") {
            if (!parseInt32(value, l.command.value)) return l.fail("kind is a whole number (1 debug, 0 otherwise)");
            continue;
        }
        l.command.properties.emplace_back(name, value);
    }
    return l.payload();
}

bool parseCall(Line& l) {
    l.command.client = l.word();
    if (l.command.client != "-" && !isLabel(l.command.client)) return l.wrong();
    return l.needWord(l.command.name) && l.payload();
}

bool parseAnswer(Line& l) {
    if (!l.client()) return false;
    const std::string how = l.word();
    if (how != "result" && how != "error") return l.wrong();
    l.command.isResult = how == "result";
    return l.payload();
}

bool parseClientOnly(Line& l) { return l.client() && l.noMore(); }

bool parseClientStream(Line& l) { return l.client() && l.needWord(l.command.name) && l.noMore(); }

bool parseTimer(Line& l) {
    if (!parseNumber(l.word(), UINT32_MAX, l.command.number)) return l.wrong(" (a whole number)");
    return l.noMore();
}

bool parseStatus(Line& l) {
    l.command.level = l.word();
    l.command.name = l.word();
    if (l.command.level.empty() || l.command.name.empty()) return l.wrong();
    return l.description() && l.noMore();
}

bool parseStats(Line& l) {
    while (!l.atEnd()) {
        const std::string setting = l.word();
        const size_t eq = setting.find('=');
        const std::string name = setting.substr(0, eq);
        const int width = eq == std::string::npos ? 0 : statsFieldWidth(name);
        uint64_t value = 0;
        if (width == 0) return l.fail("unknown statistics field \"" + name + "\"; usage: " + l.usage);
        if (!parseNumber(setting.substr(eq + 1), width == 32 ? uint64_t{UINT32_MAX} : uint64_t{INT64_MAX}, value))
            return l.fail("\"" + name + "\" takes a whole number of up to " + std::to_string(width) + " bits");
        l.command.stats.emplace_back(name, value);
    }
    return !l.command.stats.empty() || l.wrong();
}

// --- shared objects

// so-sync and so-status: NAME and one value; so-send: NAME HANDLER and any; so-set: NAME PROPERTY value.
bool parseSharedObject(Line& l, bool member, bool needPayload) {
    l.command.name = l.word();
    if (member) l.command.member = l.word();
    if (l.command.name.empty() || (member && l.command.member.empty())) return l.wrong();
    if (!l.payload()) return false;
    return !needPayload || l.command.hasPayload || l.wrong();
}

// --- streams

bool parseStream(Line& l) {
    if (!l.needWord(l.command.name)) return false;
    while (!l.atEnd()) {
        const std::string setting = l.word();
        const size_t eq = setting.find('=');
        const std::string key = eq == std::string::npos ? setting : setting.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : setting.substr(eq + 1);
        uint32_t n = 0;
        const bool known = (key == "type" && !value.empty()) ||
                           ((key == "length" || key == "size" || key == "time") &&
                            parseNumber(value, uint32_t{INT32_MAX}, n));
        if (!known)
            return l.fail("unexpected \"" + setting + "\"; usage: " + l.usage + " (N, MS whole numbers)");
        l.command.properties.emplace_back(key, value);
    }
    return true;
}

bool parseStreamMeta(Line& l) { return l.needWord(l.command.name) && l.payload(); }

bool parseStreamStatus(Line& l) {
    l.command.name = l.word();
    l.command.level = l.word();
    l.command.method = l.word();  // the code
    if (l.command.name.empty() || l.command.level.empty() || l.command.method.empty()) return l.wrong();
    return l.descriptionAndDetails() && l.noMore();
}

bool parseStreamMessage(Line& l) {
    l.command.name = l.word();
    l.command.method = l.word();
    if (l.command.name.empty() || l.command.method.empty()) return l.wrong();
    return l.payload();
}

// --- services

bool parseServiceStatus(Line& l) {
    if (!parseInt32(l.word(), l.command.value)) return l.wrong(" (N a whole number)");
    return l.description() && l.noMore();
}

bool parseDirectory(Line& l) {
    while (!l.atEnd()) {
        std::string name;
        if (!l.text(name)) return l.fail("a service name is not closed");
        l.command.names.push_back(name);
    }
    return true;
}

// --- messages

bool parseMessage(Line& l) {
    if (!l.client()) return false;
    const std::string rest = l.takeRest();
    return (!rest.empty() && fromHex(rest, l.command.payload)) || l.wrong();
}

bool parseNothing(Line& l) { return l.noMore(); }

// --- sockets and HTTP

bool parseTcp(Line& l, bool send) {
    l.command.name = l.word();
    if (!isLabel(l.command.name)) return l.wrong();
    if (!send) return l.noMore();
    if (l.atEnd()) return l.wrong();
    return l.socketBytes();
}

bool parseSock(Line& l) {
    if (!parseNumber(l.word(), uint32_t{INT32_MAX}, l.command.number) || l.command.number == 0) return l.wrong();
    const std::string what = l.word();
    if (what == "data") {
        l.command.kind = Kind::SockData;
        if (l.atEnd()) return l.wrong();
        return l.socketBytes();
    }
    if (what == "close" && parseInt32(l.word(), l.command.value)) {
        l.command.kind = Kind::SockClose;
        return l.noMore();
    }
    return l.wrong();
}

bool parseHttp(Line& l) {
    ScenarioCommand& c = l.command;
    c.member = l.word();
    if (c.member == "hold" || c.member == "release") return l.noMore();
    if (c.member == "error") {
        if (l.atEnd() || !l.text(c.description)) return l.wrong();
        return l.noMore();
    }
    if (c.member != "reply" || l.atEnd() || !l.text(c.description)) return l.wrong();
    while (!l.atEnd()) {
        const std::string next = l.peek();
        if (next == "body") {
            l.word();
            std::string body;
            if (l.atEnd() || !l.text(body)) return l.fail("http reply: body TEXT (a word or a \"quoted\" text)");
            c.details = body;
            return l.noMore();
        }
        if (next == "hex") {
            const std::string rest = l.takeRest();
            std::vector<uint8_t> bytes;
            if (!fromHex(rest.substr(3), bytes)) return l.fail("http reply: hex needs two hex digits per byte");
            c.details.assign(bytes.begin(), bytes.end());
            return true;
        }
        std::string name = l.word(), value;
        if (name.size() < 2 || name.back() != ':' || l.atEnd() || !l.text(value))
            return l.fail("http reply: a header is Name: value");
        name.pop_back();
        c.properties.emplace_back(name, value);
    }
    return true;
}

// --- far sides

// N: a live connection or relay, from 1.
bool parseFarSideNumber(Line& l) {
    return (parseNumber(l.word(), uint32_t{INT32_MAX}, l.command.number) && l.command.number != 0) || l.wrong();
}

// LEVEL CODE ["description" ["details"]]
bool parseStatusInfo(Line& l) {
    l.command.level = l.word();
    l.command.name = l.word();
    if (l.command.level.empty() || l.command.name.empty()) return l.wrong();
    return l.descriptionAndDetails() && l.noMore();
}

bool parseProxy(Line& l) { return parseFarSideNumber(l) && parseStatusInfo(l); }

bool parseNc(Line& l) {
    if (!parseFarSideNumber(l)) return false;
    ScenarioCommand& c = l.command;
    c.method = l.word();
    const std::string& event = c.method;
    if (event == "connect-result") {
        const std::string how = l.word();
        if (how != "null" && how != "ok") return l.wrong();
        c.isResult = how == "ok";
        return l.payload();
    }
    if (event == "close") return l.noMore();
    if (event == "status") return l.payload();
    if (event == "status-info") return parseStatusInfo(l);
    if (event == "call") {
        c.name = l.word();
        if (c.name.empty() || !parseInt32(l.word(), c.value)) return l.wrong();
        return l.payload();
    }
    if (event == "request") {
        c.name = l.word();
        if (c.name.empty() || l.atEnd() || !l.text(c.member)) return l.wrong();
        return l.payload();
    }
    if (event == "header") {
        c.name = l.word();
        const std::string must = l.word();
        if (c.name.empty() || (must != "true" && must != "false")) return l.wrong();
        c.isResult = must == "true";
        return l.payload();
    }
    return l.wrong();
}

// --- peers and groups

bool parseGroupLine(Line& l) {
    if (!l.client()) return false;
    // GROUP as in the peer lines: a group name or a "quoted" groupspec.
    if (l.atEnd() || !l.text(l.command.name) || l.command.name.empty()) return l.wrong();
    return l.noMore();
}

bool parsePeer(Line& l) {
    ScenarioCommand& c = l.command;
    c.member = l.word();
    c.client = l.word();
    std::string group;
    const bool quotedGroup = !l.atEnd() && l.peek()[0] == '"';
    if (!isLabel(c.client) || !l.text(group) || group.empty()) return l.wrong();
    Groupspec parsed;
    if (quotedGroup) {
        if (!Groupspec::parse(group, parsed)) return l.fail("peer: \"" + group + "\" is not a groupspec");
        c.details = group;
    } else {
        parsed.name = group;
        c.details = parsed.text(true);
    }
    c.name = parsed.name;
    const std::string& v = c.member;
    if (v == "join" || v == "leave") return l.noMore();
    if (v == "post") {
        if (!l.payload()) return false;
        return c.hasPayload || l.wrongForm("peer post PEER GROUP ARGS");
    }
    if (v == "send") {
        const char* form = "peer send PEER GROUP nearest|neighbor|all [ADDRESS] ARGS";
        c.method = l.word();
        if (c.method == "nearest" || c.method == "neighbor")
            c.level = l.word();
        else if (c.method != "all")
            return l.wrongForm(form);
        if (!l.payload()) return false;
        return (c.hasPayload && (c.method == "all" || !c.level.empty())) || l.wrongForm(form);
    }
    if (v == "have" || v == "want") {
        const char* form = v == "have" ? "peer have PEER GROUP FIRST LAST [ARGS]" : "peer want PEER GROUP FIRST LAST";
        if (!parseNumber(l.word(), uint64_t{UINT64_MAX}, c.first) ||
            !parseNumber(l.word(), uint64_t{UINT64_MAX}, c.last) || c.first > c.last)
            return l.wrongForm(form, " (FIRST <= LAST, whole numbers)");
        if (v == "want") return l.noMore(form);
        return l.payload();
    }
    if (v == "publish" || v == "unpublish" || v == "data" || v == "gap" || v == "reset") {
        const std::string form =
            "peer " + v + " PEER GROUP STREAM" + (v == "data" ? " HANDLER ARGS" : v == "gap" ? " COUNT" : "");
        c.method = l.word();
        if (c.method.empty()) return l.wrongForm(form);
        if (v == "data") {
            c.level = l.word();
            if (!c.level.empty() && l.payload() && c.hasPayload) return true;
            return l.error.empty() ? l.wrongForm(form) : false;
        }
        if (v == "gap" && !parseNumber(l.word(), uint64_t{UINT64_MAX}, c.first))
            return l.wrongForm(form, " (COUNT a whole number)");
        return l.noMore(form);
    }
    if (v == "deny") {
        const char* form = "peer deny PEER GROUP on|off";
        c.method = l.word();
        if (c.method != "on" && c.method != "off") return l.wrongForm(form);
        return l.noMore(form);
    }
    return l.wrong();
}

// --- control

bool parseRefuse(Line& l) {
    std::string& name = l.command.name;
    name = l.word();
    if (name.find('.') == std::string::npos || name.front() == '.' || name.back() == '.')
        return l.wrong(" (CALL as the core line names it, e.g. appctxt.getStats)");
    l.command.number = 1;
    if (!l.atEnd() && !parseNumber(l.word(), uint32_t{INT32_MAX}, l.command.number))
        return l.wrong(" (STATUS a whole number)");
    return l.noMore();
}

bool parseWait(Line& l) {
    if (!parseNumber(l.word(), kMaxWaitMs, l.command.number)) return l.wrong(" (0 to 600000)");
    return l.noMore();
}

const ScenarioVerb* findVerb(const std::string& name) {
    static const std::unordered_map<std::string, const ScenarioVerb*> byName = [] {
        std::unordered_map<std::string, const ScenarioVerb*> rows;
        for (const ScenarioVerb& verb : CoreScenario::verbs()) rows.emplace(verb.name, &verb);
        return rows;
    }();
    auto it = byName.find(name);
    return it == byName.end() ? nullptr : it->second;
}

}  // namespace

bool parseScenarioLine(const std::string& line, ScenarioCommand& command, std::string& error) {
    command = ScenarioCommand{};
    ScenarioLineParser parser(line, command, error);
    if (parser.atEnd()) return true;
    if (parser.peek()[0] == '#') return true;
    const std::string name = parser.word();
    const ScenarioVerb* verb = findVerb(name);
    if (verb == nullptr) return parser.fail("unknown command \"" + name + "\"");
    command.kind = verb->kind;
    command.verb = verb;
    parser.usage = verb->usage;
    return verb->parse(parser);
}

// ---------------------------------------------------------------------------------------------
// The player

struct CoreScenario::Link {
    std::mutex mutex;
    bool detached = false;
    IntrusivePtr<ktl::script::IScriptAppCtxt> appCtxt;
    IntrusivePtr<ktl::script::IScriptSvcsCtxt> svcsCtxt;
    Print print;
};

namespace {

// The core reuses its buffers after a call: anything the library kept without copying shows.
void scribble(std::vector<uint8_t>& bytes) { std::fill(bytes.begin(), bytes.end(), 0xDD); }

std::string payloadLine(const std::vector<uint8_t>& bytes) { return describePayload(bytes.data(), bytes.size()); }

}  // namespace

CoreScenario::CoreScenario(CoreApplication& app, ktl::script::IScriptAppCtxt* appCtxt, CoreLog& log, Print print)
    : CoreScenario(app, appCtxt, log, std::move(print), Options{}) {}

CoreScenario::CoreScenario(CoreApplication& app, ktl::script::IScriptAppCtxt* appCtxt, CoreLog& log, Print print,
                           Options options)
    : m_app(app), m_link(std::make_shared<Link>()), m_log(log), m_print(print), m_errorPrint(print),
      m_options(options) {
    // A server installs its message pool before any message flows.
    installMessagePool();
    m_link->appCtxt = appCtxt;
    m_link->print = std::move(print);
    std::shared_ptr<Link> link = m_link;
    // The core's own timers tick into the context from the timer thread.
    m_app.appCtxt()->timers().setListener([link](uint32_t id) {
        std::lock_guard<std::mutex> guard(link->mutex);
        if (link->detached || !link->appCtxt) return;
        link->print("event timer " + std::to_string(id));
        link->appCtxt->notifyTimerEvent(static_cast<int32_t>(id));
    });
    // What the core's streams report (a play or a record started or stopped) goes to the context
    // from the core's thread.
    m_app.objModel()->streamSide().setStatusListener(
        [link](CoreStream* stream, const std::string& level, const std::string& code) {
            std::lock_guard<std::mutex> guard(link->mutex);
            if (link->detached || !link->appCtxt) return;
            link->print("event stream-status " + quoted(stream->name().c_str()) + " " + quoted(level.c_str()) + " " +
                        quoted(code.c_str()));
            link->appCtxt->notifyStreamStatus(stream, KtlStatusInfo{level.c_str(), code.c_str(), "", ""});
        });
    // What the net streams report (publish outcome, unpublish, raised statuses) likewise.
    m_app.objModel()->netStreamSide().setStatusListener(
        [link](IKtlNetStream* stream, const std::vector<uint8_t>& info) {
            std::lock_guard<std::mutex> guard(link->mutex);
            if (link->detached || !link->appCtxt) return;
            link->print("event netstream-status " + payloadLine(info));
            link->appCtxt->notifyNetStreamStatus(stream, KtlByteBlock{info.data(), static_cast<uint32_t>(info.size())});
        });
    // The HTTP client's answers, as they go to the library.
    if (CoreHttpClient* http = m_app.httpClient())
        http->setEventListener([link](const std::string& line) {
            std::lock_guard<std::mutex> guard(link->mutex);
            if (!link->detached) link->print(line);
        });
    // A client the library had the core drop is reported back as gone.
    m_app.appCtxt()->setDisconnectListener([link](IKtlClient* client) {
        std::lock_guard<std::mutex> guard(link->mutex);
        auto* core = dynamic_cast<CoreClient*>(client);
        const int32_t kind = core ? core->config().serviceKind : -1;
        if (kind >= 0) {
            // A service connection goes back the way it came, with the kind it connected with.
            if (link->detached || !link->svcsCtxt) return;
            link->print("event service-disconnect " + clientLabel(client) + " kind=" + std::to_string(kind) +
                        " (dropped by the core)");
            link->svcsCtxt->notifyDisconnect(client, kind);
            return;
        }
        if (link->detached || !link->appCtxt) return;
        link->print("event disconnect " + clientLabel(client) + " (dropped by the core)");
        link->appCtxt->notifyDisconnect(client);
    });
}

CoreScenario::~CoreScenario() { detach(); }

void CoreScenario::detach() {
    m_app.appCtxt()->timers().stopAll();
    IntrusivePtr<ktl::script::IScriptAppCtxt> appCtxt;
    IntrusivePtr<ktl::script::IScriptSvcsCtxt> svcsCtxt;
    {
        std::lock_guard<std::mutex> guard(m_link->mutex);
        m_link->detached = true;
        appCtxt.swap(m_link->appCtxt);
        svcsCtxt.swap(m_link->svcsCtxt);
    }
    m_app.appCtxt()->timers().setListener(nullptr);
    m_app.appCtxt()->setDisconnectListener(nullptr);
    m_app.objModel()->streamSide().setStatusListener(nullptr);
    m_app.objModel()->netStreamSide().setStatusListener(nullptr);
    if (CoreHttpClient* http = m_app.httpClient()) http->setEventListener(nullptr);
}

void CoreScenario::setServicesContext(ktl::script::IScriptSvcsCtxt* svcsCtxt) {
    std::lock_guard<std::mutex> guard(m_link->mutex);
    if (!m_link->detached) m_link->svcsCtxt = svcsCtxt;
}

CoreScenario::Step CoreScenario::fail(const std::string& message) {
    m_errorPrint("line " + std::to_string(m_lineNumber) + ": " + message);
    return Step::Error;
}

CoreClient* CoreScenario::client(const std::string& label) {
    auto it = m_clients.find(label);
    return it == m_clients.end() ? nullptr : it->second.get();
}

void CoreScenario::settle() { m_log.waitQuiet(m_options.settleMs, m_options.maxSettleMs); }

int32_t CoreScenario::finalize(bool gc, int waitMs) {
    IntrusivePtr<CoreShutdownCtx> shutdownCtx(new CoreShutdownCtx(m_log));
    IntrusivePtr<ktl::script::IScriptAppCtxt> appCtxt;
    {
        std::lock_guard<std::mutex> guard(m_link->mutex);
        appCtxt = m_link->appCtxt;
        m_print(gc ? "event gc" : "event shutdown");
    }
    if (!appCtxt) return -1;
    if (gc)
        appCtxt->notifyGCShutdown(shutdownCtx.get());
    else
        appCtxt->notifyAppShutdown(shutdownCtx.get());
    const int32_t status = shutdownCtx->waitStatus(waitMs);
    settle();
    m_print(std::string(gc ? "gc" : "shutdown") +
            (status < 0 ? ": no final status" : " final status " + std::to_string(status)));
    return status;
}

CoreScenario::Step CoreScenario::runLine(const std::string& line) {
    ++m_lineNumber;
    ScenarioCommand command;
    std::string error;
    // port(NAME) stands for the port of a loopback server the scenario started.
    std::string text = line;
    for (size_t at = text.find("port("); at != std::string::npos; at = text.find("port(", at + 1)) {
        const size_t end = text.find(')', at);
        if (end == std::string::npos) break;
        auto server = m_tcpServers.find(text.substr(at + 5, end - at - 5));
        if (server == m_tcpServers.end()) continue;
        text.replace(at, end + 1 - at, std::to_string(server->second->port()));
    }
    if (!parseScenarioLine(text, command, error)) return fail(error);
    return run(command);
}

CoreScenario::Step CoreScenario::run(const ScenarioCommand& c) {
    if (c.verb == nullptr) return Step::Continue;
    return c.verb->run(*this, c);
}

// ---------------------------------------------------------------------------------------------
// The verbs' actions

struct CoreScenario::Verbs {
    // After an event: the core waits for quiet, then does what the application asked of it.
    static Step settled(CoreScenario& s) {
        s.settle();
        s.actOnRequests();
        return Step::Continue;
    }

    // What a line that goes to the application's context holds while it does.
    struct Context {
        IntrusivePtr<ktl::script::IScriptAppCtxt> app;
        IntrusivePtr<ktl::script::IScriptSvcsCtxt> svcs;
        CoreClient* target = nullptr;  // the line's client, if it names one
        std::vector<uint8_t> bytes;    // the payload, scribbled over once the event is handled
        KtlByteBlock block{};
    };
    enum class Needs { Nothing, Client };

    // Sends one event into the context (the services context for a service line), then settles.
    template <class Send>
    static Step toContext(CoreScenario& s, const ScenarioCommand& c, Needs needs, bool service, Send send) {
        Context x;
        {
            std::lock_guard<std::mutex> guard(s.m_link->mutex);
            x.app = s.m_link->appCtxt;
            x.svcs = s.m_link->svcsCtxt;
        }
        if (!x.app) return s.fail("the application is detached");
        if (service && !x.svcs) return s.fail("the application has no services context");
        x.bytes = c.payload;
        x.block = KtlByteBlock{x.bytes.data(), static_cast<uint32_t>(x.bytes.size())};
        if (needs == Needs::Client && c.client != "-") {
            x.target = s.client(c.client);
            if (x.target == nullptr) return s.fail("no client \"" + c.client + "\" connected");
        }
        const Step step = send(x);
        if (step != Step::Continue) return step;
        scribble(x.bytes);
        return settled(s);
    }

    // --- clients and calls

    static Step connect(CoreScenario& s, const ScenarioCommand& c) {
        const bool service = c.kind == Kind::ServiceConnect;
        return toContext(s, c, Needs::Nothing, service, [&](Context& x) {
            if (CoreClient* old = s.client(c.client); old != nullptr && old->state() != CoreClient::Disconnected)
                return s.fail("client \"" + c.client + "\" is already connected");
            ClientConfig config;
            config.label = c.client;
            config.id = s.m_nextClientId++;
            for (const auto& [name, value] : c.properties) {
                if (name == "uri") config.uri = value;
                else if (name == "pageUrl") config.pageUrl = value;
                else if (name == "ip") config.ip = value;
                else if (name == "agent") config.agent = value;
                else if (name == "referrer") config.referrer = value;
                else if (name == "protocol") config.protocol = value;
                else if (name == "virtualKey") config.virtualKey = value;
                else if (name == "readAccess") config.readAccess = value;
                else if (name == "writeAccess") config.writeAccess = value;
                else if (name == "farAddress") config.farAddress = value;
                else if (name == "encoding") config.objectEncoding = value == "3" ? 3 : 0;
                else if (name == "secure") config.secure = value == "true";
            }
            if (service) {
                config.serviceKind = c.value;
                config.debugConnection = c.value == 1;
            }
            IntrusivePtr<CoreClient> made(new CoreClient(config, s.m_log, s.m_app.completer()));
            s.m_clients[c.client] = made;
            if (service) {
                s.m_print("event service-connect " + c.client + " id=" + std::to_string(config.id) +
                          " kind=" + std::to_string(c.value) + " " + payloadLine(x.bytes));
                x.svcs->notifyConnect(made.get(), x.block, c.value);
                return Step::Continue;
            }
            s.m_print("event connect " + c.client + " id=" + std::to_string(config.id) + " " + payloadLine(x.bytes));
            s.m_app.appCtxt()->addClient(made.get());
            x.app->notifyConnect(made.get(), x.block);
            return Step::Continue;
        });
    }

    static Step call(CoreScenario& s, const ScenarioCommand& c) {
        return toContext(s, c, Needs::Client, false, [&](Context& x) {
            const int32_t id = s.m_nextCallId++;
            s.m_print("event call " + c.client + " " + quoted(c.name.c_str()) + " id=" + std::to_string(id) + " " +
                      payloadLine(x.bytes));
            std::string method = c.name;
            if (x.target != nullptr) s.m_app.appCtxt()->countCallIn(x.bytes.size());
            x.app->notifyClientCall(x.target, method.c_str(), id, x.block);
            std::fill(method.begin(), method.end(), '#');
            return Step::Continue;
        });
    }

    static Step answer(CoreScenario& s, const ScenarioCommand& c) {
        return toContext(s, c, Needs::Client, false, [&](Context& x) {
            if (x.target->pendingCalls() == 0)
                return s.fail("no call of the application to \"" + c.client + "\" waits for an answer");
            s.m_print("event answer " + c.client + (c.isResult ? " result " : " error ") + payloadLine(x.bytes));
            x.target->answerCall(c.isResult, x.bytes);
            return Step::Continue;
        });
    }

    static Step disconnect(CoreScenario& s, const ScenarioCommand& c) {
        return toContext(s, c, Needs::Client, false, [&](Context& x) {
            if (x.target->state() == CoreClient::Disconnected)
                return s.fail("client \"" + c.client + "\" is gone already");
            s.m_print("event disconnect " + c.client);
            x.target->setState(CoreClient::Disconnected);
            x.target->dropCalls();
            s.m_app.appCtxt()->countDisconnect();
            x.app->notifyDisconnect(x.target);
            return Step::Continue;
        });
    }

    static Step publish(CoreScenario& s, const ScenarioCommand& c) {
        return toContext(s, c, Needs::Client, false, [&](Context& x) {
            CoreStream* stream = s.m_app.objModel()->stream(c.name);
            const bool publish = c.kind == Kind::Publish;
            s.m_print(std::string(publish ? "event publish " : "event unpublish ") + c.client + " " +
                      quoted(c.name.c_str()));
            if (publish)
                x.app->notifyPublish(x.target, stream);
            else
                x.app->notifyUnpublish(x.target, stream);
            return Step::Continue;
        });
    }

    static Step timer(CoreScenario& s, const ScenarioCommand& c) {
        return toContext(s, c, Needs::Nothing, false, [&](Context& x) {
            s.m_print("event timer " + std::to_string(c.number));
            x.app->notifyTimerEvent(static_cast<int32_t>(c.number));
            return Step::Continue;
        });
    }

    static Step status(CoreScenario& s, const ScenarioCommand& c) {
        return toContext(s, c, Needs::Nothing, false, [&](Context& x) {
            std::string level = c.level, code = c.name, description = c.description, details;
            s.m_print("event status " + quoted(level.c_str()) + " " + quoted(code.c_str()) + " " +
                      quoted(description.c_str()));
            x.app->notifyAppStatus(KtlStatusInfo{level.c_str(), code.c_str(), description.c_str(), details.c_str()});
            for (std::string* text : {&level, &code, &description}) std::fill(text->begin(), text->end(), '#');
            return Step::Continue;
        });
    }

    static Step stats(CoreScenario& s, const ScenarioCommand& c) {
        std::string shown;
        for (const auto& [name, value] : c.stats) shown += " " + name + "=" + std::to_string(value);
        s.m_print("event stats" + shown);
        for (const auto& [name, value] : c.stats) s.m_app.appCtxt()->setStatsField(name, value);
        return Step::Continue;
    }

    // --- streams

    static Step stream(CoreScenario& s, const ScenarioCommand& c) {
        CoreStream* stream = s.m_app.objModel()->stream(c.name);
        CoreStreamSettings settings = stream->settings();
        std::string shown;
        for (const auto& [key, value] : c.properties) {
            shown += " " + key + "=" + value;
            if (key == "type") settings.type = value;
            else if (key == "length") settings.length = std::stoi(value);
            else if (key == "size") settings.size = std::stoi(value);
            else if (key == "time") settings.time = std::stoi(value);
        }
        s.m_print("event stream " + quoted(c.name.c_str()) + shown);
        stream->setSettings(settings);
        return Step::Continue;
    }

    static Step streamMeta(CoreScenario& s, const ScenarioCommand& c) {
        CoreStream* stream = s.m_app.objModel()->stream(c.name);
        s.m_print("event stream-meta " + quoted(c.name.c_str()) + " " + payloadLine(c.payload));
        stream->setMetadata(c.payload);
        return Step::Continue;
    }

    static Step streamStatus(CoreScenario& s, const ScenarioCommand& c) {
        return toContext(s, c, Needs::Nothing, false, [&](Context& x) {
            std::string level = c.level, code = c.method, description = c.description, details = c.details;
            s.m_print("event stream-status " + quoted(c.name.c_str()) + " " + quoted(level.c_str()) + " " +
                      quoted(code.c_str()) + " " + quoted(description.c_str()) + " " + quoted(details.c_str()));
            x.app->notifyStreamStatus(s.m_app.objModel()->stream(c.name),
                                      KtlStatusInfo{level.c_str(), code.c_str(), description.c_str(), details.c_str()});
            for (std::string* text : {&level, &code, &description, &details}) std::fill(text->begin(), text->end(), '#');
            return Step::Continue;
        });
    }

    static Step streamMessage(CoreScenario& s, const ScenarioCommand& c) {
        return toContext(s, c, Needs::Nothing, false, [&](Context& x) {
            std::string method = c.method;
            s.m_print("event stream-message " + quoted(c.name.c_str()) + " " + quoted(method.c_str()) + " " +
                      payloadLine(x.bytes));
            x.app->notifyStreamMessage(
                s.m_app.objModel()->stream(c.name),
                KtlStreamMessage{method.c_str(), x.bytes.data(), static_cast<uint32_t>(x.bytes.size()), 0});
            std::fill(method.begin(), method.end(), '#');
            return Step::Continue;
        });
    }

    // --- shared objects

    static Step sharedObject(CoreScenario& s, const ScenarioCommand& c) {
        CoreSOStore& store = *s.m_app.appCtxt()->soStore();
        if (!store.isOpen(c.name)) return s.fail("no shared object \"" + c.name + "\" is open");
        s.m_print(std::string("event ") + c.verb->name + " " + quoted(c.name.c_str()) +
                  (c.member.empty() ? "" : " " + quoted(c.member.c_str())) + " " + payloadLine(c.payload));
        if (c.kind == Kind::SoSync) store.sync(c.name, c.payload);
        if (c.kind == Kind::SoStatus) store.status(c.name, c.payload);
        if (c.kind == Kind::SoSend) store.send(c.name, c.member, c.payload);
        if (c.kind == Kind::SoSet) store.clientSet(c.name, c.member, c.payload);
        store.waitIdle(s.m_options.maxSettleMs);
        return settled(s);
    }

    // --- services

    static Step serviceDisconnect(CoreScenario& s, const ScenarioCommand& c) {
        return toContext(s, c, Needs::Client, true, [&](Context& x) {
            const int32_t kind = x.target->config().serviceKind;
            if (kind < 0) return s.fail("client \"" + c.client + "\" is not a service connection");
            if (x.target->state() == CoreClient::Disconnected)
                return s.fail("client \"" + c.client + "\" is gone already");
            s.m_print("event service-disconnect " + c.client + " kind=" + std::to_string(kind));
            x.target->setState(CoreClient::Disconnected);
            x.target->dropCalls();
            x.svcs->notifyDisconnect(x.target, kind);
            return Step::Continue;
        });
    }

    static Step serviceStatus(CoreScenario& s, const ScenarioCommand& c) {
        return toContext(s, c, Needs::Nothing, true, [&](Context& x) {
            std::string description = c.description;
            s.m_print("event service-status " + std::to_string(c.value) + " " + quoted(description.c_str()));
            x.svcs->notifyServiceStatus(description.c_str(), c.value);
            std::fill(description.begin(), description.end(), '#');
            return Step::Continue;
        });
    }

    static Step directory(CoreScenario& s, const ScenarioCommand& c) {
        std::string shown;
        for (const std::string& name : c.names) shown += " " + quoted(name.c_str());
        s.m_print("event directory" + shown);
        s.m_app.appCtxt()->setServiceDirectory(c.names);
        return Step::Continue;
    }

    // --- messages

    static Step message(CoreScenario& s, const ScenarioCommand& c) {
        if (s.client(c.client) == nullptr) return s.fail("no client \"" + c.client + "\" connected");
        CoreMessageCall read;
        std::string why;
        if (!readClientMessage(c.payload, read, why)) return s.fail(why);
        s.m_log.add("message " + read.dump);
        if (!read.isCall) return Step::Continue;
        ScenarioCommand command;
        command.kind = Kind::Call;
        command.client = c.client;
        command.name = read.method;
        command.payload = read.arguments;
        expectMessageReply(s.m_nextCallId, c.payload);
        return call(s, command);
    }

    static Step pool(CoreScenario& s, const ScenarioCommand&) {
        s.m_log.add("pool " + messagePoolLine());
        return Step::Continue;
    }

    // --- sockets and HTTP

    static Step tcpListen(CoreScenario& s, const ScenarioCommand& c) {
        if (s.m_tcpServers.count(c.name)) return s.fail("tcp server \"" + c.name + "\" exists already");
        const std::string name = c.name;
        CoreLog& log = s.m_log;
        auto server = std::make_unique<CoreTcpServer>([&log, name](const std::vector<uint8_t>& bytes) {
            log.add("tcp " + name + " recv hex=" + toHex(bytes.data(), bytes.size()));
        });
        if (server->port() == 0) return s.fail("no loopback port for \"" + c.name + "\"");
        s.m_print("event tcp-listen " + c.name + " port=" + std::to_string(server->port()));
        s.m_tcpServers[c.name] = std::move(server);
        return Step::Continue;
    }

    static Step tcpServer(CoreScenario& s, const ScenarioCommand& c) {
        auto server = s.m_tcpServers.find(c.name);
        if (server == s.m_tcpServers.end()) return s.fail("no tcp server \"" + c.name + "\"");
        if (c.kind == Kind::TcpSend) {
            s.m_print("event tcp-send " + c.name + " hex=" + toHex(c.bytes.data(), c.bytes.size()));
            server->second->send(c.bytes);
        } else {
            s.m_print("event tcp-close " + c.name);
            server->second->closeConnections();
        }
        return settled(s);
    }

    static Step sock(CoreScenario& s, const ScenarioCommand& c) {
        IntrusivePtr<CoreXMLSocket> socket = s.m_app.objModel()->xmlSockets().byNumber(int(c.number));
        if (!socket) return s.fail("no socket " + std::to_string(c.number));
        if (c.kind == Kind::SockData) {
            s.m_print("event sock " + std::to_string(c.number) + " data hex=" + toHex(c.bytes.data(), c.bytes.size()));
            socket->injectData(c.bytes);
        } else {
            s.m_print("event sock " + std::to_string(c.number) + " close " + std::to_string(c.value));
            socket->injectClose(c.value);
        }
        return settled(s);
    }

    static Step http(CoreScenario& s, const ScenarioCommand& c) {
        CoreHttpClient* http = s.m_app.httpClient();
        if (!http) return s.fail("the core has no HTTP client");
        s.m_print("event http " + c.member + (c.description.empty() ? "" : " " + quoted(c.description.c_str())));
        if (c.member == "hold") http->holdAnswers();
        if (c.member == "release") {
            http->releaseAnswers();
            http->waitIdle(s.m_options.maxSettleMs);
        }
        if (c.member == "reply" || c.member == "error") {
            HttpAnswer answer;
            answer.isError = c.member == "error";
            (answer.isError ? answer.errorText : answer.statusLine) = c.description;
            answer.headers = c.properties;
            answer.body = c.details;
            http->cannedAnswer(std::move(answer));
        }
        s.settle();
        return Step::Continue;
    }

    // --- peers and groups

    static Step group(CoreScenario& s, const ScenarioCommand& c) {
        return toContext(s, c, Needs::Client, false, [&](Context& x) {
            const bool join = c.kind == Kind::GroupJoin;
            const std::string digest = groupDigest(groupspecOf(c.name));
            s.m_print(std::string("event ") + (join ? "group-join " : "group-leave ") + c.client + " " + c.name +
                      " digest=" + digest);
            if (join)
                x.app->notifyGroupJoin(x.target, digest.c_str());
            else
                x.app->notifyGroupLeave(x.target, digest.c_str());
            return Step::Continue;
        });
    }

    // --- control

    static Step refuse(CoreScenario& s, const ScenarioCommand& c) {
        s.m_print("event refuse " + c.name + " " + std::to_string(c.number));
        s.m_app.completer().refuseNext(c.name, static_cast<int32_t>(c.number));
        return Step::Continue;
    }

    static Step wait(CoreScenario& s, const ScenarioCommand& c) {
        std::this_thread::sleep_for(std::chrono::milliseconds(c.number));
        return settled(s);
    }

    static Step gc(CoreScenario& s, const ScenarioCommand&) {
        s.finalize(true, s.m_options.gcWaitMs);
        return Step::Continue;
    }

    static Step shutdown(CoreScenario& s, const ScenarioCommand&) {
        const int32_t status = s.finalize(false, s.m_options.shutdownWaitMs);
        if (!s.m_bShutDown) {
            s.m_bShutDown = true;
            s.m_finalStatus = status;
            // The application is gone for the core: its timers stop.
            s.m_app.appCtxt()->timers().stopAll();
        }
        return Step::Continue;
    }

    static Step peer(CoreScenario& s, const ScenarioCommand& c) { return s.runPeer(c); }
    static Step farSide(CoreScenario& s, const ScenarioCommand& c) { return s.runFarSide(c); }
};

// ---------------------------------------------------------------------------------------------
// The verbs

const std::vector<ScenarioVerb>& CoreScenario::verbs() {
    using Kind = ScenarioCommand::Kind;
    using V = Verbs;
    static const std::vector<ScenarioVerb> table = {
        // clients and calls
        {"connect", "connect CLIENT [property=value]... [arguments]", "connect CLIENT [property=value]... [ARGS]",
         Kind::Connect, [](Line& l) { return parseConnect(l, false); }, V::connect},
        {"call", "call CLIENT|- METHOD [arguments]", "call CLIENT|- METHOD [ARGS]", Kind::Call, parseCall, V::call},
        {"answer", "answer CLIENT result|error [arguments]", "answer CLIENT result|error [ARGS]", Kind::Answer,
         parseAnswer, V::answer},
        {"disconnect", "disconnect CLIENT", "disconnect CLIENT", Kind::Disconnect, parseClientOnly, V::disconnect},
        {"publish", "publish CLIENT STREAM", "publish CLIENT STREAM", Kind::Publish, parseClientStream, V::publish},
        {"unpublish", "unpublish CLIENT STREAM", "unpublish CLIENT STREAM", Kind::Unpublish, parseClientStream,
         V::publish},
        {"timer", "timer ID", "timer ID", Kind::Timer, parseTimer, V::timer},
        {"status", "status LEVEL CODE [\"description\"]", "status LEVEL CODE [\"description\"]", Kind::Status,
         parseStatus, V::status},
        {"stats", "stats FIELD=VALUE...", "stats FIELD=VALUE...", Kind::Stats, parseStats, V::stats},
        // streams
        {"stream", "stream NAME [type=T] [length=N] [size=N] [time=MS]",
         "stream NAME [type=T] [length=N] [size=N] [time=MS]", Kind::Stream, parseStream, V::stream},
        {"stream-meta", "stream-meta NAME [arguments]", "stream-meta NAME [ARGS]", Kind::StreamMeta, parseStreamMeta,
         V::streamMeta},
        {"stream-status", "stream-status NAME LEVEL CODE [\"description\" [\"details\"]]",
         "stream-status NAME LEVEL CODE [\"description\" [\"details\"]]", Kind::StreamStatus, parseStreamStatus,
         V::streamStatus},
        {"stream-message", "stream-message NAME METHOD [arguments]", "stream-message NAME METHOD [ARGS]",
         Kind::StreamMsg, parseStreamMessage, V::streamMessage},
        // shared objects
        {"so-sync", "so-sync NAME value", "so-sync NAME ARGS", Kind::SoSync,
         [](Line& l) { return parseSharedObject(l, false, true); }, V::sharedObject},
        {"so-status", "so-status NAME value", "so-status NAME ARGS", Kind::SoStatus,
         [](Line& l) { return parseSharedObject(l, false, true); }, V::sharedObject},
        {"so-send", "so-send NAME HANDLER [arguments]", "so-send NAME HANDLER [ARGS]", Kind::SoSend,
         [](Line& l) { return parseSharedObject(l, true, false); }, V::sharedObject},
        {"so-set", "so-set NAME PROPERTY value", "so-set NAME PROPERTY ARGS", Kind::SoSet,
         [](Line& l) { return parseSharedObject(l, true, true); }, V::sharedObject},
        // services
        {"service-connect", "service-connect CLIENT [kind=N] [property=value]... [arguments]",
         "service-connect CLIENT [kind=N] [property=value]... [ARGS]", Kind::ServiceConnect,
         [](Line& l) { return parseConnect(l, true); }, V::connect},
        {"service-disconnect", "service-disconnect CLIENT", "service-disconnect CLIENT", Kind::ServiceDisconnect,
         parseClientOnly, V::serviceDisconnect},
        {"service-status", "service-status N [\"description\"]", "service-status N [\"description\"]",
         Kind::ServiceStatus, parseServiceStatus, V::serviceStatus},
        {"directory", "directory [NAME]...", "directory [NAME]...", Kind::Directory, parseDirectory, V::directory},
        // messages
        {"message", "message CLIENT HEX (11-byte header, then the payload)", "message CLIENT HEX", Kind::Message,
         parseMessage, V::message},
        {"pool", "pool", "pool", Kind::Pool, parseNothing, V::pool},
        // sockets and HTTP
        {"tcp-listen", "tcp-listen NAME", "tcp-listen NAME", Kind::TcpListen, [](Line& l) { return parseTcp(l, false); },
         V::tcpListen},
        {"tcp-send", "tcp-send NAME \"text\"...|hex BYTES", "tcp-send NAME \"text\"...|hex BYTES", Kind::TcpSend,
         [](Line& l) { return parseTcp(l, true); }, V::tcpServer},
        {"tcp-close", "tcp-close NAME", "tcp-close NAME", Kind::TcpClose, [](Line& l) { return parseTcp(l, false); },
         V::tcpServer},
        {"sock", "sock N data \"text\"...|hex BYTES, or sock N close VALUE",
         "sock N data \"text\"...|hex BYTES\nsock N close VALUE", Kind::SockData, parseSock, V::sock},
        {"http",
         "http reply \"STATUS LINE\" [Name: value]... [body TEXT|hex BYTES], http error TEXT, http hold or http release",
         "http reply \"STATUS LINE\" [Name: value]... [body TEXT|hex BYTES]\nhttp error TEXT\nhttp hold\nhttp release",
         Kind::Http, parseHttp, V::http},
        // far sides
        {"nc",
         "nc N connect-result null|ok [arguments] | close | call METHOD ID [arguments] | request METHOD URI "
         "[arguments] | header NAME true|false [arguments] | status [arguments] | status-info LEVEL CODE "
         "[\"description\" [\"details\"]]",
         "nc N connect-result null|ok [ARGS]\nnc N close\nnc N call METHOD ID [ARGS]\nnc N request METHOD URI [ARGS]\n"
         "nc N header NAME true|false [ARGS]\nnc N status [ARGS]\n"
         "nc N status-info LEVEL CODE [\"description\" [\"details\"]]",
         Kind::NcEvent, parseNc, V::farSide},
        {"proxy", "proxy N LEVEL CODE [\"description\" [\"details\"]]",
         "proxy N LEVEL CODE [\"description\" [\"details\"]]", Kind::ProxyStatus, parseProxy, V::farSide},
        // peers and groups
        {"group-join", "group-join CLIENT GROUP", "group-join CLIENT GROUP", Kind::GroupJoin, parseGroupLine,
         V::group},
        {"group-leave", "group-leave CLIENT GROUP", "group-leave CLIENT GROUP", Kind::GroupLeave, parseGroupLine,
         V::group},
        {"peer",
         "peer join|leave|post|send|have|want|deny|publish|unpublish|data|gap|reset PEER GROUP ... (GROUP a name or "
         "a \"groupspec\")",
         "peer join|leave PEER GROUP\npeer post PEER GROUP ARGS\n"
         "peer send PEER GROUP nearest|neighbor|all [ADDRESS] ARGS\npeer have PEER GROUP FIRST LAST [ARGS]\n"
         "peer want PEER GROUP FIRST LAST\npeer deny PEER GROUP on|off\npeer publish|unpublish PEER GROUP STREAM\n"
         "peer data PEER GROUP STREAM HANDLER ARGS\npeer gap PEER GROUP STREAM COUNT\npeer reset PEER GROUP STREAM",
         Kind::Peer, parsePeer, V::peer},
        // control
        {"refuse", "refuse CALL [STATUS]", "refuse CALL [STATUS]", Kind::Refuse, parseRefuse, V::refuse},
        {"wait", "wait MILLISECONDS", "wait MS", Kind::Wait, parseWait, V::wait},
        {"gc", "gc", "gc", Kind::Gc, parseNothing, V::gc},
        {"shutdown", "shutdown", "shutdown", Kind::Shutdown, parseNothing, V::shutdown},
    };
    return table;
}

// What the far side of one of the application's connections or relays sends, from this thread as
// from a core thread; N counts the live ones from 1, oldest first.
CoreScenario::Step CoreScenario::runFarSide(const ScenarioCommand& c) {
    const size_t index = c.number - 1;
    std::string shown = " " + std::to_string(c.number);
    std::vector<uint8_t> bytes = c.payload;
    if (c.kind == ScenarioCommand::Kind::ProxyStatus) {
        auto proxies = m_app.objModel()->proxyStreams();
        if (index >= proxies.size()) return fail("no ProxyStream " + std::to_string(c.number));
        m_print("event proxy" + shown + " " + quoted(c.level.c_str()) + " " + quoted(c.name.c_str()) + " " +
                quoted(c.description.c_str()) + " " + quoted(c.details.c_str()));
        proxies[index]->report(c.level, c.name, c.description, c.details);
    } else {
        auto connections = m_app.objModel()->netConnections();
        if (index >= connections.size()) return fail("no NetConnection " + std::to_string(c.number));
        CoreNetConnection& nc = *connections[index];
        const std::string& event = c.method;
        shown += " " + event;
        if (event == "connect-result") {
            m_print("event nc" + shown + (c.isResult ? " ok " : " null ") + payloadLine(bytes));
            nc.farConnectResult(c.isResult, bytes);
        } else if (event == "close") {
            m_print("event nc" + shown);
            nc.farClose();
        } else if (event == "call") {
            m_print("event nc" + shown + " " + quoted(c.name.c_str()) + " id=" + std::to_string(c.value) + " " +
                    payloadLine(bytes));
            nc.farCall(c.name, c.value, bytes);
        } else if (event == "request") {
            m_print("event nc" + shown + " " + quoted(c.name.c_str()) + " " + quoted(c.member.c_str()) + " " +
                    payloadLine(bytes));
            nc.farRequest(c.name, c.member, bytes);
        } else if (event == "header") {
            m_print("event nc" + shown + " " + quoted(c.name.c_str()) + (c.isResult ? " true " : " false ") +
                    payloadLine(bytes));
            nc.farHeader(c.name, c.isResult, bytes);
        } else if (event == "status") {
            m_print("event nc" + shown + " " + payloadLine(bytes));
            nc.farStatus(bytes);
        } else {
            m_print("event nc" + shown + " " + quoted(c.level.c_str()) + " " + quoted(c.name.c_str()) + " " +
                    quoted(c.description.c_str()) + " " + quoted(c.details.c_str()));
            nc.farStatusInfo(c.level, c.name, c.description, c.details);
        }
    }
    scribble(bytes);
    settle();
    actOnRequests();
    return Step::Continue;
}

void CoreScenario::actOnRequests() {
    // The application asked the core to collect or shut it down: the core does so from its own
    // thread once the event that asked is handled, as a server does after the call returns.
    const CoreAppCtxt::Requests requests = m_app.appCtxt()->takeRequests();
    if (requests.gc && !m_bShutDown) finalize(true, m_options.gcWaitMs);
    if (requests.shutdown && !m_bShutDown) {
        Verbs::shutdown(*this, ScenarioCommand{});
    }
}

int CoreScenario::play(std::istream& in) {
    std::string line;
    bool wrong = false;
    // The application's start runs first, so that its core calls stand before the first event.
    settle();
    actOnRequests();
    // A shutdown the application asked for ends the play.
    while (!m_bShutDown && std::getline(in, line)) {
        if (runLine(line) == Step::Error) {
            wrong = true;
            break;
        }
    }
    if (!m_bShutDown) {
        m_print(wrong ? "(stopping after the error)" : "(end of scenario)");
        Verbs::shutdown(*this, ScenarioCommand{});
    }
    return !wrong && m_finalStatus == 2 ? 0 : 1;
}

}  // namespace zelcore

namespace zelcore {

CoreScenario::Step CoreScenario::runPeer(const ScenarioCommand& c) {
    std::shared_ptr<CoreGroupNetwork> net = m_app.objModel()->groupNetwork();
    if (!net) return fail("the core has no group network");
    const CoreGroupNetwork::Owner owner{0, c.client};
    std::string shown = "event peer " + c.member + " " + c.client + " " + quoted(c.name.c_str());
    if (!c.method.empty()) shown += " " + c.method;
    if (!c.level.empty()) shown += " " + c.level;
    if (c.member == "have" || c.member == "want") shown += " " + std::to_string(c.first) + " " + std::to_string(c.last);
    if (c.member == "gap") shown += " " + std::to_string(c.first);
    if (c.hasPayload) shown += " " + payloadLine(c.payload);
    m_print(shown);
    CoreGroupNetwork::MemberId id = net->find(owner, c.name);
    if (c.member == "join") {
        // A peer answers requests itself: with what it was given, or by denying them (from its
        // first join on, whatever it rejoins).
        if (!id) {
            id = net->member(owner, c.name, new CorePeerEvents(m_log, c.client));
            net->setAutoAnswer(id, false);
        }
        net->join(id, c.details, nullptr);
        net->raiseStatus(id, "NetGroup.Connect.Success", "status");
    } else if (!id || !net->joined(id)) {
        return fail("peer \"" + c.client + "\" is not in group \"" + c.name + "\"");
    } else if (c.member == "leave") {
        net->leave(id, true);
    } else if (c.member == "post") {
        m_log.add("peer " + c.client + " posted " + net->postMessage(id, c.payload));
    } else if (c.member == "send") {
        int32_t result = 0;
        if (c.method == "nearest") result = net->sendToNearest(id, c.payload, c.level);
        if (c.method == "neighbor") result = net->sendToNeighbor(id, c.payload, c.level);
        if (c.method == "all") result = net->sendToAllNeighbors(id, c.payload);
        static const char* const kResults[] = {"error", "no route", "sent"};
        m_log.add("peer " + c.client + " send " + kResults[result >= 0 && result <= 2 ? result : 0]);
    } else if (c.member == "have") {
        net->setAutoObjects(id, c.first, c.last, c.hasPayload ? c.payload : std::vector<uint8_t>{0x05});
        net->updateHave(id, true, c.first, c.last);
    } else if (c.member == "want") {
        net->updateWant(id, true, c.first, c.last);
    } else if (c.member == "deny") {
        net->setAutoAnswer(id, c.method == "on");
    } else if (c.member == "publish" || c.member == "unpublish") {
        net->publishStream(id, c.method, c.member == "publish");
    } else if (c.member == "data") {
        net->streamData(id, c.method, c.level.size() + c.payload.size());
    } else if (c.member == "gap") {
        net->streamGap(c.name, c.method, c.first);
    } else if (c.member == "reset") {
        net->streamReset(c.name, c.method);
    }
    net->waitIdle(m_options.maxSettleMs);
    settle();
    net->waitIdle(m_options.maxSettleMs);
    actOnRequests();
    return Step::Continue;
}

}  // namespace zelcore
