// An application for tests of scripts' HTTP requests: its answers wait in a queue until the test
// runs them; `track(obj, tag)` makes obj's onHTTPStatus and onLoad write to the script's `log`.
#pragma once

#include <string>

#include "CoreHttpClient.h"
#include "ScriptAppHarness.h"
#include "WaitUntil.h"
#include "bindings/Application.h"

namespace zeltest {

inline const char* const kHttpPrelude =
    "var log = [];"
    "function track(o, tag) {"
    "  o.onHTTPStatus = function(c) { log.push(tag + ':status ' + c); };"
    "  o.onLoad = function(ok, c) { log.push(tag + ':load ' + ok + ' ' + c + ' loaded=' + this.loaded +"
    "    ' bytes=' + this.getBytesLoaded() + '/' + this.getBytesTotal()); };"
    "  return o;"
    "}";

// An application whose answers wait in a queue until the test runs them.
class HttpApp {
public:
    // The script-engine configuration (XML), when given, is what the core hands the machine.
    explicit HttpApp(const std::string& scriptConfig = "") : app(kHttpPrelude, "", scriptConfig) { app.vm().getAppHook()->setRequestQueue(queue.get()); }
    ~HttpApp() {
        if (!app.coreApp().httpClient()) return;
        app.coreApp().httpClient()->releaseAnswers();
        app.coreApp().httpClient()->waitIdle(5000);
        // After teardown the answers that come in are dropped with their jobs, off the script thread.
        if (!m_terminated) run();
        queue->clear();
    }
    void terminate() {
        app.terminate();
        m_terminated = true;
    }
    std::string eval(const std::string& code) { return app.eval(code); }
    size_t run() { return app.runJobs(*queue); }
    // Runs answers as they come until the log holds count entries (or time runs out).
    std::string runUntilLog(size_t count) {
        zeltest::waitUntil([&] {
            run();
            return std::stoul(eval("log.length")) >= count;
        });
        return eval("log.join('|')");
    }
    zelcore::CoreHttpClient& client() { return *app.coreApp().httpClient(); }

    ktl::script::IntrusivePtr<zeltest::JobQueue> queue{new zeltest::JobQueue()};
    zeltest::ScriptApp app;

private:
    bool m_terminated = false;
};

}  // namespace zeltest
