// Construction, configuration, engine set-up and teardown of the virtual machine.
#include "JScriptVMImpl.h"

#include <js/GCAPI.h>
#include <js/Realm.h>
#include <js/Interrupt.h>
#include <js/Warnings.h>
#include <js/friend/ErrorMessages.h>
#include <jsapi.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>

#include "ClientRegistry.h"
#include "DiagnosticMessage.h"
#include "bindings/Application.h"
#include "RZConfig.h"
#include "RZDiagnosticLogger.h"
#include "RZException.h"
#include "RZFileUtil.h"
#include "RZProcess.h"
#include "bindings/Services.h"
#include "RZStrUtil.h"
#include "ScriptSecurity.h"
#include "ZelFirewall.h"
#include "ZelWatchdog.h"
#include "ScriptClasses.h"
#include "ScriptGlobal.h"

using ktl::script::IntrusivePtr;

namespace {

void debugTrace(const char16_t* format, int64_t value) {
    if (DiagnosticLogger::getLevel() == 4) DiagnosticLogger::getLogger()->print(format, static_cast<int32_t>(value));
}

void debugTrace(const char16_t* text) {
    if (DiagnosticLogger::getLevel() == 4) DiagnosticLogger::getLogger()->print(u"%S", text);
}

// The folder of a path: the text before its last '\', trimmed, with '/' turned into '\'.
RZString folderOf(const RZString& path) {
    RZString native = path;
    RZFileUtil::toNativeSeparators(native);
    int32_t cut = native.rfind(u'\\');
    RZString folder = cut < 0 ? RZString() : native.left(cut);
    folder.trim();
    return folder;
}

// Reads an int child; an empty or missing text leaves value as it is.
void readChildInt(const RZConfigNodePtr& node, const char16_t* name, int32_t& value) {
    RZConfigNodePtr(node, RZString(name)).get(value);
}

}  // namespace

std::mutex& JScriptVMImpl::engineMutex() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

JScriptVMImpl::JScriptVMImpl(IKtlApplication* application)
    : m_application(application), m_security(std::make_unique<ScriptSecurity>()) {
    if (application == nullptr) {
        rzAssertFailed("js\\jscriptvmimpl", 280);
        m_thread = std::make_unique<ktl::js::ZelScriptThread>();
        return;
    }
    m_thread = std::make_unique<ktl::js::ZelScriptThread>();

    // The admin interface is looked up before init, so that the verbose notice of the first
    // configure reaches it.
    void* found = nullptr;
    if (application->queryInterface("IKtlAdmin", &found) && found != nullptr) {
        IKtlAdmin* admin = static_cast<IKtlAdminProvider*>(found)->getAdmin();
        if (admin == nullptr) rzAssertFailed("js\\jscriptvmimpl", 309);
        m_admin = admin;
    }

    found = nullptr;
    IKtlAppCtxt* appCtxt = nullptr;
    if (application->queryInterface("IKtlObjModel", &found) && found != nullptr)
        appCtxt = static_cast<IKtlObjModel*>(found)->getAppCtxt();
    if (appCtxt == nullptr) {
        rzAssertFailed("js\\jscriptvmimpl", 299);
        return;
    }
    m_appCtxt = appCtxt;
    try {
        m_thread->runSync([this] { init(m_appCtxt.get()); });
    } catch (...) {
        // A script that does not compile (or a context that cannot be made) must not leave the
        // engine objects behind: no destructor runs for a failed construction.
        try {
            m_thread->runSync([this] { destroyEngine(); });
        } catch (...) {
        }
        m_thread->stop();
        throw;
    }
}

JScriptVMImpl::~JScriptVMImpl() {
    // terminateScript normally ran before the last reference went; when it did not, the engine
    // side still goes, on the script thread (inline when the last release came from there).
    if (m_thread) {
        try {
            if (m_context || m_appHook || m_servicesHook || m_clientRegistry)
                m_thread->runSync([this] { destroyEngine(); });
        } catch (...) {
        }
        m_thread->stop();
    }
    delete m_clientRegistry;
    m_clientRegistry = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Accessors

bool JScriptVMImpl::getInterface(const char* name, void** out) {
    if (name != nullptr && std::strcmp(name, "IAppEvents") == 0) {
        if (!m_appHook) return false;
        if (out) *out = static_cast<ktl::script::IAppEvents*>(m_appHook);
        return true;
    }
    return ImplBase::getInterface(name, out);
}

IntrusivePtr<IKtlApplication> JScriptVMImpl::getApplication() { return m_application; }
IntrusivePtr<IKtlAdmin> JScriptVMImpl::getAdmin() { return m_admin; }
JSObject* JScriptVMImpl::getGlobalObject() { return m_global.get(); }

void JScriptVMImpl::runTurn(const std::function<void()>& turn) {
    // Stopping: the machine takes no more turns. Asked without posting, which would wake the
    // thread once more per turn for nothing.
    if (!m_thread->accepting()) return;
    m_thread->runSync(turn);
}

// ---------------------------------------------------------------------------------------------
// configure

void JScriptVMImpl::configure(const RZConfigNodePtr& node) {
    // A configuration text that is empty or not well formed gives no node: the settings in force
    // stay (the first configure, from init, still applies the defaults).
    if (node.isNull() && !m_config.isNull()) return;
    m_config = node;
    readSettings(node);
}

void JScriptVMImpl::readSettings(const RZConfigNodePtr& node) {
    // verbose: an empty attribute keeps the level.
    RZString text;
    if (node.getAttribute(RZString(u"verbose"), text) && !text.isEmpty()) {
        m_verboseLevel = std::clamp(text.toInt(), 0, 4);
        if (m_verboseLevel >= 3 && m_admin) {
            RZMBString notice =
                RZString::fromFormat(u"JS-Engine verbose logging level %d active", m_verboseLevel).toUtf8();
            m_admin->logFormatted(notice.c_str(), 1);
        }
    }

    m_arraySparseness = 0.8f;
    m_maxArrayLength = 1024;
    RZConfigNodePtr ecma(node, RZString(u"CheckECMAArray"));
    if (!ecma.isNull()) {
        if (ecma.getAttribute(RZString(u"sparseness"), text) && !text.isEmpty())
            m_arraySparseness = static_cast<float>(text.toDouble());
        if (ecma.getAttribute(RZString(u"max_array_len"), text) && !text.isEmpty())
            m_maxArrayLength = text.toInt();
        if (!(m_arraySparseness > 0.0f) || m_arraySparseness > 1.0f) m_arraySparseness = 0.8f;
        if (m_maxArrayLength < 1) m_maxArrayLength = 1024;
    }

    // MaxUnprocessedChars keeps its value when missing; -1 means no limit.
    RZConfigNodePtr xmlSocket(node, RZString(u"XMLSocket"));
    readChildInt(xmlSocket, u"MaxUnprocessedChars", m_maxUnprocessedChars);
    if (m_maxUnprocessedChars < -1 || m_maxUnprocessedChars == 0) m_maxUnprocessedChars = 4096;

    // Read in 64 bits: the KB value is multiplied by 1024 in init.
    int64_t runtimeSize = 0;
    RZConfigNodePtr(node, RZString(u"RuntimeSize")).get(runtimeSize);
    m_runtimeSize = runtimeSize;
    m_stackSize = 0;
    readChildInt(node, u"StackSize", m_stackSize);
    m_maxTimeOut = 0;
    readChildInt(node, u"MaxTimeOut", m_maxTimeOut);
    if (m_maxTimeOut < 0) m_maxTimeOut = 0;
    m_maxGCSkipCount = -1;
    readChildInt(node, u"MaxGCSkipCount", m_maxGCSkipCount);
    if (m_maxGCSkipCount < 0) m_maxGCSkipCount = -1;
    m_maxSpinCount = 1000;
    readChildInt(node, u"MaxSpinCount", m_maxSpinCount);
    if (m_maxSpinCount < 1) m_maxSpinCount = 1000;
    m_defaultScriptFileType = RZString(u"ZEL");
    RZConfigNodePtr(node, RZString(u"DefaultScriptFileType")).get(m_defaultScriptFileType);

    RZString libPath;
    RZConfigNodePtr(node, RZString(u"ScriptLibPath")).get(libPath);
    m_libFolders.clear();
    if (!libPath.isEmpty()) {
        std::vector<RZString> pieces;
        RZStrUtil::split(libPath, u';', pieces);
        for (RZString& piece : pieces) {
            piece.trim();
            RZFileUtil::toNativeSeparators(piece);
            if (!piece.isEmpty()) m_libFolders.push_back(piece);
        }
    }
    // The folders of the main script (init found them) stay in front on every rebuild.
    if (!m_mainScriptPath.isEmpty()) {
        std::vector<RZString> front;
        if (!m_mainScriptVirtualPath.isEmpty()) {
            front.push_back(folderOf(m_mainScriptVirtualPath));
            if (!m_names.isSigned) front.push_back(folderOf(m_mainScriptPath));
        } else {
            front.push_back(folderOf(m_mainScriptPath));
        }
        m_libFolders.insert(m_libFolders.begin(), front.begin(), front.end());
    }

    if (m_appHook) m_appHook->updateConfig(RZConfigNodePtr(node, RZConfigPath(RZString(u"ApplicationObject/config"))));

    m_maxGCTime = 1000;
    RZConfigNodePtr(node, RZString(u"MaxGCTime")).get(m_maxGCTime);
    if (m_maxGCTime == 0) m_maxGCTime = 1000;

    m_security->configure(RZConfigNodePtr(node, RZString(u"Security")));
}

// ---------------------------------------------------------------------------------------------
// init (script thread)

void JScriptVMImpl::init(IKtlAppCtxt* appCtxt) {
    (void)appCtxt;
    // Run again after a main-script failure: the old engine objects go first.
    if (m_context) destroyEngine();

    KtlAppNames names{nullptr, nullptr, nullptr, false};
    m_application->getNames(&names);
    m_names.appName = RZString(names.appName ? names.appName : "");
    m_names.secondName = RZString(names.secondName ? names.secondName : "");
    m_names.appFolder = RZString(names.appFolder ? names.appFolder : "");
    RZFileUtil::toNativeSeparators(m_names.appFolder);
    m_names.isSigned = names.isSigned;

    // A new search: the folders of an earlier main script must not reach the new list.
    m_mainScriptPath.clear();
    m_mainScriptVirtualPath.clear();
    const char* configText = nullptr;
    m_application->getScriptConfig(&configText);
    RZConfigNodePtr root = RZConfig::processString(RZString(configText ? configText : ""));
    configure(root);

    if (m_runtimeSize < 10) {
        m_runtimeSize = 1024;
        debugTrace(u"Runtime size too small; defaulting to %ld", 1024);
    }
    // 64-bit arithmetic, capped, so that a large setting cannot wrap to a tiny or negative heap.
    m_runtimeSize = std::min<int64_t>(m_runtimeSize, kMaxRuntimeSizeKB) * 1024;
    m_lowMemoryMargin = static_cast<uint32_t>(std::min<int64_t>(m_runtimeSize / 10, 8192));
    m_engineHeapBytes = static_cast<uint32_t>(std::max<int64_t>(m_runtimeSize, kMinEngineHeapBytes));
    if (m_stackSize < 8192) {
        m_stackSize = 8192;
        debugTrace(u"Stack size too small; defaulting to %ld", 8192);
    }
    if (!m_defaultScriptFileType.equalsIgnoreCase(RZString(u"ZEL")) &&
        !m_defaultScriptFileType.equalsIgnoreCase(RZString(u"Latest")))
        m_defaultScriptFileType = RZString(u"ZEL");

    ScriptPath main = findScript(RZString(u"main."), m_names.appName + u".", m_defaultScriptFileType);
    m_mainScriptPath = main.path;
    m_mainScriptVirtualPath = main.virtualPath;
    if (main.found()) {
        if (!main.virtualPath.isEmpty()) {
            if (!m_names.isSigned) m_libFolders.insert(m_libFolders.begin(), folderOf(main.path));
            m_libFolders.insert(m_libFolders.begin(), folderOf(main.virtualPath));
        } else {
            m_libFolders.insert(m_libFolders.begin(), folderOf(main.path));
        }
    }

    // Is the main script there at all? Without one the machine stays without engine objects.
    bool present = false;
    RZString archivePath, entry;
    if (!main.virtualPath.isEmpty() && RZArchive::splitPath(main.virtualPath, archivePath, entry)) {
        RZArchive::Handle handle = RZArchive::openMember(archivePath, entry);
        present = handle != nullptr;
        RZArchive::close(handle);
    } else if (!main.path.isEmpty()) {
        FILE* file = RZFileUtil::openFile(main.path, RZString(u"r"));
        present = file != nullptr;
        RZFileUtil::closeFile(file);
    }
    if (!present) return;

    {
        std::lock_guard<std::mutex> lock(engineMutex());
        newContext();
    }
    if (!initGlobalObject()) throw RZException(RZString(u"Failed to initialize JS context."));

    JSContext* cx = m_context;
    JS::RootedObject global(cx, m_global);

    ScriptPath secure = findScript(RZString(u"secure."), RZString(u"secure."), m_defaultScriptFileType);
    if (secure.found()) {
        bool opened = false;
        m_secureScript = openAndCompile(cx, global, secure, opened);
    }
    bool opened = false;
    JSScript* mainScript = openAndCompile(cx, global, main, opened);
    m_mainScript = mainScript;
    m_hasMainScript = mainScript != nullptr;

    delete m_clientRegistry;
    m_clientRegistry = new ClientRegistry();

    m_appHook = new RZAppJSHook(m_appCtxt.get());
    m_appHook->setVM(this);
    JS::RootedObject appObject(cx, m_applicationObject);
    m_appHook->setVM(this);
    m_appHook->bindObject(cx, appObject);
    m_servicesHook = new RZServicesJSHook(m_appCtxt.get());
    m_servicesHook->setVM(this);
    JS::RootedObject servicesObject(cx, m_servicesObject);
    m_servicesHook->setVM(this);
    m_servicesHook->bindObject(cx, servicesObject);
    // The hook exists now: the configuration of application.config reaches it.
    m_appHook->updateConfig(RZConfigNodePtr(m_config, RZConfigPath(RZString(u"ApplicationObject/config"))));

    JS_SetGCCallback(cx, gcCallback, this);
}

void JScriptVMImpl::newContext() {
    if (!ktl::js::ensureEngineStarted()) {
        debugTrace(u"JScriptVMImpl::init - JS_NewRuntime() failed.\n");
        throw RZException(RZString(u"Failed to initialize JS runtime."));
    }
    JSContext* cx = ktl::js::newEngineContext(m_engineHeapBytes);
    if (!cx) {
        debugTrace(u"JScriptVMImpl::init - JS_NewContext() failed.\n");
        throw RZException(RZString(u"Failed to initialize JS context."));
    }
    m_context = cx;
    m_stopTarget.store(cx, std::memory_order_release);
    ktl::js::ZelContextData* data = ktl::js::contextData(cx);
    data->vm = this;
    ktl::js::ZelWatchdog::instance().attach(cx);
    // Also without a time-out: the watchdog looks at the memory account while script runs.
    installWatchdog();
    if (JS_AddExtraGCRootsTracer(cx, traceRoots, this)) m_tracerInstalled = true;
    JS::SetWarningReporter(cx, warningReporter);
}

void JScriptVMImpl::installWatchdog() {
    ktl::js::ZelContextData* data = ktl::js::contextData(m_context);
    if (!data || m_watchdog) return;
    m_watchdog = std::make_unique<ktl::js::WatchdogState>();
    m_watchdog->vm = this;
    data->watchdog = m_watchdog.get();
}

// The engine's warnings arrive while it runs: an exception onError throws is recorded at this
// boundary and rethrown by the outermost caller; the running script is asked to stop, since a
// warning cannot fail the call that raised it.
void JScriptVMImpl::warningReporter(JSContext* cx, JSErrorReport* report) {
    ktl::js::guardCallback(cx, [&] {
        ktl::js::ZelContextData* data = ktl::js::contextData(cx);
        if (!data || !data->vm || !report) return;
        auto* vm = static_cast<JScriptVMImpl*>(data->vm);
        if (report->errorNumber == JSMSG_TERMINATED) {
            // The engine's own note that our interrupt callback stopped the script: the
            // machine reports the stop itself once the engine has returned.
            vm->m_stopFile = report->filename ? report->filename : "";
            vm->m_stopLine = report->lineno;
            vm->m_stopLocated = true;
            return;
        }
        vm->errorReporter(cx, report->message() ? report->message().c_str() : "", report);
    });
    if (ktl::js::hasRecordedException(cx)) JS_RequestInterruptCallback(cx);
}

bool JScriptVMImpl::initGlobalObject() {
    JSContext* cx = m_context;
    if (!cx) return false;
    JS::RootedObject global(cx, jsServer::createGlobalObject(cx));
    if (!global) return false;
    m_global = global;
    ktl::js::setAccountObject(cx, global);
    // One global for the context's whole life: its realm stays entered until teardown.
    m_previousRealm = JS::EnterRealm(cx, global);
    m_realmEntered = true;
    if (!jsServer::initGlobalObject(cx, global)) return false;
    jsServer::setGlobalVM(global, this);
    m_serverObject = jsServer::defineServerObject(cx, global);
    m_applicationObject = ktl::js::initApplicationClass(cx, global);
    m_servicesObject = ktl::js::initServicesObject(cx, global);
    ktl::js::initClientClass(cx, global);
    ktl::js::initFileClass(cx, global);
    ktl::js::initStreamClass(cx, global);
    ktl::js::initSharedObjectClass(cx, global);
    ktl::js::initNetConnectionClass(cx, global);
    ktl::js::initNetStreamClass(cx, global);
    ktl::js::initXMLClasses(cx, global);
    ktl::js::initXMLSocketClass(cx, global);
    ktl::js::initLoadVarsClass(cx, global);
    ktl::js::initProxyStreamClass(cx, global);
    ktl::js::initGroupSpecifierClass(cx, global);
    ktl::js::initNetGroupClasses(cx, global);
    ktl::js::initByteArrayClass(cx, global);
    ktl::js::initSHA256Class(cx, global);
    ktl::js::initGroupControlClass(cx, global);
    ktl::js::initMulticastStreamIngestClass(cx, global);
    // A registration the engine refused leaves an exception behind; the results are not looked at.
    if (JS_IsExceptionPending(cx)) JS_ClearPendingException(cx);
    return true;
}

void JScriptVMImpl::traceRoots(JSTracer* trc, void* data) {
    auto* vm = static_cast<JScriptVMImpl*>(data);
    JS::TraceEdge(trc, &vm->m_global, "global");
    JS::TraceEdge(trc, &vm->m_serverObject, "__server__");
    JS::TraceEdge(trc, &vm->m_applicationObject, "application");
    JS::TraceEdge(trc, &vm->m_servicesObject, "services");
    JS::TraceEdge(trc, &vm->m_secureScript, "secure script");
    JS::TraceEdge(trc, &vm->m_mainScript, "main script");
    vm->m_redirectors.trace(trc);
    vm->m_roots.trace(trc);
    if (vm->m_appHook) vm->m_appHook->traceObject(trc);
    if (vm->m_servicesHook) vm->m_servicesHook->traceObject(trc);
}

// ---------------------------------------------------------------------------------------------
// Teardown

void JScriptVMImpl::terminateScript() {
    auto body = [this] {
        try {
            // Requests still in flight or waiting pin their owners through the hook list: they
            // let go first, so that no release meets a list already cleared.
            if (m_appHook) m_appHook->releaseXmlHttpRequests();
            clearRegistries();
            if (m_context) {
                if (!m_terminated && m_running) {
                    JS_GC(m_context);
                    ++m_gcRunCount;
                }
                destroyEngine();
            }
        } catch (const RZThrowable&) {
            RZString text = RZString::fromFormat(u"Adaptor: %S, VHost: %S, App: %S, Msg: JS terminateScript",
                                                 m_names.adaptor.c_str(), m_names.hostname.c_str(),
                                                 m_names.name.c_str());
            if (m_admin) m_admin->reportEvent(text.toUtf8().c_str(), 0);
        }
        m_running = false;
        m_terminated = true;
    };
    // The engine is touched only on the script thread (inline when called there).
    m_thread->runSync(body);
}

void JScriptVMImpl::stopRunningScript() {
    // The watchdog's lock keeps the context from going while it is asked.
    if (JSContext* cx = m_stopTarget.load(std::memory_order_acquire)) ktl::js::ZelWatchdog::instance().stopRunning(cx);
}

void JScriptVMImpl::destroyEngine() {
    JSContext* cx = m_context;
    m_stopTarget.store(nullptr, std::memory_order_release);
    if (m_watchdog) m_watchdog->abort = true;
    if (cx) {
        JS::RootedObject appObject(cx, m_applicationObject);
        if (appObject) jsServer::clearObjectPrivate(appObject);
        JS::RootedObject servicesObject(cx, m_servicesObject);
        if (servicesObject) jsServer::clearObjectPrivate(servicesObject);
    }
    // Hooks still hold traced engine values: they go while the context exists.
    delete m_appHook;
    m_appHook = nullptr;
    delete m_servicesHook;
    m_servicesHook = nullptr;
    delete m_clientRegistry;
    m_clientRegistry = nullptr;
    ktl::js::deleteDeferredHooks();
    if (!cx) return;
    JS_SetGCCallback(cx, nullptr, nullptr);
    if (m_global) {
        JS::RootedObject global(cx, m_global);
        jsServer::setGlobalVM(global, nullptr);
    }
    m_secureScript = nullptr;
    m_mainScript = nullptr;
    m_serverObject = nullptr;
    m_applicationObject = nullptr;
    m_servicesObject = nullptr;
    m_redirectors.clear();
    m_roots.clear();
    if (m_realmEntered) {
        JS::LeaveRealm(cx, m_previousRealm);
        m_realmEntered = false;
        m_previousRealm = nullptr;
    }
    m_global = nullptr;
    destroyContext();
    // Finalizers run by the context's destruction handed their hooks over.
    ktl::js::deleteDeferredHooks();
}

void JScriptVMImpl::destroyContext() {
    JSContext* cx = m_context;
    if (!cx) return;
    if (JS_IsExceptionPending(cx)) JS_ClearPendingException(cx);
    ktl::js::takeRecordedException(cx);
    if (m_tracerInstalled) {
        JS_RemoveExtraGCRootsTracer(cx, traceRoots, this);
        m_tracerInstalled = false;
    }
    ktl::js::ZelWatchdog::instance().detach(cx);
    ktl::js::ZelContextData* data = ktl::js::contextData(cx);
    if (data) {
        data->watchdog = nullptr;
        if (data->reserved != nullptr) rzAssertFailed("js\\jscriptvmimpl", 235);
        data->vm = nullptr;
    }
    m_watchdog.reset();
    m_context = nullptr;
    ktl::js::destroyEngineContext(cx);
}
