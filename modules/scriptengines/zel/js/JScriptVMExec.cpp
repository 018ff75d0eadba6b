// The running side of the virtual machine: execute, the error path (reporters, onError, status
// objects), the hooks around every job, collections and their statistics.
//
// The engine reports errors as pending exceptions; they are taken by the C++ code that made the
// engine call, after the engine returned (reportPendingException), so the exceptions onError
// throws (RZScriptLoadError, RZVMOutOfMemory) never unwind through engine frames.
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/GCAPI.h>
#include <js/PropertyAndElement.h>
#include <js/Promise.h>
#include <js/friend/ErrorMessages.h>
#include <jsapi.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "DiagnosticMessage.h"
#include "JScriptVMImpl.h"
#include "bindings/Application.h"
#include "RZDiagnosticLogger.h"
#include "RZException.h"
#include "RZFileUtil.h"
#include "RZJSHook.h"
#include "RZProcess.h"
#include "RZTime.h"
#include "ZelEngine.h"
#include "ZelFirewall.h"
#include "ZelJobQueue.h"
#include "ZelWatchdog.h"
#include "zelresults.h"

using ktl::script::IntrusivePtr;

namespace {

constexpr int32_t kScriptCategory = 264;
constexpr int32_t kScriptErrorId = static_cast<int32_t>(0xc00004fdu);
constexpr int32_t kJobFailedId = static_cast<int32_t>(0xc000048cu);
constexpr int32_t kTimeOutId = static_cast<int32_t>(0x80000415u);
constexpr int32_t kLowMemoryId = static_cast<int32_t>(0xc0000459u);
constexpr int32_t kFreeTextId = static_cast<int32_t>(0x40000495u);

bool traceOn() { return DiagnosticLogger::getLevel() == 4; }

void trace(const char16_t* text) {
    if (traceOn()) DiagnosticLogger::getLogger()->print(u"%S", text);
}

void trace(const char16_t* format, const RZString& insert) {
    if (traceOn()) DiagnosticLogger::getLogger()->print(format, insert.c_str());
}

// Decodes UTF-8 (invalid bytes become the code point of the same number) into code points.
std::u32string decodeLoose(const unsigned char* p, size_t n) {
    std::u32string out;
    size_t i = 0;
    while (i < n) {
        unsigned char b = p[i];
        int len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        bool ok = len > 1 && i + len <= n;
        for (int k = 1; ok && k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) ok = false;
            c = (c << 6) | (p[i + k] & 0x3F);
        }
        if (ok) {
            static const char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
            ok = c >= kMin[len] && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
        }
        if (len == 1) {
            out.push_back(b);
            ++i;
        } else if (ok) {
            out.push_back(c);
            i += len;
        } else {
            out.push_back(b);
            ++i;
        }
    }
    return out;
}

RZString fromCodePoints(const std::u32string& cps) {
    std::u16string units;
    for (char32_t c : cps) {
        if (c >= 0x10000) {
            c -= 0x10000;
            units.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(c));
        }
    }
    return RZString(units.data(), static_cast<int64_t>(units.size()));
}

// The engine keeps no separate malloc count any more: the collector's byte count stands for both
// parts of the engine's memory.
uint32_t engineMemory(JSContext* cx) { return JS_GetGCParameter(cx, JSGC_BYTES); }

// The static properties as the core gives them (the adaptor's result class lives in the adaptor
// library, which links this one).
class StaticPropsResult : public ktl::script::ResultImplBase<ktl::script::IAppStaticPropsResult> {
public:
    void setData(const KtlAppStaticProps* props) override {
        if (!props) return;
        name = RZString(props->name ? props->name : "");
        isSigned = props->isSigned;
        server = RZString(props->server ? props->server : "");
        appName = RZString(props->appName ? props->appName : "");
        hostname = RZString(props->hostname ? props->hostname : "");
        adaptor = RZString(props->adaptor ? props->adaptor : "");
        secondName = RZString(props->secondName ? props->secondName : "");
        appFolder = RZString(props->appFolder ? props->appFolder : "");
        filled = true;
    }
    RZString name, server, appName, hostname, adaptor, secondName, appFolder;
    bool isSigned = false;
    bool filled = false;
};

}  // namespace

// The engine's texts are UTF-8 of the script's units; a script's units are bytes of the
// library's text model (sources and strings are one unit per byte), so units that form UTF-8
// are read as that text.
RZString JScriptVMImpl::engineText(const char* utf8) {
    if (!utf8) return RZString();
    std::u32string cps = decodeLoose(reinterpret_cast<const unsigned char*>(utf8), std::strlen(utf8));
    std::u32string out;
    size_t i = 0;
    while (i < cps.size()) {
        if (cps[i] > 0xFF) {
            out.push_back(cps[i++]);
            continue;
        }
        size_t j = i;
        std::string bytes;
        while (j < cps.size() && cps[j] <= 0xFF) bytes.push_back(static_cast<char>(cps[j++]));
        std::u32string decoded = decodeLoose(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        out += decoded;
        i = j;
    }
    return fromCodePoints(out);
}

RZString JScriptVMImpl::engineUnits(const char16_t* units, size_t count) {
    std::u32string out;
    size_t i = 0;
    while (i < count) {
        if (units[i] > 0xFF) {
            out.push_back(units[i++]);
            continue;
        }
        std::string bytes;
        while (i < count && units[i] <= 0xFF) bytes.push_back(static_cast<char>(units[i++]));
        out += decodeLoose(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    }
    return fromCodePoints(out);
}

// ---------------------------------------------------------------------------------------------
// execute

void JScriptVMImpl::fetchAppStaticProps(IKtlAppCtxt* appCtxt) {
    if (!appCtxt) return;
    ktl::script::ResultFuture<StaticPropsResult> future;
    if (appCtxt->getAppStaticProps(future.getResult()) != 0) {
        rzAssertFailed("js\\jscriptvmimpl", 1477);
        return;
    }
    StaticPropsResult* result = future.wait();
    if (!result || !result->filled) {
        rzAssertFailed("js\\jscriptvmimpl", 1477);
        return;
    }
    m_names.name = result->name;
    m_names.isSigned = result->isSigned;
    m_names.server = result->server;
    m_names.appName = result->appName;
    m_names.hostname = result->hostname;
    m_names.adaptor = result->adaptor;
    m_names.secondName = result->secondName;
    m_names.appFolder = result->appFolder;
    RZFileUtil::toNativeSeparators(m_names.appFolder);
    m_staticPropsFetched = true;
}

bool JScriptVMImpl::execute(ktl::script::IRequestQueue* queue) {
    trace(u"JScriptVMImpl::execute - Entered\n");
    // A terminated machine stays so: execute does not bring its scripts back.
    if (m_terminated) {
        trace(u"JScriptVMImpl::execute - Exiting\n");
        return false;
    }
    if (!m_staticPropsFetched) fetchAppStaticProps(m_appCtxt.get());
    try {
        if (!m_hasMainScript && m_appCtxt) {
            init(m_appCtxt.get());
            trace(u"JScriptVMImpl::execute - Post init()\n");
        }
        if (m_hasMainScript && m_context) {
            JSContext* cx = m_context;
            if (!m_mainScript) {
                // Started already (the compiled script went after its run): a second execute
                // leaves the application as it is.
                trace(u"JScriptVMImpl::execute - Exiting\n");
                return m_running;
            }
            trace(u"JScriptVMImpl::execute - Processing Script\n");
            JS::RootedObject global(cx, m_global);
            if (m_secureScript) {
                JS::RootedScript secure(cx, m_secureScript);
                m_secureScript = nullptr;
                runScript(cx, global, secure);
                reportPendingException(cx);
            }
            JS_DeleteProperty(cx, global, "getGlobal");
            if (JS_IsExceptionPending(cx)) JS_ClearPendingException(cx);
            JS::RootedScript main(cx, m_mainScript);
            m_mainScript = nullptr;
            bool ok = runScript(cx, global, main);
            // A script error at the top level ends the start: the error goes to onError while
            // running is still false.
            reportPendingException(cx);
            m_running = ok;
            if (traceOn())
                DiagnosticLogger::getLogger()->print(u"JScriptVMImpl::execute - RZJSHook::jsExecuteScript returned %s\n",
                                                     ok ? "true" : "false");
        }
    } catch (const RZScriptLoadError&) {
        // Also a main script that appeared since construction and does not compile: the
        // application ends the same way as when its main script fails.
        trace(u"JScriptVMImpl::execute - caught RZJSLoadError exception");
        m_hasMainScript = false;
        m_running = false;
        m_terminated = true;
        if (queue) queue->stop();
        if (m_application) m_application->onScriptLoadFailed();
    }
    if (m_running && m_appHook) {
        trace(u"JScriptVMImpl::execute - Calling onAppStart\n");
        m_appHook->onAppStart();
    }
    trace(u"JScriptVMImpl::execute - Exiting\n");
    return m_running;
}

// ---------------------------------------------------------------------------------------------
// The error path

void JScriptVMImpl::reportPendingException(JSContext* cx) { reportPendingException(cx, false); }

void JScriptVMImpl::reportPendingException(JSContext* cx, bool compiling) {
    if (!cx) return;
    JS::ExceptionStack stack(cx);
    switch (ktl::js::takePendingException(cx, stack)) {
        case ktl::js::PendingException::None: return;
        case ktl::js::PendingException::OutOfMemory: errorReporter(cx, "out of memory", nullptr, true); return;
        case ktl::js::PendingException::Taken: break;
    }
    JS::ErrorReportBuilder builder(cx);
    if (!builder.init(cx, stack, JS::ErrorReportBuilder::NoSideEffects)) {
        JS_ClearPendingException(cx);
        errorReporter(cx, "uncaught exception", nullptr, false);
        return;
    }
    if (JS_IsExceptionPending(cx)) JS_ClearPendingException(cx);
    JSErrorReport* report = builder.report();
    // An uncaught exception reads as the script's own text of it ("TypeError: bad thing"), as
    // the hooks report it; a compile error is the parser's message alone.
    const char* message = compiling && report && report->message() ? report->message().c_str()
                                                                    : builder.toStringResult().c_str();
    bool oom = report && report->errorNumber == JSMSG_OUT_OF_MEMORY;
    errorReporter(cx, message ? message : "", report, oom);
}

void JScriptVMImpl::errorReporter(JSContext* cx, const char* message, JSErrorReport* report) {
    errorReporter(cx, message, report, report && report->errorNumber == JSMSG_OUT_OF_MEMORY);
}

void JScriptVMImpl::errorReporter(JSContext* cx, const char* message, JSErrorReport* report, bool outOfMemory) {
    if (outOfMemory) throw RZVMOutOfMemory(RZString(u"Javascript : Out of memory"));
    onError(cx, message, report);
}

RZString JScriptVMImpl::formatErrorReport(const RZString& message, const JSErrorReport* report) {
    ReportParts parts;
    if (report) {
        parts.filename = report->filename;
        parts.lineno = report->lineno;
        parts.warning = report->isWarning();
        parts.linebuf = report->linebuf();
        parts.linebufLength = report->linebufLength();
    }
    return formatErrorReport(message, parts);
}

RZString JScriptVMImpl::formatErrorReport(const RZString& message, const ReportParts& report) {
    RZString text;
    if (report.filename && report.filename[0] != '\0') {
        text += RZString(report.filename);
        text += u": ";
    }
    if (report.lineno != 0) {
        text += u"line ";
        text += RZString::fromUInt(report.lineno);
        text += u": ";
    }
    // This engine has no strict warnings any more: "strict " never precedes.
    if (report.warning) text += u"warning: ";
    for (int32_t i = 0; i < message.length(); ++i) {
        char16_t unit = message.charAt(i);
        text += unit == u'\n' ? u' ' : unit;
    }
    if (report.linebuf && report.linebufLength > 0) {
        RZString line = engineUnits(report.linebuf, report.linebufLength);
        if (line.length() > 0 && line.charAt(line.length() - 1) == u'\n') line = line.left(line.length() - 1);
        if (!text.isEmpty()) text += u": ";
        text += line;
    }
    return text;
}

void JScriptVMImpl::onError(JSContext* cx, const char* message, JSErrorReport* report) {
    if (!report) {
        onError(cx, message, static_cast<const ReportParts*>(nullptr));
        return;
    }
    ReportParts parts;
    parts.filename = report->filename;
    parts.lineno = report->lineno;
    parts.warning = report->isWarning();
    parts.linebuf = report->linebuf();
    parts.linebufLength = report->linebufLength();
    onError(cx, message, &parts);
}

void JScriptVMImpl::onError(JSContext* cx, const char* message, const ReportParts* report) {
    RZString decoded = engineText(message);
    bool warning = report && report->warning;
    RZString text = report ? formatErrorReport(decoded, *report) : decoded;
    trace(u"JScriptVMImpl::onError - %S", text);
    if (m_hasMainScript) {
        if (warning)
            logMessage(WarningMessage(kScriptCategory, kScriptErrorId, text));
        else
            logMessage(ErrorMessage(kScriptCategory, kScriptErrorId, text));
    }
    if (!m_running || !m_appHook) {
        trace(u"JScriptVMImpl::onError - main.zel compile failed, throwing RZJSLoadError - %S", text);
        throw RZScriptLoadError(text);
    }
    if (!cx) return;
    JS::RootedObject info(cx, newInfoObject(cx, warning ? "warning" : "error",
                                            warning ? "Application.Script.Warning" : "Application.Script.Error",
                                            decoded, &text));
    if (!info) return;
    if (report) {
        if (report->filename) setInfoText(cx, info, "filename", RZString(report->filename));
        setInfoText(cx, info, "lineno", RZString::fromUInt(report->lineno));
        if (report->linebuf && report->linebufLength > 0)
            setInfoText(cx, info, "linebuf", engineUnits(report->linebuf, report->linebufLength));
    }
    dispatchAppStatus(info);
}

void JScriptVMImpl::reportError(const RZString& text, int32_t severity) {
    (void)severity;
    trace(u"JScriptVMImpl::onError - %S", text);
    if (!m_hasMainScript) return;
    logMessage(ErrorMessage(kScriptCategory, kScriptErrorId, text));
    if (m_running && m_appHook && m_context) {
        JSContext* cx = m_context;
        JS::RootedObject info(cx, newInfoObject(cx, "error", "Application.Script.Error", text, nullptr));
        if (info) dispatchAppStatus(info);
    }
}

void JScriptVMImpl::reportMessage(const DiagnosticMessage& message) { reportError(message.getText(), message.getSeverity()); }

void JScriptVMImpl::logMessage(const DiagnosticMessage& message) {
    if (m_admin) m_admin->log(message.getText().toUtf8().c_str(), message.getSeverity());
}

void JScriptVMImpl::reportTimeout(JSContext* cx) {
    WarningMessage message(kScriptCategory, kTimeOutId);
    RZMBString text = message.getText().toUtf8();
    if (!m_stopLocated) {
        onError(cx, text.c_str(), static_cast<const ReportParts*>(nullptr));
        return;
    }
    // A script error at the place where the script was stopped, as if raised there.
    std::string file;
    file.swap(m_stopFile);
    ReportParts report;
    report.filename = file.empty() ? nullptr : file.c_str();
    report.lineno = m_stopLine;
    m_stopLocated = false;
    m_stopLine = 0;
    onError(cx, text.c_str(), &report);
}

// A script string of the text's UTF-8 bytes, one unit per byte.
static JSString* byteString(JSContext* cx, const RZString& text) {
    RZMBString utf8 = text.toUtf8();
    return JS_NewStringCopyN(cx, utf8.c_str(), std::strlen(utf8.c_str()));
}

bool JScriptVMImpl::setInfoText(JSContext* cx, JS::HandleObject info, const char* name, const RZString& value) {
    JS::RootedString str(cx, byteString(cx, value));
    if (!str) return false;
    JS::RootedValue v(cx, JS::StringValue(str));
    return JS_SetProperty(cx, info, name, v);
}

JSObject* JScriptVMImpl::newInfoObject(JSContext* cx, const char* level, const char* code, const RZString& description,
                                       const RZString* details) {
    JS::RootedObject info(cx, JS_NewPlainObject(cx));
    if (!info) {
        if (JS_IsExceptionPending(cx)) JS_ClearPendingException(cx);
        return nullptr;
    }
    bool ok = setInfoText(cx, info, "level", RZString(level)) && setInfoText(cx, info, "code", RZString(code)) &&
              setInfoText(cx, info, "description", description);
    if (ok && details) ok = setInfoText(cx, info, "details", *details);
    if (!ok) {
        if (JS_IsExceptionPending(cx)) JS_ClearPendingException(cx);
        return nullptr;
    }
    return info;
}

int32_t JScriptVMImpl::dispatchAppStatus(JS::HandleObject info) {
    JSContext* cx = m_context;
    if (!cx || !m_applicationObject) return ktl::js::kMethodNotFound;
    // An error inside application.onStatus itself is logged but not dispatched again, so a
    // failing handler cannot recurse without end.
    if (m_statusDepth > 0) return ktl::js::kCallFailed;
    JS::RootedObject app(cx, m_applicationObject);
    JS::RootedValue fn(cx);
    if (!JS_GetProperty(cx, app, "onStatus", &fn) || !fn.isObject() || !JS::IsCallable(&fn.toObject())) {
        if (JS_IsExceptionPending(cx)) JS_ClearPendingException(cx);
        return ktl::js::kMethodNotFound;
    }
    JS::RootedValueArray<1> args(cx);
    args[0].setObjectOrNull(info);
    JS::RootedValue rval(cx);
    ++m_statusDepth;
    bool ok;
    try {
        ok = callFunction(cx, app, fn, args, &rval);
    } catch (...) {
        --m_statusDepth;
        throw;
    }
    --m_statusDepth;
    return ok ? 0 : ktl::js::kCallFailed;
}

bool JScriptVMImpl::callFunction(JSContext* cx, JS::HandleObject thisObj, JS::HandleValue fn,
                                 const JS::HandleValueArray& args, JS::MutableHandleValue rval) {
    bool ok;
    bool timedOut;
    {
        ktl::js::ZelScriptEntry entry(cx);
        ok = JS_CallFunctionValue(cx, thisObj, fn, args, rval);
        entry.end();
        timedOut = !ok && entry.outermost() && entry.timedOut();
    }
    ktl::js::rethrowRecorded(cx);
    if (timedOut) {
        if (JS_IsExceptionPending(cx)) JS_ClearPendingException(cx);
        reportTimeout(cx);
        return false;
    }
    if (!ok || JS_IsExceptionPending(cx)) {
        reportPendingException(cx);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Around every job

int64_t JScriptVMImpl::setContextThread(bool attach) {
    if (!m_context) {
        // Kept through a turn in which the context comes or goes.
        if (isScriptThread()) m_contextAttached = attach;
        return 0;
    }
    // The context never leaves its script thread: attaching and detaching only check that the
    // turn runs there.
    if (!isScriptThread()) {
        rzAssertFailed("js\\jscriptvmimpl", attach ? 828 : 834);
        return 0;
    }
    // "Owned" is the span of one turn: attaching twice reports the owner, detaching gives it.
    const int64_t owner = m_contextAttached ? static_cast<int64_t>(m_thread->tid()) : 0;
    if (attach) {
        if (owner != 0) rzAssertFailed("js\\jscriptvmimpl", 828);
        m_contextAttached = true;
        return owner;
    }
    if (owner == 0) rzAssertFailed("js\\jscriptvmimpl", 834);
    m_contextAttached = false;
    return owner;
}

void JScriptVMImpl::preProcessCbk() {
    m_jobStartMs = RZTime::tickMs();
    ktl::js::deleteDeferredHooks();
    if (m_terminated || m_outOfMemory || !m_context) return;
    JSContext* cx = m_context;
    // In 64 bits: near a 4 GB limit the 32-bit sum wraps and low memory would go unseen.
    const uint64_t limit = JS_GetGCParameter(cx, JSGC_MAX_BYTES);
    auto low = [&] {
        const uint64_t used = std::max<uint64_t>(JS_GetGCParameter(cx, JSGC_BYTES), ktl::js::accountedMemory(cx));
        return used + m_lowMemoryMargin > limit;
    };
    if (low()) {
        runGC();
        if (low()) reportLowMemory();
    }
}

void JScriptVMImpl::reportLowMemory() {
    if (!m_appHook || !m_context) return;
    JSContext* cx = m_context;
    ErrorMessage message(kScriptCategory, kLowMemoryId);
    JS::RootedObject info(cx, newInfoObject(cx, "warning", "Application.Resource.LowMemory", message.getText(), nullptr));
    if (info) dispatchAppStatus(info);
}

void JScriptVMImpl::runPromiseJobs() {
    JSContext* cx = m_context;
    ktl::js::ZelJobQueue* queue = cx ? ktl::js::jobQueue(cx) : nullptr;
    // Most jobs leave no reaction: they pay no entry into script for it.
    if (!queue || queue->idle()) return;
    // An application that is not running runs no reactions (its start failed, or it ran out of
    // memory); none is kept either.
    struct DropUnlessDone {
        ktl::js::ZelJobQueue* queue;
        bool done = false;
        ~DropUnlessDone() {
            if (!done) queue->clear();
        }
    } drop{queue};
    if (!isRunning() || !m_appHook) return;
    JS::RootedObject job(cx);
    JS::RootedObject promise(cx);
    JS::RootedValue rval(cx);
    bool stopped = false;
    bool timedOut = false;
    {
        // One entry for all of them: a chain of reactions that never ends meets the time-out.
        ktl::js::ZelScriptEntry entry(cx);
        while (!stopped) {
            if (queue->next(&job)) {
                JSAutoRealm realm(cx, job);
                if (JS::Call(cx, JS::UndefinedHandleValue, job, JS::HandleValueArray::empty(), &rval)) continue;
                if (!JS_IsExceptionPending(cx)) {
                    stopped = true;
                    break;
                }
                reportPendingException(cx);
            } else if (queue->nextUnhandled(&promise)) {
                // Reported as if thrown: an error object gives its file and line.
                JS::RootedValue reason(cx, JS::GetPromiseResult(promise));
                JS_SetPendingException(cx, reason, JS::ExceptionStackBehavior::DoNotCapture);
                reportPendingException(cx);
            } else {
                break;
            }
        }
        entry.end();
        // Also a stop inside a handler that a report called, which the next job never reached.
        timedOut = entry.outermost() && entry.timedOut();
    }
    ktl::js::rethrowRecorded(cx);
    if (timedOut) reportTimeout(cx);
    drop.done = !stopped && !timedOut;
}

void JScriptVMImpl::postProcessCbk(uint32_t remaining, bool outcome, int32_t kind) {
    if (m_terminated) return;
    if (kind == 0) runPromiseJobs();
    if (outcome) {
        if (m_admin && m_context) {
            KtlCallStats stats{};
            stats.gcBytes = JS_GetGCParameter(m_context, JSGC_BYTES);
            stats.engineMemory = engineMemory(m_context);
            stats.durationMs = static_cast<uint32_t>(RZTime::tickMs()) - static_cast<uint32_t>(m_jobStartMs);
            stats.jobsQueued = remaining;
            m_admin->reportCallStats(&stats);
        }
    } else {
        m_jobStartMs = 0;
    }
    if (kind == 0) {
        if (!m_hasMainScript) {
            trace(u"JScriptVMImpl::postProcessCbk - (NULL == m_pScript)");
            requestShutdown();
        }
        return;
    }
    trace(u"JScriptVMImpl::postProcessCbk - (iExceptionType != kExceptionNone)");
    // Nothing the failed job left pending may reach the handlers the report calls.
    if (m_context && JS_IsExceptionPending(m_context)) JS_ClearPendingException(m_context);
    RZString text = RZString::fromFormat(u"Adaptor: %S, VHost: %S, App: %S, Msg: JS Exception", m_names.adaptor.c_str(),
                                         m_names.hostname.c_str(), m_names.name.c_str());
    if (kind == 1) {
        if (m_admin) m_admin->reportEvent(nullptr, 1);
        m_outOfMemory = true;
        reportOutOfMemory();
    } else {
        reportMessage(ErrorMessage(kScriptCategory, kJobFailedId, text));
        rebuildContext();
    }
}

void JScriptVMImpl::requestShutdown() {
    IKtlAppCtxt* appCtxt = m_appHook ? m_appHook->getAppCtxt() : m_appCtxt.get();
    if (appCtxt) appCtxt->requestShutdown(1);
}

void JScriptVMImpl::reportOutOfMemory() {
    IKtlAppCtxt* appCtxt = m_appHook ? m_appHook->getAppCtxt() : m_appCtxt.get();
    if (!appCtxt) return;
    ktl::script::ResultFuture<ktl::script::StatusResultImpl> future;
    if (appCtxt->reportOutOfMemory(future.getResult()) == 0) future.wait();
}

void JScriptVMImpl::rebuildContext() {
    // One object in this engine: the context's state is cleared instead of made anew.
    JSContext* cx = m_context;
    if (!cx) return;
    if (JS_IsExceptionPending(cx)) JS_ClearPendingException(cx);
    ktl::js::takeRecordedException(cx);
    m_stopLocated = false;
    m_stopFile.clear();
    if (m_watchdog) {
        m_watchdog->start = 0;
        m_watchdog->count = 0;
    }
    // A MaxTimeOut set since the context was made takes effect now.
    if (m_maxTimeOut > 0) installWatchdog();
}

// ---------------------------------------------------------------------------------------------
// Collections

void JScriptVMImpl::runGC() {
    if (!m_context) return;
    JS_GC(m_context);
    ++m_gcRunCount;
    ktl::js::deleteDeferredHooks();
}

bool JScriptVMImpl::doGC(bool force) {
    trace(u"JScriptVMImpl::doGC - Entered \n");
    if (!force) {
        if (m_maxGCSkipCount == -1) {
            trace(u"Skipping JS gc.");
            return true;
        }
        ++m_gcSkipCount;
        if (m_gcSkipCount <= m_maxGCSkipCount) {
            if (traceOn()) DiagnosticLogger::getLogger()->print(u"Skipping JS gc (%d/%d).", m_gcSkipCount, m_maxGCSkipCount);
            return true;
        }
        m_gcSkipCount = 0;
    }
    trace(u"JScriptVMImpl::doGC - Calling JS GC.");
    uint32_t t0 = static_cast<uint32_t>(RZTime::tickMs());
    runGC();
    uint32_t t1 = static_cast<uint32_t>(RZTime::tickMs());
    if (t1 - t0 > m_maxGCTime) {
        RZString text = RZString::fromFormat(u"JS GC took %d msec.", static_cast<int32_t>(t1 - t0));
        logMessage(WarningMessage(kScriptCategory, kFreeTextId, text));
    }
    trace(u"JScriptVMImpl::doGC - Exiting \n");
    return true;
}

void JScriptVMImpl::gcCallback(JSContext* cx, JSGCStatus status, JS::GCReason reason, void* data) {
    (void)reason;
    auto* vm = static_cast<JScriptVMImpl*>(data);
    if (!vm) return;
    ktl::js::guardCallback(cx, [&] {
        if (status == JSGC_BEGIN) {
            vm->m_gcStartTime = RZTime::now();
        } else if (status == JSGC_END && vm->m_admin) {
            if (vm->m_gcReportCount == 0xFFFFFFFFu) vm->m_gcReportCount = 0;
            KtlGCStats stats{};
            stats.gcBytes = JS_GetGCParameter(cx, JSGC_BYTES);
            stats.engineMemory = engineMemory(cx);
            stats.durationSeconds = RZTime::now() - vm->m_gcStartTime;
            stats.gcReportCount = vm->m_gcReportCount;
            stats.gcRunCount = vm->m_gcRunCount;
            vm->m_admin->reportGCStats(&stats);
            ++vm->m_gcReportCount;
        }
    });
}

uint32_t JScriptVMImpl::getJSMemory() { return m_context ? JS_GetGCParameter(m_context, JSGC_BYTES) : 0; }
