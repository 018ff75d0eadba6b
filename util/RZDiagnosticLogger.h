// The process-wide diagnostic logger: messages and debug traces go to the sinks that are
// registered (by name, or in a plain list), to the event log (NTEventLogger, RZEventLog.h) and,
// when the console echo is on, to standard error as UTF-8 lines.
//
//   DiagnosticLogger::getLogger()->log(ErrorMessage(264, 0xC0000476, name));  // event log + sinks
//   DiagnosticLogger::getLogger()->writeToSinks(msg, DiagnosticMessage::Warning);  // sinks only
//   if (DiagnosticLogger::getLevel() == 4) DiagnosticLogger::getLogger()->print(u"x=%d", x);
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

#include "DiagnosticMessage.h"
#include "RZObject.h"
#include "RZString.h"

// An output of the logger. Sinks are counted objects; the logger holds a reference while they are
// registered and calls them outside its lock, so a sink may log itself.
class DiagnosticLoggerSink : public RZObject {
public:
    DiagnosticLoggerSink() : m_attached(false) {}

    // One message text. sinkName is the name the caller logged under (empty for listed sinks).
    virtual void write(const RZString& sinkName, const RZString& text, uint16_t level) = 0;
    // The whole message; the logger calls this one. By default it writes the text.
    virtual void writeMessage(const RZString& sinkName, const DiagnosticMessage& message,
                              uint16_t level) {
        write(sinkName, message.getText(), level);
    }

    bool isAttached() const { return m_attached.load(std::memory_order_acquire); }
    void setAttached(bool attached) { m_attached.store(attached, std::memory_order_release); }

private:
    std::atomic<bool> m_attached;
};

using DiagnosticLoggerSinkPtr = RZPtr<DiagnosticLoggerSink>;

class DiagnosticLogger {
public:
    virtual ~DiagnosticLogger();

    // Reports one message: the event log, then the named sink (with its fallback) or, without a
    // name, the listed sinks.
    virtual void log(const DiagnosticMessage& message, const char16_t* sinkName = nullptr) = 0;
    // Path of the message table.
    virtual RZString getMessageFile() = 0;
    // System text of the calling thread's last error (errno).
    virtual RZString getLastErrorText() = 0;
    // System text of an error code, a blank and the code in decimal; the code alone when the
    // system has no text for it.
    virtual RZString getErrorText(int code) = 0;

    // 0 none, 1 errors, 2 warnings, 3 information, 4 debug. Debug traces are written only when
    // it equals 4, information traces when it is 3 or more. The system keeps 1.
    static int getLevel() { return s_level.load(std::memory_order_relaxed); }
    // For tests: the system never changes the level.
    static void setLevel(int level) { s_level.store(level, std::memory_order_relaxed); }
    // "", "ERR:", "WRN:", "INF:", "DBG:" for 0..4; "" for any other value.
    static const char16_t* levelName(int level);
    // The logger, made on first use and never destroyed.
    static DiagnosticLogger* getLogger();
    // Deletes the named-sink map (later setSinkForName calls do nothing) and empties the list.
    static void clearSinks();

    // Echoes logged texts and debug traces to standard error from now on.
    void enableConsoleEcho();
    // For tests: the system never switches the echo off.
    void disableConsoleEcho();
    static bool isConsoleEchoEnabled() { return s_echo.load(std::memory_order_relaxed); }

    // A printf-style debug trace (wide format, %s narrow and %S wide), written to standard error
    // when the echo is on; nothing is formatted when it is off.
    void print(const char16_t* format, ...);

    // Registers (non-null) or removes (null) the sink of a name; returns the sink that was
    // registered under the name before. Does nothing after clearSinks.
    DiagnosticLoggerSinkPtr setSinkForName(const RZString& name, DiagnosticLoggerSink* sink);
    // Appends a sink to the list and returns its index.
    int addSink(DiagnosticLoggerSink* sink);
    // Empties the entry at index; other indexes stay valid. Out-of-range indexes are ignored.
    void removeSink(int index);

    // The sink of the name, else the sink of its fallback name: the name up to and with its
    // fourth '/' (nothing when it has fewer) followed by "logs/application/?".
    void writeToNamedSink(const RZString& sinkName, const DiagnosticMessage& message, uint16_t level);
    // Every listed sink, in order.
    void writeToSinks(const DiagnosticMessage& message, uint16_t level);

    bool isEventLogEnabled() const { return m_eventLog; }

    // The fallback name of a sink name (see writeToNamedSink).
    static RZString fallbackSinkName(const RZString& name);
    // Longest echo of a named-sink message, in units.
    static constexpr int32_t kNamedEchoLimit = 2047;

protected:
    DiagnosticLogger();

private:
    static void echo(const RZString& text, int32_t maxUnits);

    std::map<RZString, DiagnosticLoggerSinkPtr>* m_namedSinks;
    std::vector<DiagnosticLoggerSinkPtr> m_sinks;
    bool m_eventLog;

    static std::atomic<int> s_level;
    static std::atomic<bool> s_echo;
};
