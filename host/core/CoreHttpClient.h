// The stand-in core's HTTP client: sendRequest copies the request and returns at once; one core
// thread of its own runs the transfers side by side with libcurl's multi interface (HTTP/1.1, the
// request's headers in their order, GET without a body and POST with it, a time-out per transfer,
// no redirects), at most kMaxTransfers at once (later requests wait their turn, in order), and
// answers each context once, as its transfer ends, with onResponse (status line and header lines
// as received, body) or onError (libcurl's error text), then lets the context go. A request whose
// header would end its line early (a name that is no token, CR, LF) is refused.
//
// A scenario can answer the next requests itself (canned replies and errors) and hold the
// answers back, to be delivered in order on release.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CoreCompleter.h"
#include "CoreLog.h"
#include "ktlcore.h"
#include "zelbase.h"
#include "zelinterfaces.h"

namespace zelcore {

struct HttpAnswer {
    bool isError = false;
    std::string errorText;
    std::string statusLine;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

class CoreHttpClient : public ktl::script::ImplBase<IKtlHttpClient> {
public:
    // Transfers in flight at once; one slow peer holds only its own.
    static constexpr size_t kMaxTransfers = 16;

    CoreHttpClient(CoreLog& log, CoreCompleter& completer);
    // Answers nothing more: the contexts still waiting are let go unanswered.
    ~CoreHttpClient() override;

    int32_t sendRequest(const KtlHttpRequest* request, ktl::script::IScriptHttpReqCtxt* context,
                        void* reserved) override;

    // The next request is answered with this instead of going to the network.
    void cannedAnswer(HttpAnswer answer);
    // Answers wait from now on; releaseAnswers delivers them in order and stops holding.
    void holdAnswers();
    void releaseAnswers();
    void setTimeoutMs(long ms) { m_timeoutMs = ms; }
    // Each answer as an "event http.response ..." / "event http.error ..." line.
    void setEventListener(std::function<void(const std::string&)> listener);
    // Waits (bounded) until no request is queued or running.
    bool waitIdle(int timeoutMs);

    // The answer-body bytes one application's client may hold at once, in transfers and in
    // answers not yet delivered (the server's HttpMaxBytesInFlight setting; 64 MB by default):
    // a body that would pass it ends its transfer as an error.
    static constexpr size_t kDefaultMaxBytesInFlight = size_t(64) << 20;
    static void setMaxBytesInFlight(size_t bytes) { s_maxBytesInFlight.store(bytes, std::memory_order_relaxed); }
    size_t bytesInFlight() const { return m_bytesInFlight.load(); }

    // The line text of an answer (for the event lines).
    static std::string describe(const HttpAnswer& answer);

private:
    struct Job {
        uint32_t method = 0;
        std::string url;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        ktl::script::IntrusivePtr<ktl::script::IScriptHttpReqCtxt> context;
        bool canned = false;
        HttpAnswer answer;
        size_t counted = 0;  // the body's bytes in m_bytesInFlight until delivered
    };
    struct Transfer;
    void run();
    // Starts the waiting jobs while there is room; canned ones end at once.
    void startJobs(void* multi, std::vector<std::unique_ptr<Transfer>>& running, std::deque<Job>& ended,
                   std::unique_lock<std::mutex>& lock);
    void deliver(Job& job);

    CoreLog& m_log;
    CoreCompleter& m_completer;
    std::mutex m_mutex;
    std::condition_variable m_idle;
    std::deque<Job> m_jobs;
    std::deque<HttpAnswer> m_canned;
    std::deque<Job> m_held;
    std::function<void(const std::string&)> m_listener;
    bool m_holding = false;
    size_t m_running = 0;  // transfers started and not yet answered
    bool m_busy = false;
    bool m_stopping = false;
    void* m_multi = nullptr;  // the thread's multi handle, for waking it (under m_mutex)
    std::atomic<long> m_timeoutMs{30000};
    std::atomic<size_t> m_bytesInFlight{0};
    static inline std::atomic<size_t> s_maxBytesInFlight{kDefaultMaxBytesInFlight};
    std::thread m_thread;
};

}  // namespace zelcore
