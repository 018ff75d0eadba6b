// Client address filter decisions on eight threads against a warm reverse-DNS cache, alone and
// while new addresses keep hanging for a second each in the resolver. The ratio of the two says
// how much one slow lookup holds up everyone else.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/FakeNetResolver.h"

namespace {

constexpr int kClients = 256;

// Addresses in 203.0.113.0/24 answer after a second, with nothing.
class HangingResolver : public FakeNetResolver {
public:
    int reverse(const sockaddr* sa, socklen_t length, std::string& name) override {
        // Only this prefix is slow. The warm clients are all in 198.51.x.x and go straight to the
        // base class.
        if (text(sa).rfind("203.0.113.", 0) == 0) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            return EAI_NONAME;
        }
        return FakeNetResolver::reverse(sa, length, name);
    }
};

struct World {
    std::shared_ptr<HangingResolver> resolver = std::make_shared<HangingResolver>();
    DNSCache cache;
    std::vector<SockAddrStore> clients;

    World() {
        // Has to come before the lookups below, which are meant to find the hosts added to this
        // resolver.
        RZNetUtil::setResolver(resolver);
        for (int i = 0; i < kClients; ++i) {
            std::string address = "198.51." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1);
            resolver->addHost("h" + std::to_string(i) + ".example.com", address);
            SockAddrStore s;
            s.ParseNumeric(RZMBString(address.c_str()));
            clients.push_back(s);
            // Looks each client up once, so the timed loop starts with their names in the cache.
            cache.lookupName(s.GetAddressText(), RZString());
        }
    }
};

World& world() {
    // Never deleted, so no thread can outlive it. The first caller builds it while the other
    // benchmark threads wait on the static's initialisation.
    static World* w = new World();
    return *w;
}

class Hanger {
public:
    void start() {
        // Cleared before the thread exists; the object is reused, and a flag left from the last
        // stop would end the new thread at once.
        m_stop = false;
        m_thread = std::thread([this] {
            for (int n = 1; !m_stop.load(); ++n) {
                // Runs through .2 to .250, then .1, and repeats after 250 lookups.
                std::string address = "203.0.113." + std::to_string(n % 250 + 1);
                world().cache.lookupName(RZString(address.c_str()), RZString());
            }
        });
    }
    void stop() {
        m_stop = true;
        // May block until the lookup in progress returns, up to about a second for a hanging one.
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

Hanger g_hanger;

void run(benchmark::State& state, bool hang) {
    World& w = world();
    // The library holds all threads at the start of the loop until each has arrived, and again at
    // its end, so thread 0 alone can start and stop the hanger around everyone's timed part.
    if (hang && state.thread_index() == 0) g_hanger.start();
    RZString filter(u"example.com");
    // Spreads the threads over the clients: thread 7 begins at 217 and wraps after 255.
    size_t i = size_t(state.thread_index()) * 31;
    int64_t matched = 0;
    for (auto _ : state) {
        matched += RZNetUtil::matchesFilter(w.clients[i++ % kClients], filter, &w.cache);
    }
    // Every client's name ends in example.com, so each iteration has to add one.
    if (matched != int64_t(state.iterations())) state.SkipWithError("a warm client did not match");
    if (hang && state.thread_index() == 0) g_hanger.stop();
    state.SetItemsProcessed(state.iterations());
}

void BM_FilterWarmCache(benchmark::State& state) { run(state, false); }
void BM_FilterWarmCacheWhileOneHangs(benchmark::State& state) { run(state, true); }

BENCHMARK(BM_FilterWarmCache)->Threads(8)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_FilterWarmCacheWhileOneHangs)->Threads(8)->UseRealTime()->MinTime(2.0);

}  // namespace
