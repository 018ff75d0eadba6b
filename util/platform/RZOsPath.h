// Conversion between the library's path text (UCS-2, '\' as separator) and the form the
// operating system takes (UTF-8, '/' as separator), and the few process facts read from it.
#pragma once

#include <string>
#include <string_view>

namespace rzplatform {

// '\' becomes '/', the text becomes UTF-8 (surrogate pairs as one 4-byte sequence, a lone
// surrogate as its own 3-byte form). Stops at an embedded zero unit, which no system call
// could carry anyway.
std::string toOsPath(std::u16string_view path);

// UTF-8 to UCS-2 with '/' turned into '\'. A byte that does not start a valid sequence becomes
// one unit of the same value, so no name from the system is lost or dropped.
std::u16string fromOsPath(std::string_view path);

// Full path of the running executable in system form; false with errno-style code on failure.
bool executablePath(std::string& out, int& error);

// Current working folder in system form; empty on failure.
std::string currentDirectory();

// Longest path text (in units) the full-path lookup hands back.
constexpr std::size_t kMaxFullPath = 4096;

}  // namespace rzplatform
