#include "CoreHttpClient.h"

#include <curl/curl.h>

#include <chrono>
#include <cstring>

namespace zelcore {

namespace {

// Bodies past this are refused as errors: the answer's length field is 32-bit and the whole
// body is held in memory.
constexpr size_t kMaxBody = size_t(64) << 20;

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

struct TransferState {
    HttpAnswer answer;
    bool tooLarge = false;
    const std::atomic<bool>* stopping = nullptr;
    // The application's body bytes in flight, and their bound.
    std::atomic<size_t>* inFlight = nullptr;
    size_t maxInFlight = 0;
};

// A client that stops does not wait for a slow server.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<TransferState*>(user)->stopping->load() ? 1 : 0;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<TransferState*>(user);
    size_t n = size * count;
    if (state->answer.body.size() + n > kMaxBody || state->inFlight->load() + n > state->maxInFlight) {
        state->tooLarge = true;
        return 0;
    }
    state->inFlight->fetch_add(n);
    state->answer.body.append(data, n);
    return n;
}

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

CoreHttpClient::CoreHttpClient(CoreLog& log, CoreCompleter& completer) : m_log(log), m_completer(completer) {}

CoreHttpClient::~CoreHttpClient() {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_stopping = true;
    }
    m_abort = true;
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void CoreHttpClient::setEventListener(std::function<void(const std::string&)> listener) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_listener = std::move(listener);
}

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
    job.context = context;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_stopping) return 1;
        if (!m_canned.empty()) {
            job.canned = true;
            job.answer = std::move(m_canned.front());
            m_canned.pop_front();
        }
        m_jobs.push_back(std::move(job));
        if (!m_thread.joinable()) m_thread = std::thread([this] { run(); });
    }
    m_wake.notify_all();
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
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_holding = false;
    }
    m_wake.notify_all();
}

bool CoreHttpClient::waitIdle(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_idle.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return m_jobs.empty() && !m_busy && (m_holding || m_held.empty()); });
}

std::string CoreHttpClient::describe(const HttpAnswer& answer) {
    if (answer.isError) return "http.error " + shown(answer.errorText);
    return "http.response " + shown(answer.statusLine) + " headers=" + shownHeaders(answer.headers) +
           " body=" + shown(answer.body);
}

void CoreHttpClient::run() {
    globalInit();
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return m_stopping || !m_jobs.empty() || (!m_holding && !m_held.empty()); });
        if (m_stopping) break;
        m_busy = true;
        if (!m_holding && !m_held.empty()) {
            // Held answers go first, in the order they were made.
            Job job = std::move(m_held.front());
            m_held.pop_front();
            lock.unlock();
            deliver(job);
            lock.lock();
        } else {
            Job job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            if (!job.canned) job.answer = transfer(job);
            lock.lock();
            if (m_holding || !m_held.empty()) {
                m_held.push_back(std::move(job));
            } else {
                lock.unlock();
                deliver(job);
                lock.lock();
            }
        }
        m_busy = false;
        if (m_jobs.empty() && (m_holding || m_held.empty())) m_idle.notify_all();
    }
    // Nothing more is answered: the waiting contexts go unanswered (a core that stops drops them).
    std::deque<Job> jobs, held;
    jobs.swap(m_jobs);
    held.swap(m_held);
    lock.unlock();
}

HttpAnswer CoreHttpClient::transfer(Job& job) {
    TransferState state;
    state.stopping = &m_abort;
    state.inFlight = &m_bytesInFlight;
    state.maxInFlight = s_maxBytesInFlight.load(std::memory_order_relaxed);
    CURL* curl = curl_easy_init();
    if (!curl) {
        state.answer.isError = true;
        state.answer.errorText = "Out of memory";
        return state.answer;
    }
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : job.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
    // No "Expect: 100-continue" before a body.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_URL, job.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, m_timeoutMs.load());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &state);
    if (job.method == 2) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(job.body.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, job.body.data());
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    CURLcode code = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (code != CURLE_OK) {
        m_bytesInFlight.fetch_sub(state.answer.body.size());
        HttpAnswer error;
        error.isError = true;
        error.errorText = state.tooLarge ? "response body too large" : errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
        return error;
    }
    job.counted = state.answer.body.size();
    return state.answer;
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
    job.context = nullptr;
    m_bytesInFlight.fetch_sub(job.counted);
    job.counted = 0;
}

}  // namespace zelcore
