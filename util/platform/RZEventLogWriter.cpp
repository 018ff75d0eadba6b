#include "platform/RZEventLogWriter.h"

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

std::string utf16ToUtf8(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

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
