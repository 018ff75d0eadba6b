// Damaged script archives: the archive reader must fail cleanly on any bytes.
//
// The first input byte picks the form: even -> the rest is the archive itself; odd -> the rest
// damages a valid archive built at start-up (pairs of a 16-bit offset and a byte to XOR in,
// and a final cut), so short runs without a corpus still reach member reading.
#include "RZArchive.h"

#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string g_path;
std::vector<uint8_t> g_valid;

const char* const kNames[] = {"scripts/main.js", "scripts\\LIB\\util.zel", "big.txt", "a", ""};

RZString widen(const std::string& s) {
    std::u16string w;
    for (unsigned char c : s) w.push_back(c);
    return RZString(w.c_str());
}

void removeTemp() {
    if (!g_path.empty()) ::unlink(g_path.c_str());
}

void buildValid() {
    std::string src = g_path + ".src";
    zipFile z = zipOpen64(src.c_str(), APPEND_STATUS_CREATE);
    if (!z) return;
    std::string big;
    for (int i = 0; i < 300; ++i) big += "line " + std::to_string(i) + "\n";
    struct {
        const char* name;
        std::string data;
        int method;
    } members[] = {{"scripts/main.js", "trace('main');", Z_DEFLATED},
                   {"scripts/lib/Util.ZEL", "var util = 1;", 0},
                   {"Big.txt", big, Z_DEFLATED},
                   {"a", "", 0}};
    for (const auto& m : members) {
        zip_fileinfo info = {};
        info.tmz_date.tm_year = 2020;
        info.tmz_date.tm_mday = 1;
        zipOpenNewFileInZip(z, m.name, &info, nullptr, 0, nullptr, 0, nullptr, m.method,
                            m.method ? Z_DEFAULT_COMPRESSION : 0);
        if (!m.data.empty()) zipWriteInFileInZip(z, m.data.data(), static_cast<unsigned>(m.data.size()));
        zipCloseFileInZip(z);
    }
    zipClose(z, nullptr);
    FILE* f = std::fopen(src.c_str(), "rb");
    if (f) {
        int c;
        while ((c = std::fgetc(f)) != EOF) g_valid.push_back(static_cast<uint8_t>(c));
        std::fclose(f);
    }
    ::unlink(src.c_str());
}

bool writeInput(const uint8_t* data, size_t size) {
    FILE* f = std::fopen(g_path.c_str(), "wb");
    if (!f) return false;
    bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/archive_fuzz.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    int fd = ::mkstemp(buf.data());
    if (fd < 0) std::abort();
    ::close(fd);
    g_path = buf.data();
    std::atexit(removeTemp);
    buildValid();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::vector<uint8_t> archive;
    if ((data[0] & 1) == 0 || g_valid.empty()) {
        archive.assign(data + 1, data + size);
    } else {
        archive = g_valid;
        size_t i = 1;
        for (; i + 3 <= size; i += 3) {
            size_t at = (static_cast<size_t>(data[i]) << 8 | data[i + 1]) % archive.size();
            archive[at] ^= data[i + 2];
        }
        // One or two bytes left over: cut that many bytes (mod the size) off the end.
        if (i < size) archive.resize(archive.size() - data[i] % archive.size());
    }
    if (!writeInput(archive.data(), archive.size())) return 0;

    const RZString path = widen(g_path);
    RZString outer, inner;
    RZArchive::splitPath(widen(std::string(reinterpret_cast<const char*>(data), size > 64 ? 64 : size)),
                         outer, inner);
    for (const char* name : kNames) {
        const RZString member = widen(name);
        int64_t when = 0;
        RZArchive::getMemberInfo(path, member, &when);
        RZArchive::Handle h = RZArchive::openMember(path, member);
        if (!h) continue;
        uint32_t size32 = RZArchive::getMemberSize(h);
        (void)size32;
        char buf[512];
        for (int k = 0; k < 64; ++k) {
            if (RZArchive::read(buf, sizeof buf, h) <= 0) break;
        }
        RZArchive::close(h);
    }
    return 0;
}
