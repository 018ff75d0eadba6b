/*
 * Records the call stack as raw addresses and turns an address into a module, a symbol and a
 * readable name. captureStack fills an array of return addresses, and describeAddress explains one
 * address at a time. It asks the dynamic loader first and falls back on the .symtab of the
 * module's file, which is parsed once per path and cached under a lock. demangle and nameOnly then
 * derive the long and the short name. listModules and currentThreadId stand apart and need no
 * earlier call.
 */
#include "platform/RZBacktrace.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace rzplatform {

namespace {

std::string baseName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string selfExePath() {
    char buf[PATH_MAX + 1];
    ssize_t len = readlink("/proc/self/exe", buf, PATH_MAX);
    // readlink writes no terminator, so one is added below, in the byte the buffer has beyond
    // PATH_MAX. An empty string stands for failure.
    if (len <= 0) return std::string();
    buf[len] = 0;
    return buf;
}

// The function symbols of one module file's .symtab, sorted by address. The file stays mapped
// for the life of the process; names point into it.
class SymbolTable {
public:
    struct Sym {
        uint64_t start;
        uint64_t size;
        const char* name;
    };

    explicit SymbolTable(const std::string& path) { load(path); }

    // upper_bound finds the first symbol that starts after value, so the one before it is the only
    // candidate. With a symbol at 0x100 of size 0x20, 0x110 is found, while 0x130 lies in a gap
    // and gives null. A symbol of size 0 counts as one byte, so its exact start still matches.
    const Sym* find(uint64_t value) const {
        auto it = std::upper_bound(m_syms.begin(), m_syms.end(), value,
                                   [](uint64_t v, const Sym& s) { return v < s.start; });
        if (it == m_syms.begin()) return nullptr;
        --it;
        if (value >= it->start && value < it->start + std::max<uint64_t>(it->size, 1)) return &*it;
        return nullptr;
    }
    bool relative() const { return m_relative; }

private:
    void load(const std::string& path) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
            static_cast<uint64_t>(st.st_size) < sizeof(Elf64_Ehdr)) {
            ::close(fd);
            return;
        }
        size_t size = static_cast<size_t>(st.st_size);
        void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        ::close(fd);
        if (map == MAP_FAILED) return;
        // Collected names point into the mapping, so they have to go when it is unmapped. A file
        // without a .symtab also ends here and leaves an empty table.
        if (!parse(static_cast<const unsigned char*>(map), size)) {
            munmap(map, size);
            m_syms.clear();
        }
    }

    // Every offset and count of the file is checked against its size.
    bool parse(const unsigned char* base, size_t size) {
        const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(base);
        if (std::memcmp(eh->e_ident, ELFMAG, SELFMAG) != 0 || eh->e_ident[EI_CLASS] != ELFCLASS64)
            return false;
        // Shared libraries and position-independent programs are ET_DYN, with symbol values
        // relative to the load bias; other executables hold final addresses. describeAddress picks
        // its lookup value by this flag.
        m_relative = eh->e_type == ET_DYN;
        if (eh->e_shentsize != sizeof(Elf64_Shdr) || eh->e_shoff == 0 || eh->e_shoff > size ||
            eh->e_shnum > (size - eh->e_shoff) / sizeof(Elf64_Shdr))
            return false;
        const auto* sh = reinterpret_cast<const Elf64_Shdr*>(base + eh->e_shoff);
        for (unsigned i = 0; i < eh->e_shnum; ++i) {
            if (sh[i].sh_type != SHT_SYMTAB) continue;
            const Elf64_Shdr& syms = sh[i];
            if (syms.sh_link >= eh->e_shnum || syms.sh_entsize != sizeof(Elf64_Sym)) return false;
            const Elf64_Shdr& strs = sh[syms.sh_link];
            // Each offset is compared with size before it is subtracted, as the unsigned
            // difference would otherwise wrap and let a bad length through. An empty string table
            // is refused because its last byte is read next.
            if (syms.sh_offset > size || syms.sh_size > size - syms.sh_offset ||
                strs.sh_offset > size || strs.sh_size > size - strs.sh_offset || strs.sh_size == 0)
                return false;
            const char* strtab = reinterpret_cast<const char*>(base + strs.sh_offset);
            // The string table must end in a terminator so that every name is bounded.
            if (strtab[strs.sh_size - 1] != 0) return false;
            const auto* sym = reinterpret_cast<const Elf64_Sym*>(base + syms.sh_offset);
            size_t count = syms.sh_size / sizeof(Elf64_Sym);
            for (size_t k = 0; k < count; ++k) {
                if (ELF64_ST_TYPE(sym[k].st_info) != STT_FUNC || sym[k].st_value == 0 ||
                    sym[k].st_name >= strs.sh_size || sym[k].st_shndx == SHN_UNDEF)
                    continue;
                m_syms.push_back({sym[k].st_value, sym[k].st_size, strtab + sym[k].st_name});
            }
            std::sort(m_syms.begin(), m_syms.end(),
                      [](const Sym& a, const Sym& b) { return a.start < b.start; });
            return true;
        }
        return false;
    }

    std::vector<Sym> m_syms;
    bool m_relative = true;
};

// The mutex and the map are never deleted, so they stay usable while static objects are destroyed
// at exit. Entries are never removed either, which keeps the returned reference valid after the
// lock is released. A failed load is cached as an empty table and not tried again.
const SymbolTable& symbolTableFor(const std::string& path) {
    static std::mutex* m = new std::mutex;
    static auto* tables = new std::map<std::string, std::unique_ptr<SymbolTable>>;
    std::lock_guard<std::mutex> lock(*m);
    auto& t = (*tables)[path];
    if (!t) t = std::make_unique<SymbolTable>(path);
    return *t;
}

}  // namespace

// Must not be inlined, or the return address would belong to another function. frames needs room
// for max entries. The 8 spare slots make up for leading frames that are dropped: with max 16 and
// the caller at index 2, up to 16 frames are copied from there. If the caller is not among the
// first 8, only the first frame is skipped.
__attribute__((noinline)) int captureStack(void** frames, int max) {
    if (max <= 0) return 0;
    // The walk begins at this function's return address: a sanitizer's wrapper of backtrace()
    // may add frames of its own before it.
    void* caller = __builtin_return_address(0);
    std::vector<void*> buf(static_cast<size_t>(max) + 8);
    int n = ::backtrace(buf.data(), static_cast<int>(buf.size()));
    int first = n > 0 ? 1 : 0;
    for (int i = 0; i < n && i < 8; ++i) {
        if (buf[static_cast<size_t>(i)] == caller) {
            first = i;
            break;
        }
    }
    int count = std::min(n - first, max);
    if (count <= 0) return 0;
    std::copy(buf.begin() + first, buf.begin() + first + count, frames);
    return count;
}

// Names without the "_Z" prefix, such as those of C functions, give an empty string; so does a
// name that fails to demangle.
std::string demangle(const char* symbol) {
    if (!symbol || symbol[0] != '_' || symbol[1] != 'Z') return std::string();
    int status = 0;
    char* out = abi::__cxa_demangle(symbol, nullptr, nullptr, &status);
    if (status != 0 || !out) {
        std::free(out);
        return std::string();
    }
    std::string result(out);
    // __cxa_demangle allocates its result with malloc, so it is released with free once copied.
    std::free(out);
    return result;
}

std::string nameOnly(const std::string& demangled) {
    // The parameter list is the last balanced (...) group; templates and operator() stay whole.
    if (demangled.empty() || demangled.back() == '>') return demangled;
    size_t end = demangled.rfind(')');
    if (end == std::string::npos) return demangled;
    int depth = 0;
    // Walks back from the last ')', so a trailing " const" is cut off too. In "a::f(int (*)(char))
    // const" depth goes 1, 2, 1, 2, 1, 0, which leaves "a::f".
    for (size_t i = end + 1; i-- > 0;) {
        char c = demangled[i];
        if (c == ')') ++depth;
        else if (c == '(' && --depth == 0) {
            // A group that opens the string, as in "(anonymous namespace)::x", is no parameter
            // list, and cutting there would leave nothing.
            if (i == 0) return demangled;
            return demangled.substr(0, i);
        }
    }
    return demangled;
}

bool describeAddress(uintptr_t address, bool isReturnAddress, FrameInfo& info) {
    info = FrameInfo();
    info.address = address;
    if (address == 0) return false;
    // A return address points behind the call. If the call is the last instruction of a function,
    // that address may already belong to the next one, so the byte before it is looked up.
    uintptr_t lookup = isReturnAddress ? address - 1 : address;
    Dl_info dl{};
    struct link_map* map = nullptr;
    if (!dladdr1(reinterpret_cast<void*>(lookup), &dl, reinterpret_cast<void**>(&map),
                 RTLD_DL_LINKMAP))
        return false;
    // The loader gives the main program an empty name, so its path is taken from /proc/self/exe
    // instead.
    bool isMain = !map || !map->l_name || map->l_name[0] == 0;
    info.modulePath = isMain ? selfExePath() : (dl.dli_fname ? dl.dli_fname : "");
    info.moduleName = baseName(info.modulePath);
    info.moduleBase = reinterpret_cast<uintptr_t>(dl.dli_fbase);
    if (dl.dli_sname && dl.dli_saddr) {
        info.symbol = dl.dli_sname;
        info.offset = address - reinterpret_cast<uintptr_t>(dl.dli_saddr);
        // The loader knows only dynamic symbols. Others, such as static functions, are left to the
        // .symtab search below.
        info.symbolType = kSymExported;
    } else if (!info.modulePath.empty()) {
        const SymbolTable& table = symbolTableFor(info.modulePath);
        uintptr_t loadBias = map ? map->l_addr : 0;
        uint64_t value = table.relative() ? lookup - loadBias : lookup;
        if (const SymbolTable::Sym* s = table.find(value)) {
            info.symbol = s->name;
            // Adds back the byte taken off for the lookup. For a function at 0x1000 and a return
            // address of 0x1010, value is 0x100f and the offset comes out as 0x10.
            info.offset = value + (address - lookup) - s->start;
            info.symbolType = kSymTable;
        }
    }
    if (!info.symbol.empty()) {
        info.fullName = demangle(info.symbol.c_str());
        info.shortName = nameOnly(info.fullName);
    }
    // True means the module was found; the symbol fields may still be empty.
    return true;
}

std::vector<ModuleInfo> listModules() {
    std::vector<ModuleInfo> out;
    dl_iterate_phdr(
        [](struct dl_phdr_info* pi, size_t, void* data) {
            auto* list = static_cast<std::vector<ModuleInfo>*>(data);
            ModuleInfo m;
            m.path = (pi->dlpi_name && pi->dlpi_name[0]) ? pi->dlpi_name : selfExePath();
            m.name = baseName(m.path);
            // The range runs from the lowest start to the highest end of the loadable segments,
            // gaps included. Without such a segment hi stays below lo, and base and size are not
            // set.
            uintptr_t lo = UINTPTR_MAX, hi = 0;
            for (int i = 0; i < pi->dlpi_phnum; ++i) {
                if (pi->dlpi_phdr[i].p_type != PT_LOAD) continue;
                uintptr_t s = pi->dlpi_addr + pi->dlpi_phdr[i].p_vaddr;
                lo = std::min(lo, s);
                hi = std::max(hi, s + pi->dlpi_phdr[i].p_memsz);
            }
            if (hi > lo) {
                m.base = lo;
                m.size = hi - lo;
            }
            list->push_back(std::move(m));
            return 0;
        },
        &out);
    return out;
}

// The kernel's thread id, fetched by system call; it is a different value from pthread_self.
unsigned currentThreadId() { return static_cast<unsigned>(syscall(SYS_gettid)); }

}  // namespace rzplatform
