// zelhost: loads libzel.so as the server core does and creates the script adaptor over a server
// context holding the given settings. Without an application folder it prints what the adaptor
// is and destroys it. With one, it creates the application's runtime, starts it and plays a
// scenario of core events from the file (or standard input), printing one line per event sent
// ("event ...") and per call the application makes into the core ("core ...").
//
//   zelhost [--lib PATH] [--set NAME=VALUE]... [--config FILE] [--settle MS] [--files DIR] [--protect VPATH]...
//           [--app FOLDER]... [APP-FOLDER [SCENARIO-FILE|-]]
//
// With --app, more applications run in the same adaptor and server: a line goes to the first,
// "@NAME LINE" to the application of that folder name, and each output line starts with "[NAME]".
#include <dlfcn.h>
#include <expat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CoreApplication.h"
#include "CoreCompleter.h"
#include "CoreLog.h"
#include "CoreScenario.h"
#include "CoreServer.h"
#include "CoreServerContext.h"
#include "CoreHttpClient.h"
#include "CoreSharedObject.h"
#include "CoreXMLSocket.h"
#include "zelmodule.h"

namespace {

// Whether the text is one well-formed XML document; the parser's complaint when it is not.
bool wellFormed(const std::string& text, std::string& problem) {
    XML_Parser parser = XML_ParserCreate("UTF-8");
    if (parser == nullptr) {
        problem = "no parser";
        return false;
    }
    const bool ok = XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
    if (!ok)
        problem = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
                  std::to_string(XML_GetCurrentLineNumber(parser));
    XML_ParserFree(parser);
    return ok;
}

// The queue settings in the order the adaptor asks for them, each with the queue and the value it
// ends up as.
struct QueueSetting {
    const char* name;
    int32_t queue;
    int32_t ktl::script::QueueSettings::*value;
};
const QueueSetting kQueueSettings[] = {
    {"MinResQueueThreads", ktl::script::kResultQueueKind, &ktl::script::QueueSettings::minThreads},
    {"MaxResQueueThreads", ktl::script::kResultQueueKind, &ktl::script::QueueSettings::maxThreads},
    {"MaxResQueueSize", ktl::script::kResultQueueKind, &ktl::script::QueueSettings::maxQueue},
    {"MinReqQueueThreads", ktl::script::kRequestQueueKind, &ktl::script::QueueSettings::minThreads},
    {"MaxReqQueueThreads", ktl::script::kRequestQueueKind, &ktl::script::QueueSettings::maxThreads},
    {"MaxReqQueueSize", ktl::script::kRequestQueueKind, &ktl::script::QueueSettings::maxQueue},
};

void usage() {
    std::fprintf(stderr,
                 "usage: zelhost [--lib PATH] [--set NAME=VALUE]... [--config FILE] [--settle MS] [--shutdown-wait MS]\n"
                 "               [--files DIR] [--protect VPATH]... [--app FOLDER]... [APP-FOLDER [SCENARIO-FILE|-]]\n");
}

// Lines from the scenario, the core's threads and the timers share standard output.
std::mutex g_outMutex;

void out(const std::string& line) {
    std::lock_guard<std::mutex> guard(g_outMutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void err(const std::string& line) {
    std::lock_guard<std::mutex> guard(g_outMutex);
    std::fflush(stdout);
    std::fprintf(stderr, "zelhost: %s\n", line.c_str());
}

// One application of the process: its core objects, runtime and scenario player.
struct HostedApp {
    std::string name;
    std::string prefix;  // "[NAME] " once several run
    zelcore::CoreLog log;
    zelcore::CoreCompleter completer;
    ktl::script::IntrusivePtr<zelcore::CoreApplication> app;
    ktl::script::IntrusivePtr<ktl::script::IScriptRuntime> runtime;
    ktl::script::IScriptAppCtxt* appCtxt = nullptr;
    ktl::script::IScriptController* controller = nullptr;
    ktl::script::IScriptSvcsCtxt* svcsCtxt = nullptr;
    std::unique_ptr<zelcore::CoreScenario> scenario;

    void print(const std::string& line) const { out(prefix + line); }
};

// Loads the application of the folder into the adaptor and the server, not executed yet; null
// (with the reason printed) when it does not load.
std::unique_ptr<HostedApp> loadApplication(IKtlScriptAdaptor* adaptor, const std::string& folder, bool several,
                                            const std::string& scriptConfig, const zelcore::AppConfig& files,
                                            const std::shared_ptr<zelcore::CoreServer>& server) {
    std::error_code ec;
    const std::filesystem::path path = std::filesystem::absolute(folder, ec);
    if (ec || !std::filesystem::is_directory(path, ec)) {
        err(folder + " is not a folder");
        return nullptr;
    }
    auto hosted = std::make_unique<HostedApp>();
    zelcore::AppConfig config;
    config.protectedFiles = files.protectedFiles;
    if (!files.filesRoot.empty()) {
        const std::filesystem::path root = std::filesystem::absolute(files.filesRoot, ec);
        if (ec || !std::filesystem::is_directory(root, ec)) {
            err(files.filesRoot + " is not a folder");
            return nullptr;
        }
        config.filesRoot = root.lexically_normal().string();
    }
    config.appFolder = path.lexically_normal().string();
    config.name = config.appName = path.lexically_normal().filename().string();
    if (config.name.empty()) config.name = config.appName = "app";
    config.scriptConfig = scriptConfig;
    hosted->name = config.name;
    hosted->prefix = several ? "[" + config.name + "] " : "";
    HostedApp* h = hosted.get();
    hosted->log.setListener([h](const std::string& line) { h->print("core " + line); });
    hosted->app = new zelcore::CoreApplication(config, hosted->log, hosted->completer);
    hosted->app->objModel()->setServer(server, config.name);

    ktl::script::IScriptRuntime* made = nullptr;
    const int32_t code = adaptor->createRuntime(hosted->app.get(), &made);
    hosted->print("createRuntime " + std::to_string(code) +
                  (code == 0   ? " (ready)"
                   : code == 1 ? " (no main script)"
                   : code == 2 ? " (compilation error)"
                   : code == 3 ? " (bad arguments)"
                               : " (internal error)"));
    if (code != 0 || made == nullptr) return nullptr;
    // The core's reference; dropping it destroys the runtime, here on a core thread.
    hosted->runtime = made;

    void* found = nullptr;
    if (made->getContext("IResultQueue", &found) && found != nullptr)
        hosted->completer.setResultQueue(static_cast<ktl::script::IResultQueue*>(found));
    found = nullptr;
    if (made->getContext("IScriptController", &found))
        hosted->controller = static_cast<ktl::script::IScriptController*>(found);
    found = nullptr;
    if (made->getContext("IScriptAppCtxt", &found)) hosted->appCtxt = static_cast<ktl::script::IScriptAppCtxt*>(found);
    found = nullptr;
    if (made->getContext("IScriptSvcsCtxt", &found))
        hosted->svcsCtxt = static_cast<ktl::script::IScriptSvcsCtxt*>(found);
    if (hosted->controller == nullptr || hosted->appCtxt == nullptr) {
        err("the runtime hands out no controller or application context");
        return nullptr;
    }
    if (!server->add(config.name, hosted->app.get(), hosted->appCtxt, hosted->log)) {
        err("two applications are named " + config.name);
        return nullptr;
    }
    return hosted;
}

// Executes a loaded application and gives it its scenario. Every application is loaded first, so
// a main script that connects to another one at once finds it.
void executeApplication(HostedApp& hosted, const zelcore::CoreScenario::Options& options) {
    HostedApp* h = &hosted;
    hosted.print("event execute");
    hosted.controller->execute();
    hosted.scenario = std::make_unique<zelcore::CoreScenario>(*hosted.app, hosted.appCtxt, hosted.log,
                                                              [h](const std::string& line) { h->print(line); }, options);
    hosted.scenario->setServicesContext(hosted.svcsCtxt);
}

// Takes the application out of the server (connections into it close) and stops the core's
// notices into its context, before its runtime goes.
void stopApplication(HostedApp& hosted, zelcore::CoreServer& server) {
    server.remove(hosted.name);
    if (!hosted.scenario) return;
    hosted.scenario->detach();
}

// Waits until no application's core heard anything for the quiet time: a line's events can bounce
// between applications. The quiet time is one for all of them, however many there are.
void settleAll(std::vector<std::unique_ptr<HostedApp>>& apps, const zelcore::CoreScenario::Options& options) {
    auto heard = [&apps] {
        uint64_t n = 0;
        for (auto& a : apps) n += a->log.count();
        return n;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(50LL * options.maxSettleMs);
    uint64_t seen = heard();
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(options.settleMs));
        const uint64_t now = heard();
        if (now == seen) return;
        seen = now;
    } while (std::chrono::steady_clock::now() < deadline);
}

// Plays the scenario over several applications: 0 when every one shut down cleanly, 1 otherwise.
int playSeveral(std::vector<std::unique_ptr<HostedApp>>& apps, std::istream& in, const std::string& source,
                const zelcore::CoreScenario::Options& options, zelcore::CoreServer& server) {
    int lineNumber = 0;
    bool wrong = false;
    for (auto& a : apps)
        a->scenario->setErrorPrint([&lineNumber, &source](const std::string& line) {
            // The player counts its own lines; the file's number is the one to show.
            const size_t colon = line.find(": ");
            err(source + " line " + std::to_string(lineNumber) +
                (colon == std::string::npos ? ": " + line : line.substr(colon)));
        });
    // What an application asked of the core (application.shutdown() or gc()) is done once the
    // events are handled, whatever line brought its event: a call from another application too.
    // A shut-down application leaves the server: connections into it close.
    auto actOnRequests = [&] {
        for (auto& a : apps)
            if (!a->scenario->isShutDown()) a->scenario->actOnRequests();
        for (auto& a : apps)
            if (a->scenario->isShutDown()) server.remove(a->name);
        settleAll(apps, options);
    };
    settleAll(apps, options);
    actOnRequests();
    std::string line;
    auto allDown = [&] {
        for (auto& a : apps)
            if (!a->scenario->isShutDown()) return false;
        return true;
    };
    while (!allDown() && std::getline(in, line)) {
        ++lineNumber;
        HostedApp* target = apps.front().get();
        std::string text = line;
        const size_t first = text.find_first_not_of(" \t");
        if (first != std::string::npos && text[first] == '@') {
            const size_t end = text.find_first_of(" \t", first);
            const std::string name = text.substr(first + 1, end == std::string::npos ? std::string::npos : end - first - 1);
            target = nullptr;
            for (auto& a : apps)
                if (a->name == name) target = a.get();
            if (target == nullptr) {
                err(source + " line " + std::to_string(lineNumber) + ": no application \"" + name + "\"");
                wrong = true;
                break;
            }
            text = end == std::string::npos ? std::string() : text.substr(end);
        }
        if (target->scenario->isShutDown()) {
            err(source + " line " + std::to_string(lineNumber) + ": the application " + target->name + " is shut down");
            wrong = true;
            break;
        }
        if (target->scenario->runLine(text) == zelcore::CoreScenario::Step::Error) {
            wrong = true;
            break;
        }
        settleAll(apps, options);
        actOnRequests();
    }
    bool printed = false;
    for (auto& a : apps) {
        if (a->scenario->isShutDown()) continue;
        if (!printed) apps.front()->print(wrong ? "(stopping after the error)" : "(end of scenario)");
        printed = true;
        server.remove(a->name);
        settleAll(apps, options);
        a->scenario->runLine("shutdown");
        settleAll(apps, options);
    }
    bool clean = !wrong;
    for (auto& a : apps) clean = clean && a->scenario->finalStatus() == 2;
    return clean ? 0 : 1;
}

// Runs the applications: 0 after a clean shutdown of all, 1 otherwise. Their core objects stay
// in apps: what the library lets go of only as the adaptor goes may still reach them.
int runApplications(IKtlScriptAdaptor* adaptor, const std::vector<std::string>& folders, const std::string& scenarioFile,
                    const std::string& scriptConfig, const zelcore::CoreScenario::Options& options,
                    const zelcore::AppConfig& files, std::vector<std::unique_ptr<HostedApp>>& apps) {
    std::ifstream file;
    if (!scenarioFile.empty() && scenarioFile != "-") {
        file.open(scenarioFile);
        if (!file) {
            err("cannot read the scenario " + scenarioFile);
            return 1;
        }
    }
    const std::string source = scenarioFile.empty() || scenarioFile == "-" ? std::string("stdin") : scenarioFile;
    std::istream& in = file.is_open() ? static_cast<std::istream&>(file) : std::cin;
    auto server = std::make_shared<zelcore::CoreServer>();
    int status = 1;
    bool started = true;
    for (const std::string& folder : folders) {
        auto hosted = loadApplication(adaptor, folder, folders.size() > 1, scriptConfig, files, server);
        if (!hosted) {
            started = false;
            break;
        }
        apps.push_back(std::move(hosted));
    }
    if (started)
        for (auto& a : apps) executeApplication(*a, options);
    if (started && apps.size() == 1) {
        HostedApp& only = *apps.front();
        only.scenario->setErrorPrint([&](const std::string& line) { err(source + " " + line); });
        status = only.scenario->play(in);
    } else if (started) {
        status = playSeveral(apps, in, source, options, *server);
    } else {
        // None was executed: what did load leaves the server before it goes.
        for (auto& a : apps) server->remove(a->name);
    }
    for (auto& a : apps) stopApplication(*a, *server);
    for (auto& a : apps) {
        a->scenario.reset();
        a->runtime.reset();
        a->completer.waitIdle(5000);
    }
    for (auto& a : apps) a->app->appCtxt()->worker().waitIdle(5000);
    if (!apps.empty()) apps.front()->print(std::string("runtime destroyed; exit ") + std::to_string(status));
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    std::string library = ZEL_LIBRARY_PATH;
    if (const char* env = std::getenv("ZEL_LIBRARY"); env != nullptr && *env != '\0') library = env;
    zelcore::CoreServerContext serverContext;
    std::vector<std::string> positional;
    zelcore::CoreScenario::Options options;
    std::string scriptConfig;
    zelcore::AppConfig files;  // --files and --protect
    std::vector<std::string> moreApps;  // --app

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--lib" && i + 1 < argc) {
            library = argv[++i];
        } else if (arg == "--set" && i + 1 < argc) {
            const std::string setting = argv[++i];
            const size_t eq = setting.find('=');
            if (eq == std::string::npos || eq == 0) {
                std::fprintf(stderr, "zelhost: --set needs NAME=VALUE, got \"%s\"\n", setting.c_str());
                return 2;
            }
            serverContext.set(setting.substr(0, eq), setting.substr(eq + 1));
        } else if (arg == "--config" && i + 1 < argc) {
            const std::string configFile = argv[++i];
            std::ifstream in(configFile, std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "zelhost: cannot read the script-engine configuration %s\n", configFile.c_str());
                return 2;
            }
            scriptConfig.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            // A text that does not parse would silently leave every setting at its default.
            std::string problem;
            if (!wellFormed(scriptConfig, problem)) {
                std::fprintf(stderr, "zelhost: the script-engine configuration %s does not parse: %s\n",
                             configFile.c_str(), problem.c_str());
                return 2;
            }
        } else if ((arg == "--settle" || arg == "--shutdown-wait") && i + 1 < argc) {
            const std::string value = argv[++i];
            const long most = arg == "--settle" ? 60000 : 600000;
            char* end = nullptr;
            const long ms = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || ms < 1 || ms > most) {
                std::fprintf(stderr, "zelhost: %s needs a number of milliseconds from 1 to %ld, got \"%s\"\n",
                             arg.c_str(), most, value.c_str());
                return 2;
            }
            if (arg == "--shutdown-wait") {
                options.shutdownWaitMs = static_cast<int>(ms);
                continue;
            }
            options.settleMs = static_cast<int>(ms);
            if (options.maxSettleMs < options.settleMs * 10) options.maxSettleMs = options.settleMs * 10;
        } else if (arg == "--files" && i + 1 < argc) {
            files.filesRoot = argv[++i];
        } else if (arg == "--protect" && i + 1 < argc) {
            files.protectedFiles.insert(argv[++i]);
        } else if (arg == "--app" && i + 1 < argc) {
            moreApps.push_back(argv[++i]);
        } else if (arg == "--help" || arg == "-h") {
            usage();
            return 0;
        } else if ((arg.empty() || arg[0] != '-' || arg == "-") && positional.size() < 2) {
            positional.push_back(arg);
        } else {
            usage();
            return 2;
        }
    }

    if (positional.empty() && !moreApps.empty()) {
        usage();
        return 2;
    }
    // The stand-in core's own bounds on what an application can make it hold.
    struct CoreBound {
        const char* name;
        void (*apply)(uint64_t);
    };
    const CoreBound bounds[] = {
        {"SharedObjectMaxBytes", [](uint64_t v) { zelcore::CoreSOStore::setMaxStoredBytes(v); }},
        {"XMLSocketMaxSendQueue", [](uint64_t v) { zelcore::CoreXMLSocket::setMaxQueued(size_t(v)); }},
        {"HttpMaxBytesInFlight", [](uint64_t v) { zelcore::CoreHttpClient::setMaxBytesInFlight(size_t(v)); }},
    };
    for (const CoreBound& bound : bounds) {
        const std::string* value = serverContext.find(bound.name);
        if (!value) continue;
        char* end = nullptr;
        const unsigned long long bytes = std::strtoull(value->c_str(), &end, 10);
        if (value->empty() || *end != '\0' || (*value)[0] == '-') {
            std::fprintf(stderr, "zelhost: %s needs a number of bytes, got \"%s\"\n", bound.name, value->c_str());
            return 2;
        }
        bound.apply(bytes);
    }
    void* module = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "zelhost: cannot load %s: %s\n", library.c_str(), dlerror());
        return 1;
    }
    auto create = reinterpret_cast<KtlCreateScriptAdaptorFn>(dlsym(module, "KtlCreateScriptAdaptor"));
    auto destroy = reinterpret_cast<KtlDestroyScriptAdaptorFn>(dlsym(module, "KtlDestroyScriptAdaptor"));
    if (create == nullptr || destroy == nullptr) {
        std::fprintf(stderr, "zelhost: %s does not export the adaptor entry points\n", library.c_str());
        dlclose(module);
        return 1;
    }
    if (positional.empty()) std::printf("library %s\n", library.c_str());

    IKtlScriptAdaptor* adaptor = nullptr;
    create(&serverContext, &adaptor);
    if (adaptor == nullptr) {
        std::fprintf(stderr, "zelhost: the library made no adaptor\n");
        dlclose(module);
        return 1;
    }
    int status = 0;
    std::vector<std::unique_ptr<HostedApp>> apps;
    if (positional.empty()) {
        std::printf("adaptor version %u\n", adaptor->getVersion());
        // What the adaptor read, in the order it asked, and what its queues use after clamping.
        for (const QueueSetting& setting : kQueueSettings) {
            const std::string* value = serverContext.find(setting.name);
            ktl::script::QueueSettings used{};
            const std::string usedText = adaptor->getQueueSettings(setting.queue, &used)
                                             ? std::to_string(used.*setting.value)
                                             : std::string("(unknown)");
            std::printf("setting %s %s used %s\n", setting.name, value ? value->c_str() : "(not set: library default)",
                        usedText.c_str());
        }
        for (const auto& query : serverContext.queries())
            std::printf("core getConfig \"%s\" size %d -> %d\n", query.name.c_str(), query.size, query.answer);
    } else {
        std::fflush(stdout);
        std::vector<std::string> folders{positional[0]};
        folders.insert(folders.end(), moreApps.begin(), moreApps.end());
        status = runApplications(adaptor, folders, positional.size() > 1 ? positional[1] : std::string(), scriptConfig,
                                 options, files, apps);
    }

    destroy(adaptor);
    apps.clear();
    if (positional.empty()) std::printf("adaptor destroyed\n");
    std::fflush(stdout);
    dlclose(module);
    return status;
}
