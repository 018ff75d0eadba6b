// The event path across applications: clients call through the stand-in core (its threads post
// the calls, its completer answers the library's results) into a script handler that works W
// microseconds and returns its argument. Items are answers received; the same applications fed
// in processes of their own give the machine's ceiling beside them. Also the round trip of one
// call, and the resident bytes an idle started application costs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CoreApplication.h"
#include "CoreClient.h"
#include "CoreCompleter.h"
#include "CoreLog.h"
#include "CoreServerContext.h"
#include "zeladaptor.h"
#include "zelinterfaces.h"
#include "zelruntime.h"

using ktl::script::IntrusivePtr;

namespace {

// The handler's work: a loop of loopsPerUs turns per microsecond. The number is measured once per
// process (see loopsPerUs below) and every application gets the same one, so runs with different
// numbers of applications do the same work per call. The sum stays an int32: a sum that outgrows it
// (as in the long calibration loop) turns the compiled loop into a slower double one, and a turn then
// costs a different time in calibration than in a short call. A turn is a multiply-add chain, bound
// by its latency: a bare add loop ran 1.2k or 2.9k turns per microsecond from one program start to
// the next (where the compiled code happened to lie), so the calibrating application and the
// measured ones did different work.
const char* const kMainScript =
    "function spin(n) { var s = 0; for (var i = 0; i < n; i++) s = (s * 31 + i) | 0; return s; }\n"
    "application.onConnect = function (c) { return true; };\n"
    "Client.prototype.work = function (us, x) { spin(us * loopsPerUs); return x; };\n"
    "Client.prototype.loops = function (n, x) { spin(n); return x; };\n";

struct Process {
    zelcore::CoreServerContext context;
    IntrusivePtr<ktl::script::ZelScriptAdaptor> adaptor{new ktl::script::ZelScriptAdaptor(&context)};
};

Process& process() {
    static Process p;
    return p;
}

// One started application with one accepted client.
class App {
public:
    App(int index, double loopsPerUs) {
        m_folder = std::filesystem::temp_directory_path() / ("zelbench-" + std::to_string(::getpid()) + "-" +
                                                             std::to_string(index));
        std::filesystem::create_directories(m_folder);
        std::ofstream(m_folder / "main.js") << "var loopsPerUs = " << loopsPerUs << ";\n" << kMainScript;
        zelcore::AppConfig config;
        config.appFolder = m_folder.string();
        config.name = config.appName = "bench" + std::to_string(index);
        m_app = new zelcore::CoreApplication(config, m_log, m_completer);
        ktl::script::IScriptRuntime* out = nullptr;
        if (process().adaptor->createRuntime(m_app.get(), &out) != 0 || !out) std::abort();
        m_runtime = out;
        void* found = nullptr;
        if (m_runtime->getContext("IResultQueue", &found))
            m_completer.setResultQueue(static_cast<ktl::script::IResultQueue*>(found));
        found = nullptr;
        if (!m_runtime->getContext("IScriptController", &found)) std::abort();
        static_cast<ktl::script::IScriptController*>(found)->execute();
        found = nullptr;
        if (!m_runtime->getContext("IScriptAppCtxt", &found)) std::abort();
        m_events = static_cast<ktl::script::IScriptAppCtxt*>(found);
        // The waiter is woken once its target is reached, not on every answer: a wake-up per
        // answer would cost the answering script thread a system call (and on a busy machine its
        // core) on every call.
        m_app->appCtxt()->setCallResultListener([this](IKtlClient*, int32_t) {
            const int64_t answers = m_answers.fetch_add(1) + 1;
            // A feeder waiting for room is woken once, when its window is half answered.
            if (m_feedWake.load() == answers) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_room.notify_all();
            }
            if (answers < m_target.load()) return;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_answered.notify_all();
        });
        zelcore::ClientConfig client;
        client.label = "c";
        client.id = 1;
        m_client = new zelcore::CoreClient(client, m_log, m_completer);
        m_client->setState(zelcore::CoreClient::Pending);
        m_events->notifyConnect(m_client.get(), KtlByteBlock{nullptr, 0});
        for (int i = 0; i < 20000 && m_client->state() != zelcore::CoreClient::Accepted; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (m_client->state() != zelcore::CoreClient::Accepted) std::abort();
    }
    ~App() {
        stopFeeding();
        m_app->appCtxt()->setCallResultListener(nullptr);
        m_runtime.reset();
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

    // Posts the calls from the calling thread (a core thread), as a client's messages arrive.
    void call(int count, int workUs) { callMethod("work", count, workUs); }
    // A core thread of its own keeps up to `window` calls unanswered, as a busy client does, so
    // the application's queue never runs dry while others still work.
    void startFeeding(int workUs, int64_t window) {
        m_feeding = true;
        m_feeder = std::thread([this, workUs, window] {
            int64_t posted = m_answers.load();
            for (;;) {
                {
                    std::unique_lock<std::mutex> lock(m_mutex);
                    m_feedWake.store(posted - window / 2);
                    m_room.wait(lock, [&] { return !m_feeding || posted - m_answers.load() <= window / 2; });
                    if (!m_feeding) return;
                }
                const int64_t room = window - (posted - m_answers.load());
                callMethod("work", int(room), workUs);
                posted += room;
            }
        });
    }
    void stopFeeding() {
        if (!m_feeder.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_feeding = false;
            m_room.notify_all();
        }
        m_feeder.join();
    }
    // Calls of a method with two numbers: the work (microseconds for "work", loop turns for
    // "loops") and a number to return, as AMF0 numbers.
    void callMethod(const char* method, int count, double work) {
        uint8_t args[18] = {0};
        const double values[2] = {work, 42.0};
        for (int v = 0; v < 2; ++v) {
            uint64_t bits;
            std::memcpy(&bits, &values[v], sizeof bits);
            for (int b = 0; b < 8; ++b) args[v * 9 + 1 + b] = uint8_t(bits >> (56 - 8 * b));
        }
        for (int i = 0; i < count; ++i) m_events->notifyClientCall(m_client.get(), method, ++m_callId, KtlByteBlock{args, 18});
    }
    void awaitAnswers(int64_t total) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Set before the count is looked at: an answer counted after the look sees the target.
        m_target.store(total);
        m_answered.wait(lock, [&] { return m_answers.load() >= total; });
        m_target.store(kNoTarget);
    }
    int64_t answers() { return m_answers.load(); }
    void clearLog() { m_log.clear(); }

private:
    std::filesystem::path m_folder;
    zelcore::CoreLog m_log;
    zelcore::CoreCompleter m_completer{zelcore::CoreCompleter::Mode::Worker};
    IntrusivePtr<zelcore::CoreApplication> m_app;
    IntrusivePtr<ktl::script::IScriptRuntime> m_runtime;
    ktl::script::IScriptAppCtxt* m_events = nullptr;
    IntrusivePtr<zelcore::CoreClient> m_client;
    int32_t m_callId = 0;
    static constexpr int64_t kNoTarget = INT64_MAX;
    std::mutex m_mutex;
    std::condition_variable m_answered;
    std::atomic<int64_t> m_answers{0};
    std::atomic<int64_t> m_target{kNoTarget};
    std::thread m_feeder;
    bool m_feeding = false;
    std::condition_variable m_room;
    std::atomic<int64_t> m_feedWake{-1};
};

// The loop turns one microsecond takes, from round trips of one call timed here: the engine's
// clock has only milliseconds. The median of several, less the round trip of an empty loop: on a
// shared machine neither a lucky nor an unlucky sample sets the work of every later run.
double loopsPerUs() {
    static const double measured = [] {
        constexpr double kLoops = 1000000;
        App app(99, 1);
        app.clearLog();
        int64_t answered = app.answers();
        const auto roundTrip = [&](double loops) {
            const auto t0 = std::chrono::steady_clock::now();
            app.callMethod("loops", 1, loops);
            app.awaitAnswers(++answered);
            return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        };
        for (int i = 0; i < 300; ++i) roundTrip(kLoops / 100);  // the loop is compiled by now
        const auto median = [&](double loops) {
            std::vector<double> us;
            for (int i = 0; i < 15; ++i) us.push_back(roundTrip(loops));
            std::sort(us.begin(), us.end());
            return us[us.size() / 2];
        };
        const double empty = median(0);
        return std::max(1.0, kLoops / std::max(1.0, median(kLoops) - empty));
    }();
    return measured;
}

// CPU time of the whole process: per answer it stays flat with more applications unless something
// spins; a lock that makes threads wait shows as answers per second below N times one's.
double processCpuUs() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// Answers per application per round: enough that the round's edges stay small beside the work;
// the log is cleared once a round. The calls a feeder keeps unanswered.
constexpr int64_t kAnswersPerApp = 1000;
constexpr int64_t kFeedWindow = 200;

void BM_ClientCalls(benchmark::State& state) {
    const int apps = int(state.range(0));
    const int workUs = int(state.range(1));
    // Every application is fed all the time: a round that waited for each one to finish its
    // share would leave the early ones idle, measuring the slowest, not the sum.
    std::vector<std::unique_ptr<App>> running;
    for (int i = 0; i < apps; ++i) running.push_back(std::make_unique<App>(i, loopsPerUs()));
    const auto answered = [&] {
        int64_t sum = 0;
        for (auto& app : running) sum += app->answers();
        return sum;
    };
    for (auto& app : running) app->startFeeding(workUs, kFeedWindow);
    int64_t total = 0;
    int64_t items = 0;
    double cpuUs = 0;
    for (auto _ : state) {
        const double cpuStart = processCpuUs();
        const int64_t start = answered();
        // Looked at from a sleeping thread: waking this one per answer would take a core from
        // the work being measured.
        while ((total = answered()) - start < kAnswersPerApp * apps)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        items += total - start;
        cpuUs += processCpuUs() - cpuStart;
        state.PauseTiming();
        for (auto& app : running) app->clearLog();
        state.ResumeTiming();
    }
    for (auto& app : running) app->stopFeeding();
    state.SetItemsProcessed(items);
    state.counters["cpu_us_per_answer"] = items ? cpuUs / double(items) : 0;
    state.counters["loops_per_us"] = loopsPerUs();
}
BENCHMARK(BM_ClientCalls)
    ->ArgNames({"apps", "work_us"})
    ->ArgsProduct({{1, 2, 4, 8}, {0, 20}})
    ->UseRealTime();

// The machine's own ceiling for BM_ClientCalls: N processes, each this program running one
// application fed as BM_ClientCalls feeds it (see feedAlone), measured over the same window. They
// share no lock, counter, allocator or engine thread, so what they lose against N times one is the
// machine's (cores, caches, the hypervisor's wake-ups), and BM_ClientCalls at N is read against
// this at N. Every child gets the parent's loop calibration, so W is the same work in all of them.
constexpr int kApartWindowMs = 1000;

struct Child {
    pid_t pid = -1;
    FILE* in = nullptr;   // the child's standard input: "go"
    FILE* out = nullptr;  // its standard output: "ready", then its figures
};

Child spawnFeeder(int workUs, double loops) {
    int toChild[2], fromChild[2];
    // Close-on-exec: a child keeps only its own two ends (dup2 clears the flag on 0 and 1).
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    const std::string work = std::to_string(workUs), loopsText = std::to_string(loops),
                      window = std::to_string(kApartWindowMs);
    char self[] = "/proc/self/exe";
    char flag[] = "--feed-alone";
    char* argv[] = {self, flag, const_cast<char*>(work.c_str()), const_cast<char*>(loopsText.c_str()),
                    const_cast<char*>(window.c_str()), nullptr};
    Child child;
    if (posix_spawn(&child.pid, self, &actions, nullptr, argv, environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    child.in = ::fdopen(toChild[1], "w");
    child.out = ::fdopen(fromChild[0], "r");
    return child;
}

void BM_ClientCallsApart(benchmark::State& state) {
    const int procs = int(state.range(0));
    const int workUs = int(state.range(1));
    int64_t items = 0;
    double cpuUs = 0;
    for (auto _ : state) {
        std::vector<Child> children;
        for (int i = 0; i < procs; ++i) children.push_back(spawnFeeder(workUs, loopsPerUs()));
        char line[128];
        for (auto& child : children)
            if (!std::fgets(line, sizeof line, child.out) || std::strncmp(line, "ready", 5) != 0) std::abort();
        for (auto& child : children) {
            std::fputs("go\n", child.in);
            std::fflush(child.in);
        }
        double seconds = 0;
        for (auto& child : children) {
            long long answers = 0;
            double childSeconds = 0, childCpuUs = 0;
            if (!std::fgets(line, sizeof line, child.out) ||
                std::sscanf(line, "%lld %lf %lf", &answers, &childSeconds, &childCpuUs) != 3)
                std::abort();
            items += answers;
            cpuUs += childCpuUs;
            seconds = std::max(seconds, childSeconds);
            std::fclose(child.in);
            std::fclose(child.out);
            int status = 0;
            ::waitpid(child.pid, &status, 0);
        }
        state.SetIterationTime(seconds);
    }
    state.SetItemsProcessed(items);
    state.counters["cpu_us_per_answer"] = items ? cpuUs / double(items) : 0;
    state.counters["loops_per_us"] = loopsPerUs();
}
BENCHMARK(BM_ClientCallsApart)
    ->ArgNames({"procs", "work_us"})
    ->ArgsProduct({{1, 8}, {0, 20}})
    ->Iterations(1)
    ->UseManualTime();

// One child of BM_ClientCallsApart: "--feed-alone W loopsPerUs windowMs". Starts one application,
// feeds it, says "ready" once it is warm, and on "go" counts its answers and the process's CPU
// over the window: "answers seconds cpu_us".
int feedAlone(int argc, char** argv) {
    if (argc != 5) return 2;
    const int workUs = std::atoi(argv[2]);
    const double loops = std::atof(argv[3]);
    const int windowMs = std::atoi(argv[4]);
    App app(0, loops);
    app.startFeeding(workUs, kFeedWindow);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    app.clearLog();
    std::printf("ready\n");
    std::fflush(stdout);
    char go[8];
    if (!std::fgets(go, sizeof go, stdin)) return 2;
    const auto t0 = std::chrono::steady_clock::now();
    const double cpu0 = processCpuUs();
    const int64_t answers0 = app.answers();
    const auto end = t0 + std::chrono::milliseconds(windowMs);
    // The log is cleared as BM_ClientCalls clears it, once a round.
    int64_t cleared = answers0;
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (app.answers() - cleared >= kAnswersPerApp) {
            cleared = app.answers();
            app.clearLog();
        }
    }
    const int64_t answers = app.answers() - answers0;
    const double cpuUs = processCpuUs() - cpu0;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%lld %.6f %.1f\n", (long long)answers, seconds, cpuUs);
    std::fflush(stdout);
    app.stopFeeding();
    return 0;
}

// The machine's own scaling for the same shape of work: N plain threads, each spinning the
// handler's work per item with no engine and no queue. The engine's ratio is read beside this one.
void BM_PlainThreads(benchmark::State& state) {
    const int threads = int(state.range(0));
    const int workUs = int(state.range(1));
    constexpr int kItemsPerThread = 1000;
    for (auto _ : state) {
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([workUs] {
                for (int i = 0; i < kItemsPerThread; ++i) {
                    const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(workUs);
                    while (std::chrono::steady_clock::now() < end) {
                    }
                }
            });
        for (auto& w : workers) w.join();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(threads) * kItemsPerThread);
}
BENCHMARK(BM_PlainThreads)->ArgNames({"threads", "work_us"})->ArgsProduct({{1, 2, 4, 8}, {20}})->UseRealTime();

// The floor of a lone call: one sleeping round trip between two threads, each woken by the
// other through a mutex and condition variable (what the queues and the script thread use).
void BM_HandoffRoundTrip(benchmark::State& state) {
    std::mutex mutex;
    std::condition_variable there, back;
    int64_t asked = 0, answered = 0;
    bool done = false;
    std::thread peer([&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            there.wait(lock, [&] { return done || asked > answered; });
            if (done) return;
            answered = asked;
            back.notify_one();
        }
    });
    for (auto _ : state) {
        std::unique_lock<std::mutex> lock(mutex);
        ++asked;
        there.notify_one();
        back.wait(lock, [&] { return answered == asked; });
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        there.notify_one();
    }
    peer.join();
}
BENCHMARK(BM_HandoffRoundTrip)->UseRealTime();

void BM_LoneCallLatency(benchmark::State& state) {
    App app(100, 1);
    int64_t answered = app.answers();
    int n = 0;
    for (auto _ : state) {
        app.call(1, 0);
        app.awaitAnswers(++answered);
        if (++n % 1000 == 0) {
            state.PauseTiming();
            app.clearLog();
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_LoneCallLatency)->UseRealTime();

size_t residentBytes() {
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
    return size_t(resident) * size_t(::sysconf(_SC_PAGESIZE));
}

// Resident bytes per idle started application, over 100 of them.
void BM_IdleApplications(benchmark::State& state) {
    constexpr int kApps = 100;
    double perApp = 0;
    for (auto _ : state) {
        const size_t before = residentBytes();
        std::vector<std::unique_ptr<App>> idle;
        for (int i = 0; i < kApps; ++i) idle.push_back(std::make_unique<App>(200 + i, 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const size_t after = residentBytes();
        perApp = (double(after) - double(before)) / kApps;
    }
    state.counters["resident_bytes_per_app"] = perApp;
}
BENCHMARK(BM_IdleApplications)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--feed-alone") == 0) return feedAlone(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
