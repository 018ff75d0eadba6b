// Where the string layer reports. The strings sit below the diagnostic logger, so they report
// through these replaceable functions; the logger points them at itself when it starts.
#pragma once

#include <cstdint>

class RZString;

struct RZStringLogHooks {
    // The diagnostic level (0 none .. 4 debug). Default: 1.
    int (*level)() = nullptr;
    // A debug trace, formatted, as the logger's print would be given it (the sink adds the
    // line end). Default: standard error, UTF-8.
    void (*trace)(const RZString& text) = nullptr;
    // An information message with one text insert (id 0x40000495, category 258 for the pool).
    // Default: standard error, UTF-8.
    void (*info)(uint32_t messageId, uint16_t category, const RZString& insert) = nullptr;
};

// Installs the hooks; a null member restores that default.
void rzSetStringLogHooks(const RZStringLogHooks& hooks);

int rzStringLogLevel();
void rzStringTrace(const RZString& text);
void rzStringInfo(uint32_t messageId, uint16_t category, const RZString& insert);
