/*
 * Turns a virtual path into a physical one from its text alone, checking it segment by segment and
 * appending each to the root. resolve calls map first and asks isProtected only about a path that
 * map accepted, then logs one line and hands the outcome to the completer. Links are followed only
 * to compare files for the protected flag. The root and the protected set are const, so these
 * lookups take no lock.
 */
#include "CoreVirtualDirectory.h"
#include "CoreRefusal.h"

#include <climits>
#include <cstdlib>
#include <utility>

namespace zelcore {

namespace {

// The path as the log shows it: quoted, control bytes escaped.
std::string shown(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    // The unsigned type keeps bytes from 0x80 up out of the control range. A newline, 0x0a, comes
    // out as \x0a: the high half gives 0, the low half 10 gives a.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// The file a physical path names once every link is followed; empty when it does not exist.
std::string realFile(const std::string& physical) {
    char buffer[PATH_MAX];
    return ::realpath(physical.c_str(), buffer) ? std::string(buffer) : std::string();
}

}  // namespace

bool CoreVirtualDirectory::isProtected(const std::string& virtualPath, const std::string& physical) const {
    if (m_protected.count(virtualPath) != 0) return true;
    // A link inside the root is no way around the protection of what it names.
    const std::string real = realFile(physical);
    // A missing file is protected only by its exact virtual path. Going on would match its empty
    // name with the empty name of a missing protected file.
    if (real.empty()) return false;
    for (const std::string& path : m_protected) {
        std::string protectedPhysical;
        if (map(path, protectedPhysical) && realFile(protectedPhysical) == real) return true;
    }
    return false;
}

CoreVirtualDirectory::CoreVirtualDirectory(std::string root, std::set<std::string> protectedPaths, CoreLog& log,
                                           CoreCompleter& completer)
    : m_root(std::move(root)), m_protected(std::move(protectedPaths)), m_log(log), m_completer(completer) {}

bool CoreVirtualDirectory::map(const std::string& virtualPath, std::string& physical) const {
    if (virtualPath.empty() || virtualPath[0] != '/') return false;
    for (unsigned char c : virtualPath)
        if (c < 0x20 || c == 0x7f || c == '\\') return false;
    // The output is written before the segments are checked, so after false it may hold part of a
    // path.
    physical = m_root;
    if (virtualPath == "/") return true;
    size_t start = 1;
    // The <= lets a trailing slash be seen: for "/a/" start reaches 3, the size, and the empty
    // last segment is refused.
    while (start <= virtualPath.size()) {
        size_t end = virtualPath.find('/', start);
        if (end == std::string::npos) end = virtualPath.size();
        const std::string segment = virtualPath.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..") return false;
        physical += '/';
        physical += segment;
        start = end + 1;
    }
    return true;
}

int32_t CoreVirtualDirectory::resolve(const char* virtualPath, ktl::script::IVirtDirResult* result) {
    const std::string path = virtualPath ? virtualPath : "";
    std::string physical;
    int32_t status = m_completer.statusFor("vdir.resolve");
    const bool allowed = map(path, physical);
    const bool isProtected = allowed && this->isProtected(path, physical);
    std::string line = "vdir.resolve " + shown(path);
    if (status != 0) {
        line += refusalMark(status);
    } else if (!allowed) {
        status = -1;
        line += " -> refused";
    } else {
        line += " -> ROOT" + physical.substr(m_root.size()) + " protected=" + (isProtected ? "1" : "0");
    }
    m_log.add(line);
    // Refusals also return 0; the caller learns the status through the result.
    if (result == nullptr) return 0;
    if (status != 0) {
        m_completer.complete(result, status);
    } else {
        m_completer.complete(result, 0, [result, physical, isProtected](Scratch& scratch) {
            result->setData(scratch.text(physical), isProtected ? 1 : 0);
        });
    }
    return 0;
}

}  // namespace zelcore
