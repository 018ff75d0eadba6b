// Test helpers that see what reached the log.
//
//   zeltest::CaptureSink log;                       // listens until it goes out of scope
//   runSomething();
//   EXPECT_TRUE(log.has(0x800004BE, {u"${X}"}));     // id and leading inserts
//   EXPECT_EQ(log.withId(0xC00004FF).size(), 1u);
//
//   zeltest::EventLogCapture events;                // what log() hands to the event log
//   zeltest::StderrCapture err;  ...;  std::string text = err.finish();   // bytes written to fd 2
#pragma once

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "RZDiagnosticLogger.h"
#include "platform/RZEventLogWriter.h"
#include "platform/RZUtf8.h"

namespace zeltest {

struct CapturedMessage {
    std::u16string sinkName;  // the name the message was logged under; empty for listed sinks
    uint16_t level = 0;
    int32_t id = 0;
    int32_t severity = 0;
    int32_t category = 0;
    std::u16string text;
    std::vector<std::u16string> inserts;

    // UTF-8 form of the text, for readable failure output.
    std::string utf8() const;
};

// A sink that records every message. The constructor adds it to the logger's sink list (and, for
// each name given, registers it under that name); the destructor removes it again.
class CaptureSink {
public:
    explicit CaptureSink(std::initializer_list<const char16_t*> names = {});
    ~CaptureSink();
    CaptureSink(const CaptureSink&) = delete;
    CaptureSink& operator=(const CaptureSink&) = delete;

    std::vector<CapturedMessage> messages() const;
    std::vector<CapturedMessage> withId(uint32_t id) const;
    // A message with the id whose first inserts equal the given ones.
    bool has(uint32_t id, std::initializer_list<std::u16string> inserts = {}) const;
    size_t count() const;
    void clear();

    class Sink;

private:
    Sink* m_sink;
    int m_index;
    std::vector<std::u16string> m_names;
};

// Replaces the event-log writer while it lives (nothing reaches syslog meanwhile).
class EventLogCapture {
public:
    EventLogCapture();
    ~EventLogCapture();
    EventLogCapture(const EventLogCapture&) = delete;
    EventLogCapture& operator=(const EventLogCapture&) = delete;

    struct Event {
        std::string source;
        rzplatform::EventRecord record;
    };
    std::vector<Event> events() const;
    void clear();

    class Writer;

private:
    Writer* m_writer;
    rzplatform::EventLogWriter* m_previous;
};

// Redirects file descriptor 2 into a temporary file until finish() (or destruction).
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Restores fd 2 and returns everything written to it meanwhile.
    std::string finish();

private:
    int m_saved = -1;
    int m_file = -1;
    std::string m_text;
    bool m_done = false;
};

}  // namespace zeltest
