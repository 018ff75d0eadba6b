// The file layer of the configuration sources, on RZFileUtil.
#include "RZConfigInternal.h"
#include "RZFileUtil.h"

namespace rzconfig {

bool fileExists(const RZString& path) {
    return RZFileUtil::exists(path);
}

FILE* openFile(const RZString& path, const char* mode) {
    // A folder opens as a stream here, but it is no file to read or replace.
    if (RZFileUtil::isDirectory(path)) return nullptr;
    return RZFileUtil::openFile(path, RZString(mode));
}

void skipUtf8Bom(FILE* stream) {
    RZFileUtil::skipUtf8Bom(stream);
}

void toNativeSeparators(RZString& path) {
    RZFileUtil::toNativeSeparators(path);
}

bool joinPath(const RZString& base, const RZString& relative, RZString& out) {
    return RZFileUtil::joinPath(base, relative, out, false);
}

bool isRootedPath(const RZString& path) {
    return RZFileUtil::isAbsolutePath(path) || RZFileUtil::isRootedSystemPath(path);
}

RZString executableDirectory() {
    return RZFileUtil::getExecutableDirectory();
}

}  // namespace rzconfig
