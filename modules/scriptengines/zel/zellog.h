// Small logging helpers of the adaptor.
#pragma once

namespace ktl::script {

// Logs an exception that a thread or job boundary caught and did not expect: an error message
// (category 258, id 0xc0000455) with the place and the exception's text as inserts.
void zelLogError(const char* where, const char* what);
// A warning with a free text (category 258, id 0x40000495).
void zelLogWarning(const char* text);

// The logger's debug print, only at diagnostic level 4.
void zelDebugTrace(const char16_t* text);

}  // namespace ktl::script
