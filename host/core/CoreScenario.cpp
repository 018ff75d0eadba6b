/*
 * Plays a text scenario against an application: parseScenarioLine() turns a line into a
 * ScenarioCommand, and run() turns that into calls on the application's contexts, the core's
 * objects or the group network. Parsing checks the syntax alone; whether a client, server or
 * connection exists is found out when the command runs. Listeners set in the constructor report
 * from other threads, and share the contexts with the player through Link and its mutex. After an
 * event, settle() waits for the log to go quiet and actOnRequests() carries out a collection or
 * shutdown the application asked for. play() runs the lines in order and ends with a shutdown.
 */
#include "CoreScenario.h"

#include "CoreMessages.h"

#include <cctype>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "CoreAmf.h"
#include "CoreGroupNetwork.h"

namespace zelcore {

using ktl::script::IntrusivePtr;

// ---------------------------------------------------------------------------------------------
// The language

namespace {

// Ten minutes. A longer wait is rejected when the line is parsed, before any sleeping starts.
constexpr uint32_t kMaxWaitMs = 600000;

// Reads a line from left to right, one word or text at a time. It keeps a reference to the string
// and not a copy, so the string has to outlive the cursor.
class Cursor {
public:
    explicit Cursor(const std::string& text) : m_text(text) {}

    void skipSpace() {
        // A carriage return counts as blank, so lines that end in CR LF parse like the others.
        while (m_pos < m_text.size() && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t' || m_text[m_pos] == '\r'))
            ++m_pos;
    }
    // Moves past blanks before it tests, so after a false answer rest() has at least one character
    // and its first one may be read.
    bool atEnd() {
        skipSpace();
        return m_pos >= m_text.size();
    }
    // Gives an empty string at the end of the line, which is how the parser notices a missing
    // argument. Quotes mean nothing here and stay part of the word.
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
        // A quote counts only as the first character, so ab"c is taken as a plain word. At the end
        // of the line this gives an empty text and true, so a caller that needs a value tests
        // atEnd() first.
        if (m_pos >= m_text.size() || m_text[m_pos] != '"') {
            out = word();
            return true;
        }
        ++m_pos;
        while (m_pos < m_text.size()) {
            char c = m_text[m_pos++];
            if (c == '"') return true;
            // A backslash makes the next character literal, whatever it is: \" gives a quote and
            // \n gives the letter n.
            if (c == '\\' && m_pos < m_text.size()) c = m_text[m_pos++];
            out += c;
        }
        // The text ran out before a closing quote.
        return false;
    }
    // The next word without taking it.
    std::string peek() {
        // The saved position lies before any blanks that word() skips, so a caller that moves on
        // by an offset within the word must skip those blanks first.
        const size_t saved = m_pos;
        std::string w = word();
        m_pos = saved;
        return w;
    }
    // Does not move past what it returns. A caller that uses up the rest adds its size to the
    // position, or noMore() would find it again.
    std::string rest() {
        skipSpace();
        return m_text.substr(m_pos);
    }
    size_t pos() const { return m_pos; }
    void setPos(size_t pos) { m_pos = pos; }

private:
    const std::string& m_text;
    size_t m_pos = 0;
};

// Labels name clients, peers and loopback servers: 1 to 64 letters, digits, '_', '.' or '-'. The
// loop uses unsigned char because isalnum is undefined for negative values.
bool isLabel(const std::string& s) {
    if (s.empty() || s.size() > 64) return false;
    for (unsigned char c : s)
        if (!std::isalnum(c) && c != '_' && c != '.' && c != '-') return false;
    return true;
}

// A whole number of up to max, written in decimal digits.
bool parseNumber(const std::string& s, uint64_t max, uint64_t& out) {
    // Nineteen digits is the longest input that cannot overflow: 9999999999999999999 is below
    // 2^64. The limit therefore holds even where max is UINT64_MAX. The output is left alone on
    // failure.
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
    // Goes through the 64-bit version with the smaller limit, so the cast below cannot lose bits.
    if (!parseNumber(s, uint64_t{max}, v)) return false;
    out = static_cast<uint32_t>(v);
    return true;
}

// A whole number of 32 bits, with an optional minus sign.
bool parseInt32(const std::string& s, int32_t& out) {
    const bool negative = !s.empty() && s[0] == '-';
    uint64_t v = 0;
    // The negative side reaches one further, so -2147483648 passes and 2147483648 does not. The
    // negation is done in 64 bits, where 2^31 has a negative. A lone "-" fails, because no digits
    // are left.
    if (!parseNumber(negative ? s.substr(1) : s, negative ? uint64_t{1} << 31 : uint64_t{INT32_MAX}, v)) return false;
    out = negative ? static_cast<int32_t>(-static_cast<int64_t>(v)) : static_cast<int32_t>(v);
    return true;
}

// The rest of the line: "hex" and raw bytes (into bytes, hex set), or JSON-like values.
bool readArguments(Cursor& cursor, std::string& rest, bool& hex, std::vector<uint8_t>& bytes,
                   std::vector<AmfValue>& values, std::string& error) {
    // Takes everything up to the end of the line, so this must be the last thing read from it.
    rest = cursor.rest();
    cursor.setPos(cursor.pos() + rest.size());
    // "hex" has to stand as a word of its own; a rest that merely begins with those letters is
    // parsed as values.
    hex = rest == "hex" || rest.compare(0, 4, "hex ") == 0 || rest.compare(0, 4, "hex\t") == 0;
    // No arguments is not an error here. Callers that need some test the text or hasPayload
    // themselves.
    if (rest.empty()) return true;
    if (hex) {
        if (fromHex(rest.substr(3), bytes)) return true;
        error = "hex arguments need two hex digits per byte";
        return false;
    }
    std::string why;
    if (parseAmfValues(rest, values, why)) return true;
    error = "arguments: " + why;
    return false;
}

// The arguments at the end of a line: JSON-like values, or "hex" and raw bytes.
bool parsePayload(Cursor& cursor, ScenarioCommand& command, std::string& error) {
    bool hex = false;
    std::vector<AmfValue> values;
    // command.shown keeps the arguments as they were written. Hex bytes go into the payload
    // directly, and values are encoded below.
    if (!readArguments(cursor, command.shown, hex, command.payload, values, error)) return false;
    // hasPayload stays false, which tells a line without arguments apart from one that has them.
    if (command.shown.empty()) return true;
    command.hasPayload = true;
    if (!hex) command.payload = encodeAmf0(values);
    return true;
}

// Bytes for a socket: texts (their UTF-8 bytes, one after the other) or "hex" and raw bytes.
bool parseSocketBytes(Cursor& cursor, ScenarioCommand& command, std::string& error) {
    std::string rest;
    bool hex = false;
    std::vector<AmfValue> values;
    if (!readArguments(cursor, rest, hex, command.bytes, values, error)) return false;
    // Unlike a payload, socket bytes cannot be left out.
    if (rest.empty()) {
        error = "socket bytes are texts or hex";
        return false;
    }
    // After hex there are no values and the loop does nothing. The texts "ab" and "c" give the
    // three bytes 61 62 63: nothing is put between or after them.
    for (const AmfValue& v : values) {
        if (v.kind != AmfValue::Kind::String) {
            error = "socket bytes are texts or hex";
            return false;
        }
        command.bytes.insert(command.bytes.end(), v.text.begin(), v.text.end());
    }
    return true;
}

// The optional "description" and "details" texts at the end of a status line.
bool parseDescriptionAndDetails(Cursor& cursor, ScenarioCommand& command, std::string& error) {
    // Details can follow a description but not replace it: a single text on the line is taken as
    // the description.
    if (!cursor.atEnd() && !cursor.text(command.description)) {
        error = "the description is not closed";
        return false;
    }
    if (!cursor.atEnd() && !cursor.text(command.details)) {
        error = "the details are not closed";
        return false;
    }
    return true;
}

// The names a connect line accepts. run() assigns them to the client's configuration by the same
// names, so a new one has to be added in both places: missing here it is rejected, missing there
// it has no effect.
const char* const kClientProperties[] = {"uri",        "pageUrl",     "ip",       "agent",      "referrer",
                                         "protocol",   "virtualKey",  "readAccess", "writeAccess", "farAddress",
                                         "encoding",   "secure"};

bool isClientProperty(const std::string& name) {
    for (const char* p : kClientProperties)
        if (name == p) return true;
    return false;
}

}  // namespace

// Fills the command from one line. It returns false with a message in error when the syntax is
// wrong, and the command may then be partly filled. Blank lines and lines starting with '#'
// succeed and leave the command as reset, which run() passes over. A '#' further along the line is
// ordinary text.
bool parseScenarioLine(const std::string& line, ScenarioCommand& command, std::string& error) {
    command = ScenarioCommand{};
    Cursor cursor(line);
    if (cursor.atEnd()) return true;
    if (cursor.rest()[0] == '#') return true;
    const std::string verb = cursor.word();
    using Kind = ScenarioCommand::Kind;

    // Takes the next word as the client and sets the usage error when it is not a label, so a
    // caller can simply return false.
    auto needClient = [&](const char* usage) {
        command.client = cursor.word();
        if (!isLabel(command.client)) {
            error = std::string("usage: ") + usage;
            return false;
        }
        return true;
    };
    // Ends the verbs that take a fixed number of arguments. Leftover words are an error and are
    // not ignored, so a text with blanks that was not quoted gets noticed.
    auto noMore = [&](const char* usage) {
        if (cursor.atEnd()) return true;
        error = std::string("unexpected \"") + cursor.word() + "\"; usage: " + usage;
        return false;
    };

    if (verb == "connect" || verb == "service-connect") {
        const bool service = verb == "service-connect";
        command.kind = service ? Kind::ServiceConnect : Kind::Connect;
        if (!needClient(service ? "service-connect CLIENT [kind=N] [property=value]... [arguments]"
                                : "connect CLIENT [property=value]... [arguments]"))
            return false;
        for (;;) {
            // Properties come before the arguments with nothing to mark the border, so the next
            // word is looked at without taking it. The first word that is not NAME=... with a name
            // of letters starts the arguments.
            const std::string next = cursor.peek();
            const size_t eq = next.find('=');
            if (eq == std::string::npos || eq == 0) break;
            const std::string name = next.substr(0, eq);
            bool plain = true;
            // Letters alone count as a property name. In "a=b" with its quotes the part before '='
            // begins with a quote, so the word is left for the payload.
            for (unsigned char c : name) plain = plain && std::isalpha(c);
            if (!plain) break;
            // A word shaped like a property but with an unknown name is an error, so a misspelt
            // name does not end up in the arguments. "kind" is accepted for service connections
            // only.
            if (!isClientProperty(name) && !(service && name == "kind")) {
                error = "unknown client property \"" + name + "\"";
                return false;
            }
            // peek() went back to before the blanks, so they are skipped before the offset is
            // added. For ip=X, eq is 2 and the cursor moves 3 characters on, to the value, which
            // may be quoted.
            cursor.skipSpace();
            cursor.setPos(cursor.pos() + eq + 1);
            std::string value;
            if (!cursor.text(value)) {
                error = "the value of " + name + " is not closed";
                return false;
            }
            // Checked here because run() takes any encoding other than "3" as 0, and any secure
            // other than "true" as false.
            if (name == "encoding" && value != "0" && value != "3") {
                error = "encoding is 0 or 3";
                return false;
            }
            if (name == "secure" && value != "true" && value != "false") {
                error = "secure is true or false";
                return false;
            }
            // The kind goes into command.value and not into the properties. run() passes it to the
            // services context and keeps it in the client's configuration.
            if (name == "kind") {
                if (!parseInt32(value, command.value)) {
                    error = "kind is a whole number (1 debug, 0 otherwise)";
                    return false;
                }
                continue;
            }
            command.properties.emplace_back(name, value);
        }
        return parsePayload(cursor, command, error);
    }
    if (verb == "call") {
        command.kind = Kind::Call;
        const char* usage = "call CLIENT|- METHOD [arguments]";
        command.client = cursor.word();
        // "-" stands for a call without a client; run() then leaves the target null.
        if (command.client != "-" && !isLabel(command.client)) {
            error = std::string("usage: ") + usage;
            return false;
        }
        command.name = cursor.word();
        if (command.name.empty()) {
            error = std::string("usage: ") + usage;
            return false;
        }
        return parsePayload(cursor, command, error);
    }
    if (verb == "answer") {
        command.kind = Kind::Answer;
        const char* usage = "answer CLIENT result|error [arguments]";
        if (!needClient(usage)) return false;
        const std::string how = cursor.word();
        if (how != "result" && how != "error") {
            error = std::string("usage: ") + usage;
            return false;
        }
        command.isResult = how == "result";
        return parsePayload(cursor, command, error);
    }
    if (verb == "service-disconnect") {
        command.kind = Kind::ServiceDisconnect;
        return needClient("service-disconnect CLIENT") && noMore("service-disconnect CLIENT");
    }
    if (verb == "service-status") {
        command.kind = Kind::ServiceStatus;
        const char* usage = "service-status N [\"description\"]";
        if (!parseInt32(cursor.word(), command.value)) {
            error = std::string("usage: ") + usage + " (N a whole number)";
            return false;
        }
        if (!cursor.atEnd() && !cursor.text(command.description)) {
            error = "the description is not closed";
            return false;
        }
        return noMore(usage);
    }
    if (verb == "directory") {
        command.kind = Kind::Directory;
        // No names at all is accepted and sets an empty directory.
        while (!cursor.atEnd()) {
            std::string name;
            if (!cursor.text(name)) {
                error = "a service name is not closed";
                return false;
            }
            command.names.push_back(name);
        }
        return true;
    }
    if (verb == "group-join" || verb == "group-leave") {
        const bool join = verb == "group-join";
        command.kind = join ? Kind::GroupJoin : Kind::GroupLeave;
        const char* usage = join ? "group-join CLIENT GROUP" : "group-leave CLIENT GROUP";
        if (!needClient(usage)) return false;
        // GROUP as in the peer lines: a group name or a "quoted" groupspec.
        if (cursor.atEnd() || !cursor.text(command.name) || command.name.empty()) {
            error = std::string("usage: ") + usage;
            return false;
        }
        return noMore(usage);
    }
    if (verb == "disconnect") {
        command.kind = Kind::Disconnect;
        return needClient("disconnect CLIENT") && noMore("disconnect CLIENT");
    }
    if (verb == "publish" || verb == "unpublish") {
        command.kind = verb == "publish" ? Kind::Publish : Kind::Unpublish;
        const char* usage = verb == "publish" ? "publish CLIENT STREAM" : "unpublish CLIENT STREAM";
        if (!needClient(usage)) return false;
        // The stream is read as a plain word, so its name cannot hold blanks and quotes would
        // become part of it.
        command.name = cursor.word();
        if (command.name.empty()) {
            error = std::string("usage: ") + usage;
            return false;
        }
        return noMore(usage);
    }
    if (verb == "timer") {
        command.kind = Kind::Timer;
        if (!parseNumber(cursor.word(), UINT32_MAX, command.number)) {
            error = "usage: timer ID (a whole number)";
            return false;
        }
        return noMore("timer ID");
    }
    if (verb == "status") {
        command.kind = Kind::Status;
        const char* usage = "status LEVEL CODE [\"description\"]";
        command.level = cursor.word();
        command.name = cursor.word();
        if (command.level.empty() || command.name.empty()) {
            error = std::string("usage: ") + usage;
            return false;
        }
        if (!cursor.atEnd() && !cursor.text(command.description)) {
            error = "the description is not closed";
            return false;
        }
        return noMore(usage);
    }
    if (verb == "wait") {
        command.kind = Kind::Wait;
        // 0 is accepted: run() then does not sleep, but still settles and acts on what the
        // application asked for.
        if (!parseNumber(cursor.word(), kMaxWaitMs, command.number)) {
            error = "usage: wait MILLISECONDS (0 to 600000)";
            return false;
        }
        return noMore("wait MILLISECONDS");
    }
    if (verb == "gc") {
        command.kind = Kind::Gc;
        return noMore("gc");
    }
    if (verb == "shutdown") {
        command.kind = Kind::Shutdown;
        return noMore("shutdown");
    }
    if (verb == "stats") {
        command.kind = Kind::Stats;
        const char* usage = "stats FIELD=VALUE...";
        while (!cursor.atEnd()) {
            const std::string setting = cursor.word();
            const size_t eq = setting.find('=');
            // Without '=', eq is npos and substr gives the whole word, so the message below can
            // name it. The width is then 0, the same as for an unknown field.
            const std::string name = setting.substr(0, eq);
            const int width = eq == std::string::npos ? 0 : statsFieldWidth(name);
            uint64_t value = 0;
            if (width == 0) {
                error = "unknown statistics field \"" + name + "\"; usage: " + usage;
                return false;
            }
            // 32-bit fields take the full unsigned range, up to 4294967295. The others stop at
            // INT64_MAX, not at the unsigned maximum.
            if (!parseNumber(setting.substr(eq + 1), width == 32 ? uint64_t{UINT32_MAX} : uint64_t{INT64_MAX}, value)) {
                error = "\"" + name + "\" takes a whole number of up to " + std::to_string(width) + " bits";
                return false;
            }
            command.stats.emplace_back(name, value);
        }
        // At least one field is needed; the loop alone would accept a bare "stats".
        if (command.stats.empty()) {
            error = std::string("usage: ") + usage;
            return false;
        }
        return true;
    }
    if (verb == "stream") {
        command.kind = Kind::Stream;
        const char* usage = "stream NAME [type=T] [length=N] [size=N] [time=MS]";
        command.name = cursor.word();
        if (command.name.empty()) {
            error = std::string("usage: ") + usage;
            return false;
        }
        while (!cursor.atEnd()) {
            const std::string setting = cursor.word();
            const size_t eq = setting.find('=');
            const std::string key = eq == std::string::npos ? setting : setting.substr(0, eq);
            const std::string value = eq == std::string::npos ? "" : setting.substr(eq + 1);
            uint32_t n = 0;
            // The two empty branches are the accepted settings, which are stored below as text.
            // The number in n is parsed for the check alone. Its limit of INT32_MAX matters later,
            // because run() converts the text with std::stoi, which throws when a value is out of
            // range.
            if (key == "type" && !value.empty()) {
            } else if ((key == "length" || key == "size" || key == "time") && parseNumber(value, uint32_t{INT32_MAX}, n)) {
            } else {
                error = "unexpected \"" + setting + "\"; usage: " + usage + " (N, MS whole numbers)";
                return false;
            }
            command.properties.emplace_back(key, value);
        }
        return true;
    }
    if (verb == "stream-meta") {
        command.kind = Kind::StreamMeta;
        command.name = cursor.word();
        if (command.name.empty()) {
            error = "usage: stream-meta NAME [arguments]";
            return false;
        }
        return parsePayload(cursor, command, error);
    }
    if (verb == "stream-status") {
        command.kind = Kind::StreamStatus;
        const char* usage = "stream-status NAME LEVEL CODE [\"description\" [\"details\"]]";
        command.name = cursor.word();
        command.level = cursor.word();
        const std::string code = cursor.word();
        if (command.name.empty() || command.level.empty() || code.empty()) {
            error = std::string("usage: ") + usage;
            return false;
        }
        // The name already holds the stream, so the status code travels in method. In a plain
        // "status" line the code is in name.
        command.method = code;
        return parseDescriptionAndDetails(cursor, command, error) && noMore(usage);
    }
    if (verb == "stream-message") {
        command.kind = Kind::StreamMsg;
        command.name = cursor.word();
        command.method = cursor.word();
        if (command.name.empty() || command.method.empty()) {
            error = "usage: stream-message NAME METHOD [arguments]";
            return false;
        }
        return parsePayload(cursor, command, error);
    }
    if (verb == "message") {
        command.kind = Kind::Message;
        const char* usage = "message CLIENT HEX (11-byte header, then the payload)";
        if (!needClient(usage)) return false;
        // The whole rest of the line is hex. This step checks the digits and not what the message
        // holds; readClientMessage() does that when the line runs.
        const std::string rest = cursor.rest();
        cursor.setPos(cursor.pos() + rest.size());
        if (rest.empty() || !fromHex(rest, command.payload)) {
            error = std::string("usage: ") + usage;
            return false;
        }
        return true;
    }
    if (verb == "pool") {
        command.kind = Kind::Pool;
        return noMore("pool");
    }
    if (verb == "http") {
        command.kind = Kind::Http;
        const char* usage = "http reply \"STATUS LINE\" [Name: value]... [body TEXT|hex BYTES], http error TEXT, "
                            "http hold or http release";
        // The member picks the form. "hold" and "release" take nothing more, "error" takes a text,
        // and "reply" takes a status line with headers and a body.
        command.member = cursor.word();
        if (command.member == "hold" || command.member == "release") return noMore(usage);
        if (command.member == "error") {
            if (cursor.atEnd() || !cursor.text(command.description)) {
                error = std::string("usage: ") + usage;
                return false;
            }
            return noMore(usage);
        }
        // The status line uses the same field as the text of "http error"; run() tells them apart
        // by the member.
        if (command.member != "reply" || cursor.atEnd() || !cursor.text(command.description)) {
            error = std::string("usage: ") + usage;
            return false;
        }
        // Headers may come in any number, until "body" or "hex" begins the body. Either one ends
        // the line.
        while (!cursor.atEnd()) {
            const std::string next = cursor.peek();
            if (next == "body") {
                cursor.word();
                std::string body;
                if (cursor.atEnd() || !cursor.text(body)) {
                    error = "http reply: body TEXT (a word or a \"quoted\" text)";
                    return false;
                }
                command.details = body;
                return noMore(usage);
            }
            if (next == "hex") {
                // Hex takes the rest of the line, "hex" itself included, so its three letters are
                // cut off before the digits are read.
                const std::string rest = cursor.rest();
                cursor.setPos(cursor.pos() + rest.size());
                std::vector<uint8_t> bytes;
                if (!fromHex(rest.substr(3), bytes)) {
                    error = "http reply: hex needs two hex digits per byte";
                    return false;
                }
                // The body is a string used as a byte container, so zero bytes are kept.
                command.details.assign(bytes.begin(), bytes.end());
                return true;
            }
            std::string name = cursor.word(), value;
            // The colon belongs to the word: Content-Type: text/html gives the name Content-Type
            // once the colon is removed. The size test refuses a lone ":". A value with blanks has
            // to be quoted.
            if (name.size() < 2 || name.back() != ':' || cursor.atEnd() || !cursor.text(value)) {
                error = "http reply: a header is Name: value";
                return false;
            }
            name.pop_back();
            command.properties.emplace_back(name, value);
        }
        return true;
    }
    if (verb == "refuse") {
        command.kind = Kind::Refuse;
        const char* usage = "refuse CALL [STATUS]";
        command.name = cursor.word();
        // The test for a dot comes first, and it also catches a missing name, so front() and
        // back() are not called on an empty string.
        if (command.name.find('.') == std::string::npos || command.name.front() == '.' ||
            command.name.back() == '.') {
            error = std::string("usage: ") + usage + " (CALL as the core line names it, e.g. appctxt.getStats)";
            return false;
        }
        // The status used when the line names none.
        command.number = 1;
        if (!cursor.atEnd() && !parseNumber(cursor.word(), uint32_t{INT32_MAX}, command.number)) {
            error = "usage: refuse CALL [STATUS] (STATUS a whole number)";
            return false;
        }
        return noMore(usage);
    }
    if (verb == "so-sync" || verb == "so-status" || verb == "so-send" || verb == "so-set") {
        const bool send = verb == "so-send", set = verb == "so-set";
        command.kind = verb == "so-sync" ? Kind::SoSync : verb == "so-status" ? Kind::SoStatus
                       : send ? Kind::SoSend : Kind::SoSet;
        const char* usage = send ? "so-send NAME HANDLER [arguments]"
                            : set ? "so-set NAME PROPERTY value" : verb == "so-sync" ? "so-sync NAME value"
                                                                                   : "so-status NAME value";
        command.name = cursor.word();
        if (send || set) command.member = cursor.word();
        if (command.name.empty() || ((send || set) && command.member.empty())) {
            error = std::string("usage: ") + usage;
            return false;
        }
        if (!parsePayload(cursor, command, error)) return false;
        // so-send may go without arguments, but the other three carry a value and are wrong
        // without one.
        if (!send && !command.hasPayload) {
            error = std::string("usage: ") + usage;
            return false;
        }
        return true;
    }
    if (verb == "tcp-listen" || verb == "tcp-send" || verb == "tcp-close") {
        command.kind = verb == "tcp-listen" ? Kind::TcpListen : verb == "tcp-send" ? Kind::TcpSend : Kind::TcpClose;
        const std::string usage = verb + " NAME" + (verb == "tcp-send" ? " \"text\"...|hex BYTES" : "");
        command.name = cursor.word();
        if (!isLabel(command.name)) {
            error = "usage: " + usage;
            return false;
        }
        // Listening and closing need just the name; sending goes on to read bytes.
        if (command.kind != Kind::TcpSend) return noMore(usage.c_str());
        if (cursor.atEnd()) {
            error = "usage: " + usage;
            return false;
        }
        return parseSocketBytes(cursor, command, error);
    }
    if (verb == "sock") {
        const char* usage = "sock N data \"text\"...|hex BYTES, or sock N close VALUE";
        // Sockets are counted from 1, so 0 is refused together with anything that is not a number.
        if (!parseNumber(cursor.word(), uint32_t{INT32_MAX}, command.number) || command.number == 0) {
            error = std::string("usage: ") + usage;
            return false;
        }
        const std::string what = cursor.word();
        if (what == "data") {
            command.kind = Kind::SockData;
            if (cursor.atEnd()) {
                error = std::string("usage: ") + usage;
                return false;
            }
            return parseSocketBytes(cursor, command, error);
        }
        // The close value is parsed inside the condition, so a missing or wrong one falls through
        // to the usage error.
        if (what == "close" && parseInt32(cursor.word(), command.value)) {
            command.kind = Kind::SockClose;
            return noMore(usage);
        }
        error = std::string("usage: ") + usage;
        return false;
    }
    if (verb == "peer") {
        command.kind = Kind::Peer;
        const char* usage =
            "peer join|leave|post|send|have|want|deny|publish|unpublish|data|gap|reset PEER GROUP ... (GROUP a name or "
            "a \"groupspec\")";
        command.member = cursor.word();
        command.client = cursor.word();
        std::string group;
        // Has to be read before text() takes the group, since text() removes the quotes. They are
        // what separates a groupspec from a plain name.
        const bool quotedGroup = !cursor.atEnd() && cursor.rest()[0] == '"';
        if (!isLabel(command.client) || !cursor.text(group) || group.empty()) {
            error = std::string("usage: ") + usage;
            return false;
        }
        Groupspec parsed;
        // Both forms end up the same: details holds a groupspec text and name holds the group's
        // name. Joining uses the first, and finding the member uses the second.
        if (quotedGroup) {
            if (!Groupspec::parse(group, parsed)) {
                error = "peer: \"" + group + "\" is not a groupspec";
                return false;
            }
            command.details = group;
        } else {
            parsed.name = group;
            command.details = parsed.text(true);
        }
        command.name = parsed.name;
        const std::string& v = command.member;
        if (v == "join" || v == "leave") return noMore(usage);
        if (v == "post") {
            if (!parsePayload(cursor, command, error)) return false;
            if (command.hasPayload) return true;
            error = "usage: peer post PEER GROUP ARGS";
            return false;
        }
        if (v == "send") {
            command.method = cursor.word();
            // nearest and neighbor need an address, which is kept in level. For "all" the next
            // words are already the arguments, so no address is read.
            if (command.method == "nearest" || command.method == "neighbor") {
                command.level = cursor.word();
            } else if (command.method != "all") {
                error = "usage: peer send PEER GROUP nearest|neighbor|all [ADDRESS] ARGS";
                return false;
            }
            if (!parsePayload(cursor, command, error)) return false;
            // The payload takes the rest of the line, so a missing address or missing arguments
            // show only now, as an empty level or an unset hasPayload.
            if (command.hasPayload && (command.method == "all" || !command.level.empty())) return true;
            error = "usage: peer send PEER GROUP nearest|neighbor|all [ADDRESS] ARGS";
            return false;
        }
        if (v == "have" || v == "want") {
            const char* rangeUsage = v == "have" ? "peer have PEER GROUP FIRST LAST [ARGS]" : "peer want PEER GROUP FIRST LAST";
            // FIRST and LAST may be equal, which gives a range of one. A LAST below FIRST is
            // refused here, so run() can pass the range on as it is.
            if (!parseNumber(cursor.word(), uint64_t{UINT64_MAX}, command.first) ||
                !parseNumber(cursor.word(), uint64_t{UINT64_MAX}, command.last) || command.first > command.last) {
                error = std::string("usage: ") + rangeUsage + " (FIRST <= LAST, whole numbers)";
                return false;
            }
            if (v == "want") return noMore(rangeUsage);
            return parsePayload(cursor, command, error);
        }
        if (v == "publish" || v == "unpublish" || v == "data" || v == "gap" || v == "reset") {
            const std::string streamUsage = "peer " + v + " PEER GROUP STREAM" +
                                            (v == "data" ? " HANDLER ARGS" : v == "gap" ? " COUNT" : "");
            // For the stream verbs, method holds the stream's name. The handler of "data" goes
            // into level and the count of "gap" into first.
            command.method = cursor.word();
            if (command.method.empty()) {
                error = "usage: " + streamUsage;
                return false;
            }
            if (v == "data") {
                command.level = cursor.word();
                if (!command.level.empty() && parsePayload(cursor, command, error) && command.hasPayload) return true;
                // parsePayload() may have set a more exact message about the arguments. The usage
                // is filled in only when it has not.
                if (error.empty()) error = "usage: " + streamUsage;
                return false;
            }
            if (v == "gap" && !parseNumber(cursor.word(), uint64_t{UINT64_MAX}, command.first)) {
                error = "usage: " + streamUsage + " (COUNT a whole number)";
                return false;
            }
            return noMore(streamUsage.c_str());
        }
        if (v == "deny") {
            command.method = cursor.word();
            if (command.method != "on" && command.method != "off") {
                error = "usage: peer deny PEER GROUP on|off";
                return false;
            }
            return noMore("peer deny PEER GROUP on|off");
        }
        error = std::string("usage: ") + usage;
        return false;
    }
    if (verb == "nc" || verb == "proxy") {
        const bool nc = verb == "nc";
        command.kind = nc ? Kind::NcEvent : Kind::ProxyStatus;
        const char* usage = nc ? "nc N connect-result null|ok [arguments] | close | call METHOD ID [arguments] | "
                                 "request METHOD URI [arguments] | header NAME true|false [arguments] | "
                                 "status [arguments] | status-info LEVEL CODE [\"description\" [\"details\"]]"
                               : "proxy N LEVEL CODE [\"description\" [\"details\"]]";
        // Sets the usage error and returns false, so that the checks below can return its result
        // directly.
        auto wrong = [&] {
            error = std::string("usage: ") + usage;
            return false;
        };
        // N has to be at least 1, because runFarSide() subtracts 1 to get an index.
        if (!parseNumber(cursor.word(), uint32_t{INT32_MAX}, command.number) || command.number == 0) return wrong();
        // LEVEL CODE ["description" ["details"]]
        auto statusInfo = [&] {
            // Used for both "proxy" and "nc N status-info": the code is in name and the two texts
            // are optional.
            command.level = cursor.word();
            command.name = cursor.word();
            if (command.level.empty() || command.name.empty()) return wrong();
            return parseDescriptionAndDetails(cursor, command, error) && noMore(usage);
        };
        if (!nc) return statusInfo();
        command.method = cursor.word();
        const std::string& event = command.method;
        if (event == "connect-result") {
            const std::string how = cursor.word();
            if (how != "null" && how != "ok") return wrong();
            // The flag is used twice: "ok" against "null" here, and for "header" below the true or
            // false that follows its name.
            command.isResult = how == "ok";
            return parsePayload(cursor, command, error);
        }
        if (event == "close") return noMore(usage);
        if (event == "status") return parsePayload(cursor, command, error);
        if (event == "status-info") return statusInfo();
        if (event == "call") {
            command.name = cursor.word();
            if (command.name.empty() || !parseInt32(cursor.word(), command.value)) return wrong();
            return parsePayload(cursor, command, error);
        }
        if (event == "request") {
            command.name = cursor.word();
            // The URI goes through text(), so it may be quoted, and atEnd() is tested first
            // because text() would accept a missing one.
            if (command.name.empty() || cursor.atEnd() || !cursor.text(command.member)) return wrong();
            return parsePayload(cursor, command, error);
        }
        if (event == "header") {
            command.name = cursor.word();
            const std::string must = cursor.word();
            if (command.name.empty() || (must != "true" && must != "false")) return wrong();
            command.isResult = must == "true";
            return parsePayload(cursor, command, error);
        }
        return wrong();
    }
    error = "unknown command \"" + verb + "\"";
    return false;
}

// ---------------------------------------------------------------------------------------------
// The player

struct CoreScenario::Link {
    // Held by the listeners while they print and call a context. detach() takes it too, so it
    // waits for a notification under way, and none can begin afterwards.
    std::mutex mutex;
    // Set by detach(). Listeners test it under the lock, and setServicesContext() stores nothing
    // once it is true.
    bool detached = false;
    IntrusivePtr<ktl::script::IScriptAppCtxt> appCtxt;
    IntrusivePtr<ktl::script::IScriptSvcsCtxt> svcsCtxt;
    Print print;
};

namespace {

// The core reuses its buffers after a call: anything the library kept without copying shows.
void scribble(std::vector<uint8_t>& bytes) { std::fill(bytes.begin(), bytes.end(), 0xDD); }

// Describes a payload in an event line without taking ownership; the bytes are only read.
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
    // Contexts are held by reference from here until detach(), and the print function is moved
    // last because two members were copied from it first.
    m_link->appCtxt = appCtxt;
    m_link->print = std::move(print);
    // The listeners capture the link and not this object, so one that is still running when the
    // scenario is destroyed has valid memory to look at.
    std::shared_ptr<Link> link = m_link;
    // The core's own timers tick into the context from the timer thread.
    m_app.appCtxt()->timers().setListener([link](uint32_t id) {
        // Printing and notifying under one lock keeps the event line directly before what it
        // causes, and keeps detach() out in between.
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
            // The texts belong to the caller of the listener and are valid during this call only.
            // Description and details have nothing to carry here.
            link->appCtxt->notifyStreamStatus(stream, KtlStatusInfo{level.c_str(), code.c_str(), "", ""});
        });
    // What the net streams report (publish outcome, unpublish, raised statuses) likewise.
    m_app.objModel()->netStreamSide().setStatusListener(
        [link](IKtlNetStream* stream, const std::vector<uint8_t>& info) {
            std::lock_guard<std::mutex> guard(link->mutex);
            if (link->detached || !link->appCtxt) return;
            link->print("event netstream-status " + payloadLine(info));
            // The block points into the listener's argument, so it too is valid for the length of
            // the call and no longer.
            link->appCtxt->notifyNetStreamStatus(stream, KtlByteBlock{info.data(), static_cast<uint32_t>(info.size())});
        });
    // The HTTP client's answers, as they go to the library.
    if (CoreHttpClient* http = m_app.httpClient())
        http->setEventListener([link](const std::string& line) {
            std::lock_guard<std::mutex> guard(link->mutex);
            // These lines are printed for the reader; no context is notified from here.
            if (!link->detached) link->print(line);
        });
    // A client the library had the core drop is reported back as gone.
    m_app.appCtxt()->setDisconnectListener([link](IKtlClient* client) {
        std::lock_guard<std::mutex> guard(link->mutex);
        auto* core = dynamic_cast<CoreClient*>(client);
        // A kind of 0 or more marks a service connection. A client that is not the core's own
        // class gets -1 and is treated as an ordinary one.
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

// Without this the core would keep listeners that hold the link after the scenario has gone.
CoreScenario::~CoreScenario() { detach(); }

void CoreScenario::detach() {
    // Timers stop first, so no new ticks are started while the contexts are being taken out.
    m_app.appCtxt()->timers().stopAll();
    IntrusivePtr<ktl::script::IScriptAppCtxt> appCtxt;
    IntrusivePtr<ktl::script::IScriptSvcsCtxt> svcsCtxt;
    {
        std::lock_guard<std::mutex> guard(m_link->mutex);
        m_link->detached = true;
        // The contexts are swapped into locals and let go when the function ends, after the lock
        // has been released. If this was the last reference, the context is then not destroyed
        // while its own notifications could need the mutex.
        appCtxt.swap(m_link->appCtxt);
        svcsCtxt.swap(m_link->svcsCtxt);
    }
    // The listeners are removed without holding the link's lock, because one that is under way may
    // be waiting for it. Such a listener then finds detached set and returns.
    m_app.appCtxt()->timers().setListener(nullptr);
    m_app.appCtxt()->setDisconnectListener(nullptr);
    m_app.objModel()->streamSide().setStatusListener(nullptr);
    m_app.objModel()->netStreamSide().setStatusListener(nullptr);
    if (CoreHttpClient* http = m_app.httpClient()) http->setEventListener(nullptr);
}

void CoreScenario::setServicesContext(ktl::script::IScriptSvcsCtxt* svcsCtxt) {
    std::lock_guard<std::mutex> guard(m_link->mutex);
    // After detach() a new context is ignored; nothing would let go of it again.
    if (!m_link->detached) m_link->svcsCtxt = svcsCtxt;
}

CoreScenario::Step CoreScenario::fail(const std::string& message) {
    // The number counts every line given to runLine(), blank and comment lines too, so it matches
    // the line in the scenario text. Returning the step lets callers write return fail(...).
    m_errorPrint("line " + std::to_string(m_lineNumber) + ": " + message);
    return Step::Error;
}

CoreClient* CoreScenario::client(const std::string& label) {
    // Finds any client that connected under the label, including one that has disconnected since.
    // Callers that need a live one check its state as well.
    auto it = m_clients.find(label);
    return it == m_clients.end() ? nullptr : it->second.get();
}

// The application's calls on the core show up in the log, so a quiet log is taken as the sign that
// it has finished reacting. The second time bounds the wait when the log keeps moving.
void CoreScenario::settle() { m_log.waitQuiet(m_options.settleMs, m_options.maxSettleMs); }

// Runs a collection or a shutdown and waits up to waitMs for its final status. A negative result
// means that none came, or that the application is already detached.
int32_t CoreScenario::finalize(bool gc, int waitMs) {
    IntrusivePtr<CoreShutdownCtx> shutdownCtx(new CoreShutdownCtx(m_log));
    IntrusivePtr<ktl::script::IScriptAppCtxt> appCtxt;
    {
        // The lock covers the print and the copy of the reference but not the notification. What
        // the application does in reply may set off a listener that needs the same mutex.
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
    // Settles before printing, so that what the application logged while finishing stands before
    // the line with the status.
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
    // The replacement is done on the text before parsing, so it works in any argument. With a
    // server "web" on port 40123, "call c1 open port(web)" becomes "call c1 open 40123". "port("
    // is 5 characters long, hence the offsets.
    for (size_t at = text.find("port("); at != std::string::npos; at = text.find("port(", at + 1)) {
        const size_t end = text.find(')', at);
        if (end == std::string::npos) break;
        auto server = m_tcpServers.find(text.substr(at + 5, end - at - 5));
        // An unknown name is left as written. The search goes on one character further, so the
        // same place is not found again and the loop ends.
        if (server == m_tcpServers.end()) continue;
        text.replace(at, end + 1 - at, std::to_string(server->second->port()));
    }
    if (!parseScenarioLine(text, command, error)) return fail(error);
    return run(command);
}

// Carries out one command. The kinds handled first do not need the application's context, or fetch
// it themselves, and return on their own. The rest share the preparation further down: held
// contexts, a copy of the payload, the target client, and after the switch the same clean-up. Each
// event is printed before it is acted on, so its line precedes its effects in the output.
CoreScenario::Step CoreScenario::run(const ScenarioCommand& c) {
    using Kind = ScenarioCommand::Kind;
    if (c.kind == Kind::None) return Step::Continue;
    if (c.kind == Kind::Wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(c.number));
        // Sleeping alone is not enough: what the application did at the end of the wait has to
        // reach the log before its requests are looked at.
        settle();
        actOnRequests();
        return Step::Continue;
    }
    if (c.kind == Kind::Gc) {
        finalize(true, m_options.gcWaitMs);
        return Step::Continue;
    }
    if (c.kind == Kind::Stats) {
        // The line is built by a lambda called on the spot, so all fields are shown together
        // before the first one is set.
        m_print("event stats" + [&] {
            std::string shown;
            for (const auto& [name, value] : c.stats) shown += " " + name + "=" + std::to_string(value);
            return shown;
        }());
        for (const auto& [name, value] : c.stats) m_app.appCtxt()->setStatsField(name, value);
        return Step::Continue;
    }
    if (c.kind == Kind::NcEvent || c.kind == Kind::ProxyStatus) return runFarSide(c);
    if (c.kind == Kind::Pool) {
        m_log.add("pool " + messagePoolLine());
        return Step::Continue;
    }
    if (c.kind == Kind::Message) {
        // Checked before the message is read, so an unknown client is reported first and nothing
        // is logged for it.
        if (client(c.client) == nullptr) return fail("no client \"" + c.client + "\" connected");
        CoreMessageCall read;
        std::string why;
        if (!readClientMessage(c.payload, read, why)) return fail(why);
        m_log.add("message " + read.dump);
        // Messages that are not calls are only logged; the application is not notified.
        if (!read.isCall) return Step::Continue;
        // A call read from the raw message is run as an ordinary call command, so both take the
        // same way to the application.
        ScenarioCommand call;
        call.kind = Kind::Call;
        call.client = c.client;
        call.name = read.method;
        call.payload = read.arguments;
        // Registers the id the nested run() is about to use, before the call is made, because the
        // answer may come while the call is still running. Nothing may use up an id between these
        // two lines.
        expectMessageReply(m_nextCallId, c.payload);
        return run(call);
    }
    if (c.kind == Kind::TcpListen) {
        if (m_tcpServers.count(c.name)) return fail("tcp server \"" + c.name + "\" exists already");
        // The handler outlives this command, so it gets its own copy of the name. It also refers
        // to the log directly and not through the scenario.
        const std::string name = c.name;
        CoreLog& log = m_log;
        auto server = std::make_unique<CoreTcpServer>(
            [&log, name](const std::vector<uint8_t>& bytes) {
                log.add("tcp " + name + " recv hex=" + toHex(bytes.data(), bytes.size()));
            });
        // Port 0 means that listening failed. The server is then dropped and not stored, and the
        // name stays free.
        if (server->port() == 0) return fail("no loopback port for \"" + c.name + "\"");
        m_print("event tcp-listen " + c.name + " port=" + std::to_string(server->port()));
        m_tcpServers[c.name] = std::move(server);
        return Step::Continue;
    }
    if (c.kind == Kind::TcpSend || c.kind == Kind::TcpClose) {
        auto server = m_tcpServers.find(c.name);
        if (server == m_tcpServers.end()) return fail("no tcp server \"" + c.name + "\"");
        // The bytes are shown in hex, so the output stays on one line whatever they are.
        if (c.kind == Kind::TcpSend) {
            m_print("event tcp-send " + c.name + " hex=" + toHex(c.bytes.data(), c.bytes.size()));
            server->second->send(c.bytes);
        } else {
            m_print("event tcp-close " + c.name);
            // Closes the connections and keeps the server in the map, so port(NAME) still finds it
            // and the name still counts as used.
            server->second->closeConnections();
        }
        settle();
        actOnRequests();
        return Step::Continue;
    }
    if (c.kind == Kind::SockData || c.kind == Kind::SockClose) {
        IntrusivePtr<CoreXMLSocket> socket = m_app.objModel()->xmlSockets().byNumber(int(c.number));
        // Numbers come from the script, so a socket that does not exist is an ordinary error of
        // the line.
        if (!socket) return fail("no socket " + std::to_string(c.number));
        if (c.kind == Kind::SockData) {
            m_print("event sock " + std::to_string(c.number) + " data hex=" + toHex(c.bytes.data(), c.bytes.size()));
            socket->injectData(c.bytes);
        } else {
            m_print("event sock " + std::to_string(c.number) + " close " + std::to_string(c.value));
            socket->injectClose(c.value);
        }
        settle();
        actOnRequests();
        return Step::Continue;
    }
    if (c.kind == Kind::Peer) return runPeer(c);
    if (c.kind == Kind::Http) {
        CoreHttpClient* http = m_app.httpClient();
        if (!http) return fail("the core has no HTTP client");
        m_print("event http " + c.member + (c.description.empty() ? "" : " " + quoted(c.description.c_str())));
        if (c.member == "hold") http->holdAnswers();
        // Releasing lets held answers go out, so the client is given time to deliver them before
        // the log is watched.
        if (c.member == "release") {
            http->releaseAnswers();
            http->waitIdle(m_options.maxSettleMs);
        }
        // Prepares an answer and sends nothing by itself. The parser put the status line or the
        // error text into description, and the kind of answer decides which field receives it.
        // "http hold" and "http release" skip this block.
        if (c.member == "reply" || c.member == "error") {
            HttpAnswer answer;
            answer.isError = c.member == "error";
            (answer.isError ? answer.errorText : answer.statusLine) = c.description;
            answer.headers = c.properties;
            answer.body = c.details;
            http->cannedAnswer(std::move(answer));
        }
        settle();
        return Step::Continue;
    }
    if (c.kind == Kind::Refuse) {
        m_print("event refuse " + c.name + " " + std::to_string(c.number));
        // Nothing is called here. The refusal waits in the completer until an operation logs a
        // line that starts with this name.
        m_app.completer().refuseNext(c.name, static_cast<int32_t>(c.number));
        return Step::Continue;
    }
    if (c.kind == Kind::SoSync || c.kind == Kind::SoStatus || c.kind == Kind::SoSend || c.kind == Kind::SoSet) {
        CoreSOStore& store = *m_app.appCtxt()->soStore();
        // An object has to be open in the store first, so an event for one the application has not
        // opened stops the play with an error.
        if (!store.isOpen(c.name)) return fail("no shared object \"" + c.name + "\" is open");
        const char* verb = c.kind == Kind::SoSync ? "so-sync" : c.kind == Kind::SoStatus ? "so-status"
                           : c.kind == Kind::SoSend ? "so-send" : "so-set";
        m_print(std::string("event ") + verb + " " + quoted(c.name.c_str()) +
                (c.member.empty() ? "" : " " + quoted(c.member.c_str())) + " " + payloadLine(c.payload));
        if (c.kind == Kind::SoSync) store.sync(c.name, c.payload);
        if (c.kind == Kind::SoStatus) store.status(c.name, c.payload);
        if (c.kind == Kind::SoSend) store.send(c.name, c.member, c.payload);
        if (c.kind == Kind::SoSet) store.clientSet(c.name, c.member, c.payload);
        // The store is waited for first and the log second. In the other order the log could look
        // quiet while the store still had work to pass on.
        store.waitIdle(m_options.maxSettleMs);
        settle();
        actOnRequests();
        return Step::Continue;
    }
    if (c.kind == Kind::Stream || c.kind == Kind::StreamMeta) {
        CoreStream* stream = m_app.objModel()->stream(c.name);
        if (c.kind == Kind::StreamMeta) {
            m_print("event stream-meta " + quoted(c.name.c_str()) + " " + payloadLine(c.payload));
            stream->setMetadata(c.payload);
            // Setting metadata or settings changes what the core's stream holds and notifies
            // nobody, so there is nothing to settle.
            return Step::Continue;
        }
        // Starts from the current settings, so a line changes what it names and keeps the rest.
        // After "size=100", a later line with "time=5" leaves the size at 100.
        CoreStreamSettings settings = stream->settings();
        std::string shown;
        for (const auto& [key, value] : c.properties) {
            shown += " " + key + "=" + value;
            if (key == "type") settings.type = value;
            else if (key == "length") settings.length = std::stoi(value);
            else if (key == "size") settings.size = std::stoi(value);
            else if (key == "time") settings.time = std::stoi(value);
        }
        m_print("event stream " + quoted(c.name.c_str()) + shown);
        stream->setSettings(settings);
        return Step::Continue;
    }
    if (c.kind == Kind::Shutdown) {
        const int32_t status = finalize(false, m_options.shutdownWaitMs);
        // The first shutdown decides the final status. A later one runs finalize() again but does
        // not change what play() returns.
        if (!m_bShutDown) {
            m_bShutDown = true;
            m_finalStatus = status;
            // The application is gone for the core: its timers stop.
            m_app.appCtxt()->timers().stopAll();
        }
        return Step::Continue;
    }

    if (c.kind == Kind::Directory) {
        std::string shown;
        for (const std::string& name : c.names) shown += " " + quoted(name.c_str());
        m_print("event directory" + shown);
        m_app.appCtxt()->setServiceDirectory(c.names);
        return Step::Continue;
    }

    // Own references keep the contexts alive for the whole command, even if detach() lets go of
    // them meanwhile. The link's lock is not held during the notifications, because a listener set
    // off by one would wait for it.
    IntrusivePtr<ktl::script::IScriptAppCtxt> held;
    IntrusivePtr<ktl::script::IScriptSvcsCtxt> heldSvcs;
    {
        std::lock_guard<std::mutex> guard(m_link->mutex);
        held = m_link->appCtxt;
        heldSvcs = m_link->svcsCtxt;
    }
    ktl::script::IScriptAppCtxt* appCtxt = held.get();
    if (appCtxt == nullptr) return fail("the application is detached");
    const bool serviceLine =
        c.kind == Kind::ServiceConnect || c.kind == Kind::ServiceDisconnect || c.kind == Kind::ServiceStatus;
    // Tested before the switch, so its service cases can use heldSvcs without another check.
    if (serviceLine && !heldSvcs) return fail("the application has no services context");
    // The notification gets a copy, because the bytes are overwritten afterwards and the command
    // itself is const. The block points into this copy, so the vector must not be resized while it
    // is in use.
    std::vector<uint8_t> bytes = c.payload;
    const KtlByteBlock block{bytes.data(), static_cast<uint32_t>(bytes.size())};
    CoreClient* target = nullptr;
    // Lists the kinds that name no client or create one. For the others the client must be known,
    // except for a call from "-", which leaves the target null. The cases in the switch rely on
    // this when they use the target unchecked.
    if (c.kind != Kind::Connect && c.kind != Kind::ServiceConnect && c.kind != Kind::Timer &&
        c.kind != Kind::Status && c.kind != Kind::ServiceStatus && c.kind != Kind::StreamStatus &&
        c.kind != Kind::StreamMsg && c.client != "-") {
        target = client(c.client);
        if (target == nullptr) return fail("no client \"" + c.client + "\" connected");
    }

    switch (c.kind) {
        case Kind::Connect:
        case Kind::ServiceConnect: {
            // A label can be used again once its client has disconnected; the new client then
            // takes its place in the map.
            if (CoreClient* old = client(c.client); old != nullptr && old->state() != CoreClient::Disconnected)
                return fail("client \"" + c.client + "\" is already connected");
            ClientConfig config;
            config.label = c.client;
            config.id = m_nextClientId++;
            // Assigns the properties by name. If one is given twice, the later value stays.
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
            if (c.kind == Kind::ServiceConnect) {
                // An ordinary connect leaves both fields at their defaults. A service connection
                // keeps its kind for good, since the disconnect has to report the same one.
                config.serviceKind = c.value;
                config.debugConnection = c.value == 1;
            }
            IntrusivePtr<CoreClient> made(new CoreClient(config, m_log, m_app.completer()));
            // Stored before the notification, so the client can be found by its label and is kept
            // alive by the map from then on.
            m_clients[c.client] = made;
            if (c.kind == Kind::ServiceConnect) {
                m_print("event service-connect " + c.client + " id=" + std::to_string(config.id) +
                        " kind=" + std::to_string(c.value) + " " + payloadLine(bytes));
                heldSvcs->notifyConnect(made.get(), block, c.value);
                break;
            }
            m_print("event connect " + c.client + " id=" + std::to_string(config.id) + " " + payloadLine(bytes));
            // Only ordinary clients are added to the application context's list. It is done before
            // the notification, so the client is already known there when the application asks.
            m_app.appCtxt()->addClient(made.get());
            appCtxt->notifyConnect(made.get(), block);
            break;
        }
        case Kind::Call: {
            // Ids rise by one with each call, and the id is fixed before the event is printed so
            // the line can show it.
            const int32_t id = m_nextCallId++;
            m_print("event call " + c.client + " " + quoted(c.name.c_str()) + " id=" + std::to_string(id) + " " +
                    payloadLine(bytes));
            // The name is passed from a local copy that is overwritten with '#' after the call,
            // for the same reason the payload is: a pointer kept by the library would then show
            // '#' in its output.
            std::string method = c.name;
            if (target != nullptr) m_app.appCtxt()->countCallIn(bytes.size());
            appCtxt->notifyClientCall(target, method.c_str(), id, block);
            std::fill(method.begin(), method.end(), '#');
            break;
        }
        case Kind::Answer: {
            // An answer needs a call to belong to. Without one the line is reported as an error
            // and answers nothing.
            if (target->pendingCalls() == 0)
                return fail("no call of the application to \"" + c.client + "\" waits for an answer");
            m_print("event answer " + c.client + (c.isResult ? " result " : " error ") + payloadLine(bytes));
            target->answerCall(c.isResult, bytes);
            break;
        }
        case Kind::Disconnect:
            if (target->state() == CoreClient::Disconnected) return fail("client \"" + c.client + "\" is gone already");
            m_print("event disconnect " + c.client);
            // The client is marked as disconnected and its open calls are dropped before the
            // application is told, so anything it does in the notification meets a client that is
            // already gone.
            target->setState(CoreClient::Disconnected);
            target->dropCalls();
            m_app.appCtxt()->countDisconnect();
            appCtxt->notifyDisconnect(target);
            break;
        case Kind::GroupJoin:
        case Kind::GroupLeave: {
            const bool join = c.kind == Kind::GroupJoin;
            // The line may give a name or a groupspec, but the application is told the digest made
            // from it. Print and notification use the same text.
            const std::string digest = groupDigest(groupspecOf(c.name));
            m_print(std::string("event ") + (join ? "group-join " : "group-leave ") + c.client + " " + c.name +
                    " digest=" + digest);
            if (join)
                appCtxt->notifyGroupJoin(target, digest.c_str());
            else
                appCtxt->notifyGroupLeave(target, digest.c_str());
            break;
        }
        case Kind::ServiceDisconnect: {
            const int32_t kind = target->config().serviceKind;
            // A negative kind is an ordinary client, which has to leave through "disconnect" and
            // the application context.
            if (kind < 0) return fail("client \"" + c.client + "\" is not a service connection");
            if (target->state() == CoreClient::Disconnected) return fail("client \"" + c.client + "\" is gone already");
            m_print("event service-disconnect " + c.client + " kind=" + std::to_string(kind));
            target->setState(CoreClient::Disconnected);
            target->dropCalls();
            heldSvcs->notifyDisconnect(target, kind);
            break;
        }
        case Kind::ServiceStatus: {
            // Copied so that the text can be overwritten once the notification has returned.
            std::string description = c.description;
            m_print("event service-status " + std::to_string(c.value) + " " + quoted(description.c_str()));
            heldSvcs->notifyServiceStatus(description.c_str(), c.value);
            std::fill(description.begin(), description.end(), '#');
            break;
        }
        case Kind::Publish:
        case Kind::Unpublish: {
            CoreStream* stream = m_app.objModel()->stream(c.name);
            const bool publish = c.kind == Kind::Publish;
            m_print(std::string(publish ? "event publish " : "event unpublish ") + c.client + " " +
                    quoted(c.name.c_str()));
            if (publish)
                appCtxt->notifyPublish(target, stream);
            else
                appCtxt->notifyUnpublish(target, stream);
            break;
        }
        case Kind::Timer:
            m_print("event timer " + std::to_string(c.number));
            appCtxt->notifyTimerEvent(static_cast<int32_t>(c.number));
            break;
        case Kind::Status: {
            // This line has no details, so they are passed as an empty text and not as null.
            std::string level = c.level, code = c.name, description = c.description, details;
            m_print("event status " + quoted(level.c_str()) + " " + quoted(code.c_str()) + " " +
                    quoted(description.c_str()));
            appCtxt->notifyAppStatus(KtlStatusInfo{level.c_str(), code.c_str(), description.c_str(), details.c_str()});
            std::fill(level.begin(), level.end(), '#');
            std::fill(code.begin(), code.end(), '#');
            std::fill(description.begin(), description.end(), '#');
            break;
        }
        case Kind::StreamStatus: {
            std::string level = c.level, code = c.method, description = c.description, details = c.details;
            m_print("event stream-status " + quoted(c.name.c_str()) + " " + quoted(level.c_str()) + " " +
                    quoted(code.c_str()) + " " + quoted(description.c_str()) + " " + quoted(details.c_str()));
            appCtxt->notifyStreamStatus(m_app.objModel()->stream(c.name),
                                        KtlStatusInfo{level.c_str(), code.c_str(), description.c_str(), details.c_str()});
            // Goes through pointers, because a loop over copies would leave the strings the
            // library saw unchanged.
            for (std::string* text : {&level, &code, &description, &details}) std::fill(text->begin(), text->end(), '#');
            break;
        }
        case Kind::StreamMsg: {
            std::string method = c.method;
            m_print("event stream-message " + quoted(c.name.c_str()) + " " + quoted(method.c_str()) + " " + payloadLine(bytes));
            appCtxt->notifyStreamMessage(m_app.objModel()->stream(c.name),
                                         KtlStreamMessage{method.c_str(), bytes.data(), static_cast<uint32_t>(bytes.size()), 0});
            std::fill(method.begin(), method.end(), '#');
            break;
        }
        default: break;
    }
    // Overwritten before settling and not after, so that work the library has put off until later
    // already sees the changed bytes.
    scribble(bytes);
    settle();
    actOnRequests();
    return Step::Continue;
}

// What the far side of one of the application's connections or relays sends, from this thread as
// from a core thread; N counts the live ones from 1, oldest first.
CoreScenario::Step CoreScenario::runFarSide(const ScenarioCommand& c) {
    // The parser refuses 0, so the subtraction cannot wrap around.
    const size_t index = c.number - 1;
    std::string shown = " " + std::to_string(c.number);
    std::vector<uint8_t> bytes = c.payload;
    if (c.kind == ScenarioCommand::Kind::ProxyStatus) {
        // The list is fetched again for each line. N is therefore a position and not an identity:
        // once the first of three has gone, the former second is number 1.
        auto proxies = m_app.objModel()->proxyStreams();
        if (index >= proxies.size()) return fail("no ProxyStream " + std::to_string(c.number));
        m_print("event proxy" + shown + " " + quoted(c.level.c_str()) + " " + quoted(c.name.c_str()) + " " +
                quoted(c.description.c_str()) + " " + quoted(c.details.c_str()));
        proxies[index]->report(c.level, c.name, c.description, c.details);
    } else {
        auto connections = m_app.objModel()->netConnections();
        if (index >= connections.size()) return fail("no NetConnection " + std::to_string(c.number));
        // Refers to an object that the local list holds, so the list has to stay in scope until
        // the event has been delivered.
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
            // The parser lets no other event names through, so what is left here is status-info.
            m_print("event nc" + shown + " " + quoted(c.level.c_str()) + " " + quoted(c.name.c_str()) + " " +
                    quoted(c.description.c_str()) + " " + quoted(c.details.c_str()));
            nc.farStatusInfo(c.level, c.name, c.description, c.details);
        }
    }
    // The bytes are overwritten as run() does it, once the far side's call has returned.
    scribble(bytes);
    settle();
    actOnRequests();
    return Step::Continue;
}

void CoreScenario::actOnRequests() {
    // The application asked the core to collect or shut it down: the core does so from its own
    // thread once the event that asked is handled, as a server does after the call returns.
    const CoreAppCtxt::Requests requests = m_app.appCtxt()->takeRequests();
    // A collection runs before a shutdown when both were asked for. After the shutdown neither is
    // carried out.
    if (requests.gc && !m_bShutDown) finalize(true, m_options.gcWaitMs);
    if (requests.shutdown && !m_bShutDown) {
        ScenarioCommand shutdown;
        shutdown.kind = ScenarioCommand::Kind::Shutdown;
        // Goes through run(), so the final status is recorded as for a scripted shutdown. That
        // branch does not come back here, so there is no recursion.
        run(shutdown);
    }
}

// Returns 0 when no line failed and the first shutdown ended with status 2, and 1 otherwise. It
// stops reading at the first wrong line or once the application has been shut down.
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
    // The shutdown runs after an error as well, so the application is finished properly and the
    // output ends with its status. If one has already run, this is skipped.
    if (!m_bShutDown) {
        m_print(wrong ? "(stopping after the error)" : "(end of scenario)");
        ScenarioCommand shutdown;
        shutdown.kind = ScenarioCommand::Kind::Shutdown;
        run(shutdown);
    }
    return !wrong && m_finalStatus == 2 ? 0 : 1;
}

}  // namespace zelcore

namespace zelcore {

// Plays a group member the application does not control, by acting on the group network in its
// place. Each verb finds the member again by peer label and group name, so nothing about it is
// kept in the scenario between lines.
CoreScenario::Step CoreScenario::runPeer(const ScenarioCommand& c) {
    std::shared_ptr<CoreGroupNetwork> net = m_app.objModel()->groupNetwork();
    if (!net) return fail("the core has no group network");
    // The first half is 0 and not a connection's key, and the label tells the peers apart. It need
    // not be the label of a connected client.
    const CoreGroupNetwork::Owner owner{0, c.client};
    std::string shown = "event peer " + c.member + " " + c.client + " " + quoted(c.name.c_str());
    if (!c.method.empty()) shown += " " + c.method;
    if (!c.level.empty()) shown += " " + c.level;
    if (c.member == "have" || c.member == "want") shown += " " + std::to_string(c.first) + " " + std::to_string(c.last);
    if (c.member == "gap") shown += " " + std::to_string(c.first);
    if (c.hasPayload) shown += " " + payloadLine(c.payload);
    m_print(shown);
    // Looked up before the verb is known: "join" needs it to see whether the peer was here before,
    // and the others need it to act at all.
    CoreGroupNetwork::MemberId id = net->find(owner, c.name);
    if (c.member == "join") {
        // A peer answers requests itself: with what it was given, or by denying them (from its
        // first join on, whatever it rejoins).
        if (!id) {
            id = net->member(owner, c.name, new CorePeerEvents(m_log, c.client));
            net->setAutoAnswer(id, false);
        }
        // A peer that left and joins again keeps its member, so its way of answering requests
        // stays as it was last set.
        net->join(id, c.details, nullptr);
        net->raiseStatus(id, "NetGroup.Connect.Success", "status");
    } else if (!id || !net->joined(id)) {
        // This branch guards all those below it, which can rely on a member that is in the group
        // at the moment.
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
        // The index is checked before use: 1 logs "no route", 2 logs "sent", and a value outside 0
        // to 2 logs "error".
        static const char* const kResults[] = {"error", "no route", "sent"};
        m_log.add("peer " + c.client + " send " + kResults[result >= 0 && result <= 2 ? result : 0]);
    } else if (c.member == "have") {
        // The objects are set before they are announced, so a request that comes in reply to the
        // announcement finds them. Without ARGS each holds the single byte 0x05.
        net->setAutoObjects(id, c.first, c.last, c.hasPayload ? c.payload : std::vector<uint8_t>{0x05});
        net->updateHave(id, true, c.first, c.last);
    } else if (c.member == "want") {
        net->updateWant(id, true, c.first, c.last);
    } else if (c.member == "deny") {
        net->setAutoAnswer(id, c.method == "on");
    } else if (c.member == "publish" || c.member == "unpublish") {
        net->publishStream(id, c.method, c.member == "publish");
    } else if (c.member == "data") {
        // Only the size counts here: a 5-character handler and a 20-byte payload are passed on as
        // 25 bytes.
        net->streamData(id, c.method, c.level.size() + c.payload.size());
    } else if (c.member == "gap") {
        // A gap or a reset concerns the stream within the group, so it is addressed by group and
        // stream name and not by member.
        net->streamGap(c.name, c.method, c.first);
    } else if (c.member == "reset") {
        net->streamReset(c.name, c.method);
    }
    // The network is waited for twice. The first wait lets the peer's action reach the
    // application, settling gives the application time to react, and the second lets what it sent
    // in return arrive before its requests are acted on.
    net->waitIdle(m_options.maxSettleMs);
    settle();
    net->waitIdle(m_options.maxSettleMs);
    actOnRequests();
    return Step::Continue;
}

}  // namespace zelcore
