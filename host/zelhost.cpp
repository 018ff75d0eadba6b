// zelhost: loads libzel.so as the server core does, creates the script adaptor over a server
// context holding the given settings, prints what the adaptor is, and destroys it.
//
//   zelhost [--lib PATH] [--set NAME=VALUE]...
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CoreServerContext.h"
#include "zelmodule.h"

namespace {

const char* const kQueueSettings[] = {"MinResQueueThreads", "MaxResQueueThreads", "MaxResQueueSize",
                                      "MinReqQueueThreads", "MaxReqQueueThreads", "MaxReqQueueSize"};

void usage() {
    std::fprintf(stderr, "usage: zelhost [--lib PATH] [--set NAME=VALUE]...\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::string library = ZEL_LIBRARY_PATH;
    if (const char* env = std::getenv("ZEL_LIBRARY"); env != nullptr && *env != '\0') library = env;
    zelcore::CoreServerContext serverContext;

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

    destroy(adaptor);
    std::printf("adaptor destroyed\n");
    dlclose(module);
    return 0;
}
