/*
 * Collects diagnostics, event-log records and raw stderr bytes for tests to inspect. CaptureSink
 * and EventLogCapture each plug an inner object into the logging side, which appends to a list
 * under its own mutex; the query methods copy that list under the same mutex, so entries may
 * arrive from other threads meanwhile. StderrCapture works one level lower, by swapping the file
 * descriptor. Nested captures have to end in reverse order, since each puts back what it found.
 */
#include "CaptureSink.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace zeltest {

namespace {
// Copies by length, so a NUL inside the string does not cut it short.
std::u16string units(const RZString& s) { return std::u16string(s.c_str(), static_cast<size_t>(s.length())); }
}  // namespace

std::string CapturedMessage::utf8() const { return rzplatform::utf16ToUtf8(text); }

class CaptureSink::Sink : public DiagnosticLoggerSink {
public:
    // Plain text carries no message data: id, severity and category stay 0 and inserts stays
    // empty, so withId(0) finds such entries.
    void write(const RZString& sinkName, const RZString& text, uint16_t level) override {
        CapturedMessage m;
        m.sinkName = units(sinkName);
        m.text = units(text);
        m.level = level;
        add(std::move(m));
    }
    void writeMessage(const RZString& sinkName, const DiagnosticMessage& message,
                      uint16_t level) override {
        CapturedMessage m;
        m.sinkName = units(sinkName);
        m.level = level;
        m.id = message.getId();
        m.severity = message.getSeverity();
        m.category = message.getCategory();
        m.text = units(message.getText());
        for (const RZString& s : message.getInserts()) m.inserts.push_back(units(s));
        add(std::move(m));
    }
    void add(CapturedMessage m) {
        std::lock_guard<std::mutex> lock(mutex);
        list.push_back(std::move(m));
    }

    mutable std::mutex mutex;
    std::vector<CapturedMessage> list;
};

CaptureSink::CaptureSink(std::initializer_list<const char16_t*> names) : m_sink(new Sink) {
    // This object's own reference, given up last in the destructor, keeps m_sink usable after the
    // logger has let go of it.
    m_sink->addRef();
    DiagnosticLogger* logger = DiagnosticLogger::getLogger();
    m_index = logger->addSink(m_sink);
    for (const char16_t* n : names) {
        m_names.emplace_back(n);
        logger->setSinkForName(RZString(n), m_sink);
    }
}

CaptureSink::~CaptureSink() {
    DiagnosticLogger* logger = DiagnosticLogger::getLogger();
    logger->removeSink(m_index);
    for (const std::u16string& n : m_names) {
        RZString name(n.c_str(), static_cast<int64_t>(n.size()));
        // Registering null returns the sink that held the name, so one call both clears the entry
        // and shows whose it was.
        DiagnosticLoggerSinkPtr current = logger->setSinkForName(name, nullptr);
        // Someone else's sink registered meanwhile goes back.
        if (current && current.get() != m_sink) logger->setSinkForName(name, current.get());
    }
    m_sink->release();
}

std::vector<CapturedMessage> CaptureSink::messages() const {
    std::lock_guard<std::mutex> lock(m_sink->mutex);
    return m_sink->list;
}

std::vector<CapturedMessage> CaptureSink::withId(uint32_t id) const {
    std::vector<CapturedMessage> out;
    // messages() returns a copy, so moving elements out leaves the recorded list intact. Ids are
    // stored signed: 0x800004BE is held as a negative number, and the cast makes it compare equal
    // again.
    for (CapturedMessage& m : messages())
        if (static_cast<uint32_t>(m.id) == id) out.push_back(std::move(m));
    return out;
}

bool CaptureSink::has(uint32_t id, std::initializer_list<std::u16string> inserts) const {
    for (const CapturedMessage& m : withId(id)) {
        // Skips messages with too few inserts, which also keeps the index below in range. A
        // message with inserts {a, b} matches {}, {a} and {a, b}, but not {b} or {a, b, c}.
        if (m.inserts.size() < inserts.size()) continue;
        bool same = true;
        size_t i = 0;
        for (const std::u16string& want : inserts) same = same && m.inserts[i++] == want;
        if (same) return true;
    }
    return false;
}

size_t CaptureSink::count() const {
    std::lock_guard<std::mutex> lock(m_sink->mutex);
    return m_sink->list.size();
}

void CaptureSink::clear() {
    std::lock_guard<std::mutex> lock(m_sink->mutex);
    m_sink->list.clear();
}

class EventLogCapture::Writer : public rzplatform::EventLogWriter {
public:
    bool report(const std::string& source, const rzplatform::EventRecord& record) override {
        std::lock_guard<std::mutex> lock(mutex);
        list.push_back({source, record});
        return true;
    }
    mutable std::mutex mutex;
    std::vector<Event> list;
};

EventLogCapture::EventLogCapture() : m_writer(new Writer) {
    DiagnosticLogger::getLogger();  // the logger registers its event source first
    m_previous = rzplatform::setEventLogWriter(m_writer);
}

EventLogCapture::~EventLogCapture() {
    // The writer is taken out of use before it is deleted.
    rzplatform::setEventLogWriter(m_previous);
    delete m_writer;
}

std::vector<EventLogCapture::Event> EventLogCapture::events() const {
    std::lock_guard<std::mutex> lock(m_writer->mutex);
    return m_writer->list;
}

void EventLogCapture::clear() {
    std::lock_guard<std::mutex> lock(m_writer->mutex);
    m_writer->list.clear();
}

StderrCapture::StderrCapture() {
    // Anything still buffered belongs to the time before the capture and goes to the old
    // descriptor.
    std::fflush(stderr);
    char path[] = "/tmp/zel-stderr-XXXXXX";
    m_file = mkstemp(path);
    if (m_file < 0) return;
    // The open descriptor keeps the file alive without its name, so nothing is left in /tmp even
    // if the process dies.
    unlink(path);
    m_saved = dup(STDERR_FILENO);
    dup2(m_file, STDERR_FILENO);
}

StderrCapture::~StderrCapture() { finish(); }

std::string StderrCapture::finish() {
    // A second call, such as the destructor's after an explicit finish(), returns the stored text
    // and touches no descriptor.
    if (m_done) return m_text;
    m_done = true;
    if (m_file < 0) return m_text;
    // Flushed while fd 2 still points at the file, so buffered text lands in the capture.
    std::fflush(stderr);
    dup2(m_saved, STDERR_FILENO);
    close(m_saved);
    off_t end = lseek(m_file, 0, SEEK_END);
    if (end > 0) {
        m_text.resize(static_cast<size_t>(end));
        // Reads from offset 0 whatever the file position is; a short read trims the text and a
        // failed one empties it.
        ssize_t n = pread(m_file, m_text.data(), m_text.size(), 0);
        m_text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    }
    close(m_file);
    return m_text;
}

}  // namespace zeltest
