// The concrete process-wide logger: every message goes to the event log (syslog under the source
// "ZELModule", see platform/RZEventLogWriter.h), then to the sinks and the echo of the base logger.
#pragma once

#include <cstdint>

#include "RZDiagnosticLogger.h"

class NTEventLogger : public DiagnosticLogger {
public:
    NTEventLogger();
    ~NTEventLogger() override;

    void log(const DiagnosticMessage& message, const char16_t* sinkName = nullptr) override;
    // The table beside the executable when it is there; else where the registration names it
    // (the registry has no value here, so beside the library); else the executable's path.
    RZString getMessageFile() override;
    RZString getLastErrorText() override;
    RZString getErrorText(int code) override;

    // Makes sure the event source is registered; 0 on success, else a registry error code.
    int registerSource();
    // Appends "<pid> <local time> > <text>" to "./Quenmark Media Server.log"; a file that cannot be
    // opened is skipped.
    void logToFallbackFile(const char16_t* text);

    // Event type of a message severity: 0 -> 8, 1 -> 4, 2 -> 2, 3 -> 1, other -> 0.
    static uint16_t eventType(int32_t severity);

    static constexpr const char* kSourceName = "ZELModule";

private:
    void* m_source;  // null when registration failed
};
