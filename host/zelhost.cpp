// zelhost: loads libzel.so as the server core does and creates the script adaptor over a server
// context holding the given settings. Without an application folder it prints what the adaptor
// is and destroys it. With one, it creates the application's runtime, starts it and plays a
// scenario of core events from the file (or standard input), printing one line per event sent
// ("event ...") and per call the application makes into the core ("core ...").
//
//   zelhost [--lib PATH] [--set NAME=VALUE]... [--config FILE] [--settle MS] [--files DIR] [--protect VPATH]...
//           [APP-FOLDER [SCENARIO-FILE|-]]
#include <dlfcn.h>
#include <expat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "CoreApplication.h"
#include "CoreCompleter.h"
#include "CoreLog.h"
#include "CoreScenario.h"
#include "CoreServerContext.h"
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
                 "usage: zelhost [--lib PATH] [--set NAME=VALUE]... [--config FILE] [--settle MS]\n"
                 "               [--files DIR] [--protect VPATH]... [APP-FOLDER [SCENARIO-FILE|-]]\n");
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

// Runs one application: 0 after a clean shutdown, 1 otherwise.
int runApplication(IKtlScriptAdaptor* adaptor, const std::string& folder, const std::string& scenarioFile,
                   const std::string& scriptConfig, const zelcore::CoreScenario::Options& options,
                   const zelcore::AppConfig& files) {
    std::error_code ec;
    const std::filesystem::path path = std::filesystem::absolute(folder, ec);
    if (ec || !std::filesystem::is_directory(path, ec)) {
        err(folder + " is not a folder");
        return 1;
    }
    std::ifstream file;
    if (!scenarioFile.empty() && scenarioFile != "-") {
        file.open(scenarioFile);
        if (!file) {
            err("cannot read the scenario " + scenarioFile);
            return 1;
        }
    }

    zelcore::CoreLog log;
    log.setListener([](const std::string& line) { out("core " + line); });
    zelcore::CoreCompleter completer;
    zelcore::AppConfig config;
    config.protectedFiles = files.protectedFiles;
    if (!files.filesRoot.empty()) {
        const std::filesystem::path root = std::filesystem::absolute(files.filesRoot, ec);
        if (ec || !std::filesystem::is_directory(root, ec)) {
            err(files.filesRoot + " is not a folder");
            return 1;
        }
        config.filesRoot = root.lexically_normal().string();
    }
    config.appFolder = path.lexically_normal().string();
    config.name = config.appName = path.lexically_normal().filename().string();
    if (config.name.empty()) config.name = config.appName = "app";
    config.scriptConfig = scriptConfig;
    ktl::script::IntrusivePtr<zelcore::CoreApplication> app(new zelcore::CoreApplication(config, log, completer));

    ktl::script::IScriptRuntime* made = nullptr;
    const int32_t code = adaptor->createRuntime(app.get(), &made);
    out("createRuntime " + std::to_string(code) +
        (code == 0   ? " (ready)"
         : code == 1 ? " (no main script)"
         : code == 2 ? " (compilation error)"
         : code == 3 ? " (bad arguments)"
                     : " (internal error)"));
    if (code != 0 || made == nullptr) return 1;
    // The core's reference; dropping it destroys the runtime, here on a core thread.
    ktl::script::IntrusivePtr<ktl::script::IScriptRuntime> runtime(made);

    void* found = nullptr;
    if (runtime->getContext("IResultQueue", &found) && found != nullptr)
        completer.setResultQueue(static_cast<ktl::script::IResultQueue*>(found));
    ktl::script::IScriptController* controller = nullptr;
    ktl::script::IScriptAppCtxt* appCtxt = nullptr;
    found = nullptr;
    if (runtime->getContext("IScriptController", &found)) controller = static_cast<ktl::script::IScriptController*>(found);
    found = nullptr;
    if (runtime->getContext("IScriptAppCtxt", &found)) appCtxt = static_cast<ktl::script::IScriptAppCtxt*>(found);
    ktl::script::IScriptSvcsCtxt* svcsCtxt = nullptr;
    found = nullptr;
    if (runtime->getContext("IScriptSvcsCtxt", &found)) svcsCtxt = static_cast<ktl::script::IScriptSvcsCtxt*>(found);
    if (controller == nullptr || appCtxt == nullptr) {
        err("the runtime hands out no controller or application context");
        return 1;
    }

    out("event execute");
    controller->execute();
    int status;
    {
        zelcore::CoreScenario scenario(*app, appCtxt, log, out, options);
        scenario.setServicesContext(svcsCtxt);
        scenario.setErrorPrint([&](const std::string& line) {
            err((scenarioFile.empty() || scenarioFile == "-" ? std::string("stdin") : scenarioFile) + " " + line);
        });
        status = scenario.play(file.is_open() ? static_cast<std::istream&>(file) : std::cin);
        scenario.detach();
    }
    runtime.reset();
    completer.waitIdle(5000);
    out(std::string("runtime destroyed; exit ") + std::to_string(status));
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
        } else if (arg == "--settle" && i + 1 < argc) {
            const std::string value = argv[++i];
            char* end = nullptr;
            const long ms = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || ms < 1 || ms > 60000) {
                std::fprintf(stderr, "zelhost: --settle needs a number of milliseconds from 1 to 60000, got \"%s\"\n",
                             value.c_str());
                return 2;
            }
            options.settleMs = static_cast<int>(ms);
            if (options.maxSettleMs < options.settleMs * 10) options.maxSettleMs = options.settleMs * 10;
        } else if (arg == "--files" && i + 1 < argc) {
            files.filesRoot = argv[++i];
        } else if (arg == "--protect" && i + 1 < argc) {
            files.protectedFiles.insert(argv[++i]);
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
        status = runApplication(adaptor, positional[0], positional.size() > 1 ? positional[1] : std::string(), scriptConfig,
                                options, files);
    }

    destroy(adaptor);
    if (positional.empty()) std::printf("adaptor destroyed\n");
    std::fflush(stdout);
    dlclose(module);
    return status;
}
