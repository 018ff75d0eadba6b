#include "ScriptAppHarness.h"

#include <js/CompilationAndEvaluation.h>
#include <js/Conversions.h>
#include <js/SourceText.h>
#include <jsapi.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>

#include "RZException.h"
#include "RZJSHook.h"
#include "ZelEngine.h"
#include "ZelFirewall.h"
#include "ZelWatchdog.h"

namespace zeltest {

namespace {

// Completes results at once on the thread that posts them, as the result pool would later.
class DirectResultQueue : public ktl::script::ImplBase<ktl::script::IResultQueue> {
public:
    bool post(ktl::script::IBase* result) override {
        void* handler = nullptr;
        if (!result || !result->getInterface("IQueueHandler", &handler) || !handler) return false;
        static_cast<ktl::script::IQueueHandler*>(handler)->handle();
        return true;
    }
};

}  // namespace

namespace {
void writeFile(const std::string& path, const std::string& text) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
}
}  // namespace

ScriptApp::ScriptApp(const std::string& mainScript, const std::string& secureScript, const std::string& scriptConfig,
                     const std::set<std::string>& protectedFiles) {
    char templ[] = "/tmp/zelapp-XXXXXX";
    const char* made = ::mkdtemp(templ);
    m_folder = made ? made : "/tmp";
    writeFile(m_folder + "/main.js", mainScript);
    if (!secureScript.empty()) writeFile(m_folder + "/secure.js", secureScript);
    zelcore::AppConfig config;
    config.appFolder = m_folder;
    config.scriptConfig = scriptConfig;
    config.protectedFiles = protectedFiles;
    m_results = new DirectResultQueue();
    m_app = new zelcore::CoreApplication(config, m_log, m_completer);
    m_completer.setResultQueue(m_results.get());
    m_vm = new JScriptVMImpl(m_app.get());
    m_vm->runTurn([this] { m_vm->execute(nullptr); });
}

ScriptApp::~ScriptApp() {
    terminate();
    m_vm = nullptr;
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
}

void ScriptApp::terminate() {
    if (m_terminated || !m_vm) return;
    m_terminated = true;
    m_vm->terminateScript();
}

void ScriptApp::onScript(const std::function<void(JSContext*, JS::HandleObject)>& body) {
    m_vm->runTurn([&] {
        JSContext* cx = m_vm->getContext();
        JS::RootedObject global(cx, m_vm->getGlobalObject());
        body(cx, global);
    });
}

void ScriptApp::collect() {
    onScript([](JSContext* cx, JS::HandleObject) {
        JS_GC(cx);
        ktl::js::deleteDeferredHooks();
    });
}

uint64_t ScriptApp::accountedAfterCollection() {
    uint64_t bytes = 0;
    onScript([&](JSContext* cx, JS::HandleObject) {
        JS_GC(cx);
        bytes = ktl::js::accountedMemory(cx);
    });
    return bytes;
}

std::string ScriptApp::eval(const std::string& code) {
    std::string out;
    onScript([&](JSContext* cx, JS::HandleObject) {
        JS::CompileOptions options(cx);
        options.setFileAndLine("test.js", 1);
        JS::SourceText<mozilla::Utf8Unit> source;
        if (!source.init(cx, code.data(), code.size(), JS::SourceOwnership::Borrowed)) return;
        JS::RootedValue rval(cx);
        bool ok;
        {
            ktl::js::ZelScriptEntry entry(cx);
            ok = JS::Evaluate(cx, options, source, &rval);
        }
        ktl::js::rethrowRecorded(cx);
        if (!ok) {
            JS::RootedValue exception(cx);
            if (JS_IsExceptionPending(cx) && JS_GetPendingException(cx, &exception)) {
                JS_ClearPendingException(cx);
                out = "error:" + ktl::js::jsValueToStdString(cx, exception);
            } else {
                out = "error:";
            }
            return;
        }
        out = ktl::js::jsValueToStdString(cx, rval);
    });
    return out;
}

bool JobQueue::post(ktl::script::RequestJob job) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_jobs.push_back(std::move(job));
    return true;
}

void JobQueue::clear() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_jobs.clear();
}

bool JobQueue::isEmpty() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_jobs.empty();
}

size_t JobQueue::size() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_jobs.size();
}

std::vector<ktl::script::RequestJob> JobQueue::take() {
    std::lock_guard<std::mutex> guard(m_mutex);
    std::vector<ktl::script::RequestJob> jobs;
    jobs.swap(m_jobs);
    return jobs;
}

size_t ScriptApp::runJobs(JobQueue& queue) {
    size_t ran = 0;
    for (;;) {
        std::vector<ktl::script::RequestJob> jobs = queue.take();
        if (jobs.empty()) return ran;
        // A stopped application's queue drops what is still queued, as the library's own does.
        if (m_terminated) continue;
        onScript([&](JSContext*, JS::HandleObject) {
            for (auto& job : jobs) {
                // A job that ends out of memory is reported and the next one runs, as in the
                // request queue.
                try {
                    m_vm->preProcessCbk();
                    job();
                    // The reactions the job queued run at its end, as the request queue has them.
                    m_vm->runPromiseJobs();
                } catch (const RZVMOutOfMemory&) {
                    m_vm->postProcessCbk(0, true, 1);
                }
                ++ran;
            }
        });
    }
}

bool ScriptApp::coreLogged(const std::string& line) const {
    for (const std::string& l : m_log.lines())
        if (l == line) return true;
    return false;
}

std::vector<std::string> ScriptApp::coreLines(const std::string& prefix) const { return m_log.linesStartingWith(prefix); }

}  // namespace zeltest
