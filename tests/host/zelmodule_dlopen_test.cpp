// libzel.so as the core sees it: loaded with dlopen, only the entry points and the exported types
// visible, an adaptor made, destroyed and made again in one process.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "CoreServerContext.h"
#include "zelmodule.h"

namespace {

// Loaded for the rest of the process, as a core keeps its modules: the library's process-wide
// tables (made once, on first use) stay reachable instead of showing up as leaks after dlclose.
class Library {
public:
    Library() : m_handle(dlopen(ZEL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {}
    ~Library() {
        if (m_handle) dlclose(m_handle);
    }
    void* handle() const { return m_handle; }
    void* symbol(const char* name) const { return m_handle ? dlsym(m_handle, name) : nullptr; }

private:
    void* m_handle;
};

}  // namespace

TEST(LibraryExports, OnlyTheEntryPointsAndTheExportedTypesAreVisible) {
    Library lib;
    ASSERT_NE(lib.handle(), nullptr) << dlerror();
    EXPECT_NE(lib.symbol("KtlCreateScriptAdaptor"), nullptr);
    EXPECT_NE(lib.symbol("KtlDestroyScriptAdaptor"), nullptr);
    // The exported types: the server context's members and table, the variant's setters.
    const char* const exported[] = {"_ZN17IKtlServerContextC2Ev", "_ZN17IKtlServerContextD2Ev",
                                    "_ZN17IKtlServerContextaSERKS_", "_ZTV17IKtlServerContext",
                                    "_ZN10KtlVariant5setU8Eh", "_ZN10KtlVariant9setBufferEPKhj",
                                    "_ZN10KtlVariantaSERKS_"};
    for (const char* name : exported) EXPECT_NE(lib.symbol(name), nullptr) << name;
    // Nothing of the inside: the adaptor's classes, the foundation, the assertion reporter.
    const char* const hidden[] = {"rzAssertFailed", "_Z14rzAssertFailedPKci",
                                  "_ZN3ktl6script16ZelScriptAdaptorC1EP17IKtlServerContext",
                                  "_ZN3ktl6script11ZelRequestQ5drainEv", "_ZN10RZMBStringC1EPKc"};
    for (const char* name : hidden) EXPECT_EQ(lib.symbol(name), nullptr) << name;
}

TEST(LibraryExports, AnAdaptorIsMadeDestroyedAndMadeAgainInOneProcess) {
    Library lib;
    ASSERT_NE(lib.handle(), nullptr) << dlerror();
    auto create = reinterpret_cast<KtlCreateScriptAdaptorFn>(lib.symbol("KtlCreateScriptAdaptor"));
    auto destroy = reinterpret_cast<KtlDestroyScriptAdaptorFn>(lib.symbol("KtlDestroyScriptAdaptor"));
    ASSERT_TRUE(create && destroy);
    for (int round = 0; round < 2; ++round) {
        zelcore::CoreServerContext context;
        context.set("MaxReqQueueThreads", "4");
        IKtlScriptAdaptor* adaptor = nullptr;
        create(&context, &adaptor);
        ASSERT_NE(adaptor, nullptr) << round;
        EXPECT_EQ(adaptor->getVersion(), 65536u);
        ASSERT_EQ(context.queries().size(), 6u);
        EXPECT_EQ(context.queries()[4].name, "MaxReqQueueThreads");
        EXPECT_EQ(context.queries()[4].answer, 0);
        destroy(adaptor);
    }
}
