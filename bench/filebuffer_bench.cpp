// 188-byte reads through the read-ahead file buffer against one pread per read: forward through
// a file, backward tag by tag from its end, and at random inside 64 KB. Time per iteration is
// the time per read; the argument of the buffered runs is the window size.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "autofilebuffer.h"

using ktl::util::AutoFileBuffer;

namespace {

constexpr uint32_t kTag = 188;
constexpr int64_t kFileLength = 8 << 20;
constexpr int64_t kRegion = 64 << 10;

class PreadSource : public ktl::util::FileSource {
public:
    // pread takes the offset as an argument and leaves the descriptor's position alone, so all
    // runs can share one descriptor. A failure comes back as -1.
    int32_t read(int32_t fd, int64_t offset, void* destination, uint32_t length) override {
        return static_cast<int32_t>(pread(fd, destination, length, offset));
    }
};

// One file for every run, in the page cache after the first pass.
int testFile() {
    // The lambda runs once, on the first call; later runs get the same descriptor, which stays
    // open until the process ends.
    static int fd = [] {
        // mkstemp writes the chosen name over the X's, so this has to be a writable array.
        char name[] = "/tmp/zel-filebuffer-bench-XXXXXX";
        int f = mkstemp(name);
        if (f < 0) std::abort();
        // With the name gone, the open descriptor alone keeps the data, and the system frees it at
        // process end, even after an abort.
        unlink(name);
        std::vector<char> chunk(1 << 20);
        for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 31);
        // The file length has to be a multiple of the 1 MB chunk: eight writes fill 8 MB exactly.
        for (int64_t at = 0; at < kFileLength; at += chunk.size())
            if (write(f, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) std::abort();
        return f;
    }();
    return fd;
}

enum class Pattern { Forward, Backward, Random };

// The offsets of one pattern, in reading order.
std::vector<int64_t> offsets(Pattern pattern) {
    std::vector<int64_t> out;
    if (pattern == Pattern::Forward) {
        // 8388608 bytes hold 44620 whole tags; the last starts at 8388372, and the 48 bytes after
        // it are not read.
        for (int64_t at = 0; at + kTag <= kFileLength; at += kTag) out.push_back(at);
    } else if (pattern == Pattern::Backward) {
        // Starts flush with the end of the file, so the 48 spare bytes lie at the front. The
        // offset is signed: the step from 48 to -140 ends the loop.
        for (int64_t at = kFileLength - kTag; at >= 0; at -= kTag) out.push_back(at);
    } else {
        std::mt19937_64 rng(123);
        int64_t base = kFileLength / 2;
        // The largest offset into the region is 65347, so even that read ends within its 65536
        // bytes. The fixed seed repeats the same offsets in each run.
        for (int i = 0; i < 65536; ++i)
            out.push_back(base + static_cast<int64_t>(rng() % (kRegion - kTag)));
    }
    return out;
}

void run(benchmark::State& state, Pattern pattern, bool buffered, AutoFileBuffer::WindowMode mode) {
    int fd = testFile();
    const std::vector<int64_t> at = offsets(pattern);
    PreadSource source;
    // The pread runs are registered without an argument, so state.range(0) must not be read for
    // them; their buffer gets size 1 and is never read through.
    AutoFileBuffer buffer(buffered ? static_cast<uint32_t>(state.range(0)) : 1, &source);
    char dst[kTag];
    size_t i = 0;
    for (auto _ : state) {
        int64_t got = buffered ? buffer.readAt(fd, at[i], dst, kTag, mode)
                               : pread(fd, dst, kTag, at[i]);
        if (got != kTag) {
            state.SkipWithError("short read");
            break;
        }
        benchmark::DoNotOptimize(dst);
        // The pattern starts again after its last offset; for the sequential ones that is a jump
        // across nearly the whole file.
        if (++i == at.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ForwardBuffer(benchmark::State& s) { run(s, Pattern::Forward, true, AutoFileBuffer::Forward); }
void BM_ForwardPread(benchmark::State& s) { run(s, Pattern::Forward, false, AutoFileBuffer::Forward); }
void BM_BackwardBuffer(benchmark::State& s) { run(s, Pattern::Backward, true, AutoFileBuffer::Backward); }
// Same offsets as BM_BackwardBuffer, so the two differ by window mode alone.
void BM_BackwardBufferCentred(benchmark::State& s) { run(s, Pattern::Backward, true, AutoFileBuffer::Centred); }
void BM_BackwardPread(benchmark::State& s) { run(s, Pattern::Backward, false, AutoFileBuffer::Backward); }
void BM_RandomBuffer(benchmark::State& s) { run(s, Pattern::Random, true, AutoFileBuffer::Centred); }
void BM_RandomPread(benchmark::State& s) { run(s, Pattern::Random, false, AutoFileBuffer::Centred); }

}  // namespace

BENCHMARK(BM_ForwardBuffer)->Arg(64 << 10)->Arg(256 << 10);
BENCHMARK(BM_ForwardPread);
BENCHMARK(BM_BackwardBuffer)->Arg(64 << 10)->Arg(256 << 10);
BENCHMARK(BM_BackwardBufferCentred)->Arg(64 << 10)->Arg(256 << 10);
BENCHMARK(BM_BackwardPread);
BENCHMARK(BM_RandomBuffer)->Arg(64 << 10)->Arg(256 << 10);
BENCHMARK(BM_RandomPread);
