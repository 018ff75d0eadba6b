// Call stacks as text. StackWalker walks the calling thread's stack (platform/RZBacktrace.h) and
// reports through virtual hooks; ktl::util::StackWalker collects the frame lines into a string.
// Frame 0 is the walker's own showCallstack, 1 its caller, and so on.
#pragma once

#include <cstdint>
#include <string>

class StackWalker {
public:
    enum Options {
        RetrieveFileVersion = 0x08,  // read each module's file version
        SymBuildPath = 0x10,         // build the symbol search path
        OptionsAll = 0x3f,
    };
    enum CallstackEntryType { firstEntry = 0, nextEntry = 1, lastEntry = 2 };

    static constexpr int kNameLength = 1024;  // names longer than this are cut to kNameLength-1

    struct CallstackEntry {
        uint64_t offset = 0;  // the address
        std::string name;
        std::string undName;
        std::string undFullName;
        uint64_t offsetFromSymbol = 0;
        uint32_t lineNumber = 0;
        std::string lineFileName;
        std::string symTypeString;
        std::string moduleName;
        uint64_t baseOfImage = 0;
        std::string loadedImageName;
    };

    explicit StackWalker(int options = OptionsAll, const char* symbolPath = nullptr);
    virtual ~StackWalker();
    StackWalker(const StackWalker&) = delete;
    StackWalker& operator=(const StackWalker&) = delete;

    // Walks the thread with the kernel id threadId; only the calling thread can be walked (false
    // for any other). Frames lowest..highest go to onText.
    bool showCallstack(unsigned threadId, int highestFrame, int lowestFrame);

    // The symbol search path built at initialisation (entries each followed by ';').
    const std::string& symbolSearchPath() const { return m_searchPath; }

    static const char* symbolTypeText(int type);

protected:
    virtual void onSymbolsReady(const char* searchPath, unsigned symOptions, const char* userName);
    virtual void onModuleLoad(const char* image, const char* module, uint64_t baseAddress,
                              unsigned size, unsigned result, const char* symType,
                              const char* pdbName, uint64_t fileVersion);
    virtual void onFrame(CallstackEntryType type, CallstackEntry& entry, int frameNumber,
                         int highestFrame, int lowestFrame);
    virtual void onError(const char* function, unsigned errorCode, uint64_t address);
    // Default: nothing (no debugger output here).
    virtual void onText(const char* text);

private:
    bool initialise();
    void buildSearchPath();

    int m_options;
    std::string m_userPath;
    std::string m_searchPath;
    bool m_initialised = false;
    unsigned m_processId;
};

namespace ktl::util {

class StackWalker : public ::StackWalker {
public:
    // The process-wide walker, made on first use and never destroyed.
    static StackWalker& getInstance();

    // "[Process : <pid>, Thread : <tid>]\n" and the frame lines lowest..highest of that thread;
    // "*** backtrace unavailable ***" after the header for a thread that cannot be walked.
    std::string backtrace(unsigned threadId, int highestFrame, int lowestFrame);

protected:
    void onSymbolsReady(const char*, unsigned, const char*) override {}
    void onModuleLoad(const char*, const char*, uint64_t, unsigned, unsigned, const char*,
                      const char*, uint64_t) override {}
    void onError(const char*, unsigned, uint64_t) override {}
    void onText(const char* text) override { m_text += text; }

private:
    StackWalker() = default;
    std::string m_text;
};

// The call stack of the calling thread, frames lowest..highest, with the header line.
std::string getBacktrace(int highestFrame, int lowestFrame);

}  // namespace ktl::util
