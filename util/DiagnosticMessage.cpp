/*
 * Turns message ids into text by looking them up in a message table and filling in the inserts. A
 * DiagnosticMessage constructor stores its numbers and then runs setText, which fetches the
 * template through getMap and passes it with the inserts to Format, so the text is fixed from then
 * on. The lookups end in NTResourceMap, which owns one loaded table; ResourceMap only forwards to
 * it. getMap creates its map on first use with a path obtained from the logger, while
 * ResourceMap::getResourceMap keeps a separate map found by findMessageFile.
 */
#include "DiagnosticMessage.h"

#include <atomic>
#include <mutex>
#include <string>

#include "RZDiagnosticLogger.h"
#include "platform/RZUtf8.h"
#include "platform/RZMessageTable.h"

namespace {

// Inside the library paths use '\'; the file system wants '/' and UTF-8.
std::string toOsPath(const RZString& path) {
    std::u16string units(path.c_str(), static_cast<size_t>(path.length()));
    for (char16_t& c : units)
        if (c == u'\\') c = u'/';
    return rzplatform::utf16ToUtf8(units);
}

RZString fromOsPath(const std::string& path) {
    std::u16string units = rzplatform::utf8ToUtf16(path);
    for (char16_t& c : units)
        if (c == u'/') c = u'\\';
    return RZString(units.c_str(), static_cast<int64_t>(units.size()));
}

// Joined with '/' and then converted as a whole, so a folder "/opt/app" comes back as "\opt\app\"
// plus the table name.
RZString tableBeside(const std::string& folder) {
    return fromOsPath(folder + "/" + rzplatform::kMessageTableName);
}

// One trailing CR LF is not part of a text (a text of CR LF alone is kept).
void trimLineEnd(std::u16string& text) {
    // "ab\r\n" becomes "ab", and "ab\r\n\r\n" loses just its last pair. The size test comes first,
    // which keeps both index reads in range for short texts.
    if (text.size() > 2 && text[text.size() - 2] == u'\r' && text.back() == u'\n')
        text.resize(text.size() - 2);
}

RZString toRZ(const std::u16string& s) { return RZString(s.c_str(), static_cast<int64_t>(s.size())); }

}  // namespace

// --- paths of the table

RZString getMessageDllPath() { return tableBeside(rzplatform::executableDirectory()); }

RZString getLibraryMessagePath() { return tableBeside(rzplatform::libraryDirectory()); }

// The result is a path in every case, even when neither file exists; a caller learns of a missing
// table from the failed load.
RZString findMessageFile() {
    RZString beside = getMessageDllPath();
    if (rzplatform::fileExists(toOsPath(beside))) return beside;
    RZString library = getLibraryMessagePath();
    if (rzplatform::fileExists(toOsPath(library))) return library;
    return beside;
}

// --- NTResourceMap

NTResourceMap::NTResourceMap(const RZString& path) : m_table(nullptr) { load(path); }

// A copy reads the file again instead of sharing the pointer, because each object deletes its own
// table. The copy can therefore end up unloaded when the file has gone since.
NTResourceMap::NTResourceMap(const NTResourceMap& other) : m_table(nullptr) { load(other.m_path); }

NTResourceMap& NTResourceMap::operator=(const NTResourceMap& other) {
    if (this != &other) load(RZString(other.m_path));
    return *this;
}

NTResourceMap::~NTResourceMap() { unload(); }

// m_table is set only after a successful load, so it is either null or a complete table. The path
// is kept even on failure, which lets a copy try again.
void NTResourceMap::load(const RZString& path) {
    unload();
    m_path = path;
    auto* table = new rzplatform::MessageTable;
    if (table->load(toOsPath(path))) {
        m_table = table;
    } else {
        delete table;
    }
}

void NTResourceMap::unload() {
    delete m_table;
    m_table = nullptr;
}

void NTResourceMap::getText(RZString& out, int32_t id) {
    // Cleared first, so that a missing table or unknown id leaves an empty text and not the
    // caller's old one.
    out.clear();
    if (!m_table) return;
    const rzplatform::MessageTable::Entry* e = m_table->find(static_cast<uint32_t>(id));
    if (!e) return;
    // Trimming works on a copy; the table's entry keeps its line end.
    std::u16string text = e->text;
    trimLineEnd(text);
    out = toRZ(text);
}

void NTResourceMap::formatArray(RZString& out, int32_t id, const char16_t* const* inserts,
                                int32_t count) {
    out.clear();
    if (count <= 0 || !m_table) return;
    const rzplatform::MessageTable::Entry* e = m_table->find(static_cast<uint32_t>(id));
    if (!e) return;
    std::u16string text = rzplatform::fillInserts(e->text, inserts, count);
    // Trimmed after filling, so a CR LF brought in by an insert at the very end goes too.
    // DiagnosticMessage trims the template before filling and keeps such a line end.
    trimLineEnd(text);
    out = toRZ(text);
}

void NTResourceMap::format(RZString& out, int32_t id, int32_t count, va_list inserts) {
    // Must come before the vector is sized: a negative count cast to size_t would ask for a huge
    // allocation.
    if (count <= 0) {
        out.clear();
        return;
    }
    std::vector<const char16_t*> list(static_cast<size_t>(count));
    va_list args;
    // Reads from a copy, so the caller's va_list stays where it was. The caller must have passed
    // at least count pointers.
    va_copy(args, inserts);
    for (int32_t i = 0; i < count; ++i) list[static_cast<size_t>(i)] = va_arg(args, const char16_t*);
    va_end(args);
    formatArray(out, id, list.data(), count);
}

void NTResourceMap::format(RZString& out, int32_t id, const RZString& i1, const RZString& i2,
                           const RZString& i3, const RZString& i4) {
    // These pointers borrow the callers' strings for the length of the call. formatArray clears
    // out before reading them, so out must not be one of the inserts.
    const char16_t* list[] = {i1.c_str(), i2.c_str(), i3.c_str(), i4.c_str()};
    formatArray(out, id, list, 4);
}

void NTResourceMap::format(RZString& out, int32_t id, const RZString& i1, const RZString& i2,
                           const RZString& i3) {
    const char16_t* list[] = {i1.c_str(), i2.c_str(), i3.c_str()};
    formatArray(out, id, list, 3);
}

void NTResourceMap::format(RZString& out, int32_t id, const RZString& i1, const RZString& i2) {
    const char16_t* list[] = {i1.c_str(), i2.c_str()};
    formatArray(out, id, list, 2);
}

void NTResourceMap::format(RZString& out, int32_t id, const RZString& i1) {
    const char16_t* list[] = {i1.c_str()};
    formatArray(out, id, list, 1);
}

// --- ResourceMap

ResourceMap::ResourceMap(const RZString& path) : m_impl(path) {}
ResourceMap::~ResourceMap() = default;

void ResourceMap::getText(RZString& out, int32_t id) { m_impl.getText(out, id); }
void ResourceMap::format(RZString& out, int32_t id, int32_t count, va_list inserts) {
    m_impl.format(out, id, count, inserts);
}
void ResourceMap::format(RZString& out, int32_t id, const RZString& i1, const RZString& i2,
                         const RZString& i3, const RZString& i4) {
    m_impl.format(out, id, i1, i2, i3, i4);
}
void ResourceMap::format(RZString& out, int32_t id, const RZString& i1, const RZString& i2,
                         const RZString& i3) {
    m_impl.format(out, id, i1, i2, i3);
}
void ResourceMap::format(RZString& out, int32_t id, const RZString& i1, const RZString& i2) {
    m_impl.format(out, id, i1, i2);
}
void ResourceMap::format(RZString& out, int32_t id, const RZString& i1) { m_impl.format(out, id, i1); }

IResourceMap* ResourceMap::getResourceMap(Module) {
    // Made once and kept: lookups on the loaded table take no lock.
    static ResourceMap* map = new ResourceMap(findMessageFile());
    return map;
}

// --- Format

RZString Format::format(const char16_t* const* inserts, int32_t count) const {
    // The length is passed explicitly, so the template is not cut at an embedded null. No line end
    // is trimmed here.
    std::u16string text = rzplatform::fillInserts(
        std::u16string_view(m_template.c_str(), static_cast<size_t>(m_template.length())), inserts,
        count);
    return toRZ(text);
}

// --- DiagnosticMessage

const RZString& DiagnosticMessage::tooLongText() {
    // Never deleted, so the reference stays valid even while static objects are destroyed at exit.
    static const RZString* text = new RZString(u"!!! string too long !!!");
    return *text;
}

IResourceMap& DiagnosticMessage::getMap() {
    static std::atomic<ResourceMap*> map{nullptr};
    // Recursive because getLogger may build a message on this same thread and come back here while
    // the lock is held.
    static std::recursive_mutex* mutex = new std::recursive_mutex;
    static thread_local bool creating = false;
    if (ResourceMap* p = map.load(std::memory_order_acquire)) return *p;
    std::lock_guard<std::recursive_mutex> lock(*mutex);
    // A thread that waited for the lock finds the map made by the one before it.
    if (ResourceMap* p = map.load(std::memory_order_acquire)) return *p;
    if (creating) {
        // A message made while the map is being made (by the logger's start) has no texts yet.
        static ResourceMap* none = new ResourceMap(RZString());
        return *none;
    }
    creating = true;
    // Asked of the logger, which knows where the table is.
    RZString path = DiagnosticLogger::getLogger()->getMessageFile();
    auto* created = new ResourceMap(path);
    creating = false;
    // Published only once fully built; the release store pairs with the acquire loads above, so a
    // reader without the lock sees a complete map.
    map.store(created, std::memory_order_release);
    return *created;
}

DiagnosticMessage::DiagnosticMessage(int32_t severity, int32_t category, int32_t id)
    : m_id(id), m_severity(severity), m_category(category) {
    // Runs after the initializers because the lookup reads m_id. Without inserts the text is the
    // bare template, with any %1 left in it.
    setText(nullptr, 0);
}

DiagnosticMessage::DiagnosticMessage(int32_t severity, int32_t category, int32_t id,
                                     const RZString& i1)
    : m_id(id), m_severity(severity), m_category(category) {
    const RZString* list[] = {&i1};
    setText(list, 1);
}

DiagnosticMessage::DiagnosticMessage(int32_t severity, int32_t category, int32_t id,
                                     const RZString& i1, const RZString& i2)
    : m_id(id), m_severity(severity), m_category(category) {
    const RZString* list[] = {&i1, &i2};
    setText(list, 2);
}

DiagnosticMessage::DiagnosticMessage(int32_t severity, int32_t category, int32_t id,
                                     const RZString& i1, const RZString& i2, const RZString& i3)
    : m_id(id), m_severity(severity), m_category(category) {
    const RZString* list[] = {&i1, &i2, &i3};
    setText(list, 3);
}

DiagnosticMessage::DiagnosticMessage(int32_t severity, int32_t category, int32_t id,
                                     const RZString& i1, const RZString& i2, const RZString& i3,
                                     const RZString& i4)
    : m_id(id), m_severity(severity), m_category(category) {
    const RZString* list[] = {&i1, &i2, &i3, &i4};
    setText(list, 4);
}

DiagnosticMessage::DiagnosticMessage(const DiagnosticMessage& other)
    : m_id(other.m_id),
      m_severity(other.m_severity),
      m_category(other.m_category),
      m_text(other.m_text),
      m_inserts(other.m_inserts) {}

DiagnosticMessage& DiagnosticMessage::operator=(const DiagnosticMessage& other) {
    if (this != &other) {
        // The copy is made before anything changes, so an exception while copying leaves this
        // message as it was.
        DiagnosticMessage copy(other);
        swap(copy);
    }
    return *this;
}

DiagnosticMessage::~DiagnosticMessage() = default;

void DiagnosticMessage::swap(DiagnosticMessage& other) noexcept {
    std::swap(m_id, other.m_id);
    std::swap(m_severity, other.m_severity);
    std::swap(m_category, other.m_category);
    std::swap(m_text, other.m_text);
    m_inserts.swap(other.m_inserts);
}

// Expects m_inserts to be empty, since it appends; each constructor calls it once.
void DiagnosticMessage::setText(const RZString* const* inserts, int32_t count) {
    if (count <= 0) {
        m_text = getTemplate();
        return;
    }
    m_inserts.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        const RZString& s = *inserts[i];
        // 4095 units are kept and 4096 are replaced. getInserts then shows the replacement too.
        m_inserts.push_back(s.length() >= kMaxInsertLength ? tooLongText() : s);
    }
    RZString templ = getTemplate();
    std::vector<const char16_t*> list;
    // Collected only after m_inserts is complete, since its strings must not move while list
    // points into them. With "%1 of %2", inserts "3" and "7" give "3 of 7".
    for (const RZString& s : m_inserts) list.push_back(s.c_str());
    m_text = Format(templ).format(list.data(), count);
}

// Looked up anew on each call, so it can return a text where m_text stayed empty because the map
// was still being made.
RZString DiagnosticMessage::getTemplate() const {
    RZString out;
    getMap().getText(out, m_id);
    return out;
}

RZString DiagnosticMessage::getCategoryText() const {
    RZString out;
    getMap().getText(out, m_category);
    // Categories share the table with message ids; 258 without an entry reads "258".
    if (out.isEmpty()) out = RZString::fromInt(m_category);
    return out;
}

// The given text shows up only through the table's template for this id. Without that entry
// getText is empty, though getInserts still holds the text.
InformationMessage::InformationMessage(const RZString& text)
    : SeverityMessage(258, static_cast<int32_t>(0x40000495), text) {}
