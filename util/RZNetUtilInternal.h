// Shared by the network utilities' sources only.
#pragma once

// The source name the network utilities report failed checks under.
inline constexpr const char* kNetUtilSource = "..\\..\\..\\util\\RZNetUtil";

// A debug trace, formatted only when the logger's level is 4.
void rzNetTrace(const char16_t* format, ...);
