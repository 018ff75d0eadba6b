/*
 * Passes messages to the diagnostic logger, turning null texts into empty ones. The two message
 * helpers swallow every exception, so a catch handler can call them.
 */
#include "zellog.h"

#include "DiagnosticMessage.h"
#include "RZDiagnosticLogger.h"
#include "RZString.h"

namespace ktl::script {

void zelLogError(const char* where, const char* what) {
    // Building the message is inside the try too, so a failure there is also swallowed.
    try {
        ErrorMessage message(258, static_cast<int32_t>(0xc0000455u), RZString(where ? where : ""),
                             RZString(what ? what : ""));
        DiagnosticLogger::getLogger()->log(message);
    } catch (...) {
        // Reporting must never add a failure of its own.
    }
}

void zelLogWarning(const char* text) {
    try {
        WarningMessage message(258, static_cast<int32_t>(0x40000495u), RZString(text ? text : ""));
        DiagnosticLogger::getLogger()->log(message);
    } catch (...) {
    }
}

void zelDebugTrace(const char16_t* text) {
    // Tested for equality: level 3 or 5 prints nothing.
    if (DiagnosticLogger::getLevel() == 4) DiagnosticLogger::getLogger()->print(u"%S", text);
}

}  // namespace ktl::script
