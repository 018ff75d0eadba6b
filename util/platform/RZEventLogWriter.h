// The event log in place of the system's event log: records go to syslog under an ident, with a
// priority from the event type. The writer is replaceable so tests can see what was reported.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace rzplatform {

// Event types of a report.
enum EventType : uint16_t {
    kEventSuccess = 0,
    kEventError = 1,
    kEventWarning = 2,
    kEventInformation = 4,
    kEventAuditSuccess = 8,
};

struct EventRecord {
    uint16_t type = 0;
    uint16_t category = 0;
    uint32_t eventId = 0;
    std::vector<std::u16string> strings;  // the insertion strings
    std::u16string text;                  // the rendered text (empty when there is none)
};

class EventLogWriter {
public:
    virtual ~EventLogWriter() = default;
    // Reports one event under a registered source; false when it could not be written.
    virtual bool report(const std::string& source, const EventRecord& record) = 0;
};

// syslog: one line "<text> [id 0x........, category n]" (the inserts when there is no text),
// priority LOG_ERR, LOG_WARNING, LOG_INFO or LOG_NOTICE (audit success), facility LOG_USER.
class SyslogWriter : public EventLogWriter {
public:
    bool report(const std::string& source, const EventRecord& record) override;
    static int priorityFor(uint16_t type);
    static std::string lineFor(const EventRecord& record);

private:
    std::mutex m_mutex;
    std::string m_openIdent;  // syslog keeps a pointer to the ident: it must outlive openlog
};

// The process-wide writer (a SyslogWriter until replaced). setEventLogWriter(nullptr) restores
// it; returns the writer that was set before (null for the built-in one). The caller keeps
// ownership of what it sets; once it has been replaced no report uses it any more. A writer must
// not replace the writer from inside report.
EventLogWriter* setEventLogWriter(EventLogWriter* writer);
// Hands a record to the current writer.
bool reportEvent(const std::string& source, const EventRecord& record);

// Handles of registered event sources.
using EventSourceHandle = void*;
EventSourceHandle registerEventSource(const std::string& source);
void deregisterEventSource(EventSourceHandle handle);
bool reportEvent(EventSourceHandle handle, const EventRecord& record);

}  // namespace rzplatform
