// Reader of script archives: zip files with the extension ".zpa" that hold an application's
// scripts. A path through an archive names the archive file, a separator, then the member.
// Member lookups ignore ASCII case and treat '\' and '/' alike. Nothing is cached: every call
// opens the archive again.
#pragma once

#include "RZString.h"

#include <cstdint>

class RZArchive {
public:
    // An archive with one member open for reading; null for none. The caller gives it back
    // with close.
    using Handle = void*;

    RZArchive() = delete;

    // Splits at the last ".zpa" (any case) that ends a path segment: the archive path runs
    // up to and including it, the inner path is what follows the separator after it. The
    // outputs are meaningful only on true.
    static bool splitPath(const RZString& path, RZString& archivePath, RZString& innerPath);
    // Null when the archive cannot be opened or the member is missing or cannot be opened.
    static Handle openMember(const RZString& archivePath, const RZString& memberName);
    // Uncompressed size of the open member; 0 for null or when it cannot be read.
    static uint32_t getMemberSize(Handle handle);
    // Bytes read, 0 at the end of the member (or for null), negative on an error.
    static int read(void* buffer, uint32_t count, Handle handle);
    // -1 for null; otherwise closes member and archive and gives the archive's close result.
    static int close(Handle handle);
    // True when the archive opens and holds the member. When modificationTime is not null and
    // the member's information can be read, it gets the stored date as seconds since 1970
    // (local time); otherwise it is left as it was.
    static bool getMemberInfo(const RZString& archivePath, const RZString& memberName,
                              int64_t* modificationTime);
};
