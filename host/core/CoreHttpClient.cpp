/*
 * Runs HTTP requests through libcurl on one thread per client and hands the answers to the
 * requests' contexts. sendRequest copies a request into m_jobs under m_mutex; run lets startJobs
 * turn jobs into transfers, whose callbacks fill a TransferState, and ended jobs pass through
 * m_held to deliver. Canned answers skip the network but leave the same way. The first accepted
 * request starts the thread, which sleeps in curl_multi_poll until sockets, a time-out or another
 * thread wakes it.
 */
#include "CoreHttpClient.h"

#include <curl/curl.h>

#include "RZHttpHeader.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace zelcore {

namespace {

// Bodies past this are refused as errors: the answer's length field is 32-bit and the whole
// body is held in memory.
constexpr size_t kMaxBody = size_t(64) << 20;

// Each client has its own thread, so several may arrive here together; the later ones wait until
// the first has set libcurl up.
void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Text for a printed line: quoted, with quotes, backslashes and bytes outside printable ASCII
// as escapes.
std::string shown(const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string out = "\"";
    for (char ch : text) {
        // A plain char may be signed: byte 0xE9 would then be negative and index digits below
        // zero. As unsigned it gives \xe9.
        auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c >= 0x7F) {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 0xF];
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

std::string shownHeaders(const std::vector<std::pair<std::string, std::string>>& headers) {
    std::string out = "[";
    for (size_t i = 0; i < headers.size(); ++i) {
        if (i) out += ", ";
        out += shown(headers[i].first + ": " + headers[i].second);
    }
    return out + "]";
}

// What one transfer has received so far.
struct TransferState {
    HttpAnswer answer;
    bool tooLarge = false;
    // The application's body bytes in flight, and their bound.
    std::atomic<size_t>* inFlight = nullptr;
    size_t maxInFlight = 0;
};

// Called for each piece of a body. Returning fewer bytes than were given makes libcurl end the
// transfer with a write error, which is how a body over a bound is stopped. With maxInFlight
// 100000 and 90000 bytes held, a piece of 16384 would make 106384 and is refused; one of 10000
// just fits.
size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<TransferState*>(user);
    size_t n = size * count;
    if (state->answer.body.size() + n > kMaxBody || state->inFlight->load() + n > state->maxInFlight) {
        state->tooLarge = true;
        return 0;
    }
    // Adding and giving back both happen on the client's thread, so no other add can slip in
    // between the check above and this line.
    state->inFlight->fetch_add(n);
    state->answer.body.append(data, n);
    return n;
}

// libcurl passes one whole header line per call, the status line and the closing blank line
// included. "Content-Type: text/html\r\n" becomes the pair "Content-Type", "text/html"; a repeated
// name stays two pairs. Skipped lines return n too, since another count would end the transfer.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<TransferState*>(user);
    size_t n = size * count;
    std::string line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.empty()) return n;
    if (line.compare(0, 5, "HTTP/") == 0) {
        // A new response (after an interim one) starts afresh.
        state->answer.statusLine = line;
        state->answer.headers.clear();
        return n;
    }
    size_t colon = line.find(':');
    if (colon == std::string::npos) return n;
    size_t start = colon + 1;
    while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
    state->answer.headers.emplace_back(line.substr(0, colon), line.substr(start));
    return n;
}

}  // namespace

// One transfer in flight: the request, what came back, and libcurl's handle and header list.
struct CoreHttpClient::Transfer {
    // libcurl keeps pointers to job.body, state and errorBuffer while the transfer runs, so a
    // Transfer must not move; run therefore holds it by unique_ptr.
    Job job;
    TransferState state;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {0};

    Transfer() = default;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    // Taken out of the multi handle before.
    ~Transfer() {
        if (easy) curl_easy_cleanup(easy);
        curl_slist_free_all(headers);
    }
    // The answer once libcurl says the transfer ended with code.
    HttpAnswer ended(CURLcode code) {
        // On success the bytes stay counted, and job.counted carries them on to deliver. On
        // failure the partial body is dropped, so its bytes are given back here and job.counted
        // stays 0.
        if (code == CURLE_OK) {
            job.counted = state.answer.body.size();
            return std::move(state.answer);
        }
        state.inFlight->fetch_sub(state.answer.body.size());
        HttpAnswer error;
        error.isError = true;
        // tooLarge comes first because libcurl knows that case only as a write error; the general
        // text for the code serves when the buffer is empty.
        error.errorText = state.tooLarge ? "response body too large" : errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
        return error;
    }
};

CoreHttpClient::CoreHttpClient(CoreLog& log, CoreCompleter& completer) : m_log(log), m_completer(completer) {}

// Setting m_stopping under m_mutex keeps sendRequest from queueing or starting the thread
// afterwards, and the wake-up cuts short a poll of up to a second. A batch already being delivered
// is finished first, so the join may wait for contexts' callbacks.
CoreHttpClient::~CoreHttpClient() {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_stopping = true;
        if (m_multi) curl_multi_wakeup(static_cast<CURLM*>(m_multi));
    }
    if (m_thread.joinable()) m_thread.join();
}

void CoreHttpClient::setEventListener(std::function<void(const std::string&)> listener) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_listener = std::move(listener);
}

// Returns 0 once the request is queued; after any other status the context gets no callback. Null
// names, values and URL become empty strings, and a null headers pointer means no headers,
// whatever headerCount says.
int32_t CoreHttpClient::sendRequest(const KtlHttpRequest* request, ktl::script::IScriptHttpReqCtxt* context,
                                    void*) {
    if (!request || !context) return 1;
    Job job;
    job.method = request->method;
    job.url = request->url ? request->url : "";
    for (uint64_t i = 0; request->headers && i < request->headerCount; ++i) {
        const KtlHttpHeaderPair& pair = request->headers[i];
        job.headers.emplace_back(pair.name ? pair.name : "", pair.value ? pair.value : "");
    }
    if (request->body && request->bodyLength) job.body.assign(reinterpret_cast<const char*>(request->body), request->bodyLength);
    const char* method = job.method == 1 ? "GET" : job.method == 2 ? "POST" : "NONE";
    m_log.add(std::string("http.sendRequest ") + method + " " + shown(job.url) + " headers=" + shownHeaders(job.headers) +
              " body=" + shown(job.body));
    if (int32_t status = m_completer.statusFor("http.sendRequest")) return status;
    // A header that would end its line early is refused, never sent as another header.
    for (const auto& [name, value] : job.headers)
        if (!isSendableHttpHeader(name, value)) return 1;
    job.context = context;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_stopping) return 1;
        // Taken only once the request has passed the checks, so a refused request uses up no
        // canned answer and the rest keep their order.
        if (!m_canned.empty()) {
            job.canned = true;
            job.answer = std::move(m_canned.front());
            m_canned.pop_front();
        }
        m_jobs.push_back(std::move(job));
        if (!m_thread.joinable()) m_thread = std::thread([this] { run(); });
        // No wake-up is needed before the thread has set m_multi: it looks at the queue before it
        // first polls.
        if (m_multi) curl_multi_wakeup(static_cast<CURLM*>(m_multi));
    }
    return 0;
}

void CoreHttpClient::cannedAnswer(HttpAnswer answer) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_canned.push_back(std::move(answer));
}

void CoreHttpClient::holdAnswers() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_holding = true;
}

void CoreHttpClient::releaseAnswers() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_holding = false;
    if (m_multi) curl_multi_wakeup(static_cast<CURLM*>(m_multi));
}

// Answers being held count as idle, so a scenario can hold, wait for its transfers to end and then
// release. m_busy covers jobs that are in the thread's hands and in no queue. False means the time
// ran out.
bool CoreHttpClient::waitIdle(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_idle.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return m_jobs.empty() && m_running == 0 && !m_busy && (m_holding || m_held.empty()); });
}

std::string CoreHttpClient::describe(const HttpAnswer& answer) {
    if (answer.isError) return "http.error " + shown(answer.errorText);
    return "http.response " + shown(answer.statusLine) + " headers=" + shownHeaders(answer.headers) +
           " body=" + shown(answer.body);
}

// The caller holds m_mutex. Only the front job is looked at: with 16 transfers running, a canned
// job at the front still passes, but one behind a network request waits with it.
void CoreHttpClient::startJobs(void* multiHandle, std::vector<std::unique_ptr<Transfer>>& running,
                               std::deque<Job>& ended, std::unique_lock<std::mutex>&) {
    auto* multi = static_cast<CURLM*>(multiHandle);
    // In order: a request waits while the transfers before it fill every place.
    while (!m_jobs.empty() && (m_jobs.front().canned || m_running < kMaxTransfers)) {
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        if (job.canned) {
            ended.push_back(std::move(job));
            continue;
        }
        auto t = std::make_unique<Transfer>();
        t->job = std::move(job);
        t->state.inFlight = &m_bytesInFlight;
        t->state.maxInFlight = s_maxBytesInFlight.load(std::memory_order_relaxed);
        // A transfer libcurl cannot take ends at once as an error.
        auto cannotStart = [&] {
            // m_running has not been raised for this job yet, and run lowers it only for transfers
            // that libcurl reports as done.
            t->job.answer.isError = true;
            t->job.answer.errorText = "Out of memory";
            ended.push_back(std::move(t->job));
        };
        t->easy = curl_easy_init();
        if (!t->easy) {
            cannotStart();
            continue;
        }
        CURL* curl = t->easy;
        for (const auto& [name, value] : t->job.headers)
            t->headers = curl_slist_append(t->headers, (name + ": " + value).c_str());
        // No "Expect: 100-continue" before a body.
        t->headers = curl_slist_append(t->headers, "Expect:");
        curl_easy_setopt(curl, CURLOPT_URL, t->job.url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
        curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, t->headers);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, m_timeoutMs.load());
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, t->errorBuffer);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t->state);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t->state);
        if (t->job.method == 2) {
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
            // With the size given, a body containing NUL bytes is sent whole. libcurl does not
            // copy the data, so t->job.body must stay unchanged until the transfer ends.
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->job.body.size()));
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, t->job.body.data());
        } else {
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        }
        if (curl_multi_add_handle(multi, curl) != CURLM_OK) {
            cannotStart();
            continue;
        }
        ++m_running;
        running.push_back(std::move(t));
    }
}

void CoreHttpClient::run() {
    globalInit();
    CURLM* multi = curl_multi_init();
    std::vector<std::unique_ptr<Transfer>> running;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_multi = multi;
    while (!m_stopping && multi) {
        std::deque<Job> ended;
        startJobs(multi, running, ended, lock);
        // Canned answers taken out of the queue are still to come.
        m_busy = !ended.empty();
        lock.unlock();

        int active = 0;
        curl_multi_perform(multi, &active);
        size_t finished = 0;
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            auto it = std::find_if(running.begin(), running.end(),
                                   [&](const std::unique_ptr<Transfer>& t) { return t->easy == msg->easy_handle; });
            if (it == running.end()) continue;
            // Read before the removal below, after which libcurl's message is no longer valid.
            const CURLcode code = msg->data.result;
            curl_multi_remove_handle(multi, (*it)->easy);
            (*it)->job.answer = (*it)->ended(code);
            ended.push_back(std::move((*it)->job));
            running.erase(it);
            ++finished;
        }

        lock.lock();
        // Lowered under the same lock that puts the jobs into m_held, so waitIdle cannot see a
        // finished transfer as gone before it is delivered or held.
        m_running -= finished;
        // Answers go in the order they came; while held they wait, behind any held before.
        for (Job& job : ended) m_held.push_back(std::move(job));
        std::deque<Job> now;
        // Taken as a batch so that delivery can run unlocked: a callback may call sendRequest,
        // which locks m_mutex. A hold that begins during delivery affects only later batches.
        if (!m_holding) now.swap(m_held);
        if (!now.empty()) {
            m_busy = true;
            lock.unlock();
            for (Job& job : now) deliver(job);
            now.clear();
            lock.lock();
        }
        m_busy = false;
        if (m_jobs.empty() && m_running == 0 && (m_holding || m_held.empty())) m_idle.notify_all();
        if (m_stopping) break;
        // Work that can start now goes round again at once; otherwise wait for the sockets, a
        // time-out or a wake-up (a new request, a release, the stop).
        const bool startable = !m_jobs.empty() && (m_jobs.front().canned || m_running < kMaxTransfers);
        if (startable || (!m_holding && !m_held.empty())) continue;
        lock.unlock();
        // A wake-up sent after the unlock but before the poll is not lost; it makes this poll
        // return at once. The 1000 ms are only an upper bound.
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        lock.lock();
    }
    // Nothing more is answered: the waiting contexts go unanswered (a core that stops drops them).
    m_multi = nullptr;
    // With m_multi already null, nobody can wake the handle cleaned up below. The swapped-out jobs
    // are destroyed when run returns, so their contexts are let go without m_mutex held.
    std::deque<Job> jobs, held;
    jobs.swap(m_jobs);
    held.swap(m_held);
    m_running = 0;
    lock.unlock();
    for (auto& t : running) curl_multi_remove_handle(multi, t->easy);
    running.clear();
    if (multi) curl_multi_cleanup(multi);
}

void CoreHttpClient::deliver(Job& job) {
    std::function<void(const std::string&)> listener;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        listener = m_listener;
    }
    if (listener) listener("event " + describe(job.answer));
    if (job.answer.isError) {
        Scratch scratch;
        job.context->onError(scratch.text(job.answer.errorText));
        scratch.scrub();
    } else {
        // The record lives for the call only, as a core reuses its buffers.
        Scratch scratch;
        // The response points into pairs, so it must last until onResponse returns. No headers or
        // no body means a null pointer and a zero count.
        std::vector<KtlHttpHeaderPair> pairs;
        for (const auto& [name, value] : job.answer.headers) pairs.push_back({scratch.text(name), scratch.text(value)});
        KtlHttpResponse response{};
        response.headerCount = pairs.size();
        response.headers = pairs.empty() ? nullptr : pairs.data();
        response.statusLine = scratch.text(job.answer.statusLine);
        response.body = job.answer.body.empty() ? nullptr : scratch.bytes(job.answer.body.data(), job.answer.body.size());
        response.bodyLength = static_cast<uint32_t>(job.answer.body.size());
        job.context->onResponse(response);
        scratch.scrub();
    }
    // The context is let go before the bytes are given back. counted is 0 for canned and failed
    // answers, so subtracting it changes nothing for them.
    job.context = nullptr;
    m_bytesInFlight.fetch_sub(job.counted);
    job.counted = 0;
}

}  // namespace zelcore
