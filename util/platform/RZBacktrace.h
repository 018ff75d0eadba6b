// Stack walking in place of a debug-help library: backtrace() for the frames, dladdr for the
// module and its exported symbols, the module file's own symbol table for the rest, and the C++
// demangler for readable names. Only the calling thread can be walked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rzplatform {

// Symbol kinds of a frame, the way a symbol handler would name them.
enum SymbolType { kSymNone = 0, kSymExported = 4, kSymTable = 6 };

struct FrameInfo {
    uintptr_t address = 0;
    std::string symbol;      // the raw (mangled) name; empty when unknown
    std::string fullName;    // demangled with its parameters; empty when not a C++ name
    std::string shortName;   // demangled, name only
    uintptr_t offset = 0;    // from the start of the symbol
    std::string modulePath;  // the loaded image
    std::string moduleName;  // its file name
    uintptr_t moduleBase = 0;
    int symbolType = kSymNone;
};

struct ModuleInfo {
    std::string path;
    std::string name;
    uintptr_t base = 0;
    size_t size = 0;
};

// Return addresses of the calling thread, innermost first, starting with the caller of
// captureStack.
int captureStack(void** frames, int max);
// Fills what is known of a code address (a return address is looked up one byte earlier, inside
// the call). False when the address lies in no loaded module.
bool describeAddress(uintptr_t address, bool isReturnAddress, FrameInfo& info);
// The loaded modules: the executable first, then the shared objects.
std::vector<ModuleInfo> listModules();
// The kernel's id of the calling thread.
unsigned currentThreadId();
// Demangles a C++ symbol name; empty when it is not one.
std::string demangle(const char* symbol);
// The name without its parameter list and qualifiers after it ("a::b(int) const" gives "a::b").
std::string nameOnly(const std::string& demangled);

}  // namespace rzplatform
