// The thread layer's way to the diagnostic logger: an error message of category 258 with one
// insert, and a free-text debug trace (written only at the debug level).
#pragma once

#include <cstdint>

void rzThreadLogError(uint32_t messageId, const char* insert);
void rzThreadDebugTrace(const char* text);
