// Plays a scenario: one line per core event sent to an application's context, as a server core
// would send them, with a printed line for each (the core's own calls are printed from the log
// by whoever listens to it). The language is described in the README.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CoreApplication.h"
#include "CoreClient.h"
#include "zelbase.h"
#include "zelinterfaces.h"

namespace zelcore {

// One parsed scenario line.
struct ScenarioCommand {
    enum class Kind { None, Connect, Call, Answer, Disconnect, Publish, Unpublish, Timer, Status, Wait, Gc, Shutdown, Stats, Refuse,
                      SoSync, SoStatus, SoSend, SoSet, Stream, StreamMeta, StreamStatus, StreamMsg,
                      ServiceConnect, ServiceDisconnect, ServiceStatus, Directory, Message, Pool,
                      TcpListen, TcpSend, TcpClose, SockData, SockClose, NcEvent, ProxyStatus, GroupJoin, GroupLeave,
                      Peer, Http };
    Kind kind = Kind::None;  // None: a blank or comment line
    std::string client;      // the client's label; "-" for a call without a client
    std::string name;        // call: the method; publish, unpublish: the stream; status: the code;
                             // so-*: the shared object; stream*: the stream;
                             // group-*: the group's groupspec
    std::string member;      // so-send: the handler; so-set: the property
    std::string method;      // stream-message: the handler name
    std::string level;       // status: the level
    std::string description; // status, stream-status: the description
    std::string details;     // stream-status: the details
    std::vector<std::pair<std::string, std::string>> properties;  // connect, stream: name=value settings
    bool isResult = true;    // answer: result or error
    bool hasPayload = false;
    std::vector<uint8_t> payload;  // the AMF0 bytes of the arguments (or the raw hex bytes)
    std::vector<uint8_t> bytes;    // tcp-send, sock data: the bytes for the socket
    std::string shown;             // how the arguments were written, for the printed line
    uint32_t number = 0;           // timer: the id; wait: milliseconds; refuse: the status
    std::vector<std::pair<std::string, uint64_t>> stats;  // stats: field=value settings
    int32_t value = 0;               // service-connect: the kind; service-status: the status;
                                     // sock close: the close value
    std::vector<std::string> names;  // directory: the service names
    // nc: the event (connect-result, close, call, request, header, status, status-info) in
    // method; number: the connection (from 1); name: the method or header name; member: the
    // response URI; value: the call id; isResult: connect-result ok, header mustUnderstand.
    // proxy: number, level, name (the code), description, details.
    // peer: the verb in member, the peer in client, the group's name in name and its groupspec
    // in details, the send mode in method and its address in level, the index range.
    uint64_t first = 0;
    uint64_t last = 0;
    // http: member is reply, error, hold or release; description the status line or error text;
    // properties the reply's headers; details its body.
};

// Parses one line (without its line end). False with a message on a line that is not a command.
bool parseScenarioLine(const std::string& line, ScenarioCommand& command, std::string& error);

class CoreScenario {
public:
    using Print = std::function<void(const std::string& line)>;
    struct Options {
        int settleMs = 40;         // an event is taken as handled once the core heard nothing for this long
        int maxSettleMs = 5000;    // at most this long after one event
        int shutdownWaitMs = 15000;
        int gcWaitMs = 5000;
    };
    enum class Step { Continue, Error };

    CoreScenario(CoreApplication& app, ktl::script::IScriptAppCtxt* appCtxt, CoreLog& log, Print print,
                 Options options);
    CoreScenario(CoreApplication& app, ktl::script::IScriptAppCtxt* appCtxt, CoreLog& log, Print print);
    // Stops the core's timers and notices into the context.
    ~CoreScenario();
    CoreScenario(const CoreScenario&) = delete;
    CoreScenario& operator=(const CoreScenario&) = delete;

    // The application's services context, for the service lines (null: they are refused).
    void setServicesContext(ktl::script::IScriptSvcsCtxt* svcsCtxt);
    // Where errors go ("line N: ..."); the print function unless set.
    void setErrorPrint(Print print) { m_errorPrint = std::move(print); }

    Step runLine(const std::string& line);
    // Plays the lines up to the first wrong one; a scenario that ends without a shutdown gets one.
    // Returns 0 after a clean shutdown (final status 2), 1 when a line was wrong or the shutdown
    // did not finish.
    int play(std::istream& in);
    // The final status of the first shutdown, -1 before one arrived.
    int32_t finalStatus() const { return m_finalStatus; }
    // Whether the application was shut down (by a line or at its own request).
    bool isShutDown() const { return m_bShutDown; }
    // Does what the application asked of the core (a shutdown or a collection) since last asked.
    void actOnRequests();
    // Stops every notice from the core into the context (before the runtime goes).
    void detach();

    // What the core's threads need to reach the context; shared with their callbacks, so a
    // late tick after detach finds it detached rather than a scenario that is gone.
    struct Link;

private:
    Step fail(const std::string& message);
    Step run(const ScenarioCommand& command);
    Step runPeer(const ScenarioCommand& command);
    CoreClient* client(const std::string& label);
    void settle();
    int32_t finalize(bool gc, int waitMs);
    // Collects or shuts the application down when it asked the core to.
    // The nc and proxy lines: the far side of a connection or relay.
    Step runFarSide(const ScenarioCommand& command);

    CoreApplication& m_app;
    std::shared_ptr<Link> m_link;
    CoreLog& m_log;
    Print m_print;
    Print m_errorPrint;
    Options m_options;
    std::map<std::string, ktl::script::IntrusivePtr<CoreClient>> m_clients;
    uint64_t m_nextClientId = 1;
    int32_t m_nextCallId = 1;
    int m_lineNumber = 0;
    bool m_bShutDown = false;
    int32_t m_finalStatus = -1;
    // The loopback servers of the tcp- lines, by name.
    std::map<std::string, std::unique_ptr<CoreTcpServer>> m_tcpServers;
};

}  // namespace zelcore
