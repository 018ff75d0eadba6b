#include "RZStackWalker.h"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/RZBacktrace.h"
#include "platform/RZMessageTable.h"

namespace {

// Guards the making of the process-wide walker and every back-trace.
std::recursive_mutex& walkMutex() {
    static std::recursive_mutex* m = new std::recursive_mutex;
    return *m;
}

std::string cut(const std::string& s) {
    return s.size() < StackWalker::kNameLength ? s : s.substr(0, StackWalker::kNameLength - 1);
}

constexpr int kMaxFrames = 4096;

}  // namespace

const char* StackWalker::symbolTypeText(int type) {
    switch (type) {
        case 0: return "-nosymbols-";
        case 1: return "COFF";
        case 2: return "CV";
        case 3: return "PDB";
        case 4: return "-exported-";
        case 5: return "-deferred-";
        case 6: return "SYM";
        case 7: return "DIA";
        case 8: return "Virtual";
        default: return "-unknown-";
    }
}

StackWalker::StackWalker(int options, const char* symbolPath)
    : m_options(options), m_userPath(symbolPath ? symbolPath : ""),
      m_processId(static_cast<unsigned>(getpid())) {}

StackWalker::~StackWalker() = default;

void StackWalker::buildSearchPath() {
    m_searchPath.clear();
    if (!(m_options & SymBuildPath)) {
        if (!m_userPath.empty()) m_searchPath = m_userPath + ";";
        return;
    }
    auto add = [this](const std::string& entry) {
        if (!entry.empty()) m_searchPath += entry + ";";
    };
    add(m_userPath);
    add(".");
    if (char* cwd = getcwd(nullptr, 0)) {
        add(cwd);
        std::free(cwd);
    }
    add(rzplatform::executableDirectory());
    for (const char* var : {"_NT_SYMBOL_PATH", "_NT_ALTERNATE_SYMBOL_PATH"})
        if (const char* v = std::getenv(var)) add(v);
    if (const char* root = std::getenv("SYSTEMROOT")) {
        add(root);
        add(std::string(root) + "\\system32");
    }
}

bool StackWalker::initialise() {
    if (m_initialised) return true;
    buildSearchPath();

    std::string user;
    std::vector<char> buf(4096);
    struct passwd pw, *result = nullptr;
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &result) == 0 && result)
        user = pw.pw_name;
    onSymbolsReady(m_searchPath.c_str(), 0x210, user.c_str());

    for (const rzplatform::ModuleInfo& m : rzplatform::listModules()) {
        onModuleLoad(m.path.c_str(), m.name.c_str(), m.base, static_cast<unsigned>(m.size), 0,
                     symbolTypeText(rzplatform::kSymExported), "", 0);
    }
    m_initialised = true;
    return true;
}

__attribute__((noinline)) bool StackWalker::showCallstack(unsigned threadId, int highestFrame,
                                                          int lowestFrame) {
    // Only the calling thread's own stack can be read here.
    if (threadId != rzplatform::currentThreadId()) return false;
    std::lock_guard<std::recursive_mutex> lock(walkMutex());
    if (!initialise()) return false;

    int want = std::clamp(highestFrame + 1, 1, kMaxFrames);
    std::vector<void*> frames(static_cast<size_t>(want));
    int n = rzplatform::captureStack(frames.data(), want);
    for (int i = 0; i < n; ++i) {
        CallstackEntry entry;
        rzplatform::FrameInfo info;
        uintptr_t address = reinterpret_cast<uintptr_t>(frames[static_cast<size_t>(i)]);
        entry.offset = address;
        if (address != 0 && i >= lowestFrame && rzplatform::describeAddress(address, true, info)) {
            entry.name = cut(info.symbol);
            entry.undName = cut(info.shortName);
            entry.undFullName = cut(info.fullName);
            entry.offsetFromSymbol = info.offset;
            entry.symTypeString = symbolTypeText(info.symbolType);
            entry.moduleName = cut(info.moduleName);
            entry.baseOfImage = info.moduleBase;
            entry.loadedImageName = cut(info.modulePath);
        }
        onFrame(i == 0 ? firstEntry : nextEntry, entry, i, highestFrame, lowestFrame);
    }
    CallstackEntry end;
    onFrame(lastEntry, end, n, highestFrame, lowestFrame);
    // Keeps this frame from becoming a tail call, so frame 0 is always this function.
    asm volatile("" ::: "memory");
    return true;
}

void StackWalker::onSymbolsReady(const char* searchPath, unsigned symOptions, const char* userName) {
    char buffer[kNameLength];
    std::snprintf(buffer, sizeof buffer,
                  "SymInit: Symbol-SearchPath: '%s', symOptions: %u, UserName: '%s'\n",
                  searchPath ? searchPath : "", symOptions, userName ? userName : "");
    onText(buffer);
    struct utsname u;
    if (uname(&u) == 0) {
        int major = 0, minor = 0, build = 0;
        std::sscanf(u.release, "%d.%d.%d", &major, &minor, &build);
        std::snprintf(buffer, sizeof buffer, "OS-Version: %d.%d.%d (%s) 0x%x-0x%x\n", major, minor,
                      build, u.version, 0, 0);
        onText(buffer);
    }
}

void StackWalker::onModuleLoad(const char* image, const char* module, uint64_t baseAddress,
                               unsigned size, unsigned result, const char* symType,
                               const char* pdbName, uint64_t fileVersion) {
    char buffer[kNameLength];
    if (fileVersion == 0) {
        std::snprintf(buffer, sizeof buffer, "%s:%s (%p), size: %u (result: %u), SymType: '%s', PDB: '%s'\n",
                      image, module, reinterpret_cast<void*>(baseAddress), size, result, symType,
                      pdbName);
    } else {
        std::snprintf(buffer, sizeof buffer,
                      "%s:%s (%p), size: %u (result: %u), SymType: '%s', PDB: '%s', fileVersion: %u.%u.%u.%u\n",
                      image, module, reinterpret_cast<void*>(baseAddress), size, result, symType,
                      pdbName, static_cast<unsigned>(fileVersion >> 48) & 0xffff,
                      static_cast<unsigned>(fileVersion >> 32) & 0xffff,
                      static_cast<unsigned>(fileVersion >> 16) & 0xffff,
                      static_cast<unsigned>(fileVersion) & 0xffff);
    }
    onText(buffer);
}

void StackWalker::onFrame(CallstackEntryType type, CallstackEntry& entry, int frameNumber,
                          int highestFrame, int lowestFrame) {
    if (type == lastEntry || entry.offset == 0) return;
    const std::string* name = &entry.undFullName;
    if (name->empty()) name = &entry.undName;
    if (name->empty()) name = &entry.name;
    static const std::string none = "(function-name not available)";
    if (name->empty()) name = &none;
    char buffer[kNameLength + 32];
    if (!entry.lineFileName.empty()) {
        std::snprintf(buffer, sizeof buffer, "%s(%u)\n", name->c_str(), entry.lineNumber);
    } else {
        std::snprintf(buffer, sizeof buffer, "%s\n", name->c_str());
        if (entry.lineFileName.empty()) entry.lineFileName = "(filename not available)";
        if (entry.moduleName.empty()) entry.moduleName = "(module-name not available)";
    }
    if (frameNumber >= lowestFrame && frameNumber <= highestFrame) onText(buffer);
}

void StackWalker::onError(const char* function, unsigned errorCode, uint64_t address) {
    char buffer[kNameLength];
    std::snprintf(buffer, sizeof buffer, "ERROR: %s, GetLastError: %u (Address: %p)\n",
                  function ? function : "", errorCode, reinterpret_cast<void*>(address));
    onText(buffer);
}

void StackWalker::onText(const char*) {}

namespace ktl::util {

StackWalker& StackWalker::getInstance() {
    std::lock_guard<std::recursive_mutex> lock(walkMutex());
    static StackWalker* walker = new StackWalker;
    return *walker;
}

__attribute__((noinline)) std::string StackWalker::backtrace(unsigned threadId, int highestFrame,
                                                             int lowestFrame) {
    std::lock_guard<std::recursive_mutex> lock(walkMutex());
    m_text.clear();
    if (!showCallstack(threadId, highestFrame, lowestFrame)) m_text = "*** backtrace unavailable ***";
    char header[64];
    std::snprintf(header, sizeof header, "[Process : %u, Thread : %u]\n",
                  static_cast<unsigned>(getpid()), threadId);
    std::string result = header + m_text;
    asm volatile("" ::: "memory");
    return result;
}

__attribute__((noinline)) std::string getBacktrace(int highestFrame, int lowestFrame) {
    std::string result =
        StackWalker::getInstance().backtrace(rzplatform::currentThreadId(), highestFrame, lowestFrame);
    asm volatile("" ::: "memory");
    return result;
}

}  // namespace ktl::util
