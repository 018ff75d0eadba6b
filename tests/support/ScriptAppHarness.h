// One application on a real virtual machine and the stand-in core, for tests of the hook base,
// the global functions and the bindings:
//
//   zeltest::ScriptApp app("var x = 1;");          // main script; executed at once
//   EXPECT_EQ(app.eval("x + 1"), "2");             // evaluated on the script thread
//   app.onScript([&](JSContext* cx, JS::HandleObject global) { ... });
//   EXPECT_TRUE(app.coreLogged("admin.log a 5"));  // what the application asked of the core
//
// Results the core gives complete inline (the completer's inline mode with a direct queue).
#pragma once

#include <js/TypeDecls.h>

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "CoreApplication.h"
#include "CoreCompleter.h"
#include "CoreLog.h"
#include "JScriptVMImpl.h"
#include "zelbase.h"

namespace zeltest {

// A request queue whose jobs wait until the test runs them (on the script thread, through
// ScriptApp::runJobs), as the serial queue would run them later.
class JobQueue : public ktl::script::ImplBase<ktl::script::IRequestQueue> {
public:
    bool post(ktl::script::RequestJob job) override;
    void stop() override {}
    void suspend() override {}
    void resume() override {}
    void clear() override;
    bool isStopped() override { return false; }
    bool isSuspended() override { return false; }
    uint32_t getBacklog() override { return 0; }
    bool isEmpty() override;
    void lock() override {}
    void unlock() override {}
    // Takes the queued jobs out.
    std::vector<ktl::script::RequestJob> take();
    size_t size();

private:
    std::mutex m_mutex;
    std::vector<ktl::script::RequestJob> m_jobs;
};

class ScriptApp {
public:
    // Writes the main script into a fresh application folder, builds the machine and executes it.
    // A secure script, when given, is written beside it.
    // The script-engine configuration (XML), when given, is what the core hands the machine.
    // The protected virtual paths are mapped with the protected flag.
    explicit ScriptApp(const std::string& mainScript = "var started = true;", const std::string& secureScript = "",
                       const std::string& scriptConfig = "", const std::set<std::string>& protectedFiles = {});
    ~ScriptApp();
    ScriptApp(const ScriptApp&) = delete;
    ScriptApp& operator=(const ScriptApp&) = delete;

    JScriptVMImpl& vm() { return *m_vm; }
    zelcore::CoreLog& coreLog() { return m_log; }
    zelcore::CoreAppCtxt& appCtxt() { return *m_app->appCtxt(); }
    zelcore::CoreObjModel& objModel() { return *m_app->objModel(); }
    zelcore::CoreApplication& application() { return *m_app; }
    const std::string& folder() const { return m_folder; }
    zelcore::CoreCompleter& completer() { return m_completer; }
    zelcore::CoreApplication& coreApp() { return *m_app; }
    // Runs the queue's jobs on the script thread until it is empty; the number run.
    size_t runJobs(JobQueue& queue);

    // Runs the body on the machine's script thread, with its context and global object.
    void onScript(const std::function<void(JSContext*, JS::HandleObject)>& body);
    // A full collection there, then the hook deletions its finalizers deferred.
    void collect();
    // A full collection there, then the memory the application's values hold by its account.
    uint64_t accountedAfterCollection();
    // Evaluates the code there: its value as a string, or "error:<text>" when it threw.
    std::string eval(const std::string& code);

    bool coreLogged(const std::string& line) const;
    std::vector<std::string> coreLines(const std::string& prefix) const;
    // Tears the script side down now (the destructor does it otherwise).
    void terminate();

private:
    std::string m_folder;
    zelcore::CoreLog m_log;
    zelcore::CoreCompleter m_completer{zelcore::CoreCompleter::Mode::Inline};
    ktl::script::IntrusivePtr<ktl::script::IResultQueue> m_results;
    ktl::script::IntrusivePtr<zelcore::CoreApplication> m_app;
    ktl::script::IntrusivePtr<JScriptVMImpl> m_vm;
    bool m_terminated = false;
};

}  // namespace zeltest
