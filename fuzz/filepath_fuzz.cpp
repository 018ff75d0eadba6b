// Script paths on arbitrary units: a path that the File binding's decoding and check let through
// is a plain rooted path (no empty, "." or ".." segment, no backslash, no control unit), and the
// stand-in core maps it strictly below its root.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "CoreCompleter.h"
#include "CoreLog.h"
#include "CoreVirtualDirectory.h"
#include "RZString.h"
#include "bindings/File.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Pairs of bytes as units, so that any unit (NUL, surrogates, '\') can occur.
    std::u16string units;
    for (size_t i = 0; i + 1 < size; i += 2) units.push_back(char16_t(data[i] | (data[i + 1] << 8)));
    const RZString path(units.data(), static_cast<int64_t>(units.size()));
    RZString decoded;
    if (!JSFileHook::decodePath(path, decoded)) return 0;
    const std::u16string d(decoded.c_str(), size_t(decoded.length()));
    check(!d.empty() && d[0] == u'/');
    size_t start = 1;
    while (d.size() > 1 && start <= d.size()) {
        size_t end = d.find(u'/', start);
        if (end == std::u16string::npos) end = d.size();
        const std::u16string segment = d.substr(start, end - start);
        check(!segment.empty() && segment != u"." && segment != u"..");
        start = end + 1;
    }
    for (char16_t u : d) check(u >= 0x20 && u != 0x7f && u != u'\\');

    static zelcore::CoreLog log;
    static zelcore::CoreCompleter completer(zelcore::CoreCompleter::Mode::Inline);
    static zelcore::CoreVirtualDirectory dir("/srv/root", {}, log, completer);
    std::string physical;
    RZMBString utf8 = decoded.toUtf8();
    const std::string virtualPath(utf8.c_str(), size_t(utf8.length()));
    if (dir.map(virtualPath, physical))
        check(physical == "/srv/root" || physical.compare(0, 10, "/srv/root/") == 0);
    return 0;
}
