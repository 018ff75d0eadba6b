// zelhost: loads libzel.so as the server core does, creates the script adaptor over a server
// context holding the given settings, prints what the adaptor is, and destroys it. With --app it
// also creates a runtime for the application in FOLDER (its scripts compiled) and prints the
// result code of createRuntime; a script that does not compile prints its compilation error line.
//
//   zelhost [--lib PATH] [--set NAME=VALUE]... [--app FOLDER [--name NAME] [--config FILE] [--signed]]
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CoreApplication.h"
#include "CoreCompleter.h"
#include "CoreLog.h"
#include "CoreServerContext.h"
#include "zelmodule.h"

namespace {

const char* const kQueueSettings[] = {"MinResQueueThreads", "MaxResQueueThreads", "MaxResQueueSize",
                                      "MinReqQueueThreads", "MaxReqQueueThreads", "MaxReqQueueSize"};

void usage() {
    std::fprintf(stderr,
                 "usage: zelhost [--lib PATH] [--set NAME=VALUE]... [--app FOLDER [--name NAME] [--config FILE] "
                 "[--signed]]\n");
}

// Creates a runtime for the application and destroys it again; returns createRuntime's code.
int32_t runApplication(IKtlScriptAdaptor* adaptor, const zelcore::AppConfig& config) {
    zelcore::CoreLog log;
    zelcore::CoreCompleter completer;
    ktl::script::IntrusivePtr<zelcore::CoreApplication> application(
        new zelcore::CoreApplication(config, log, completer));
    ktl::script::IScriptRuntime* runtime = nullptr;
    const int32_t code = adaptor->createRuntime(application.get(), &runtime);
    std::printf("createRuntime %d\n", code);
    std::fflush(stdout);
    if (runtime != nullptr) {
        // The core holds the runtime without a reference; this one destroys it.
        ktl::script::IntrusivePtr<ktl::script::IScriptRuntime> holder(runtime);
        holder.reset();
        std::printf("runtime destroyed\n");
    }
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    std::string library = ZEL_LIBRARY_PATH;
    if (const char* env = std::getenv("ZEL_LIBRARY"); env != nullptr && *env != '\0') library = env;
    zelcore::CoreServerContext serverContext;
    bool haveApp = false;
    zelcore::AppConfig app;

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
        } else if (arg == "--app" && i + 1 < argc) {
            haveApp = true;
            app.appFolder = argv[++i];
        } else if (arg == "--name" && i + 1 < argc) {
            app.name = app.appName = argv[++i];
        } else if (arg == "--signed") {
            app.isSigned = true;
        } else if (arg == "--config" && i + 1 < argc) {
            std::ifstream in(argv[++i], std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "zelhost: cannot read %s\n", argv[i]);
                return 2;
            }
            std::ostringstream text;
            text << in.rdbuf();
            app.scriptConfig = text.str();
        } else if (arg == "--help" || arg == "-h") {
            usage();
            return 0;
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
    std::printf("library %s\n", library.c_str());

    IKtlScriptAdaptor* adaptor = nullptr;
    create(&serverContext, &adaptor);
    if (adaptor == nullptr) {
        std::fprintf(stderr, "zelhost: the library made no adaptor\n");
        dlclose(module);
        return 1;
    }
    std::printf("adaptor version %u\n", adaptor->getVersion());
    // What the adaptor read, in the order it asked.
    for (const char* name : kQueueSettings) {
        const std::string* value = serverContext.find(name);
        std::printf("setting %s %s\n", name, value ? value->c_str() : "(not set: library default)");
    }
    for (const auto& query : serverContext.queries())
        std::printf("core getConfig \"%s\" size %d -> %d\n", query.name.c_str(), query.size, query.answer);

    int status = 0;
    if (haveApp) status = runApplication(adaptor, app) == 0 ? 0 : 3;

    destroy(adaptor);
    std::printf("adaptor destroyed\n");
    dlclose(module);
    return status;
}
