// A scenario's refusal of a core call (the `refuse CALL` line): the call's line goes to the core's
// log, marked " (refused N)" when a refusal waits for the call its first word names.
#pragma once

#include <cstdint>
#include <string>

#include "CoreCompleter.h"
#include "CoreLog.h"

namespace zelcore {

// The mark a refused call's log line ends with; empty for status 0.
inline std::string refusalMark(int32_t status) {
    return status != 0 ? " (refused " + std::to_string(status) + ")" : std::string();
}

// Logs the line; the waiting refusal's status (taken), else 0.
inline int32_t loggedRefusal(CoreLog& log, CoreCompleter& completer, const std::string& line) {
    const int32_t status = completer.statusFor(line.substr(0, line.find(' ')));
    log.add(line + refusalMark(status));
    return status;
}

// A call answered through a result: logs the line; true when refused, the result then completing
// with the status. A call without a result is logged and never refused.
inline bool refusedAnswer(CoreLog& log, CoreCompleter& completer, const std::string& line,
                          ktl::script::IResultBase* result) {
    if (result == nullptr) {
        log.add(line);
        return false;
    }
    const int32_t status = loggedRefusal(log, completer, line);
    if (status != 0) completer.complete(result, status);
    return status != 0;
}

}  // namespace zelcore
