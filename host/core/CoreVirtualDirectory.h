// The stand-in core's virtual-directory service: maps an application's virtual paths ("/" and
// below) onto one root folder. It refuses what a sound core refuses (a path without its leading
// "/", an empty, "." or ".." segment, a backslash, a control unit), so no virtual path reaches a
// file outside the root. Answers complete on the core's worker thread.
#pragma once

#include <set>
#include <string>

#include "CoreCompleter.h"
#include "CoreLog.h"
#include "zelbase.h"
#include "zelinterfaces.h"

namespace zelcore {

class CoreVirtualDirectory : public ktl::script::ImplBase<IKtlVirtualDirectory> {
public:
    // root: the physical folder "/" maps onto; protectedPaths: virtual paths whose mapping carries
    // the protected flag.
    CoreVirtualDirectory(std::string root, std::set<std::string> protectedPaths, CoreLog& log,
                         CoreCompleter& completer);

    void reserved0() override {}
    void reserved1() override {}
    int32_t resolve(const char* virtualPath, ktl::script::IVirtDirResult* result) override;

    // The physical path of an allowed virtual path; false when a sound core refuses it.
    bool map(const std::string& virtualPath, std::string& physical) const;
    // Whether the mapping carries the protected flag: the path is protected, or it reaches (through
    // links) the same file as a protected path.
    bool isProtected(const std::string& virtualPath, const std::string& physical) const;

private:
    const std::string m_root;
    const std::set<std::string> m_protected;
    CoreLog& m_log;
    CoreCompleter& m_completer;
};

}  // namespace zelcore
