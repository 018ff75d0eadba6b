// The virtual machine of one application as the rest of the library sees it: the queue, the
// controller, the contexts, the hook base and every script binding reach it through this
// interface. The slot order is fixed; new operations go nowhere but after the last slot.
//
// Threading: every operation that touches the engine runs on the application's script thread
// (the one that made the context). The accessors of settings, names and flags only read fields.
#pragma once

#include <js/TypeDecls.h>

#include <cstdint>

#include "RZConfigNode.h"
#include "RZObject.h"
#include "RZString.h"
#include "zelbase.h"
#include "zelinterfaces.h"

struct JSErrorReport;

class DiagnosticMessage;
class RZJSHook;
class RZAppJSHook;
class RZServicesJSHook;
class ClientRegistry;
struct ScriptSecurity;

// The application's names and static properties (getAppNames).
struct AppStaticProps {
    RZString name;        // application.name; the "App" insert of log lines
    RZString appName;     // forms the second script prefix (appName + ".")
    bool isSigned = false;  // limits the script search to the first archive
    RZString server;      // application.server
    RZString hostname;    // the virtual host; application.hostname, the "VHost" insert
    RZString adaptor;     // the "Adaptor" insert
    RZString secondName;  // the second name the core gives with the application name
    RZString appFolder;   // where the application's scripts and archives lie
};

namespace ktl::script {

class IJScriptVM : public virtual IBase {
public:
    // 3: the core's application object given at construction (counted).
    virtual IntrusivePtr<IKtlApplication> getApplication() = 0;
    // 4: the core's admin interface; null until construction has looked it up.
    virtual IntrusivePtr<IKtlAdmin> getAdmin() = 0;
    // 5: runs the secure and main scripts and application.onAppStart; true when the main
    // script ran successfully.
    virtual bool execute(IRequestQueue* queue) = 0;
    // 6: an engine error report (may be null) or a message without one.
    virtual void onError(JSContext* cx, const char* message, JSErrorReport* report) = 0;
    // 7: to the script's error path (log and application.onStatus).
    virtual void reportMessage(const DiagnosticMessage& message) = 0;
    // 8: to the admin log.
    virtual void logMessage(const DiagnosticMessage& message) = 0;
    // 9: application.onStatus(info); the call code of the hook base's invoke.
    virtual int32_t dispatchAppStatus(JS::HandleObject info) = 0;
    // 10
    virtual AppStaticProps* getAppNames() = 0;
    // 11: null before init made the context and after teardown.
    virtual JSContext* getContext() = 0;
    // 12: load(); true when the script was found, compiled and ran without a pending exception.
    virtual bool loadScript(JSContext* cx, JS::HandleObject scope, const RZString& name,
                            bool resolved) = 0;
    // 13
    virtual JSObject* getGlobalObject() = 0;
    // 14: a protected-object redirector.
    virtual void addRedirector(JS::HandleObject redirector) = 0;
    // 15, 16: null before init made them.
    virtual RZAppJSHook* getAppHook() = 0;
    virtual RZServicesJSHook* getServicesHook() = 0;
    // 17
    virtual ClientRegistry* getClientRegistry() = 0;
    // 18: set by terminateScript and by a main-script load error.
    virtual bool isTerminated() = 0;
    // 19: the main script's last run returned true and memory never ran out.
    virtual bool isRunning() = 0;
    // 20: a main script compiled (stays true after it ran and was destroyed).
    virtual bool hasMainScript() = 0;
    // 21: the node last given to configure.
    virtual RZConfigNodePtr getConfig() = 0;
    // 22
    virtual ScriptSecurity* getSecurity() = 0;
    // 23..26: settings sparseness, max_array_len, MaxSpinCount, MaxTimeOut (seconds).
    virtual float getArraySparseness() = 0;
    virtual int32_t getMaxArrayLength() = 0;
    virtual int32_t getMaxSpinCount() = 0;
    virtual int32_t getMaxTimeOut() = 0;
    // 27: takes the object over; 0 for a null object.
    virtual uint32_t registerObject(RZObjectPtr object) = 0;
    // 28: null for 0 or an id not registered.
    virtual RZObjectPtr lookupObject(uint32_t id) = 0;
    // 29
    virtual void unregisterObject(uint32_t id) = 0;
    // 30: tears the script side down.
    virtual void terminateScript() = 0;
    // From any thread, as the runtime is released: stops the script running now, and any later
    // run, uncatchably, as the time-out does.
    virtual void stopRunningScript() = 0;
    // 31: always true.
    virtual bool doGC(bool force) = 0;
    // 32: reads the script-engine settings; a null node is allowed.
    virtual void configure(const RZConfigNodePtr& node) = 0;
    // 33: always true.
    virtual bool fireInterval(uint32_t id) = 0;
    // 34, 35: the live-hook list, one pin per entry.
    virtual void addHook(RZJSHook* hook) = 0;
    virtual void removeHook(RZJSHook* hook) = 0;
    // 36, 37: counted roots; always true.
    virtual bool addRoot(JS::HandleValue value) = 0;
    virtual bool removeRoot(JS::HandleValue value) = 0;
    // 38: setting MaxUnprocessedChars; -1 means no limit.
    virtual int32_t getMaxUnprocessedChars() = 0;
    // 39: around every turn of the serial queue.
    virtual int64_t setContextThread(bool attach) = 0;
    // 40: before every job.
    virtual void preProcessCbk() = 0;
    // 41: after every job: jobs still queued, the job's outcome, exception kind (0 none,
    // 1 out of memory, 2 other).
    virtual void postProcessCbk(uint32_t remaining, bool outcome, int32_t kind) = 0;
    // 42: the engine's current collector byte count.
    virtual uint32_t getJSMemory() = 0;
    // 43: setting verbose, 0..4.
    virtual int32_t getVerboseLevel() = 0;
    // 45: an outermost call into script made by native code (a handler, an interval tick) was
    // stopped by the time-out: report it as a stopped script is reported. The default does nothing.
    virtual void reportTimeout(JSContext* cx) { (void)cx; }

protected:
    // 44: objects go through release.
    virtual ~IJScriptVM() = default;
};

}  // namespace ktl::script
