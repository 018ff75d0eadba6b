// File reading and writing from script against plain stdio doing the same in one run: readAll of
// a 4 MB file of short lines, and 10,000 writeln calls (each one closes and reopens the file so
// the line reaches the disk). Counters: lines per second, and the ratio to stdio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

#include "ScriptAppHarness.h"

namespace {

constexpr int kWrites = 10000;

zeltest::ScriptApp& app() {
    static zeltest::ScriptApp a(
        "function readAllLines() { var f = new File('lines.txt'); f.open('text', 'read'); var n = f.readAll().length;"
        " f.close(); return n; }\n"
        "function writeLines(n) { var f = new File('out.txt'); f.open('text', 'create'); for (var i = 0; i < n; i++)"
        " f.writeln('line ' + i); f.close(); return n; }\n",
        "", "<ScriptEngine><RuntimeSize>262144</RuntimeSize></ScriptEngine>");
    return a;
}

// 4 MB of lines of 15 bytes and their line feeds; the number of lines.
int64_t makeLines() {
    static int64_t lines = 0;
    if (lines) return lines;
    std::ofstream out(app().folder() + "/lines.txt", std::ios::binary);
    const std::string line = "short line 123\n";
    for (size_t bytes = 0; bytes < 4u * 1024 * 1024; bytes += line.size(), ++lines) out << line;
    return lines;
}

double secondsOf(const std::string& call) {
    auto start = std::chrono::steady_clock::now();
    std::string result = app().eval(call);
    auto took = std::chrono::steady_clock::now() - start;
    if (result.rfind("error:", 0) == 0) throw std::runtime_error(call + ": " + result);
    return std::chrono::duration<double>(took).count();
}

template <class F>
double secondsOfNative(F&& body) {
    auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ReadAll(benchmark::State& state) {
    const int64_t lines = makeLines();
    const std::string path = app().folder() + "/lines.txt";
    double script = 0, native = 0;
    for (auto _ : state) {
        const double s = secondsOf("readAllLines()");
        state.SetIterationTime(s);
        script += s;
        native += secondsOfNative([&] {
            FILE* f = std::fopen(path.c_str(), "rb");
            char buf[4096];
            int64_t n = 0;
            while (std::fgets(buf, sizeof buf, f)) ++n;
            std::fclose(f);
            benchmark::DoNotOptimize(n);
        });
    }
    state.counters["linesPerSecond"] = double(lines) * state.iterations() / script;
    state.counters["stdioLinesPerSecond"] = double(lines) * state.iterations() / native;
}
BENCHMARK(BM_ReadAll)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Writeln(benchmark::State& state) {
    const std::string path = app().folder() + "/native.txt";
    double script = 0, native = 0;
    for (auto _ : state) {
        const double s = secondsOf("writeLines(" + std::to_string(kWrites) + ")");
        state.SetIterationTime(s);
        script += s;
        // The same: one line, then close and reopen at the same place.
        native += secondsOfNative([&] {
            FILE* f = std::fopen(path.c_str(), "w+b");
            for (int i = 0; i < kWrites; ++i) {
                std::fprintf(f, "line %d\n", i);
                const long at = std::ftell(f);
                std::fclose(f);
                f = std::fopen(path.c_str(), "r+b");
                std::fseek(f, at, SEEK_SET);
            }
            std::fclose(f);
        });
    }
    state.counters["linesPerSecond"] = double(kWrites) * state.iterations() / script;
    state.counters["stdioLinesPerSecond"] = double(kWrites) * state.iterations() / native;
}
BENCHMARK(BM_Writeln)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
