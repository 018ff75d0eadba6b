// Plays a scenario: one line per core event sent to an application's context, as a server core
// would send them, with a printed line for each (the core's own calls are printed from the log
// by whoever listens to it). The language is described in the README.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "CoreApplication.h"
#include "CoreClient.h"
#include "zelbase.h"
#include "zelinterfaces.h"

namespace zelcore {

class CoreScenario {
public:
    using Print = std::function<void(const std::string& line)>;
    struct Options {
        int settleMs = 40;         // an event is taken as handled once the core heard nothing for this long
        int maxSettleMs = 5000;    // at most this long after one event
        int shutdownWaitMs = 15000;
        int gcWaitMs = 2000;
    };
    enum class Step { Continue, Error, Ended };

    CoreScenario(CoreApplication& app, ktl::script::IScriptAppCtxt* appCtxt, CoreLog& log, Print print,
                 Options options);
    CoreScenario(CoreApplication& app, ktl::script::IScriptAppCtxt* appCtxt, CoreLog& log, Print print);
    // Stops the core's timers and notices into the context.
    ~CoreScenario();

    Step runLine(const std::string& line);
    // Plays the lines; a scenario that ends without a shutdown gets one. Returns 0 after a clean
    // shutdown (final status 2), 1 when a line was wrong or the shutdown did not finish.
    int play(std::istream& in);
    // The final status of the shutdown, -1 before one arrived.
    int32_t finalStatus() const { return m_finalStatus; }
    // Stops every notice from the core into the context (before the runtime goes).
    void detach();

private:
    Step fail(const std::string& message);
    bool payloadOf(const std::string& text, std::vector<uint8_t>& bytes, std::string& shown);
    CoreClient* client(const std::string& label);
    void settle();
    void sendTimer(uint32_t id, bool fromCore);

    CoreApplication& m_app;
    ktl::script::IntrusivePtr<ktl::script::IScriptAppCtxt> m_pAppCtxt;
    CoreLog& m_log;
    Print m_print;
    Options m_options;
    std::mutex m_mutex;
    bool m_bDetached = false;
    std::map<std::string, ktl::script::IntrusivePtr<CoreClient>> m_clients;
    uint64_t m_nextClientId = 1;
    int m_lineNumber = 0;
    bool m_bFailed = false;
    bool m_bShutDown = false;
    int32_t m_finalStatus = -1;
};

}  // namespace zelcore
