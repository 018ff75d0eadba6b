// Helpers for tests of the virtual machine: application folders with scripts and archives, a
// stand-in core application, and running code on a machine's script thread.
#pragma once

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <js/CompilationAndEvaluation.h>
#include <js/CompileOptions.h>
#include <js/Conversions.h>
#include <js/SourceText.h>
#include <jsapi.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "CoreApplication.h"
#include "CoreCompleter.h"
#include "CoreLog.h"
#include "CoreServerContext.h"
#include "JScriptVMImpl.h"
#include "RZString.h"
#include "zelbase.h"
#include "zeladaptor.h"
#include "zelinterfaces.h"
#include "zelruntime.h"
#include "WaitUntil.h"

#include <chrono>
#include <memory>
#include <thread>

namespace vmtest {

inline std::string utf8(const RZString& s) {
    RZMBString m = s.toUtf8();
    return std::string(m.c_str());
}

// The library's form of an OS path ('\' separators).
inline std::string native(std::string path) {
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

// A temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir() {
        char templ[] = "/tmp/zelvm-XXXXXX";
        char* made = ::mkdtemp(templ);
        m_path = made ? made : "/tmp";
    }
    ~TempDir() {
        std::string cmd = "rm -rf '" + m_path + "'";
        if (std::system(cmd.c_str()) != 0) {
        }
    }
    const std::string& path() const { return m_path; }
    std::string at(const std::string& rel) const { return m_path + "/" + rel; }

    void write(const std::string& rel, const std::string& text) const {
        makeParents(rel);
        FILE* f = std::fopen(at(rel).c_str(), "wb");
        if (!f) return;
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    void mkdir(const std::string& rel) const {
        makeParents(rel + "/x");
    }

    struct Member {
        std::string name;  // '/' inside the archive
        std::string data;
    };
    bool zip(const std::string& rel, const std::vector<Member>& members) const {
        makeParents(rel);
        zipFile z = zipOpen64(at(rel).c_str(), APPEND_STATUS_CREATE);
        if (!z) return false;
        for (const Member& m : members) {
            zip_fileinfo info = {};
            info.tmz_date.tm_year = 2021;
            info.tmz_date.tm_mon = 5;
            info.tmz_date.tm_mday = 15;
            if (zipOpenNewFileInZip(z, m.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                    Z_DEFAULT_COMPRESSION) != ZIP_OK)
                return false;
            if (!m.data.empty() && zipWriteInFileInZip(z, m.data.data(), static_cast<unsigned>(m.data.size())) != ZIP_OK)
                return false;
            if (zipCloseFileInZip(z) != ZIP_OK) return false;
        }
        return zipClose(z, nullptr) == ZIP_OK;
    }

private:
    void makeParents(const std::string& rel) const {
        std::string p = m_path;
        size_t start = 0;
        for (;;) {
            size_t slash = rel.find('/', start);
            if (slash == std::string::npos) break;
            p = m_path + "/" + rel.substr(0, slash);
            ::mkdir(p.c_str(), 0755);
            start = slash + 1;
        }
    }
    std::string m_path;
};

// Completes results at once on the thread that posts them, as the result pool would.
class DirectResultQueue : public ktl::script::ImplBase<ktl::script::IResultQueue> {
public:
    bool post(ktl::script::IBase* result) override {
        void* handler = nullptr;
        if (!result || !result->getInterface("IQueueHandler", &handler) || !handler) return false;
        static_cast<ktl::script::IQueueHandler*>(handler)->handle();
        return true;
    }
};

// One application of the stand-in core.
struct App {
    zelcore::CoreLog log;
    zelcore::CoreCompleter completer{zelcore::CoreCompleter::Mode::Inline};
    ktl::script::IntrusivePtr<DirectResultQueue> results{new DirectResultQueue()};
    ktl::script::IntrusivePtr<zelcore::CoreApplication> app;

    explicit App(const std::string& folder, const std::string& config = std::string(), const std::string& name = "app",
                 bool isSigned = false) {
        zelcore::AppConfig c;
        c.appFolder = folder;
        c.scriptConfig = config;
        c.name = c.appName = name;
        c.isSigned = isSigned;
        app = new zelcore::CoreApplication(c, log, completer);
        completer.setResultQueue(results.get());
    }

    bool logged(const std::string& line) const {
        for (const std::string& l : log.lines())
            if (l == line) return true;
        return false;
    }
    bool loggedPrefix(const std::string& prefix) const { return !log.linesStartingWith(prefix).empty(); }
};

// Runs the function on the machine's script thread with its context and global.
inline void onScript(JScriptVMImpl& vm, const std::function<void(JSContext*, JS::HandleObject)>& body) {
    vm.runTurn([&] {
        JSContext* cx = vm.getContext();
        JS::RootedObject global(cx, vm.getGlobalObject());
        body(cx, global);
    });
}

// Evaluates the code on the script thread ("test.js", line 1); the result converted to a string,
// "<error>" when it threw (the exception is cleared).
inline std::string eval(JScriptVMImpl& vm, const std::string& code) {
    std::string out;
    onScript(vm, [&](JSContext* cx, JS::HandleObject) {
        JS::CompileOptions options(cx);
        options.setFileAndLine("test.js", 1);
        JS::SourceText<mozilla::Utf8Unit> source;
        if (!source.init(cx, code.data(), code.size(), JS::SourceOwnership::Borrowed)) return;
        JS::RootedValue rval(cx);
        if (!JS::Evaluate(cx, options, source, &rval)) {
            out = "<error>";
            JS_ClearPendingException(cx);
            return;
        }
        JS::RootedString str(cx, JS::ToString(cx, rval));
        JS::UniqueChars chars = str ? JS_EncodeStringToUTF8(cx, str) : nullptr;
        out = chars ? chars.get() : "<error>";
    });
    return out;
}

// Waits (bounded) until the predicate holds; the machine tests allow more time.
inline bool waitFor(const std::function<bool()>& predicate, int limitMs = 20000) {
    return zeltest::waitUntil(predicate, limitMs);
}

// An application made through the adaptor's createRuntime, as the core makes one, with the
// result queue wired to the stand-in core.
struct Runtime {
    TempDir dir;
    zelcore::CoreServerContext context;
    std::unique_ptr<App> app;
    ktl::script::IntrusivePtr<ktl::script::ZelScriptAdaptor> adaptor;
    ktl::script::IntrusivePtr<ktl::script::IScriptRuntime> runtime;
    ktl::script::IScriptController* controller = nullptr;
    JScriptVMImpl* vm = nullptr;

    // Writes main.js and creates the runtime; createRuntime's code.
    int32_t create(const std::string& mainScript, const std::string& config = std::string()) {
        dir.write("main.js", mainScript);
        app = std::make_unique<App>(dir.path(), config);
        adaptor = new ktl::script::ZelScriptAdaptor(&context);
        ktl::script::IScriptRuntime* out = nullptr;
        int32_t code = adaptor->createRuntime(app->app.get(), &out);
        if (code != 0) return code;
        runtime = out;
        void* found = nullptr;
        if (runtime->getContext("IResultQueue", &found))
            app->completer.setResultQueue(static_cast<ktl::script::IResultQueue*>(found));
        found = nullptr;
        if (runtime->getContext("IScriptController", &found))
            controller = static_cast<ktl::script::IScriptController*>(found);
        vm = static_cast<JScriptVMImpl*>(static_cast<ktl::script::ZelRuntime*>(runtime.get())->getVM());
        return code;
    }
    ~Runtime() {
        if (vm) vm->terminateScript();
        runtime.reset();
        adaptor.reset();
    }

    // Reads the machine's state on its script thread, where it is written.
    template <class F>
    auto read(F f) {
        decltype(f()) value{};
        vm->runTurn([&] { value = f(); });
        return value;
    }
};

}  // namespace vmtest
