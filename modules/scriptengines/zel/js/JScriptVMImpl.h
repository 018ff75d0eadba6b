// The virtual machine of one application: owns the application's script thread and, on it, the
// engine context, the global object, the compiled secure and main scripts, the application and
// services hooks, the client registry and the registries of objects, hooks and roots; reads the
// script-engine settings; finds, compiles and runs the application's scripts.
//
// Threading: the context is made, used and destroyed only on the machine's script thread.
// Construction runs init there while the constructing (core) thread waits; the serial queue
// hands each turn to it (runTurn); teardown runs there too. The settings accessors only read.
#pragma once

#include <js/GCAPI.h>
#include <js/RootingAPI.h>
#include <js/TypeDecls.h>
#include <js/ValueArray.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IJScriptVM.h"
#include "RZArchive.h"
#include "RZConfigNode.h"
#include "RZString.h"
#include "ScriptRegistries.h"
#include "ZelEngine.h"
#include "ZelScriptThread.h"

class RZAppJSHook;
class RZServicesJSHook;

class JScriptVMImpl : public ktl::script::ImplBase<ktl::script::IJScriptVM> {
public:
    // The engine never starts with a smaller heap than this, whatever RuntimeSize says: below
    // it a context cannot register the library's classes and run a script.
    static constexpr uint32_t kMinEngineHeapBytes = 512u * 1024u;
    // RuntimeSize is capped (in KB) so that its byte count fits the engine's 32-bit parameter.
    static constexpr int64_t kMaxRuntimeSizeKB = 4194303;

    // Constructs, configures and initialises the machine (init runs on the script thread while
    // this thread waits). Exceptions of init leave the constructor after the engine objects it
    // made are gone: RZException for a context that cannot be made, RZScriptLoadError for a
    // script that does not compile.
    explicit JScriptVMImpl(IKtlApplication* application);
    ~JScriptVMImpl() override;

    // IJScriptVM's names, and "IAppEvents": the application hook, once it exists.
    bool getInterface(const char* name, void** out) override;

    // --- IJScriptVM ---
    ktl::script::IntrusivePtr<IKtlApplication> getApplication() override;
    ktl::script::IntrusivePtr<IKtlAdmin> getAdmin() override;
    bool execute(ktl::script::IRequestQueue* queue) override;
    void onError(JSContext* cx, const char* message, JSErrorReport* report) override;
    void reportMessage(const DiagnosticMessage& message) override;
    void logMessage(const DiagnosticMessage& message) override;
    int32_t dispatchAppStatus(JS::HandleObject info) override;
    AppStaticProps* getAppNames() override { return &m_names; }
    JSContext* getContext() override { return m_context; }
    bool loadScript(JSContext* cx, JS::HandleObject scope, const RZString& name, bool resolved) override;
    JSObject* getGlobalObject() override;
    void addRedirector(JS::HandleObject redirector) override;
    RZAppJSHook* getAppHook() override { return m_appHook; }
    RZServicesJSHook* getServicesHook() override { return m_servicesHook; }
    ClientRegistry* getClientRegistry() override { return m_clientRegistry; }
    bool isTerminated() override { return m_terminated; }
    bool isRunning() override { return m_running && !m_outOfMemory; }
    bool hasMainScript() override { return m_hasMainScript; }
    RZConfigNodePtr getConfig() override { return m_config; }
    ScriptSecurity* getSecurity() override { return m_security.get(); }
    float getArraySparseness() override { return m_arraySparseness; }
    int32_t getMaxArrayLength() override { return m_maxArrayLength; }
    int32_t getMaxSpinCount() override { return m_maxSpinCount; }
    int32_t getMaxTimeOut() override { return m_maxTimeOut; }
    uint32_t registerObject(RZObjectPtr object) override;
    RZObjectPtr lookupObject(uint32_t id) override;
    void unregisterObject(uint32_t id) override;
    void terminateScript() override;
    void stopRunningScript() override;
    bool doGC(bool force) override;
    void configure(const RZConfigNodePtr& node) override;
    bool fireInterval(uint32_t id) override;
    void addHook(RZJSHook* hook) override;
    void removeHook(RZJSHook* hook) override;
    bool addRoot(JS::HandleValue value) override;
    bool removeRoot(JS::HandleValue value) override;
    int32_t getMaxUnprocessedChars() override { return m_maxUnprocessedChars; }
    int64_t setContextThread(bool attach) override;
    void preProcessCbk() override;
    void postProcessCbk(uint32_t remaining, bool outcome, int32_t kind) override;
    uint32_t getJSMemory() override;
    int32_t getVerboseLevel() override { return m_verboseLevel; }
    void reportTimeout(JSContext* cx) override;

    // --- the script thread ---
    // Runs one turn of the serial queue on the script thread and waits for it. After teardown
    // (the thread is stopping) the turn is dropped.
    void runTurn(const std::function<void()>& turn);
    // Queues a task (a drain that runs its turn here) on the script thread without waiting;
    // false once the thread is stopping.
    bool postTurn(const std::function<bool()>& task);
    ktl::js::ZelScriptThread& scriptThread() { return *m_thread; }
    bool isScriptThread() const { return m_thread->isCurrent(); }

    // --- script lookup (paths use '\') ---
    struct ScriptPath {
        RZString path;         // file: its path on disk; archive entry: folder joined with entry
        RZString virtualPath;  // archive entry: archive joined with entry; empty for a file
        int64_t modificationTime = 0;
        bool found() const { return !path.isEmpty(); }
    };
    ScriptPath findScript(const RZString& firstPrefix, const RZString& secondPrefix,
                          const RZString& fileType);
    ScriptPath locateScriptFile(const RZString& firstPrefix, const RZString& secondPrefix,
                                const std::vector<RZString>& candidates);
    ScriptPath resolveLoadPath(const RZString& name);
    ScriptPath searchLoadPath(const RZString& currentScript, const RZString& name, bool wantTime);
    // Compiles the entry one unit per byte; null (with the error reported) when it does not
    // compile, is empty or cannot be read.
    JSScript* compileArchiveEntry(JSContext* cx, JS::HandleObject scope, const RZString& name,
                                  RZArchive::Handle entry);
    bool compileAndRunScript(JSContext* cx, JS::HandleObject scope, const RZString& name, bool resolved);

    // At the end of a job: runs the promise reactions the job queued (and those they queue),
    // under the time-out, then reports the rejections no handler took. After a stop (time-out,
    // termination, an exception from a native) the reactions still queued are dropped.
    void runPromiseJobs();
    // Hands a pending exception to the machine's error reporter (a no-op without one).
    void reportPendingException(JSContext* cx);
    // compiling: the exception is the compiler's (its message without the error's name).
    void reportPendingException(JSContext* cx, bool compiling);
    // The engine's error reports, as the classic error reporter received them: out of memory
    // throws RZVMOutOfMemory, anything else goes to onError.
    void errorReporter(JSContext* cx, const char* message, JSErrorReport* report);
    void errorReporter(JSContext* cx, const char* message, JSErrorReport* report, bool outOfMemory);
    // Reports a script error text (log, and application.onStatus while the script runs).
    void reportError(const RZString& text, int32_t severity);
    // The one-line text of an error report: "file: line n: [warning: ]message: source line".
    static RZString formatErrorReport(const RZString& message, const JSErrorReport* report);
    // The parts of a report that formatErrorReport uses.
    struct ReportParts {
        const char* filename = nullptr;
        unsigned lineno = 0;
        bool warning = false;
        const char16_t* linebuf = nullptr;
        size_t linebufLength = 0;
    };
    static RZString formatErrorReport(const RZString& message, const ReportParts& report);
    // onError with the parts of a report (null: none).
    void onError(JSContext* cx, const char* message, const ReportParts* report);
    // Engine texts (UTF-8 of the script's units) and units as the library's text: units that
    // form UTF-8 read as that text.
    static RZString engineText(const char* utf8);
    static RZString engineUnits(const char16_t* units, size_t count);
    // Calls fn with thisObj under the watchdog stamp; a script error or time-out goes to the error
    // path before this returns (false). Rethrows what a native recorded.
    bool callFunction(JSContext* cx, JS::HandleObject thisObj, JS::HandleValue fn, const JS::HandleValueArray& args,
                      JS::MutableHandleValue rval);
    void runGC();
    uint32_t gcRunCount() const { return m_gcRunCount; }
    int32_t gcSkipCount() const { return m_gcSkipCount; }

    // --- for tests and diagnosis ---
    const std::vector<RZString>& libFolders() const { return m_libFolders; }
    const RZString& mainScriptPath() const { return m_mainScriptPath; }
    const RZString& defaultScriptFileType() const { return m_defaultScriptFileType; }
    int64_t runtimeSize() const { return m_runtimeSize; }
    uint32_t lowMemoryMargin() const { return m_lowMemoryMargin; }
    uint32_t engineHeapBytes() const { return m_engineHeapBytes; }
    int32_t stackSize() const { return m_stackSize; }
    int32_t maxGCSkipCount() const { return m_maxGCSkipCount; }
    uint32_t maxGCTime() const { return m_maxGCTime; }
    size_t loadedScriptCount() const { return m_loadedScripts.size(); }
    static std::string engineFileName(const RZString& path);

    // The process-wide lock held while a machine creates its engine context.
    static std::mutex& engineMutex();

private:
    void init(IKtlAppCtxt* appCtxt);
    bool initGlobalObject();
    void newContext();
    void destroyContext();
    // Engine objects gone, hooks deleted: the part of terminateScript that touches the engine.
    void destroyEngine();
    void readSettings(const RZConfigNodePtr& node);
    // Opens and compiles a found script on the given scope; null when missing or on error
    // (the error is reported); opened reports whether the script was there.
    JSScript* openAndCompile(JSContext* cx, JS::HandleObject scope, const ScriptPath& where, bool& opened);
    JSScript* compileBytes(JSContext* cx, JS::HandleObject scope, const RZString& name,
                           const unsigned char* bytes, size_t length);
    bool runScript(JSContext* cx, JS::HandleObject scope, JS::HandleScript script);
    void clearRegistries();
    void fetchAppStaticProps(IKtlAppCtxt* appCtxt);
    JSObject* newInfoObject(JSContext* cx, const char* level, const char* code, const RZString& description,
                            const RZString* details);
    bool setInfoText(JSContext* cx, JS::HandleObject info, const char* name, const RZString& value);
    void reportLowMemory();
    void requestShutdown();
    void reportOutOfMemory();
    void rebuildContext();
    static void traceRoots(JSTracer* trc, void* data);
    static void warningReporter(JSContext* cx, JSErrorReport* report);
    void installWatchdog();
    static void gcCallback(JSContext* cx, JSGCStatus status, JS::GCReason reason, void* data);

    ktl::script::IntrusivePtr<IKtlApplication> m_application;
    ktl::script::IntrusivePtr<IKtlAppCtxt> m_appCtxt;
    ktl::script::IntrusivePtr<IKtlAdmin> m_admin;
    std::unique_ptr<ktl::js::ZelScriptThread> m_thread;

    JSContext* m_context = nullptr;
    // Engine objects, traced through traceRoots while the context exists.
    JS::Heap<JSObject*> m_global;
    JS::Heap<JSObject*> m_serverObject;
    JS::Heap<JSObject*> m_applicationObject;
    JS::Heap<JSObject*> m_servicesObject;
    JS::Heap<JSScript*> m_secureScript;
    JS::Heap<JSScript*> m_mainScript;
    ktl::js::RedirectorList m_redirectors;
    bool m_hasMainScript = false;
    bool m_tracerInstalled = false;
    JS::Realm* m_previousRealm = nullptr;
    bool m_realmEntered = false;

    RZString m_mainScriptPath;
    RZString m_mainScriptVirtualPath;
    RZAppJSHook* m_appHook = nullptr;
    RZServicesJSHook* m_servicesHook = nullptr;
    ClientRegistry* m_clientRegistry = nullptr;
    std::vector<RZString> m_libFolders;
    bool m_terminated = false;
    bool m_running = false;
    // The context as other threads may name it to the watchdog (null while there is none).
    std::atomic<JSContext*> m_stopTarget{nullptr};
    bool m_outOfMemory = false;
    RZConfigNodePtr m_config;
    int64_t m_runtimeSize = 1024;  // KB as read; bytes after init
    uint32_t m_lowMemoryMargin = 8192;
    uint32_t m_engineHeapBytes = 0;  // what the engine was created with
    int32_t m_stackSize = 8192;
    int32_t m_maxTimeOut = 0;
    int32_t m_maxSpinCount = 1000;
    // The scripts load() ran, by the file name the engine knows them by: where a later load()
    // they make starts its search.
    std::map<std::string, RZString> m_loadedScripts;
    ktl::js::HookList m_hooks;
    ktl::js::RootTable m_roots;
    RZString m_defaultScriptFileType;
    float m_arraySparseness = 0.8f;
    int32_t m_maxArrayLength = 1024;
    uint32_t m_maxGCTime = 1000;
    int32_t m_maxGCSkipCount = -1;
    int32_t m_gcSkipCount = 0;
    int32_t m_maxUnprocessedChars = 4096;
    AppStaticProps m_names;
    ktl::js::ObjectRegistry m_objects;
    bool m_staticPropsFetched = false;
    int64_t m_jobStartMs = 0;
    double m_gcStartTime = 0;
    uint32_t m_gcReportCount = 0;
    uint32_t m_gcRunCount = 0;
    std::unique_ptr<ScriptSecurity> m_security;
    int32_t m_verboseLevel = 0;
    int32_t m_statusDepth = 0;
    std::unique_ptr<ktl::js::WatchdogState> m_watchdog;
    // Where the engine stopped the last timed-out script (from its termination warning), so the
    // time-out report that follows names the file and line.
    std::string m_stopFile;
    unsigned m_stopLine = 0;
    bool m_stopLocated = false;
    bool m_contextAttached = false;  // between setContextThread(true) and (false)
};
