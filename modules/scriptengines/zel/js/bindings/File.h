// The hook of a File script object: one virtual path of the application, mapped by the core's
// virtual-directory service onto a physical path, and at most one open handle on it.
//
// Confinement: every path a script gives is percent-decoded, then checked (plain names, no
// control unit), then mapped by the core; the only physical paths built here are entries read
// from a mapped folder.
//
// Script thread only.
#pragma once

#include <js/TypeDecls.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "RZJSHook.h"
#include "RZString.h"
#include "ktlcore.h"
#include "zelbase.h"

class JSFileHook;

namespace ktl::js {
// The File class record (a proxy class, so that a directory's entries read as properties).
extern const JSClass& kFileClass;
// A new File for the virtual path, made through the engine's construct (so it is mapped);
// null for a null path or when no object could be made.
JSObject* newFileObject(JSContext* cx, const char* virtualPath);
// The File's hook, or null when the value is no File with a hook.
JSFileHook* getFileHook(JSContext* cx, JS::HandleValue value);
}  // namespace ktl::js

// Thrown when the core refuses a mapping.
class VirtDirResolveFailed {};

class JSFileHook : public RZJSHook {
public:
    enum Mode : uint32_t { kRead = 0x01, kCreate = 0x04, kAppend = 0x08, kWrite = 0x20, kReadWrite = 0x21 };
    enum Type : int32_t { kNone = 0, kBinary = 1, kText = 2, kUtf8 = 3 };

    // path: the script's path in UTF-8, or null. Refused mappings throw VirtDirResolveFailed.
    JSFileHook(ktl::script::IJScriptVM* vm, JSObject* object, const char* path);
    ~JSFileHook() override;
    void init() override {}

    const RZString& physicalPath() const { return m_physical; }
    const RZString& virtualName() const { return m_name; }
    bool isProtected() const { return m_protected != 0; }
    FILE* file() const { return m_file; }
    uint32_t flags() const { return m_flags; }
    int32_t type() const { return m_type; }

    // The core's mapping of a virtual path (UTF-8); throws VirtDirResolveFailed when refused.
    std::string resolvePath(const std::string& virtualPath, uint8_t& isProtected);
    // The checked, mapped physical path of a script's path (decoded first); throws
    // VirtDirResolveFailed when the check or the core refuses it. decoded receives the decoded
    // virtual path.
    std::string mapScriptPath(const RZString& virtualPath, RZString& decoded, uint8_t& isProtected);
    // Percent-decodes a script's path (rooted, one trailing "/" dropped) and checks it; false
    // when it is no plain path.
    static bool decodePath(const RZString& virtualPath, RZString& decoded);
    // The virtual path of an entry of this directory (or beside this file); the entry's name is
    // raw (no percent escapes).
    RZString childVirtualPath(const RZString& name) const;

    // The root of the virtual space: never removed or renamed.
    bool isRoot() const;
    bool isDirectory() const;
    bool isRegularFile() const;
    // Opens with the type and flags; false when it cannot.
    bool openFile(int32_t type, uint32_t flags);
    bool closeFile();
    // Closes and opens again with the same type and flags at the same position.
    bool reopen();
    // Renames to the new physical path and virtual name.
    void renamed(const std::string& physical, const RZString& name);
    // The object is being finalized: the buffer's report goes now, the hook after the collection.
    void detachFinalized(JSObject* obj);
    void attach(JSObject* obj);

private:
    void account(bool add);
    bool openWith(int32_t type, uint32_t flags, const char* mode, bool writeBom);
    // fopen's mode ("r", "r+", "w+", "a+"), for regular files only; null otherwise.
    static FILE* openRegular(const std::string& path, const char* mode);

    FILE* m_file = nullptr;
    char* m_buffer = nullptr;
    bool m_reported = false;
    bool m_attached = false;
    RZString m_physical;
    RZString m_name;
    uint32_t m_flags = 0;
    int32_t m_type = kNone;
    uint8_t m_protected = 0;
    ktl::script::IntrusivePtr<IKtlVirtualDirectory> m_vdir;
};
