/*
 * Reports messages to the event log and then hands them to the sinks of the base logger. The
 * constructor prepares the registry entry of the source and opens a handle only if that succeeded;
 * without a handle, log skips the event log and still serves the sinks. The same registry entry
 * helps getMessageFile locate the message table. The remaining methods turn system error codes
 * into text and append lines to a local file.
 */
#include "RZEventLog.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/RZEventLogWriter.h"
#include "platform/RZUtf8.h"
#include "platform/RZMessageTable.h"
#include "platform/RZRegistry.h"

namespace {

const char16_t kSourceKey[] = u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\ZELModule";

// The length is passed explicitly, so a zero unit inside the string does not end the copy.
std::u16string units(const RZString& s) {
    return std::u16string(s.c_str(), static_cast<size_t>(s.length()));
}

// Used just for file checks: "logs\a" becomes "logs/a". Paths written to the registry or returned
// to callers keep their own separators.
std::string toOsPath(const RZString& path) {
    std::u16string u = units(path);
    for (char16_t& c : u)
        if (c == u'\\') c = u'/';
    return rzplatform::utf16ToUtf8(u);
}

}  // namespace

NTEventLogger::NTEventLogger() : m_source(nullptr) {
    if (registerSource() == 0) m_source = rzplatform::registerEventSource(kSourceName);
}

NTEventLogger::~NTEventLogger() {
    if (m_source) rzplatform::deregisterEventSource(m_source);
}

// Translates the message severity for the event log alone; sinks receive the severity number
// itself. Values outside 0 to 3 become kEventSuccess.
uint16_t NTEventLogger::eventType(int32_t severity) {
    switch (severity) {
        case 0: return rzplatform::kEventAuditSuccess;
        case 1: return rzplatform::kEventInformation;
        case 2: return rzplatform::kEventWarning;
        case 3: return rzplatform::kEventError;
        default: return rzplatform::kEventSuccess;
    }
}

int NTEventLogger::registerSource() {
    using namespace rzplatform;
    RegKey key = nullptr;
    // A failed open is taken to mean that the source is not registered yet, and the key is created
    // with all its values. Each early return after this point must close the key first.
    if (regOpenKey(kSourceKey, &key) != kRegSuccess) {
        long r = regCreateKey(kSourceKey, &key);
        if (r != kRegSuccess) return static_cast<int>(r);
        std::u16string path = units(getMessageDllPath());
        if ((r = regSetString(key, u"EventMessageFile", path)) != kRegSuccess ||
            (r = regSetDword(key, u"TypesSupported", 7)) != kRegSuccess ||
            (r = regSetString(key, u"CategoryMessageFile", path)) != kRegSuccess ||
            (r = regSetDword(key, u"CategoryCount", 300)) != kRegSuccess) {
            regCloseKey(key);
            return static_cast<int>(r);
        }
        return static_cast<int>(regCloseKey(key));
    }
    // An existing registration whose table is gone is pointed at the executable's folder.
    std::u16string registered;
    long r = regQueryString(key, u"EventMessageFile", registered);
    // Without a readable table path the registration counts as failed, and the constructor leaves
    // m_source null.
    if (r != kRegSuccess) {
        regCloseKey(key);
        return static_cast<int>(r);
    }
    RZString registeredPath(registered.c_str(), static_cast<int64_t>(registered.size()));
    // A registered table that still exists is left alone, even if it lies outside the executable's
    // folder.
    if (!fileExists(toOsPath(registeredPath))) {
        std::u16string path = units(getMessageDllPath());
        r = regSetString(key, u"EventMessageFile", path);
        if (r != kRegSuccess) {
            regCloseKey(key);
            return static_cast<int>(r);
        }
        regSetString(key, u"CategoryMessageFile", path);
    }
    return static_cast<int>(regCloseKey(key));
}

void NTEventLogger::log(const DiagnosticMessage& message, const char16_t* sinkName) {
    if (isEventLogEnabled() && m_source) {
        rzplatform::EventRecord record;
        record.type = eventType(message.getSeverity());
        record.category = static_cast<uint16_t>(message.getCategory());
        // The cast keeps the 32 bits of a negative id: -1073740682 is reported as 0xC0000476.
        record.eventId = static_cast<uint32_t>(message.getId());
        // The inserts travel separately from the finished text, so the record holds both.
        for (const RZString& s : message.getInserts()) record.strings.push_back(units(s));
        record.text = units(message.getText());
        rzplatform::reportEvent(m_source, record);  // a failed report is ignored
    }
    // A null name selects the listed sinks. An empty but non-null name still goes through the
    // named lookup and its fallback.
    if (sinkName) {
        writeToNamedSink(RZString(sinkName), message, static_cast<uint16_t>(message.getSeverity()));
    } else {
        writeToSinks(message, static_cast<uint16_t>(message.getSeverity()));
    }
}

RZString NTEventLogger::getMessageFile() {
    // Candidates are tried in order: the getMessageDllPath file, the registered path, then the
    // library's table. The registered path is returned without checking that the file exists, and
    // if nothing matches the first candidate is returned anyway, so callers must cope with a
    // missing file.
    RZString beside = getMessageDllPath();
    if (rzplatform::fileExists(toOsPath(beside))) return beside;
    // The registration would name the installed table; the registry has no value here, and the
    // table installed beside the library takes its place.
    rzplatform::RegKey key = nullptr;
    if (rzplatform::regOpenKey(kSourceKey, &key) == rzplatform::kRegSuccess) {
        std::u16string registered;
        long r = rzplatform::regQueryString(key, u"EventMessageFile", registered);
        rzplatform::regCloseKey(key);
        if (r == rzplatform::kRegSuccess)
            return RZString(registered.c_str(), static_cast<int64_t>(registered.size()));
    }
    RZString library = getLibraryMessagePath();
    if (rzplatform::fileExists(toOsPath(library))) return library;
    return beside;
}

RZString NTEventLogger::getLastErrorText() {
    // errno is saved before anything else runs, because later calls may overwrite it.
    int code = errno;
    return getErrorText(code);
}

RZString NTEventLogger::getErrorText(int code) {
    // Gives null for an unknown code, which leaves just the number. Code 2 yields "No such file or
    // directory 2".
    const char* text = strerrordesc_np(code);
    RZString result;
    if (text && *text) {
        result = RZString(text);
        result += u' ';
    }
    result += RZString::fromInt(code);
    return result;
}

void NTEventLogger::logToFallbackFile(const char16_t* text) {
    // The path is relative to the current working directory. Append mode keeps earlier lines, and
    // closing after each line flushes it.
    FILE* f = std::fopen("./Quenmark Media Server.log", "a");
    if (!f) return;
    time_t now = std::time(nullptr);
    struct tm local;
    // Stays empty if the local time cannot be determined; the line is then written without a time.
    char stamp[64] = "";
    if (localtime_r(&now, &local)) std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S >", &local);
    std::string line = rzplatform::utf16ToUtf8(text ? std::u16string(text) : std::u16string());
    // The process id is padded with zeros to eight digits, so 4321 appears as 00004321. A null
    // text still produces a line with the id and time.
    std::fprintf(f, "%8.8d %s %s\n", static_cast<int>(getpid()), stamp, line.c_str());
    std::fclose(f);
}
