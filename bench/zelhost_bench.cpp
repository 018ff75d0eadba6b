// zelhost playing scenario lines with 1, 8 and 31 applications loaded: the lines per second of
// the play itself (a run without the lines, loading and shutting down the same applications, is
// taken off each run's time).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr int kLines = 40;

struct Folder {
    fs::path root;
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "zelhost-bench-XXXXXX").string();
        root = ::mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
    }
    ~Folder() {
        std::error_code ignored;
        if (!root.empty()) fs::remove_all(root, ignored);
    }
    void write(const fs::path& rel, const std::string& text) const {
        fs::create_directories((root / rel).parent_path());
        std::ofstream(root / rel) << text;
    }
};

// Seconds the run took; negative when it failed.
double play(const std::string& args) {
    const std::string cmd = std::string(ZELHOST_PATH) + " " + args + " >/dev/null 2>&1";
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(cmd.c_str());
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took.count() : -1.0;
}

void BM_ScenarioLines(benchmark::State& state) {
    const int apps = static_cast<int>(state.range(0));
    Folder dir;
    std::string args = "--settle 1";
    const char* const script =
        "application.onStatus = function (i) { trace('status ' + i.code); };\n"
        "application.onConnect = function (c) { c.hello = function (n) { return n + 1; }; return true; };\n";
    for (int i = 0; i < apps; ++i) {
        const std::string name = "app" + std::to_string(i);
        dir.write(name + "/main.js", script);
        if (i > 0) args += " --app '" + (dir.root / name).string() + "'";
    }
    // One client per application in both plays; then the lines, to each application in turn.
    std::string connects, lines;
    // A single application takes its lines without a name.
    auto to = [apps](int i) { return apps > 1 ? "@app" + std::to_string(i % apps) + " " : std::string(); };
    for (int i = 0; i < apps; ++i) connects += to(i) + "connect c" + std::to_string(i) + "\n";
    for (int i = 0; i < kLines; ++i) {
        lines += i % 2 ? to(i) + "status status Bench.Tick\n"
                       : to(i) + "call c" + std::to_string(i % apps) + " hello " + std::to_string(i) + "\n";
    }
    dir.write("empty", connects);
    dir.write("lines", connects + lines);
    args += " '" + (dir.root / "app0").string() + "' '";
    for (auto _ : state) {
        const double base = play(args + (dir.root / "empty").string() + "'");
        const double full = play(args + (dir.root / "lines").string() + "'");
        if (base < 0 || full < 0) {
            state.SkipWithError("zelhost failed");
            break;
        }
        state.SetIterationTime(full > base ? full - base : 1e-6);
    }
    state.counters["lines_per_s"] = benchmark::Counter(static_cast<double>(kLines) * state.iterations(),
                                                       benchmark::Counter::kIsRate);
}

BENCHMARK(BM_ScenarioLines)->Arg(1)->Arg(8)->Arg(31)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
