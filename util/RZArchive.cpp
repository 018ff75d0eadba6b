#include "RZArchive.h"

#include "RZTime.h"
#include "platform/RZOsPath.h"

#include <cmath>
#include <string>
#include <string_view>
#include <unzip.h>
#include <vector>

namespace {

std::u16string_view view(const RZString& s) {
    return std::u16string_view(s.c_str(), static_cast<size_t>(s.length()));
}

RZString make(std::u16string_view s) {
    if (s.empty()) return RZString();
    return RZString(s.data(), static_cast<int32_t>(s.size()));
}

bool isSep(char16_t u) { return u == u'\\' || u == u'/'; }

char16_t lowerAscii(char16_t u) { return (u >= u'A' && u <= u'Z') ? static_cast<char16_t>(u + 32) : u; }

char foldByte(char c) {
    if (c == '\\') return '/';
    if (c >= 'A' && c <= 'Z') return static_cast<char>(c + 32);
    return c;
}

enum class Match { None, Folded, Exact };

Match compareNames(std::string_view stored, std::string_view wanted) {
    if (stored.size() != wanted.size()) return Match::None;
    bool exact = true;
    for (size_t i = 0; i < stored.size(); ++i) {
        if (stored[i] == wanted[i]) continue;
        exact = false;
        if (foldByte(stored[i]) != foldByte(wanted[i])) return Match::None;
    }
    return exact ? Match::Exact : Match::Folded;
}

// Makes the member current. An exact name wins; otherwise the first member whose name
// matches ignoring ASCII case and separator kind.
bool locateMember(unzFile zip, const RZString& memberName) {
    std::string wanted = rzplatform::toOsPath(view(memberName));
    if (wanted.empty()) return false;
    unz64_file_pos folded{};
    bool haveFolded = false;
    std::vector<char> name;
    for (int err = unzGoToFirstFile(zip); err == UNZ_OK; err = unzGoToNextFile(zip)) {
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
        if (info.size_filename != wanted.size()) continue;
        name.resize(info.size_filename + 1);
        if (unzGetCurrentFileInfo64(zip, &info, name.data(), static_cast<uLong>(name.size()), nullptr, 0,
                                    nullptr, 0) != UNZ_OK)
            return false;
        Match m = compareNames(std::string_view(name.data(), info.size_filename), wanted);
        if (m == Match::Exact) return true;
        if (m == Match::Folded && !haveFolded) {
            haveFolded = unzGetFilePos64(zip, &folded) == UNZ_OK;
        }
    }
    return haveFolded && unzGoToFilePos64(zip, &folded) == UNZ_OK;
}

unzFile openArchive(const RZString& archivePath) {
    std::string p = rzplatform::toOsPath(view(archivePath));
    if (p.empty()) return nullptr;
    return unzOpen64(p.c_str());
}

}  // namespace

bool RZArchive::splitPath(const RZString& path, RZString& archivePath, RZString& innerPath) {
    std::u16string_view p = view(path);
    for (size_t i = p.size(); i-- > 1;) {
        if (p[i] != u'.') continue;
        std::u16string_view rest = p.substr(i + 1);
        if (rest.size() < 3 || lowerAscii(rest[0]) != u'z' || lowerAscii(rest[1]) != u'p' ||
            lowerAscii(rest[2]) != u'a')
            continue;
        // The extension must end its segment: "x.zpax\y" names no archive.
        if (rest.size() > 3 && !isSep(rest[3])) continue;
        RZString a = make(p.substr(0, i + 4));
        RZString in = rest.size() > 4 ? make(rest.substr(4)) : RZString();
        archivePath = a;
        innerPath = in;
        return true;
    }
    return false;
}

RZArchive::Handle RZArchive::openMember(const RZString& archivePath, const RZString& memberName) {
    unzFile zip = openArchive(archivePath);
    if (zip == nullptr) return nullptr;
    if (!locateMember(zip, memberName) || unzOpenCurrentFile(zip) != UNZ_OK) {
        unzClose(zip);
        return nullptr;
    }
    return zip;
}

uint32_t RZArchive::getMemberSize(Handle handle) {
    if (handle == nullptr) return 0;
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(handle, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return 0;
    // A size beyond 32 bits cannot be given; report it as unreadable rather than cut it.
    if (info.uncompressed_size > 0xffffffffu) return 0;
    return static_cast<uint32_t>(info.uncompressed_size);
}

int RZArchive::read(void* buffer, uint32_t count, Handle handle) {
    if (handle == nullptr) return 0;
    if (buffer == nullptr) return count == 0 ? 0 : -1;
    // The count comes back as an int.
    if (count > 0x7fffffffu) count = 0x7fffffffu;
    return unzReadCurrentFile(handle, buffer, count);
}

int RZArchive::close(Handle handle) {
    if (handle == nullptr) return -1;
    unzCloseCurrentFile(handle);
    return unzClose(handle);
}

bool RZArchive::getMemberInfo(const RZString& archivePath, const RZString& memberName,
                              int64_t* modificationTime) {
    unzFile zip = openArchive(archivePath);
    if (zip == nullptr) return false;
    bool found = locateMember(zip, memberName);
    if (found && modificationTime != nullptr) {
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK) {
            const tm_unz& d = info.tmu_date;
            double seconds = RZTime::fromCalendar(
                static_cast<int16_t>(d.tm_year), static_cast<int16_t>(d.tm_mon), static_cast<int16_t>(d.tm_mday),
                static_cast<int16_t>(d.tm_hour), static_cast<int16_t>(d.tm_min), static_cast<int16_t>(d.tm_sec));
            // Zip dates span 1980-2107, well inside the 64-bit range.
            if (std::isfinite(seconds)) *modificationTime = static_cast<int64_t>(std::trunc(seconds));
        }
    }
    unzClose(zip);
    return found;
}
