// Finding the application's scripts in folders and archives, and compiling them.
//
// Sources are compiled one unit per byte (each byte becomes the unit of the same value), the
// same way the library's strings reach scripts, so a UTF-8 literal in a script and the same text
// from a client compare equal inside the script.
#include <js/CompilationAndEvaluation.h>
#include <js/CompileOptions.h>
#include <js/SourceText.h>
#include <jsapi.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "DiagnosticMessage.h"
#include "JScriptVMImpl.h"
#include "RZException.h"
#include "RZFileUtil.h"
#include "ZelFirewall.h"
#include "ZelWatchdog.h"
#include "platform/RZOsPath.h"

namespace {

bool join(const RZString& base, const RZString& name, RZString& out) { return RZFileUtil::joinPath(base, name, out); }

// The system form of a path with every symbolic link resolved; empty when it does not resolve.
std::string canonicalOsPath(const RZString& path) {
    // Two spellings of one folder come out as the same string here, which is what lets isInside
    // compare paths by text alone. An unresolvable path gives an empty string, and isInside counts
    // that as outside every root.
    std::string os = rzplatform::toOsPath(std::u16string_view(path.c_str(), static_cast<size_t>(path.length())));
    if (os.empty()) return std::string();
    // With a null second argument realpath allocates the result itself, so it is copied into a
    // std::string and then released with free.
    char* resolved = ::realpath(os.c_str(), nullptr);
    if (!resolved) return std::string();
    std::string out(resolved);
    std::free(resolved);
    return out;
}

// Prefix test on whole path components: with root "/app/lib", "/app/lib/a.js" and "/app/lib"
// itself pass, while "/app/library/a.js" fails because the character after the prefix is 'r' and
// not '/'. A root that already ends in '/' needs no such separator. Both arguments must be
// canonical, since ".." and links are not interpreted here.
bool isInside(const std::string& path, const std::string& root) {
    if (root.empty() || path.size() < root.size() || path.compare(0, root.size(), root) != 0) return false;
    return path.size() == root.size() || root.back() == '/' || path[root.size()] == '/';
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Lookup of the secure and main scripts

JScriptVMImpl::ScriptPath JScriptVMImpl::findScript(const RZString& firstPrefix, const RZString& secondPrefix,
                                                    const RZString& fileType) {
    (void)fileType;  // the candidate list is the same for "ZEL" and "Latest"
    // Without a second prefix the first one serves twice; the candidate list then holds
    // duplicates, which only repeat lookups that already missed.
    const RZString& second = secondPrefix.isEmpty() ? firstPrefix : secondPrefix;
    // Order is priority: the first prefix before the second, and "zel" before "js" within each. No
    // dot is added, so the prefix has to end in one: "main." gives "main.zel" and "main.js", and
    // "main.zpa" as its archive.
    std::vector<RZString> candidates{firstPrefix + u"zel", firstPrefix + u"js", second + u"zel", second + u"js"};
    return locateScriptFile(firstPrefix, second, candidates);
}

// Tries every place for one candidate before moving to the next, so the candidate's rank outweighs
// the place. For an unsigned application a loose "main.zel" in the application folder is therefore
// taken ahead of a "main.js" inside the first archive. For each name the places run from the first
// archive to the second, then the scripts folder, then the application folder, with the "scripts"
// entry of an archive ahead of its top-level one.
JScriptVMImpl::ScriptPath JScriptVMImpl::locateScriptFile(const RZString& firstPrefix, const RZString& secondPrefix,
                                                          const std::vector<RZString>& candidates) {
    const RZString& folder = m_names.appFolder;
    RZString firstArchive, secondArchive;
    bool haveFirst = join(folder, firstPrefix + u"zpa", firstArchive);
    bool haveSecond = join(folder, secondPrefix + u"zpa", secondArchive);
    RZString scriptsFolder;
    bool haveScripts = join(folder, RZString(u"scripts"), scriptsFolder);

    // On a hit, path is the place the entry would have as a plain file under the application
    // folder, and virtualPath is where it really lies. openAndCompile looks at virtualPath first,
    // so both must be set. No time is asked for, so modificationTime stays 0.
    auto inArchive = [&](const RZString& archive, const RZString& entry, ScriptPath& out) {
        if (!RZArchive::getMemberInfo(archive, entry, nullptr)) return false;
        return join(folder, entry, out.path) && join(archive, entry, out.virtualPath);
    };

    for (const RZString& c : candidates) {
        ScriptPath hit;
        RZString scriptsEntry;
        bool haveEntry = join(RZString(u"scripts"), c, scriptsEntry);
        if (haveFirst) {
            if (haveEntry && inArchive(firstArchive, scriptsEntry, hit)) return hit;
            // A failed attempt may already have filled path, and found() looks at path alone, so
            // each miss starts again from an empty result.
            hit = ScriptPath();
            if (inArchive(firstArchive, c, hit)) return hit;
            hit = ScriptPath();
        }
        // For a signed application only the first archive counts: this skips the second archive
        // and both folders for every candidate. The second prefix's names are still looked up, but
        // inside the first archive.
        if (m_names.isSigned) continue;
        if (haveSecond) {
            if (haveEntry && inArchive(secondArchive, scriptsEntry, hit)) return hit;
            hit = ScriptPath();
            if (inArchive(secondArchive, c, hit)) return hit;
            hit = ScriptPath();
        }
        RZString file;
        if (haveScripts && join(scriptsFolder, c, file) && RZFileUtil::isFile(file)) {
            hit.path = file;
            return hit;
        }
        if (join(folder, c, file) && RZFileUtil::isFile(file)) {
            hit.path = file;
            return hit;
        }
    }
    return ScriptPath();
}

// ---------------------------------------------------------------------------------------------
// load() resolution

JScriptVMImpl::ScriptPath JScriptVMImpl::resolveLoadPath(const RZString& name) {
    // The text after the last dot decides what is tried: "util.js" splits into "util" and "js",
    // while "util" has an empty extension and so also gets a try as "util.zel" below.
    int32_t dot = name.rfind(u'.');
    RZString stem = dot < 0 ? name : name.left(dot);
    RZString extension = dot < 0 ? RZString() : name.substr(dot + 1);

    // The search starts in the folder of the script that calls load(); the main script's (and
    // anything not loaded by load()) searches the library folders, the main script's first.
    RZString current;
    JS::AutoFilename caller;
    if (m_context && JS::DescribeScriptedCaller(m_context, &caller) && caller.get()) {
        // The key must be the exact name the engine was given at compile time; compileAndRunScript
        // stores it through the same engineFileName conversion. A caller not in the map leaves
        // current empty, and the search begins with the library folders.
        auto it = m_loadedScripts.find(caller.get());
        if (it != m_loadedScripts.end()) current = it->second;
    }
    // For other file types the name is taken literally, with no ".zel" alternative, so no
    // modification time is needed.
    if (!m_defaultScriptFileType.equalsIgnoreCase(RZString(u"Latest"))) return searchLoadPath(current, name, false);

    ScriptPath asNamed = searchLoadPath(current, name, true);
    // An explicit "zel" or "js" is final, even when nothing was found under it. Any other
    // extension, or none, goes on to compete with the ".zel" form.
    if (extension.equalsIgnoreCase(RZString(u"zel")) || extension.equalsIgnoreCase(RZString(u"js"))) return asNamed;
    ScriptPath asZel = searchLoadPath(current, stem + u".zel", true);
    if (!asNamed.found()) return asZel;
    if (!asZel.found()) return asNamed;
    bool namedInArchive = !asNamed.virtualPath.isEmpty();
    bool zelInArchive = !asZel.virtualPath.isEmpty();
    // An archive entry beats a file on disk whatever their times; times are compared only when
    // both are of the same kind.
    if (namedInArchive != zelInArchive) return namedInArchive ? asNamed : asZel;
    // The name as given must be strictly newer to win: with times 200 and 100 it is chosen, with
    // 100 and 100 the ".zel" script is.
    return asNamed.modificationTime > asZel.modificationTime ? asNamed : asZel;
}

// Returns the first hit in folder order, with the calling script's own folder ahead of the library
// folders. A folder that fails at any step is passed over and does not end the search.
JScriptVMImpl::ScriptPath JScriptVMImpl::searchLoadPath(const RZString& currentScript, const RZString& name,
                                                        bool wantTime) {
    std::vector<RZString> folders;
    if (!currentScript.isEmpty()) {
        // A backslash is looked for only when the path has no '/'. For "C:\app\scripts\a.js" the
        // folder pushed is "C:\app\scripts".
        int32_t cut = currentScript.rfind(u'/');
        if (cut < 0) cut = currentScript.rfind(u'\\');
        if (cut >= 0) folders.push_back(currentScript.left(cut));
    }
    folders.insert(folders.end(), m_libFolders.begin(), m_libFolders.end());

    // A script from load() never comes from outside the application folder and the library
    // folders, also not through a symbolic link.
    std::vector<std::string> roots;
    auto addRoot = [&roots](const RZString& folder) {
        std::string root = canonicalOsPath(folder);
        if (!root.empty()) roots.push_back(root);
    };
    addRoot(m_names.appFolder);
    for (const RZString& folder : m_libFolders) {
        RZString archive, inner;
        // A library folder that lies in an archive has no directory on disk to resolve, so it adds
        // no root. The root test further down applies to files on disk only.
        if (!RZArchive::splitPath(folder, archive, inner)) addRoot(folder);
    }

    for (const RZString& folder : folders) {
        ScriptPath hit;
        RZString archive, inner;
        if (RZArchive::splitPath(folder, archive, inner)) {
            RZString entry;
            if (!join(inner, name, entry)) continue;
            int64_t time = 0;
            if (!RZArchive::getMemberInfo(archive, entry, wantTime ? &time : nullptr)) continue;
            if (!join(archive, entry, hit.virtualPath)) continue;
            // Dropping the last four characters removes the archive's extension, so entry
            // "lib\a.js" of "C:\app\main.zpa" gets the path "C:\app\main\lib\a.js". virtualPath
            // keeps the real location for opening.
            if (!join(archive.left(archive.length() - 4), entry, hit.path)) continue;
            hit.modificationTime = time;
            return hit;
        }
        RZString file;
        if (!join(folder, name, file) || !RZFileUtil::exists(file)) continue;
        // The check uses the resolved file and not the joined name, because ".." in the name or a
        // link on the way can lead out of the folder it was joined to. A file outside all roots is
        // skipped and the next folder is tried.
        std::string resolved = canonicalOsPath(file);
        bool allowed = false;
        for (const std::string& root : roots) allowed = allowed || isInside(resolved, root);
        if (!allowed) continue;
        hit.path = file;
        if (wantTime) hit.modificationTime = RZFileUtil::getModificationTime(file);
        return hit;
    }
    return ScriptPath();
}

// ---------------------------------------------------------------------------------------------
// Compiling

// The name a script file has for the engine, and so in its error reports and stacks: the OS
// form of the path, as the user knows it.
std::string JScriptVMImpl::engineFileName(const RZString& path) {
    return rzplatform::toOsPath(std::u16string_view(path.c_str(), static_cast<size_t>(path.length())));
}

// Shared last step for archive entries and files; callers strip a byte order mark beforehand. The
// script comes back as a bare pointer, so a caller has to root it before doing anything that can
// collect garbage.
JSScript* JScriptVMImpl::compileBytes(JSContext* cx, JS::HandleObject scope, const RZString& name,
                                      const unsigned char* bytes, size_t length) {
    if (length > static_cast<size_t>(INT32_MAX)) throw RZException(RZString(u"Script too large."));
    std::u16string units(length, u'\0');
    // The cast from unsigned char keeps values in 0 to 255: the UTF-8 bytes C3 A9 become the two
    // units 00C3 and 00A9, not the single unit 00E9.
    for (size_t i = 0; i < length; ++i) units[i] = static_cast<char16_t>(bytes[i]);
    // The options keep only a pointer to this name, so the string has to live until the compile
    // call is done.
    const std::string fileName = engineFileName(name);
    JS::CompileOptions options(cx);
    options.setFileAndLine(fileName.c_str(), 1);
    JS::RootedObject global(cx, m_global);
    // Code meant for an object other than the global must be compiled for a non-syntactic scope,
    // or the engine may bind its free names straight to the global. runScript makes the same
    // distinction when it chooses how to execute, and the two conditions have to stay in step.
    if (scope && scope != global) options.setNonSyntacticScope(true);
    JS::SourceText<char16_t> source;
    // Borrowed means the engine neither copies nor frees the units here; they stay owned by the
    // local string, which outlives the compile.
    if (!source.init(cx, units.data(), units.size(), JS::SourceOwnership::Borrowed)) {
        reportPendingException(cx, true);
        return nullptr;
    }
    JS::RootedScript script(cx, JS::Compile(cx, options, source));
    // Comes before the null test so that a recorded C++ exception travels on as itself and is not
    // reported as a compile error.
    ktl::js::rethrowRecorded(cx);
    if (!script) reportPendingException(cx, true);
    return script;
}

JSScript* JScriptVMImpl::compileArchiveEntry(JSContext* cx, JS::HandleObject scope, const RZString& name,
                                             RZArchive::Handle entry) {
    std::vector<unsigned char> buffer;
    try {
        uint32_t size = RZArchive::getMemberSize(entry);
        if (size == 0) return nullptr;
        buffer.resize(size);
        uint32_t total = 0;
        // One read may deliver less than was asked for: an entry of 5000 bytes may arrive as 4096
        // and then 904. If reading stops early, the test after the loop rejects the entry, so a
        // truncated script is never compiled.
        while (total < size) {
            int got = RZArchive::read(buffer.data() + total, size - total, entry);
            if (got <= 0) break;
            total += static_cast<uint32_t>(got);
        }
        if (total < size) return nullptr;
    } catch (const RZThrowable&) {
        reportError(RZString(u"Unknown exception."), 3);
        return nullptr;
    }
    const unsigned char* data = buffer.data();
    uint32_t length = static_cast<uint32_t>(buffer.size());
    // Moves data and length past a UTF-8 byte order mark, which would otherwise become three stray
    // units at the start of the source. data still points into buffer, so buffer must stay alive
    // through the compile.
    RZFileUtil::skipUtf8Bom(data, length);
    return compileBytes(cx, scope, name, data, length);
}

JSScript* JScriptVMImpl::openAndCompile(JSContext* cx, JS::HandleObject scope, const ScriptPath& where,
                                        bool& opened) {
    // opened lets the caller tell the two kinds of null apart: false means the script could not be
    // opened, true means it was there but gave no script.
    opened = false;
    RZString archivePath, entryName;
    if (!where.virtualPath.isEmpty() && RZArchive::splitPath(where.virtualPath, archivePath, entryName)) {
        RZArchive::Handle entry = RZArchive::openMember(archivePath, entryName);
        if (!entry) return nullptr;
        opened = true;
        JSScript* script = nullptr;
        try {
            script = compileArchiveEntry(cx, scope, where.virtualPath, entry);
        } catch (...) {
            RZArchive::close(entry);
            throw;
        }
        RZArchive::close(entry);
        return script;
    }
    if (where.path.isEmpty()) return nullptr;
    FILE* file = RZFileUtil::openFile(where.path, RZString(u"r"));
    if (!file) return nullptr;
    opened = true;
    std::vector<unsigned char> bytes;
    RZFileUtil::skipUtf8Bom(file);
    unsigned char chunk[16384];
    for (;;) {
        size_t got = RZFileUtil::read(chunk, sizeof chunk, file);
        if (got == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    RZFileUtil::closeFile(file);
    return compileBytes(cx, scope, where.path, bytes.data(), bytes.size());
}

// Returns false on a script error and leaves the exception pending for the caller to report; a
// time-out is reported here instead.
bool JScriptVMImpl::runScript(JSContext* cx, JS::HandleObject scope, JS::HandleScript script) {
    JS::RootedValue result(cx);
    JS::RootedObject global(cx, m_global);
    bool ok;
    {
        ktl::js::ZelScriptEntry entry(cx);
        if (!scope || scope == global) {
            ok = JS_ExecuteScript(cx, script, &result);
        } else {
            // A scope other than the global is passed as an environment chain, so the script finds
            // the scope object's properties ahead of the global's. It relies on compileBytes
            // having set the non-syntactic option for the same scope.
            JS::RootedObjectVector environment(cx);
            if (!environment.append(scope)) return false;
            ok = JS_ExecuteScript(cx, environment, script, &result);
        }
        entry.end();
        ktl::js::rethrowRecorded(cx);
        // A request that came in just as the script finished is not a time-out.
        if (!ok && entry.timedOut()) {
            // Cleared so that compileAndRunScript does not find it pending and report the same
            // stop a second time as a script error.
            if (JS_IsExceptionPending(cx)) JS_ClearPendingException(cx);
            reportTimeout(cx);
        }
    }
    return ok;
}

// ---------------------------------------------------------------------------------------------
// load()

bool JScriptVMImpl::loadScript(JSContext* cx, JS::HandleObject scope, const RZString& name, bool resolved) {
    return compileAndRunScript(cx, scope, name, resolved);
}

bool JScriptVMImpl::compileAndRunScript(JSContext* cx, JS::HandleObject scope, const RZString& name,
                                        bool resolved) {
    // Without a context nothing can be compiled or reported, so the load simply fails.
    if (!cx) return false;
    ScriptPath where;
    // A resolved name is used as the path exactly as given: no search, no ".zel" alternative and
    // no root check by searchLoadPath.
    if (resolved) {
        where.path = name;
    } else {
        where = resolveLoadPath(name);
    }
    // Opened and compiled in one step; a script that was there is pushed before it runs, so a
    // load() it makes itself finds its folder first.
    bool opened = false;
    RZString archivePath, entryName;
    bool present = false;
    if (!where.virtualPath.isEmpty() && RZArchive::splitPath(where.virtualPath, archivePath, entryName)) {
        RZArchive::Handle entry = RZArchive::openMember(archivePath, entryName);
        present = entry != nullptr;
        RZArchive::close(entry);
    } else if (!where.path.isEmpty()) {
        FILE* file = RZFileUtil::openFile(where.path, RZString(u"r"));
        present = file != nullptr;
        RZFileUtil::closeFile(file);
    }
    // The probe above only opens and closes the script, so a missing one is reported and leaves no
    // entry in m_loadedScripts.
    if (!present) {
        reportMessage(ErrorMessage(264, static_cast<int32_t>(0xc0000476u), name));
        return false;
    }
    // The key follows the name openAndCompile hands to the compiler: virtualPath for an archive
    // entry, path for a file. If they differed, resolveLoadPath would not recognise the caller.
    // The value is always path, whose folder starts the nested search. Loading a script again just
    // overwrites its entry.
    m_loadedScripts[engineFileName(where.virtualPath.isEmpty() ? where.path : where.virtualPath)] = where.path;
    JS::RootedScript script(cx, openAndCompile(cx, scope, where, opened));
    if (!script) return false;
    bool ok = runScript(cx, scope, script);
    // Reporting here also clears the way for the calling script: it sees a failed load as false
    // and not as an exception of its own.
    if (JS_IsExceptionPending(cx)) {
        reportPendingException(cx);
        ok = false;
    }
    return ok;
}
