/*
 * Registers message sinks, passes messages to them, and writes traces and echoed texts to standard
 * error. The one logger is made by getLogger on first use, and one mutex guards that step and both
 * sink collections. Each write takes counted references to its sinks under the mutex, then calls
 * them after releasing it. The level and the echo flag are atomics outside that lock. Hooks
 * installed at load route the string layer's traces to print and its information reports to log.
 */
#include "RZDiagnosticLogger.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <mutex>

#include "RZEventLog.h"
#include "RZProcess.h"
#include "RZStringLog.h"
#include "platform/RZUtf8.h"

// Both flags are accessed with relaxed order: they publish no other data, so a thread may notice a
// change slightly late without reading anything half-built.
std::atomic<int> DiagnosticLogger::s_level{1};
std::atomic<bool> DiagnosticLogger::s_echo{false};

namespace {

// Indexed by level. The upper bound of 4 in levelName must move together with the last entry here.
const char16_t* const kLevelNames[] = {u"", u"ERR:", u"WRN:", u"INF:", u"DBG:"};

// Guards the creation of the logger and both sink collections. Never destroyed, so that code
// running at exit can still log.
std::recursive_mutex& loggerMutex() {
    static std::recursive_mutex* m = new std::recursive_mutex;
    return *m;
}

// Null until getLogger stores the finished object; it needs no run-time initialisation, so hooks
// that fire during library load can already read it.
std::atomic<DiagnosticLogger*> g_logger{nullptr};

// Writes all bytes to standard error; errors are ignored.
void writeStderr(const std::string& bytes) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        // write may accept fewer bytes than asked for, so the loop continues from where it
        // stopped. A call interrupted by a signal has written nothing and is repeated.
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

// The string layer reports through the logger once it exists.
int stringLevel() { return DiagnosticLogger::getLevel(); }
void stringTrace(const RZString& text) {
    // Testing the echo first means a trace with the echo off does not create the logger.
    if (!DiagnosticLogger::isConsoleEchoEnabled() || text.isEmpty()) return;
    // The text goes in as an argument and not as the format, so a percent sign inside it is
    // printed literally.
    DiagnosticLogger::getLogger()->print(u"%S", text.c_str());
}
void stringInfo(uint32_t id, uint16_t category, const RZString& insert) {
    DiagnosticLogger::getLogger()->log(
        DiagnosticMessage(DiagnosticMessage::Information, category, static_cast<int32_t>(id), insert));
}

void installStringHooks() {
    RZStringLogHooks hooks;
    hooks.level = &stringLevel;
    hooks.trace = &stringTrace;
    hooks.info = &stringInfo;
    rzSetStringLogHooks(hooks);
}

// At library load: the string layer's reports follow the logger's level and echo from the start.
const bool g_hooksInstalled = (installStringHooks(), true);

}  // namespace

DiagnosticLogger::DiagnosticLogger()
    : m_namedSinks(new std::map<RZString, DiagnosticLoggerSinkPtr>), m_eventLog(true) {}

DiagnosticLogger::~DiagnosticLogger() {
    delete m_namedSinks;
}

const char16_t* DiagnosticLogger::levelName(int level) {
    if (level < 0 || level > 4) return u"";
    return kLevelNames[level];
}

DiagnosticLogger* DiagnosticLogger::getLogger() {
    // The acquire load pairs with the release store below: a thread that sees the pointer also
    // sees a fully constructed logger, and later calls take no lock.
    DiagnosticLogger* logger = g_logger.load(std::memory_order_acquire);
    if (logger) return logger;
    std::lock_guard<std::recursive_mutex> lock(loggerMutex());
    // Another thread may have created the logger while this one waited for the mutex; without the
    // second look there could be two.
    logger = g_logger.load(std::memory_order_acquire);
    if (!logger) {
        (void)g_hooksInstalled;
        logger = new NTEventLogger;
        g_logger.store(logger, std::memory_order_release);
    }
    return logger;
}

void DiagnosticLogger::clearSinks() {
    DiagnosticLogger* logger = getLogger();
    std::map<RZString, DiagnosticLoggerSinkPtr>* named;
    std::vector<DiagnosticLoggerSinkPtr> listed;
    {
        std::lock_guard<std::recursive_mutex> lock(loggerMutex());
        named = logger->m_namedSinks;
        // The null map is the lasting mark that named sinks are closed; setSinkForName and
        // writeToNamedSink both test for it. The list is merely emptied, so addSink still works
        // and its indexes restart at 0.
        logger->m_namedSinks = nullptr;
        listed.swap(logger->m_sinks);
    }
    // Released outside the lock: a sink's destructor may log.
    delete named;
}

void DiagnosticLogger::enableConsoleEcho() { s_echo.store(true, std::memory_order_relaxed); }
void DiagnosticLogger::disableConsoleEcho() { s_echo.store(false, std::memory_order_relaxed); }

void DiagnosticLogger::print(const char16_t* format, ...) {
    if (!isConsoleEchoEnabled() || !format) return;
    RZString text;
    va_list args;
    va_start(args, format);
    text.vformat(format, args);
    va_end(args);
    if (!text.isEmpty()) echo(text, INT32_MAX);
}

void DiagnosticLogger::echo(const RZString& text, int32_t maxUnits) {
    std::u16string units(text.c_str(), static_cast<size_t>(text.length()));
    if (static_cast<int64_t>(units.size()) > maxUnits) {
        // With a limit of 2047, a longer text whose unit 2046 is a high surrogate is cut to 2046
        // units. Callers pass INT32_MAX when they want no cut.
        size_t cut = static_cast<size_t>(maxUnits);
        // Half a surrogate pair would become a broken character.
        if (cut > 0 && units[cut - 1] >= 0xD800 && units[cut - 1] <= 0xDBFF) --cut;
        units.resize(cut);
    }
    std::string line = rzplatform::utf16ToUtf8(units);
    line += '\n';
    writeStderr(line);
}

DiagnosticLoggerSinkPtr DiagnosticLogger::setSinkForName(const RZString& name,
                                                         DiagnosticLoggerSink* sink) {
    // Declared ahead of the lock and handed to the caller, so the old sink's last reference is not
    // dropped while the mutex is held.
    DiagnosticLoggerSinkPtr previous;
    std::lock_guard<std::recursive_mutex> lock(loggerMutex());
    if (!m_namedSinks) return previous;
    auto it = m_namedSinks->find(name);
    if (it != m_namedSinks->end()) previous = it->second;
    if (sink) {
        (*m_namedSinks)[name] = sink;
        sink->setAttached(true);
    } else if (it != m_namedSinks->end()) {
        if (previous) previous->setAttached(false);
        m_namedSinks->erase(it);
    }
    return previous;
}

int DiagnosticLogger::addSink(DiagnosticLoggerSink* sink) {
    std::lock_guard<std::recursive_mutex> lock(loggerMutex());
    m_sinks.push_back(DiagnosticLoggerSinkPtr(sink));
    if (sink) sink->setAttached(true);
    // The index is returned as an int, so the list must not outgrow that type. A null sink still
    // takes up a slot.
    if (m_sinks.size() > static_cast<size_t>(INT32_MAX))
        rzAssertFailed("..\\..\\..\\util\\DiagnosticLogger", 475);
    return static_cast<int>(m_sinks.size() - 1);
}

void DiagnosticLogger::removeSink(int index) {
    // Outlives the inner block, so if this is the last reference the sink is destroyed after the
    // mutex is released.
    DiagnosticLoggerSinkPtr removed;
    {
        std::lock_guard<std::recursive_mutex> lock(loggerMutex());
        if (index < 0 || static_cast<size_t>(index) >= m_sinks.size()) return;
        removed = m_sinks[static_cast<size_t>(index)];
        // The slot is blanked and not erased: removing index 1 of three leaves the third sink at
        // index 2. writeToSinks skips blank slots.
        m_sinks[static_cast<size_t>(index)] = nullptr;
    }
    if (removed) removed->setAttached(false);
}

RZString DiagnosticLogger::fallbackSinkName(const RZString& name) {
    const char16_t* text = name.c_str();
    int32_t len = name.length();
    int32_t slashes = 0;
    int32_t prefix = 0;
    // For "a/b/c/d/e" the fourth slash is at position 7, so prefix becomes 8 and the result is
    // "a/b/c/d/logs/application/?". For "a/b" prefix stays 0 and the result is just
    // "logs/application/?".
    for (int32_t i = 0; i < len; ++i) {
        if (text[i] == u'/' && ++slashes == 4) {
            prefix = i + 1;
            break;
        }
    }
    return name.left(prefix) + RZString(u"logs/application/?");
}

void DiagnosticLogger::writeToNamedSink(const RZString& sinkName, const DiagnosticMessage& message,
                                        uint16_t level) {
    // This reference keeps the sink alive if another thread unregisters it between the lookup and
    // the write.
    DiagnosticLoggerSinkPtr sink;
    {
        std::lock_guard<std::recursive_mutex> lock(loggerMutex());
        if (m_namedSinks) {
            auto it = m_namedSinks->find(sinkName);
            if (it == m_namedSinks->end()) it = m_namedSinks->find(fallbackSinkName(sinkName));
            if (it != m_namedSinks->end()) sink = it->second;
        }
    }
    // A fallback sink still receives the name the caller asked for, so it can tell the sources
    // apart. The echo below happens even if no sink was found.
    if (sink) sink->writeMessage(sinkName, message, level);
    if (isConsoleEchoEnabled() && !message.getText().isEmpty())
        echo(message.getText(), kNamedEchoLimit);
}

void DiagnosticLogger::writeToSinks(const DiagnosticMessage& message, uint16_t level) {
    std::vector<DiagnosticLoggerSinkPtr> sinks;
    {
        std::lock_guard<std::recursive_mutex> lock(loggerMutex());
        // Sinks run on this copy, so one may add or remove sinks without disturbing the loop. A
        // sink removed meanwhile can still receive this message, and one added meanwhile does not.
        sinks = m_sinks;
    }
    RZString noName;
    for (const DiagnosticLoggerSinkPtr& sink : sinks)
        if (sink) sink->writeMessage(noName, message, level);
    if (isConsoleEchoEnabled() && !message.getText().isEmpty()) echo(message.getText(), INT32_MAX);
}
