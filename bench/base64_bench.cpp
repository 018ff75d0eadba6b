// Base64 of 1 MiB, ours beside libcrypto's block codec in the same run (bytes/s of the binary
// side: input for encode, output for decode).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "Base64.h"

namespace {

// Both codecs encode and decode the same 1 MiB of generated bytes, which input() and encoded()
// build once on first use and then hand out by reference. Both decoders start from text written by
// libcrypto. Every iteration gets a fresh output buffer, so allocation is part of each figure.
constexpr int kSize = 1 << 20;

const std::vector<uint8_t>& input() {
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b(kSize);
        uint32_t x = 12345;
        for (auto& v : b) {
            // A fixed seed and unsigned wraparound give the same bytes on every run.
            x = x * 1103515245 + 12345;
            // Uses bits 16 to 23, since the lowest bits of such a generator repeat after short
            // periods.
            v = static_cast<uint8_t>(x >> 16);
        }
        return b;
    }();
    return bytes;
}

const std::string& encoded() {
    static const std::string text = [] {
        // 1048576 bytes make 349526 groups, so 1398104 characters, plus one for the terminating
        // NUL that EVP_EncodeBlock writes. The returned length excludes the NUL, and the resize
        // drops it.
        std::string t((kSize + 2) / 3 * 4 + 1, '\0');
        int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(t.data()), input().data(), kSize);
        t.resize(static_cast<size_t>(n));
        return t;
    }();
    return text;
}

void BM_EncodeOurs(benchmark::State& state) {
    Base64 codec;
    for (auto _ : state) {
        // Passed by pointer, so it is set afresh for each call.
        int32_t count = kSize;
        std::unique_ptr<char[]> text(codec.encode(input().data(), &count));
        benchmark::DoNotOptimize(text.get());
    }
    state.SetBytesProcessed(state.iterations() * kSize);
}

void BM_EncodeLibcrypto(benchmark::State& state) {
    for (auto _ : state) {
        std::unique_ptr<unsigned char[]> text(new unsigned char[(kSize + 2) / 3 * 4 + 1]);
        benchmark::DoNotOptimize(EVP_EncodeBlock(text.get(), input().data(), kSize));
    }
    state.SetBytesProcessed(state.iterations() * kSize);
}

void BM_DecodeOurs(benchmark::State& state) {
    Base64 codec;
    const std::string& text = encoded();
    for (auto _ : state) {
        int32_t count = 0;
        std::unique_ptr<uint8_t[]> bytes(codec.decode(text.c_str(), &count));
        benchmark::DoNotOptimize(bytes.get());
    }
    state.SetBytesProcessed(state.iterations() * kSize);
}

void BM_DecodeLibcrypto(benchmark::State& state) {
    const std::string& text = encoded();
    for (auto _ : state) {
        // Room for 1048578 bytes, two more than kSize: EVP_DecodeBlock writes zero bytes for the
        // two padding characters too.
        std::unique_ptr<unsigned char[]> bytes(new unsigned char[text.size() / 4 * 3]);
        benchmark::DoNotOptimize(EVP_DecodeBlock(bytes.get(), reinterpret_cast<const unsigned char*>(text.data()),
                                                 static_cast<int>(text.size())));
    }
    state.SetBytesProcessed(state.iterations() * kSize);
}

}  // namespace

BENCHMARK(BM_EncodeOurs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncodeLibcrypto)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeOurs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeLibcrypto)->Unit(benchmark::kMicrosecond);
