// Messages received over loopback: a server sends 1000 messages of 100 bytes per iteration to an
// XMLSocket (NUL-ended, or elements of an XML stream), which the core reads, the queue carries
// and the script counts in onData; beside it a plain recv loop over the same bytes that only
// counts the zero bytes. Items per second are messages.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "CoreXMLSocket.h"
#include "ScriptAppHarness.h"
#include "bindings/Application.h"

using ktl::script::IntrusivePtr;

namespace {

// Each timed round writes one prebuilt burst to a loopback connection and ends when the receiving
// side has counted it. The XMLSocket runs share one routine for both framings: the benchmark
// thread sends, runs queued jobs and polls the script's counter until it reaches a running total.
// The plain run reads the NUL-ended burst from a raw descriptor, as a base to compare the socket
// object's cost with.
constexpr int kMessages = 1000;

std::vector<uint8_t> burst(bool stream) {
    // The zero byte is built with a count because a "\0" literal would convert to an empty string
    // and the terminator would be lost. With 99 letters before it a message is 100 bytes, and a
    // burst 100000.
    std::string one = stream ? "<m>" + std::string(92, 'x') + "</m>" : std::string(99, 'x') + std::string(1, '\0');
    std::string all;
    for (int i = 0; i < kMessages; ++i) all += one;
    return {all.begin(), all.end()};
}

void receive(benchmark::State& state, bool stream) {
    zelcore::CoreTcpServer server;
    IntrusivePtr<zeltest::JobQueue> queue(new zeltest::JobQueue());
    zeltest::ScriptApp app("var got = 0;");
    // The queue is installed before the script creates its socket, so that the socket's events
    // land where runJobs below can run them.
    app.vm().getAppHook()->setRequestQueue(queue.get());
    // The limit and the handler are set before connect, so no message can arrive ahead of them.
    app.eval(std::string("var s = new XMLSocket(") + (stream ? "'stream'" : "") +
             "); s.maxUnprocessedChars = -1; s.onData = function(d) { ++got; }; "
             "s.connect('127.0.0.1', " + std::to_string(server.port()) + ");");
    if (!server.waitAccepted(1, 10000)) {
        state.SkipWithError("no connection");
        return;
    }
    // Opens the XML stream once, before timing; the tag stays unclosed so that each later element
    // is a child of it. It is not part of the expected count.
    if (stream) server.send({'<', 's', 't', 'r', 'e', 'a', 'm', ':', 's', 't', 'r', 'e', 'a', 'm', '>'});
    const std::vector<uint8_t> bytes = burst(stream);
    long expected = 0;
    for (auto _ : state) {
        server.send(bytes);
        expected += kMessages;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // got is never reset, so the target grows with the rounds: the third one waits for 3000.
        // The value comes back from the script as text.
        while (std::stol(app.eval("got")) < expected) {
            // Sleeps only when there was no job to run, which gives the core time to deliver more
            // bytes.
            if (app.runJobs(*queue) == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
            if (std::chrono::steady_clock::now() > deadline) {
                state.SkipWithError("messages lost");
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
    app.eval("s.close()");
}

void BM_XMLSocketNulMessages(benchmark::State& state) { receive(state, false); }
BENCHMARK(BM_XMLSocketNulMessages)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_XMLSocketStreamElements(benchmark::State& state) { receive(state, true); }
BENCHMARK(BM_XMLSocketStreamElements)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the same bytes through a plain blocking recv loop.
void BM_PlainRecvLoop(benchmark::State& state) {
    zelcore::CoreTcpServer server;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uint16_t(server.port()));
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        !server.waitAccepted(1, 10000)) {
        state.SkipWithError("no connection");
        if (fd >= 0) ::close(fd);
        return;
    }
    const std::vector<uint8_t> bytes = burst(false);
    std::vector<uint8_t> buffer(64 * 1024);
    for (auto _ : state) {
        server.send(bytes);
        int zeros = 0;
        while (zeros < kMessages) {
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0) break;
            // recv may cut the bytes anywhere, so terminators are counted, not whole messages.
            // Each search resumes one past the last zero; at the end of the data the length is 0
            // and memchr returns null. A first read of 250 bytes counts the zeros at 99 and 199,
            // and the third message is counted when its own zero arrives.
            for (const uint8_t* p = buffer.data(); (p = static_cast<const uint8_t*>(
                                                        std::memchr(p, 0, size_t(buffer.data() + n - p))));
                 ++p)
                ++zeros;
        }
        benchmark::DoNotOptimize(zeros);
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
    ::close(fd);
}
BENCHMARK(BM_PlainRecvLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
