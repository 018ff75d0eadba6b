#include "platform/RZEventLogWriter.h"

#include "platform/RZUtf8.h"

#include <syslog.h>

#include <cstdio>
#include <shared_mutex>

namespace rzplatform {

namespace {

// Reports hold the lock shared, so a writer that is replaced is no longer in use afterwards.
std::shared_mutex& writerLock() {
    static std::shared_mutex* m = new std::shared_mutex;
    return *m;
}
EventLogWriter* g_writer = nullptr;

SyslogWriter& builtInWriter() {
    static SyslogWriter* writer = new SyslogWriter;  // never destroyed: logging may run at exit
    return *writer;
}

struct Source {
    std::string name;
};

}  // namespace

int SyslogWriter::priorityFor(uint16_t type) {
    switch (type) {
        case kEventError: return LOG_ERR;
        case kEventWarning: return LOG_WARNING;
        case kEventAuditSuccess: return LOG_NOTICE;
        default: return LOG_INFO;
    }
}

std::string SyslogWriter::lineFor(const EventRecord& record) {
    std::string line;
    if (!record.text.empty()) {
        line = utf16ToUtf8(record.text);
    } else {
        for (size_t i = 0; i < record.strings.size(); ++i) {
            if (i) line += " | ";
            line += utf16ToUtf8(record.strings[i]);
        }
    }
    // Control characters would let a text forge further log lines.
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    char tail[64];
    std::snprintf(tail, sizeof tail, "%s[id 0x%08X, category %u]", line.empty() ? "" : " ",
                  static_cast<unsigned>(record.eventId), static_cast<unsigned>(record.category));
    return line + tail;
}

bool SyslogWriter::report(const std::string& source, const EventRecord& record) {
    std::string line = lineFor(record);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_openIdent != source) {
        closelog();
        m_openIdent = source;
        openlog(m_openIdent.c_str(), LOG_PID | LOG_NDELAY, LOG_USER);
    }
    syslog(priorityFor(record.type), "%s", line.c_str());
    return true;
}

EventLogWriter* setEventLogWriter(EventLogWriter* writer) {
    std::unique_lock<std::shared_mutex> lock(writerLock());
    EventLogWriter* old = g_writer;
    g_writer = writer;
    return old;
}

bool reportEvent(const std::string& source, const EventRecord& record) {
    std::shared_lock<std::shared_mutex> lock(writerLock());
    return g_writer ? g_writer->report(source, record) : builtInWriter().report(source, record);
}

EventSourceHandle registerEventSource(const std::string& source) {
    if (source.empty()) return nullptr;
    return new Source{source};
}

void deregisterEventSource(EventSourceHandle handle) {
    delete static_cast<Source*>(handle);
}

bool reportEvent(EventSourceHandle handle, const EventRecord& record) {
    if (!handle) return false;
    return reportEvent(static_cast<Source*>(handle)->name, record);
}

}  // namespace rzplatform
