// The File hook and the File class. A File object is a proxy of class "File" (so that a
// directory's entries read as properties); its accessors and methods live on the class
// prototype. Failures are reported to the script (log and application.onStatus) and the method
// returns its failure value; only readBytes and writeBytes raise script errors.
#include "bindings/File.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <js/Array.h>
#include <js/Class.h>
#include <js/Conversions.h>
#include <js/Date.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <js/PropertySpec.h>
#include <js/Proxy.h>
#include <js/Wrapper.h>
#include <jsapi.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "DiagnosticMessage.h"
#include "IJScriptVM.h"
#include "JSAmfCarriers.h"
#include "RZProcess.h"
#include "RZFileUtil.h"
#include "ScriptClasses.h"
#include "ScriptUtils.h"
#include "URL.h"
#include "ZelEngine.h"
#include "ZelFirewall.h"
#include "bindings/ByteArray.h"
#include "platform/RZOsPath.h"
#include "zelresults.h"

using ktl::script::ResultFuture;

namespace {

constexpr int32_t kCategory = 264;
constexpr int32_t kBadArgument = static_cast<int32_t>(0xc00004b8u);
constexpr int32_t kFailed = static_cast<int32_t>(0xc00004b9u);
constexpr int32_t kNotOpen = static_cast<int32_t>(0xc00004bau);
constexpr int32_t kNotRegular = static_cast<int32_t>(0xc00004bbu);
constexpr int32_t kNotMade = static_cast<int32_t>(0xc00004bcu);
// The longest line readln takes at once; the rest comes with the next call.
constexpr size_t kMaxLine = 4093;
// The stdio buffer of an open file: ours, so that its bytes count against the application.
constexpr size_t kBufferSize = 8192;

void reportFileError(JSContext* cx, int32_t code, const RZString& first, const RZString& second) {
    ktl::script::IJScriptVM* vm = ktl::js::getScriptVM(cx);
    if (vm) vm->reportMessage(ErrorMessage(kCategory, code, first, second));
}
void reportFileError(JSContext* cx, int32_t code, const char* first, const char* second = "") {
    reportFileError(cx, code, RZString(first), RZString(second));
}

std::string osPath(const RZString& path) { return rzplatform::toOsPath(std::u16string_view(path.c_str(), path.length())); }

// Plain names only, and no control unit anywhere (a decoded %00 would end the check early).
bool isAcceptablePath(const RZString& path) {
    for (int32_t i = 0; i < path.length(); ++i)
        if (path.c_str()[i] < 0x20 || path.c_str()[i] == 0x7f) return false;
    return ktl::util::isValidFilePath(path);
}

// The number of bytes a lead byte's UTF-8 sequence takes (0: it starts none).
size_t utf8SequenceSize(unsigned char b) {
    return b < 0x80 ? 1 : (b >= 0xC2 && b <= 0xDF) ? 2 : (b >= 0xE0 && b <= 0xEF) ? 3 : (b >= 0xF0 && b <= 0xF4) ? 4 : 0;
}

// The length of the valid UTF-8 sequence at the start of [bytes, bytes + available); 0 when the
// bytes there are no whole valid character.
size_t validSequence(const unsigned char* bytes, size_t available) {
    if (available == 0) return 0;
    const unsigned char b = bytes[0];
    const size_t len = utf8SequenceSize(b);
    if (len == 0 || len > available) return 0;
    for (size_t k = 1; k < len; ++k) {
        const unsigned char c = bytes[k];
        if (c < 0x80 || c > 0xBF) return 0;
        if (k == 1 && ((b == 0xE0 && c < 0xA0) || (b == 0xED && c > 0x9F) || (b == 0xF0 && c < 0x90) ||
                       (b == 0xF4 && c > 0x8F)))
            return 0;
    }
    return len;
}

// Whether the bytes are valid UTF-8 throughout.
bool isUtf8(const std::string& bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    for (size_t i = 0; i < bytes.size();) {
        const size_t len = validSequence(p + i, bytes.size() - i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

// Bytes of a text file as script text: valid UTF-8 stays, every other byte is the character of
// its own value (encoded as UTF-8), so no line reads as empty.
std::string textToUtf8(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        const size_t len = validSequence(reinterpret_cast<const unsigned char*>(bytes.data()) + i, bytes.size() - i);
        if (len > 0) {
            out.append(bytes, i, len);
            i += len;
        } else {
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
            ++i;
        }
    }
    return out;
}

// Path text that percent-decodes back to the text.
RZString escapePercent(const RZString& text) {
    RZString out;
    for (int32_t i = 0; i < text.length(); ++i) {
        const char16_t u = text.c_str()[i];
        if (u == u'%')
            out += u"%25";
        else
            out += u;
    }
    return out;
}

// An entry's name from the file system (UTF-8; an invalid byte is the character of its value) as
// path text that decodes back to it. A name holds no '/', so the conversion's '\\' is a real one
// (which the path check refuses).
RZString entryPathText(const std::string& name) {
    const std::u16string wide = rzplatform::fromOsPath(name);
    return escapePercent(RZString(wide.data(), static_cast<int64_t>(wide.size())));
}

// The names of a folder's entries (without "." and ".."), in the file system's order; false
// when it cannot be listed.
bool listEntries(const RZString& folder, std::vector<std::string>& names) {
    DIR* dir = ::opendir(osPath(folder).c_str());
    if (!dir) return false;
    while (dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return true;
}

// --- The proxy behind every File object ---

bool entryProperty(JSContext* cx, JSFileHook* hook, JS::HandleId id, JS::MutableHandleValue vp);

class FileHandler : public ::js::ForwardingProxyHandler {
public:
    static const char family;
    constexpr FileHandler() : ::js::ForwardingProxyHandler(&family) {}

    bool get(JSContext* cx, JS::HandleObject proxy, JS::HandleValue receiver, JS::HandleId id,
             JS::MutableHandleValue vp) const override {
        return ktl::js::guardNative(cx, [&] {
            if (!::js::ForwardingProxyHandler::get(cx, proxy, receiver, id, vp)) return false;
            if (!vp.isUndefined()) return true;
            bool found = false;
            if (!::js::ForwardingProxyHandler::has(cx, proxy, id, &found)) return false;
            if (found) return true;
            auto* hook = static_cast<JSFileHook*>(ktl::js::getObjectPrivate(proxy));
            if (hook && id.isString() && hook->isDirectory()) {
                if (!entryProperty(cx, hook, id, vp)) return false;
                if (!vp.isUndefined()) return true;
            }
            return ktl::js::jsResolveProperty(cx, proxy, id, vp);
        });
    }
    void trace(JSTracer* trc, JSObject* proxy) const override {
        ktl::js::guardCallback(nullptr, [&] {
            auto* hook = static_cast<JSFileHook*>(ktl::js::getObjectPrivate(proxy));
            if (hook) hook->traceObject(trc);
        });
    }
    // On the script thread: the hook is handed to the machine, which is not thread-safe.
    bool finalizeInBackground(const JS::Value&) const override { return false; }
    void finalize(JS::GCContext*, JSObject* proxy) const override {
        ktl::js::guardCallback(nullptr, [&] {
            auto* hook = static_cast<JSFileHook*>(ktl::js::getObjectPrivate(proxy));
            if (hook) hook->detachFinalized(proxy);
        });
    }
};

const char FileHandler::family = 0;
const FileHandler kFileHandler;

// The prototype's class: named "File" too, so class-name checks agree; it never has a hook.
const JSClass kFileProtoClass = {"File", JSCLASS_HAS_RESERVED_SLOTS(1), nullptr, nullptr, nullptr, nullptr};

}  // namespace

const JSClass kFileClassDef = PROXY_CLASS_DEF("File", JSCLASS_HAS_RESERVED_SLOTS(1));

namespace ktl::js {
const JSClass& kFileClass = kFileClassDef;
}

namespace {

JSFileHook* fileHook(JSContext* cx, const JS::CallArgs& args) {
    if (!args.thisv().isObject()) return nullptr;
    JS::RootedObject self(cx, &args.thisv().toObject());
    return static_cast<JSFileHook*>(ktl::js::getClassPrivate(cx, self, &ktl::js::kFileClass));
}

JSString* byteString(JSContext* cx, const std::string& bytes) {
    JSString* s = ktl::js::newByteString(cx, bytes.data(), bytes.size());
    return s ? s : JS_GetEmptyString(cx);
}

std::string utf8Of(const RZString& text) {
    RZMBString utf8 = text.toUtf8();
    return std::string(utf8.c_str(), utf8.length());
}

// The value as a string (JS::ToString) in UTF-8; false when it cannot be converted.
bool valueToUtf8(JSContext* cx, JS::HandleValue value, std::string& out) {
    JS::RootedString str(cx, JS::ToString(cx, value));
    if (!str) {
        JS_ClearPendingException(cx);
        return false;
    }
    // Not through the string pool: its length cap would write an empty text.
    out = ktl::js::jsStringToStdString(cx, str);
    return true;
}

bool entryProperty(JSContext* cx, JSFileHook* hook, JS::HandleId id, JS::MutableHandleValue vp) {
    JS::RootedString idString(cx, id.toString());
    RZMBString wanted;
    ktl::js::jsStringToUtf8(cx, idString, wanted);
    std::vector<std::string> names;
    if (!listEntries(hook->physicalPath(), names)) return true;
    for (const std::string& name : names) {
        if (name.size() != static_cast<size_t>(wanted.length()) || std::memcmp(name.data(), wanted.c_str(), name.size()) != 0)
            continue;
        const std::string child = utf8Of(hook->childVirtualPath(entryPathText(name)));
        if (JSObject* obj = ktl::js::newFileObject(cx, child.c_str())) vp.setObject(*obj);
        return true;
    }
    return true;
}

// --- Construction ---

bool constructFile(JSContext* cx, unsigned argc, JS::Value* vp) {
    return ktl::js::guardNative(cx, [&] {
        JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
        args.rval().setUndefined();
        if (!args.isConstructing()) return true;
        std::string path;
        if (args.length() > 0 && !valueToUtf8(cx, args[0], path)) {
            reportFileError(cx, kBadArgument, "File Constructor", "Argument must be a string");
            return true;
        }
        JS::RootedObject proto(cx, ktl::js::getClassPrototype(cx, &ktl::js::kFileClass));
        JS::RootedObject target(cx, proto ? JS_NewObjectWithGivenProto(cx, nullptr, proto) : JS_NewPlainObject(cx));
        if (!target) return false;
        JS::RootedValue targetValue(cx, JS::ObjectValue(*target));
        ::js::ProxyOptions options;
        options.setClass(&ktl::js::kFileClass);
        options.setLazyProto(true);
        JS::RootedObject obj(cx, ::js::NewProxyObject(cx, &kFileHandler, targetValue, nullptr, options));
        if (!obj) return false;
        args.rval().setObject(*obj);
        JSFileHook* hook = nullptr;
        try {
            // A path holding a zero byte is mapped to nothing, as a path that is no plain path.
            hook = new JSFileHook(ktl::js::getScriptVM(cx), obj, ktl::js::holdsZeroByte(path) ? nullptr : path.c_str());
        } catch (const VirtDirResolveFailed&) {
            reportFileError(cx, kNotMade, "Access Denied", "");
            return true;
        }
        hook->attach(obj);
        if (hook->isDirectory()) {
            if (!JS_DefineProperty(cx, target, "position", JS::UndefinedHandleValue, JSPROP_ENUMERATE))
                JS_ClearPendingException(cx);
        }
        return true;
    });
}

// --- Properties ---

template <class F>
bool withHook(JSContext* cx, JS::CallArgs& args, F&& body) {
    args.rval().setUndefined();
    JSFileHook* hook = fileHook(cx, args);
    if (hook) body(hook);
    return true;
}

int64_t fileLength(JSFileHook* hook) {
    if (hook->isDirectory()) {
        std::vector<std::string> names;
        return listEntries(hook->physicalPath(), names) ? static_cast<int64_t>(names.size()) : -1;
    }
    struct ::stat st;
    if (hook->file()) {
        std::fflush(hook->file());
        if (::fstat(fileno(hook->file()), &st) == 0) return st.st_size;
    }
    if (RZFileUtil::stat(hook->physicalPath(), st) != 0) return -1;
    return st.st_size;
}

bool getLength(JSContext* cx, JS::CallArgs& args) {
    return withHook(cx, args, [&](JSFileHook* h) { args.rval().setNumber(static_cast<double>(fileLength(h))); });
}
bool getName(JSContext* cx, JS::CallArgs& args) {
    return withHook(cx, args, [&](JSFileHook* h) { args.rval().setString(byteString(cx, utf8Of(h->virtualName()))); });
}
bool getIsDirectory(JSContext* cx, JS::CallArgs& args) {
    return withHook(cx, args, [&](JSFileHook* h) { args.rval().setBoolean(h->isDirectory()); });
}
bool getIsFile(JSContext* cx, JS::CallArgs& args) {
    return withHook(cx, args, [&](JSFileHook* h) { args.rval().setBoolean(h->isRegularFile()); });
}
bool getExists(JSContext* cx, JS::CallArgs& args) {
    return withHook(cx, args, [&](JSFileHook* h) {
        args.rval().setBoolean(!h->physicalPath().isEmpty() && RZFileUtil::exists(h->physicalPath()));
    });
}
template <uint32_t Flag>
bool getFlag(JSContext* cx, JS::CallArgs& args) {
    return withHook(cx, args, [&](JSFileHook* h) { args.rval().setBoolean(h->file() && (h->flags() & Flag) == Flag); });
}
// canAppend and canReplace: undefined while closed.
template <uint32_t Flag>
bool getOpenFlag(JSContext* cx, JS::CallArgs& args) {
    return withHook(cx, args, [&](JSFileHook* h) {
        if (h->file()) args.rval().setBoolean((h->flags() & Flag) != 0);
    });
}
bool getIsOpen(JSContext* cx, JS::CallArgs& args) {
    return withHook(cx, args, [&](JSFileHook* h) { args.rval().setBoolean(h->file() != nullptr); });
}
bool getType(JSContext* cx, JS::CallArgs& args) {
    return withHook(cx, args, [&](JSFileHook* h) {
        if (!h->file() || h->isDirectory()) return;
        const char* names[] = {nullptr, "binary", "text", "utf8"};
        if (h->type() >= 1 && h->type() <= 3) args.rval().setString(byteString(cx, names[h->type()]));
    });
}
bool getMode(JSContext* cx, JS::CallArgs& args) {
    return withHook(cx, args, [&](JSFileHook* h) {
        if (!h->file()) return;
        std::string text;
        auto add = [&](const char* part) {
            if (!text.empty()) text += ",";
            text += part;
        };
        const uint32_t f = h->flags();
        if ((f & JSFileHook::kReadWrite) == JSFileHook::kReadWrite)
            add("readWrite");
        else if (f & JSFileHook::kRead)
            add("read");
        else if (f & JSFileHook::kWrite)
            add("write");
        if (f & JSFileHook::kAppend) add("append");
        if (f & JSFileHook::kCreate) add("create");
        args.rval().setString(byteString(cx, text));
    });
}

// Seconds since the epoch of the birth time where the file system keeps one, else of the
// modification time; false when the path does not exist.
bool fileTime(JSFileHook* h, bool creation, int64_t& seconds) {
    if (h->physicalPath().isEmpty()) return false;
    struct ::statx st;
    if (::statx(AT_FDCWD, osPath(h->physicalPath()).c_str(), 0, STATX_BTIME | STATX_MTIME, &st) != 0) return false;
    seconds = creation && (st.stx_mask & STATX_BTIME) ? st.stx_btime.tv_sec : st.stx_mtime.tv_sec;
    return true;
}
template <bool Creation>
bool getTime(JSContext* cx, JS::CallArgs& args) {
    return withHook(cx, args, [&](JSFileHook* h) {
        int64_t seconds = 0;
        if (!fileTime(h, Creation, seconds)) return;
        JSObject* date = JS::NewDateObject(cx, JS::TimeClip(static_cast<double>(seconds) * 1000.0));
        if (date)
            args.rval().setObject(*date);
        else
            JS_ClearPendingException(cx);
    });
}

// The position checks: an open regular file passes; otherwise the report for the name.
bool positionUsable(JSContext* cx, JSFileHook* h, const char* name) {
    if (!h->isRegularFile()) {
        reportFileError(cx, kNotRegular, RZString(name), h->virtualName());
        return false;
    }
    if (!h->file()) {
        reportFileError(cx, kNotOpen, RZString(name), h->virtualName());
        return false;
    }
    return true;
}

void setPositionValue(JS::MutableHandleValue rval, int64_t position) {
    if (position > INT32_MAX || position < 0) {
        rzAssertFailed("jsFile", __LINE__);
        rval.setInt32(-1);
    } else {
        rval.setInt32(static_cast<int32_t>(position));
    }
}

bool getPosition(JSContext* cx, JS::CallArgs& args) {
    return withHook(cx, args, [&](JSFileHook* h) {
        if (!positionUsable(cx, h, "File.position")) return;
        setPositionValue(args.rval(), RZFileUtil::tell(h->file()));
    });
}

// A whole number in the signed 32-bit range; false for anything else.
bool toOffset(JSContext* cx, JS::HandleValue value, int32_t& out) {
    double d;
    if (!JS::ToNumber(cx, value, &d)) {
        JS_ClearPendingException(cx);
        return false;
    }
    if (!std::isfinite(d)) return false;
    if (!JS::ToInt32(cx, value, &out)) {
        JS_ClearPendingException(cx);
        return false;
    }
    return true;
}

bool setPosition(JSContext* cx, JS::CallArgs& args) {
    return withHook(cx, args, [&](JSFileHook* h) {
        if (!positionUsable(cx, h, "seek")) return;
        int32_t offset = 0;
        if (args.length() < 1 || !toOffset(cx, args[0], offset)) {
            reportFileError(cx, kBadArgument, "position", "Argument must be a Number");
            return;
        }
        if (offset < 0 || !RZFileUtil::seek(h->file(), offset, SEEK_SET))
            reportFileError(cx, kFailed, RZString(u"seek"), h->virtualName());
    });
}

bool ignoreWrite(JSContext*, JS::CallArgs& args) {
    args.rval().setUndefined();
    return true;
}

using H = JSFileHook;
constexpr unsigned kRO = JSPROP_ENUMERATE | JSPROP_PERMANENT;

#define ZEL_RO(name, getter) JS_PSGS(name, (ktl::js::guarded<getter>), (ktl::js::guarded<ignoreWrite>), kRO)

const JSPropertySpec kFileProperties[] = {
    ZEL_RO("length", getLength),
    ZEL_RO("name", getName),
    ZEL_RO("isDirectory", getIsDirectory),
    ZEL_RO("isFile", getIsFile),
    ZEL_RO("exists", getExists),
    ZEL_RO("canRead", getFlag<H::kRead>),
    ZEL_RO("canWrite", getFlag<H::kWrite>),
    ZEL_RO("isOpen", getIsOpen),
    ZEL_RO("type", getType),
    ZEL_RO("mode", getMode),
    ZEL_RO("creationTime", getTime<true>),
    ZEL_RO("lastModified", getTime<false>),
    JS_PSGS("position", (ktl::js::guarded<getPosition>), (ktl::js::guarded<setPosition>), kRO),
    ZEL_RO("canAppend", getOpenFlag<H::kAppend>),
    ZEL_RO("canReplace", getOpenFlag<H::kCreate>),
    JS_PS_END};

#undef ZEL_RO

// --- Names and folders ---

bool fileToString(JSContext* cx, JS::CallArgs& args) {
    return withHook(cx, args, [&](JSFileHook* h) { args.rval().setString(byteString(cx, osPath(h->physicalPath()))); });
}

bool fileList(JSContext* cx, JS::CallArgs& args) {
    args.rval().setNull();
    JSFileHook* h = fileHook(cx, args);
    if (!h) return true;
    JS::RootedValue filter(cx);
    if (args.length() == 1) {
        if (args[0].isObject() && JS_ObjectIsFunction(&args[0].toObject()))
            filter = args[0];
        else
            reportFileError(cx, kBadArgument, "list", "Argument should be a function object");
    }
    std::vector<std::string> names;
    if (!h->isDirectory() || !listEntries(h->physicalPath(), names)) {
        reportFileError(cx, kFailed, "list", "Not a directory");
        return true;
    }
    JS::RootedObject array(cx, JS::NewArrayObject(cx, 0));
    if (!array) return false;
    JS::RootedObject self(cx, &args.thisv().toObject());
    for (const std::string& name : names) {
        // A name that is not UTF-8 has no path text of its own: its look-alike would be opened.
        if (!isUtf8(name)) continue;
        if (!filter.isUndefined()) {
            JS::RootedValue nameValue(cx, JS::StringValue(byteString(cx, name)));
            JS::RootedValue keep(cx);
            if (!ktl::js::jsCallFunctionValue(cx, self, filter, JS::HandleValueArray(nameValue), &keep)) break;
            if (keep.isBoolean() && !keep.toBoolean()) continue;
        }
        const std::string child = utf8Of(h->childVirtualPath(entryPathText(name)));
        JS::RootedObject obj(cx, ktl::js::newFileObject(cx, child.c_str()));
        if (!obj) continue;
        uint32_t length = 0;
        if (!JS::GetArrayLength(cx, array, &length) || !JS_SetElement(cx, array, length, obj)) return false;
    }
    args.rval().setObject(*array);
    return true;
}

// The one string argument of mkdir, copyTo and renameTo; false when absent or empty.
bool oneTextArgument(JSContext* cx, const JS::CallArgs& args, RZString& out) {
    std::string text;
    if (args.length() != 1 || !valueToUtf8(cx, args[0], text) || text.empty()) return false;
    out = RZString(text);
    return !out.isEmpty();
}

// The decoded virtual path of a hook in UTF-8, rooted.
std::string rootedVirtualPath(JSFileHook* h) {
    std::string path = utf8Of(h->virtualName());
    if (path.empty() || path[0] != '/') path.insert(path.begin(), '/');
    return path;
}

// Walks the tree below a folder with every entry mapped by the core (an entry it refuses counts
// as protected). remove: each entry that is not protected goes (a link, never what it points to),
// a protected one stays with the folders that hold it and is reported. Without remove: only
// looks. True when no protected entry was met.
bool walkTree(JSContext* cx, JSFileHook* h, const std::string& virtualPath, const std::string& physical, bool remove) {
    std::vector<std::string> names;
    if (!listEntries(RZString(rzplatform::fromOsPath(physical).c_str()), names)) return !remove;
    bool clear = true;
    for (const std::string& name : names) {
        const std::string childVirtual = virtualPath + (virtualPath == "/" ? "" : "/") + name;
        uint8_t prot = 1;
        std::string childPhysical;
        try {
            childPhysical = h->resolvePath(childVirtual, prot);
        } catch (const VirtDirResolveFailed&) {
            prot = 1;
        }
        if (prot) {
            clear = false;
            if (remove) reportFileError(cx, kFailed, RZString("remove"), RZString(childVirtual));
            continue;
        }
        struct ::stat st;
        if (::lstat(childPhysical.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            const bool inner = walkTree(cx, h, childVirtual, childPhysical, remove);
            clear = clear && inner;
            if (remove && inner) ::rmdir(childPhysical.c_str());
        } else if (remove) {
            ::unlink(childPhysical.c_str());
        }
    }
    return clear;
}

bool fileRemove(JSContext* cx, JS::CallArgs& args) {
    args.rval().setBoolean(false);
    JSFileHook* h = fileHook(cx, args);
    if (!h) return true;
    bool ok = false;
    if (!h->file() && !h->isProtected() && !h->isRoot() && !h->physicalPath().isEmpty()) {
        const RZString& path = h->physicalPath();
        struct ::stat st;
        const bool isLink = ::lstat(osPath(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
        if (isLink)
            ok = RZFileUtil::deleteFile(path);  // the link, never what it points to
        else if (h->isDirectory())
            ok = args.length() > 0 && args[0].isTrue()
                     ? walkTree(cx, h, rootedVirtualPath(h), osPath(path), true) && RZFileUtil::removeDirectory(path)
                     : RZFileUtil::removeDirectory(path);
        else
            ok = RZFileUtil::deleteFile(path);
    }
    if (!ok) reportFileError(cx, kFailed, "remove", "");
    args.rval().setBoolean(ok);
    return true;
}

// mkdir, copyTo and renameTo: one path argument; the operation maps it (a refused mapping
// throws) and says whether it succeeded. Failures report with "Access Denied" for a refusal.
template <class Op>
bool pathOperation(JSContext* cx, JS::CallArgs& args, const char* name, Op&& op) {
    args.rval().setBoolean(false);
    JSFileHook* h = fileHook(cx, args);
    if (!h) return true;
    const char* detail = "";
    bool ok = false;
    RZString path;
    if (oneTextArgument(cx, args, path)) {
        try {
            ok = op(h, path);
        } catch (const VirtDirResolveFailed&) {
            detail = "Access Denied";
        }
    }
    if (!ok) reportFileError(cx, kFailed, name, detail);
    args.rval().setBoolean(ok);
    return true;
}

bool fileMkdir(JSContext* cx, JS::CallArgs& args) {
    return pathOperation(cx, args, "mkdir", [](JSFileHook* h, const RZString& name) {
        RZString decoded;
        uint8_t prot = 0;
        // The name is a path below this folder: decoded and checked like any other path.
        const RZString target(rzplatform::fromOsPath(h->mapScriptPath(h->childVirtualPath(name), decoded, prot)).c_str());
        return !RZFileUtil::isDirectory(target) && RZFileUtil::isDirectory(RZFileUtil::getParentDirectory(target)) &&
               RZFileUtil::createDirectories(target);
    });
}

bool fileCopyTo(JSContext* cx, JS::CallArgs& args) {
    return pathOperation(cx, args, "copyTo", [](JSFileHook* h, const RZString& target) {
        // A protected file may be copied: the copy moves nothing.
        if (h->file() || !h->isRegularFile()) return false;
        RZString decoded;
        uint8_t prot = 0;
        const std::string physical = h->mapScriptPath(target, decoded, prot);
        // Never over an existing file, nor onto a protected path.
        return !prot && RZFileUtil::copyFile(h->physicalPath(), RZString(rzplatform::fromOsPath(physical).c_str()));
    });
}

bool fileRenameTo(JSContext* cx, JS::CallArgs& args) {
    return pathOperation(cx, args, "renameTo", [](JSFileHook* h, const RZString& given) {
        if (h->file() || h->isProtected() || h->isRoot() || h->physicalPath().isEmpty()) return false;
        RZString target = given;
        if (target.charAt(0) != u'/') {
            const RZString& name = h->virtualName();
            const int32_t slash = name.rfind(u'/');
            // The folder's name is decoded already; the target is decoded with it below.
            RZString relative = slash >= 0 ? escapePercent(name.left(slash)) : RZString();
            relative += u"/";
            relative += target;
            target = relative;
        }
        RZString decoded;
        uint8_t prot = 0;
        const std::string physical = h->mapScriptPath(target, decoded, prot);
        // Nothing protected moves with a folder, and nothing lands on a protected path.
        if (prot) return false;
        if (h->isDirectory() && !walkTree(nullptr, h, rootedVirtualPath(h), osPath(h->physicalPath()), false)) return false;
        // Never onto an existing file or folder: the rename that replaces is refused.
        if (::renameat2(AT_FDCWD, osPath(h->physicalPath()).c_str(), AT_FDCWD, physical.c_str(), RENAME_NOREPLACE) != 0)
            return false;
        h->renamed(physical, decoded.substr(1));
        return true;
    });
}

}  // namespace

// The reading and writing methods are in the second half of this file.
namespace file_io {
extern const JSFunctionSpec kMethods[];
}

namespace {

const JSFunctionSpec kNameMethods[] = {
    JS_FN("toString", (ktl::js::guarded<fileToString>), 0, 0),
    JS_FN("list", (ktl::js::guarded<fileList>), 0, 0),
    JS_FN("mkdir", (ktl::js::guarded<fileMkdir>), 0, 0),
    JS_FN("remove", (ktl::js::guarded<fileRemove>), 0, 0),
    JS_FN("copyTo", (ktl::js::guarded<fileCopyTo>), 0, 0),
    JS_FN("renameTo", (ktl::js::guarded<fileRenameTo>), 0, 0),
    JS_FS_END};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Opening, reading and writing

namespace {

bool fileOpen(JSContext* cx, JS::CallArgs& args) {
    args.rval().setBoolean(false);
    JSFileHook* h = fileHook(cx, args);
    bool ok = false;
    if (h && !h->file()) {
        std::string typeText, modeText;
        if (args.length() > 0 && args[0].isString()) {
            typeText = ktl::js::jsStringToStdString(cx, args[0].toString());
            if (args.length() > 1 && !valueToUtf8(cx, args[1], modeText)) modeText.clear();
        }
        RZString type(typeText);
        int32_t fileType = 0;
        if (type.compareIgnoreCase(u"binary") == 0)
            fileType = JSFileHook::kBinary;
        else if (type.compareIgnoreCase(u"utf8") == 0)
            fileType = JSFileHook::kUtf8;
        else if (type.compareIgnoreCase(u"text") == 0)
            fileType = JSFileHook::kText;
        uint32_t flags = 0;
        bool known = fileType != 0;
        size_t start = 0;
        while (known && start <= modeText.size()) {
            size_t end = modeText.find(',', start);
            if (end == std::string::npos) end = modeText.size();
            RZString piece(modeText.substr(start, end - start));
            piece.trim();
            start = end + 1;
            if (piece.isEmpty()) continue;
            if (piece.compareIgnoreCase(u"append") == 0)
                flags |= JSFileHook::kAppend;
            else if (piece.compareIgnoreCase(u"create") == 0)
                flags |= JSFileHook::kCreate;
            else if (piece.compareIgnoreCase(u"read") == 0)
                flags |= JSFileHook::kRead;
            else if (piece.compareIgnoreCase(u"write") == 0)
                flags |= JSFileHook::kWrite;
            else if (piece.compareIgnoreCase(u"readWrite") == 0)
                flags |= JSFileHook::kReadWrite;
            else
                known = false;
        }
        if (known && h->openFile(fileType, flags)) {
            if (flags & JSFileHook::kAppend) RZFileUtil::seek(h->file(), 0, SEEK_END);
            ok = true;
        }
    }
    if (!ok) reportFileError(cx, kFailed, "open", "");
    args.rval().setBoolean(ok);
    return true;
}

bool fileClose(JSContext* cx, JS::CallArgs& args) {
    JSFileHook* h = fileHook(cx, args);
    args.rval().setBoolean(h && h->file() && h->closeFile());
    return true;
}

bool fileEof(JSContext* cx, JS::CallArgs& args) {
    JSFileHook* h = fileHook(cx, args);
    args.rval().setBoolean(!h || !h->file() || std::feof(h->file()) || std::ferror(h->file()));
    return true;
}

// An open file that takes text (not binary).
JSFileHook* textFile(JSContext* cx, const JS::CallArgs& args) {
    JSFileHook* h = fileHook(cx, args);
    return h && h->file() && h->type() != JSFileHook::kBinary ? h : nullptr;
}

// One line (without its line end), at most kMaxLine bytes; the rest of a longer line stays for
// the next call. Script text: a text file's invalid bytes become characters of their values.
std::string readLine(JSFileHook* h) {
    FILE* f = h->file();
    std::string line;
    for (;;) {
        if (line.size() == kMaxLine) {
            // A line of exactly the longest length still takes its line end.
            const int64_t at = RZFileUtil::tell(f);
            int next = std::fgetc(f);
            if (next == '\r' && line.back() != '\r') next = std::fgetc(f) == '\n' ? '\n' : EOF;
            if (next == '\n') break;
            if (next != EOF || !std::feof(f)) {
                // Cut: a character the cut would split waits for the next call whole.
                size_t lead = line.size();
                while (lead > 0 && line.size() - lead < 3 && (static_cast<unsigned char>(line[lead - 1]) & 0xC0) == 0x80) --lead;
                if (lead > 0) {
                    const auto* start = reinterpret_cast<const unsigned char*>(line.data()) + lead - 1;
                    const size_t want = utf8SequenceSize(*start);
                    const size_t have = line.size() - (lead - 1);
                    if (want > have && want > 1) line.resize(lead - 1);
                }
                RZFileUtil::seek(f, at - static_cast<int64_t>(kMaxLine - line.size()), SEEK_SET);
            }
            break;
        }
        const int c = std::fgetc(f);
        if (c == EOF || c == '\n') break;
        line.push_back(static_cast<char>(c));
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return h->type() == JSFileHook::kText ? textToUtf8(line) : line;
}

bool fileRead(JSContext* cx, JS::CallArgs& args) {
    args.rval().setString(JS_GetEmptyString(cx));
    JSFileHook* h = textFile(cx, args);
    if (!h || args.length() < 1) {
        reportFileError(cx, kFailed, "read", "");
        return true;
    }
    double count = 0;
    if (!JS::ToNumber(cx, args[0], &count)) {
        JS_ClearPendingException(cx);
        count = 0;
    }
    if (!(count > 0)) return true;
    // Beyond the 32-bit range: read to the end. Memory grows with what is read, not with count.
    const int64_t limit = count >= 2147483647.0 ? INT64_MAX : static_cast<int64_t>(count);
    // Characters, not units: a 4-byte character comes whole, as readln gives it. A byte that
    // starts no valid sequence is the character of its own value.
    std::string bytes;
    FILE* f = h->file();
    for (int64_t i = 0; i < limit; ++i) {
        const int c = std::fgetc(f);
        if (c == EOF) break;
        unsigned char sequence[4] = {static_cast<unsigned char>(c)};
        const size_t want = utf8SequenceSize(sequence[0]);
        size_t got = 1;
        while (got < want) {
            const int next = std::fgetc(f);
            if (next == EOF) break;
            sequence[got++] = static_cast<unsigned char>(next);
        }
        size_t take = validSequence(sequence, got);
        if (take == 0) take = 1;
        // Bytes read ahead that belong to the next characters go back.
        if (got > take) {
            std::clearerr(f);
            RZFileUtil::seek(f, -static_cast<int64_t>(got - take), SEEK_CUR);
        }
        bytes.append(reinterpret_cast<const char*>(sequence), take);
    }
    args.rval().setString(byteString(cx, textToUtf8(bytes)));
    return true;
}

bool fileReadln(JSContext* cx, JS::CallArgs& args) {
    args.rval().setString(JS_GetEmptyString(cx));
    JSFileHook* h = textFile(cx, args);
    if (!h) {
        reportFileError(cx, kFailed, "readln", "");
        return true;
    }
    args.rval().setString(byteString(cx, readLine(h)));
    return true;
}

bool fileReadAll(JSContext* cx, JS::CallArgs& args) {
    args.rval().setBoolean(false);
    JSFileHook* h = textFile(cx, args);
    if (!h) {
        reportFileError(cx, kFailed, "readAll", "");
        return true;
    }
    JS::RootedObject array(cx, JS::NewArrayObject(cx, 0));
    if (!array) return false;
    FILE* f = h->file();
    uint32_t index = 0;
    // A read error ends the loop as end of file does.
    while (!std::feof(f) && !std::ferror(f)) {
        JS::RootedValue line(cx, JS::StringValue(byteString(cx, readLine(h))));
        if (!JS_SetElement(cx, array, index++, line)) return false;
    }
    args.rval().setObject(*array);
    return true;
}

bool fileReadByte(JSContext* cx, JS::CallArgs& args) {
    args.rval().setInt32(-1);
    JSFileHook* h = fileHook(cx, args);
    if (!h || !h->file() || h->type() != JSFileHook::kBinary) {
        reportFileError(cx, kFailed, "readByte", "");
        return true;
    }
    const int c = std::fgetc(h->file());
    if (c != EOF) args.rval().setInt32(static_cast<int8_t>(static_cast<uint8_t>(c)));
    return true;
}

// The ByteArray argument with its offset and length (the length's default given); false with a
// script error raised.
bool byteRange(JSContext* cx, const JS::CallArgs& args, ktl::js::RZByteArray*& bytes, uint64_t& offset,
               uint64_t& length, bool& lengthGiven) {
    if (args.length() < 1 || !args[0].isObject() ||
        !ktl::js::isInstanceOfClassName(cx, args[0], "ByteArray")) {
        JS_ReportErrorASCII(cx, "Invalid argument");
        return false;
    }
    bytes = ktl::js::getByteArray(&args[0].toObject());
    if (!bytes) {
        JS_ReportErrorASCII(cx, "Internal error : ByteArray private data is null");
        return false;
    }
    offset = 0;
    lengthGiven = false;
    if (args.length() > 1) {
        double d;
        if (!args[1].isNumber() || !(d = args[1].toNumber(), d >= 0) || d > bytes->length()) {
            JS_ReportErrorASCII(cx, "Invalid offset argument");
            return false;
        }
        offset = static_cast<uint64_t>(d);
    }
    if (args.length() > 2) {
        double d;
        if (!args[2].isNumber() || !(d = args[2].toNumber(), d >= 0) || !std::isfinite(d)) {
            JS_ReportErrorASCII(cx, "Invalid length argument");
            return false;
        }
        length = static_cast<uint64_t>(d);
        lengthGiven = true;
    }
    return true;
}

bool fileReadBytes(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    JSFileHook* h = fileHook(cx, args);
    if (!h) return true;
    ktl::js::RZByteArray* bytes = nullptr;
    uint64_t offset = 0, length = 0;
    bool lengthGiven = false;
    // The range is checked first, as the arguments come; the file's state next.
    if (!byteRange(cx, args, bytes, offset, length, lengthGiven)) return false;
    const int64_t size = fileLength(h);
    const int64_t position = h->file() ? RZFileUtil::tell(h->file()) : -1;
    if (!h->file() || !h->isRegularFile() || size < 0 || position < 0 || position > size) {
        JS_ReportErrorASCII(cx, "File error");
        return false;
    }
    const uint64_t left = static_cast<uint64_t>(size - position);
    if (!lengthGiven) length = left;
    if (length > left) {
        JS_ReportErrorASCII(cx, "EOFError");
        return false;
    }
    if (!bytes->setLength(cx, offset + length)) return false;
    const size_t got = length ? RZFileUtil::read(bytes->data() + offset, length, h->file()) : 0;
    if (got < length) bytes->setLength(cx, offset + got);
    return true;
}

bool fileWriteBytes(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    JSFileHook* h = fileHook(cx, args);
    if (!h) return true;
    if (!h->isRegularFile() || !h->file() ||
        !(h->flags() & (JSFileHook::kWrite | JSFileHook::kAppend | JSFileHook::kCreate))) {
        JS_ReportErrorASCII(cx, "Cannot write to file");
        return false;
    }
    ktl::js::RZByteArray* bytes = nullptr;
    uint64_t offset = 0, length = 0;
    bool lengthGiven = false;
    if (!byteRange(cx, args, bytes, offset, length, lengthGiven)) return false;
    const uint64_t left = bytes->length() - offset;
    if (!lengthGiven) length = left;
    if (length > left) {
        JS_ReportErrorASCII(cx, "EOFError");
        return false;
    }
    RZFileUtil::seek(h->file(), 0, SEEK_CUR);
    if (length && (RZFileUtil::write(bytes->data() + offset, length, h->file()) != length)) {
        JS_ReportErrorASCII(cx, "File error");
        return false;
    }
    return true;
}

// Writes one value's text (converted for the file's type); with a line end when asked. True
// when the value counts as written.
bool writeValue(JSContext* cx, JSFileHook* h, JS::HandleValue value, bool line) {
    std::string text;
    if (!valueToUtf8(cx, value, text)) return false;
    // The OEM code page is UTF-8: text and utf8 files take the same bytes.
    if (h->type() == JSFileHook::kBinary) return text.empty();
    FILE* f = h->file();
    const size_t wrote = text.empty() ? 0 : RZFileUtil::write(text.data(), text.size(), f);
    if (wrote != text.size()) return false;
    if (line) {
        const char* end = h->type() == JSFileHook::kUtf8 ? "\r\n" : "\n";
        if (RZFileUtil::write(end, std::strlen(end), f) != std::strlen(end)) return false;
    }
    return true;
}

// The common body of write and writeln.
bool writeValues(JSContext* cx, JS::CallArgs& args, bool line, const char* name) {
    args.rval().setBoolean(false);
    JSFileHook* h = fileHook(cx, args);
    bool ok = h && h->file() && (!line || args.length() > 0);
    if (ok) {
        RZFileUtil::seek(h->file(), 0, SEEK_CUR);
        for (unsigned i = 0; ok && i < args.length(); ++i) ok = writeValue(cx, h, args[i], line);
        if (ok) ok = h->reopen();
    }
    if (!ok) reportFileError(cx, kFailed, name, "");
    args.rval().setBoolean(ok);
    return true;
}

bool fileWrite(JSContext* cx, JS::CallArgs& args) { return writeValues(cx, args, false, "write"); }
bool fileWriteln(JSContext* cx, JS::CallArgs& args) { return writeValues(cx, args, true, "writeln"); }

bool fileWriteAll(JSContext* cx, JS::CallArgs& args) {
    args.rval().setBoolean(false);
    JSFileHook* h = fileHook(cx, args);
    bool ok = false;
    bool isArray = false;
    if (h && h->file() && args.length() > 0 && args[0].isObject() && JS::IsArrayObject(cx, args[0], &isArray) && isArray) {
        JS::RootedObject array(cx, &args[0].toObject());
        uint32_t length = 0;
        ok = JS::GetArrayLength(cx, array, &length);
        RZFileUtil::seek(h->file(), 0, SEEK_CUR);
        for (uint32_t i = 0; ok && i < length; ++i) {
            JS::RootedValue element(cx);
            ok = JS_GetElement(cx, array, i, &element) && writeValue(cx, h, element, true);
        }
        if (!ok) JS_ClearPendingException(cx);
        if (ok) ok = h->reopen();
    }
    if (!ok) reportFileError(cx, kFailed, "writeAll", "");
    args.rval().setBoolean(ok);
    return true;
}

bool fileWriteByte(JSContext* cx, JS::CallArgs& args) {
    args.rval().setBoolean(false);
    JSFileHook* h = fileHook(cx, args);
    bool ok = h && h->file() && args.length() > 0 && args[0].isInt32();
    if (ok) {
        RZFileUtil::seek(h->file(), 0, SEEK_CUR);
        ok = std::fputc(static_cast<uint8_t>(args[0].toInt32() & 0xFF), h->file()) != EOF && h->reopen();
    }
    if (!ok) reportFileError(cx, kFailed, "writeByte", "");
    args.rval().setBoolean(ok);
    return true;
}

bool fileFlush(JSContext* cx, JS::CallArgs& args) {
    JSFileHook* h = fileHook(cx, args);
    const bool ok = h && h->file() && RZFileUtil::flush(h->file()) == 0;
    if (!ok) reportFileError(cx, kFailed, "flush", "");
    args.rval().setBoolean(ok);
    return true;
}

bool fileSeek(JSContext* cx, JS::CallArgs& args) {
    args.rval().setInt32(-1);
    JSFileHook* h = fileHook(cx, args);
    if (!h || args.length() < 1) return true;
    int32_t offset = 0;
    if (!toOffset(cx, args[0], offset)) {
        reportFileError(cx, kBadArgument, "seek", "pos not a Number");
        return true;
    }
    if (!h->file() || !RZFileUtil::seek(h->file(), offset, SEEK_CUR)) return true;
    setPositionValue(args.rval(), RZFileUtil::tell(h->file()));
    return true;
}

}  // namespace

namespace file_io {
const JSFunctionSpec kMethods[] = {
    JS_FN("open", (ktl::js::guarded<fileOpen>), 0, 0),
    JS_FN("close", (ktl::js::guarded<fileClose>), 0, 0),
    JS_FN("eof", (ktl::js::guarded<fileEof>), 0, 0),
    JS_FN("read", (ktl::js::guarded<fileRead>), 0, 0),
    JS_FN("readln", (ktl::js::guarded<fileReadln>), 0, 0),
    JS_FN("readAll", (ktl::js::guarded<fileReadAll>), 0, 0),
    JS_FN("readByte", (ktl::js::guarded<fileReadByte>), 0, 0),
    JS_FN("readBytes", (ktl::js::guarded<fileReadBytes>), 0, 0),
    JS_FN("write", (ktl::js::guarded<fileWrite>), 0, 0),
    JS_FN("writeln", (ktl::js::guarded<fileWriteln>), 0, 0),
    JS_FN("writeAll", (ktl::js::guarded<fileWriteAll>), 0, 0),
    JS_FN("writeByte", (ktl::js::guarded<fileWriteByte>), 0, 0),
    JS_FN("writeBytes", (ktl::js::guarded<fileWriteBytes>), 0, 0),
    JS_FN("flush", (ktl::js::guarded<fileFlush>), 0, 0),
    JS_FN("seek", (ktl::js::guarded<fileSeek>), 0, 0),
    JS_FS_END};
}  // namespace file_io

// ---------------------------------------------------------------------------------------------
// The class

namespace ktl::js {

JSObject* initFileClass(JSContext* cx, JS::HandleObject global) {
    JS::RootedObject proto(cx, initClass(cx, global, nullptr, &kFileProtoClass, constructFile, 2, kFileProperties,
                                         kNameMethods, nullptr, nullptr));
    if (!proto) return nullptr;
    if (!JS_DefineFunctions(cx, proto, file_io::kMethods)) return nullptr;
    setClassPrototype(cx, &kFileClass, proto);
    return proto;
}

JSObject* newFileObject(JSContext* cx, const char* virtualPath) {
    if (!cx || !virtualPath) return nullptr;
    JS::RootedObject proto(cx, getClassPrototype(cx, &kFileClass));
    if (!proto) return nullptr;
    JS::RootedValue ctor(cx);
    if (!JS_GetProperty(cx, proto, "constructor", &ctor) || !ctor.isObject()) {
        JS_ClearPendingException(cx);
        return nullptr;
    }
    JS::RootedValue path(cx, JS::StringValue(byteString(cx, virtualPath)));
    JS::RootedObject obj(cx);
    if (!JS::Construct(cx, ctor, JS::HandleValueArray(path), &obj)) {
        JS_ClearPendingException(cx);
        return nullptr;
    }
    // A refused mapping leaves an object without hook: no File for the entry.
    return obj && getObjectPrivate(obj) ? obj.get() : nullptr;
}

JSFileHook* getFileHook(JSContext* cx, JS::HandleValue value) {
    if (!value.isObject()) return nullptr;
    JS::RootedObject obj(cx, &value.toObject());
    return static_cast<JSFileHook*>(getClassPrivate(cx, obj, &kFileClass));
}

}  // namespace ktl::js

// ---------------------------------------------------------------------------------------------
// The hook

JSFileHook::JSFileHook(ktl::script::IJScriptVM* vm, JSObject* object, const char* path) {
    setVM(vm);
    setJSObject(object);
    IKtlUtility* utility = nullptr;
    if (vm) {
        ktl::script::IntrusivePtr<IKtlApplication> app = vm->getApplication();
        void* found = nullptr;
        if (app && app->queryInterface("IKtlUtility", &found) && found) utility = static_cast<IKtlUtility*>(found);
    }
    if (utility) m_vdir = utility->getVirtualDirectory();
    if (!m_vdir) rzAssertFailed("jsFile", __LINE__);
    if (!path) return;
    RZString given(path);
    if (given.charAt(0) == u'/') given = given.substr(1);
    RZString name(u"/");
    name += given;
    RZString decoded;
    // A path that is no plain path is not mapped: the object keeps empty names.
    if (!decodePath(name, decoded)) return;
    std::string physical = resolvePath(utf8Of(decoded), m_protected);
    m_name = decoded;
    // A trailing separator names the same folder.
    if (physical.size() > 1 && physical.back() == '/') physical.pop_back();
    m_physical = RZString(rzplatform::fromOsPath(physical).c_str());
}

JSFileHook::~JSFileHook() {
    if (JSObject* obj = getJSObject()) ktl::js::setObjectPrivate(obj, nullptr);
    closeFile();
    m_vdir = nullptr;
}

void JSFileHook::attach(JSObject* obj) {
    ktl::js::setObjectPrivate(obj, this);
    m_attached = true;
}

void JSFileHook::detachFinalized(JSObject* obj) {
    ktl::js::setObjectPrivate(obj, nullptr);
    if (m_reported) JS::RemoveAssociatedMemory(obj, kBufferSize, JS::MemoryUse::Embedding1);
    m_reported = false;
    m_attached = false;
    forgetRoot();
    ktl::js::deferHookDeletion(this);
}

void JSFileHook::account(bool add) {
    JSObject* obj = getJSObject();
    if (!m_attached || !obj || add == m_reported) return;
    if (add)
        JS::AddAssociatedMemory(obj, kBufferSize, JS::MemoryUse::Embedding1);
    else
        JS::RemoveAssociatedMemory(obj, kBufferSize, JS::MemoryUse::Embedding1);
    m_reported = add;
}

std::string JSFileHook::resolvePath(const std::string& virtualPath, uint8_t& isProtected) {
    // The core reads the path up to a zero byte: a cut path names another file.
    if (!m_vdir || ktl::js::holdsZeroByte(virtualPath)) throw VirtDirResolveFailed();
    ResultFuture<ktl::script::VirtDirResultImpl> future;
    m_vdir->resolve(virtualPath.c_str(), future.getResult());
    ktl::script::VirtDirResultImpl* result = future.wait();
    if (result->getStatus() != 0) throw VirtDirResolveFailed();
    isProtected = result->m_nValue != 0 ? 1 : 0;
    return std::string(result->m_path.c_str(), result->m_path.length());
}

std::string JSFileHook::mapScriptPath(const RZString& virtualPath, RZString& decoded, uint8_t& isProtected) {
    if (!decodePath(virtualPath, decoded)) throw VirtDirResolveFailed();
    return resolvePath(utf8Of(decoded), isProtected);
}

bool JSFileHook::decodePath(const RZString& virtualPath, RZString& decoded) {
    decoded = virtualPath;
    decoded.urlDecode();
    if (decoded.charAt(0) != u'/') {
        RZString rooted(u"/");
        rooted += decoded;
        decoded = rooted;
    }
    // One trailing "/" names the same entry.
    if (decoded.length() > 1 && decoded.charAt(decoded.length() - 1) == u'/') decoded = decoded.left(decoded.length() - 1);
    // A second one would leave an empty name.
    if (decoded.length() > 1 && decoded.charAt(decoded.length() - 1) == u'/') return false;
    return isAcceptablePath(decoded);
}

RZString JSFileHook::childVirtualPath(const RZString& name) const {
    RZString base = escapePercent(m_name);
    if (!isDirectory()) {
        const int32_t slash = base.rfind(u'/');
        base = slash >= 0 ? base.left(slash) : RZString();
    }
    if (!base.isEmpty() && base.charAt(base.length() - 1) != u'/') base += u"/";
    base += name.charAt(0) == u'/' ? name.substr(1) : name;
    return base;
}

bool JSFileHook::isRoot() const { return !m_physical.isEmpty() && m_name == RZString(u"/"); }
bool JSFileHook::isDirectory() const { return !m_physical.isEmpty() && RZFileUtil::isDirectory(m_physical); }
bool JSFileHook::isRegularFile() const { return !m_physical.isEmpty() && RZFileUtil::isFile(m_physical); }

bool JSFileHook::openFile(int32_t type, uint32_t flags) {
    closeFile();
    if (m_physical.isEmpty() || isDirectory()) return false;  // a folder is no file to read
    // "create" would empty a file the operator protected.
    if ((flags & kCreate) && !(flags & kAppend) && isProtected()) return false;
    const bool exists = RZFileUtil::exists(m_physical);
    const char* mode;
    if (flags & kAppend)
        mode = "a+";
    else if (flags & kCreate)
        mode = "w+";
    else if ((flags & kWrite) && exists)
        mode = "r+";
    else if ((flags & kRead) && exists)
        mode = "r";
    else if (flags & kWrite)
        mode = "w+";
    else {
        mode = "r";
        flags |= kRead;
    }
    const bool writeBom = type == kUtf8 && (flags & (kAppend | kCreate | kWrite)) && !exists;
    return openWith(type, flags, mode, writeBom);
}

bool JSFileHook::openWith(int32_t type, uint32_t flags, const char* mode, bool writeBom) {
    FILE* f = openRegular(osPath(m_physical), mode);
    if (!f) return false;
    m_buffer = static_cast<char*>(std::malloc(kBufferSize));
    if (m_buffer) std::setvbuf(f, m_buffer, _IOFBF, kBufferSize);
    m_file = f;
    m_type = type;
    m_flags = flags;
    account(m_buffer != nullptr);
    if (type == kText || type == kUtf8) {
        if (writeBom) {
            static const unsigned char kBom[] = {0xEF, 0xBB, 0xBF};
            RZFileUtil::write(kBom, sizeof kBom, f);
            RZFileUtil::seek(f, 0, SEEK_SET);
        }
        RZFileUtil::skipUtf8Bom(f);
        RZFileUtil::seek(f, 0, SEEK_CUR);
        if (type == kText && RZFileUtil::tell(f) == 3) m_type = kUtf8;
    }
    return true;
}

// Opens without blocking and takes only a regular file: a FIFO or a device in the folder would
// otherwise stop the script thread in open() or in the first read. "w" empties the file only once
// it is known to be one.
FILE* JSFileHook::openRegular(const std::string& path, const char* mode) {
    const bool update = mode[1] == '+';
    int oflags = (update ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (mode[0] == 'w' || mode[0] == 'a') oflags |= O_CREAT;
    if (mode[0] == 'a') oflags |= O_APPEND;
    const int fd = ::open(path.c_str(), oflags, 0666);
    if (fd < 0) return nullptr;
    struct ::stat st;
    const int status = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0 ||
        (mode[0] == 'w' && ::ftruncate(fd, 0) != 0)) {
        ::close(fd);
        return nullptr;
    }
    const std::string fullMode = std::string(mode) + "b";  // no text mode here: text is UTF-8 with LF
    FILE* f = ::fdopen(fd, fullMode.c_str());
    if (!f) ::close(fd);
    return f;
}

bool JSFileHook::closeFile() {
    if (!m_file) return false;
    const bool ok = RZFileUtil::closeFile(m_file);
    m_file = nullptr;
    account(false);
    std::free(m_buffer);
    m_buffer = nullptr;
    m_type = kNone;
    m_flags = 0;
    return ok;
}

bool JSFileHook::reopen() {
    if (!m_file) return false;
    const int32_t type = m_type;
    const uint32_t flags = m_flags;
    const int64_t position = RZFileUtil::tell(m_file);
    // A close that cannot flush (full disk, file-size limit) lost bytes: the write fails.
    const bool flushed = closeFile();
    // The file exists now: reopened without truncating, and writes land where the position is
    // (an append handle is kept only for a file opened to append).
    if (!openWith(type, flags, (flags & kAppend) ? "a+" : "r+", false)) {
        rzAssertFailed("jsFile", __LINE__);
        return false;
    }
    if (position >= 0) RZFileUtil::seek(m_file, position, SEEK_SET);
    return flushed;
}

void JSFileHook::renamed(const std::string& physical, const RZString& name) {
    m_physical = RZString(rzplatform::fromOsPath(physical).c_str());
    m_name = name;
}
