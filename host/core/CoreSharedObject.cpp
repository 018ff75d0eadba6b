/*
 * Keeps shared objects in memory by name and answers operations on them. CoreSOStore holds one
 * entry per name with its properties, metadata and lock count; a CoreSharedObject is a handle to
 * such an entry, and several may be open on one name. For an operation, decide() settles the
 * status and finish() logs the line and completes the result; a refused one changes nothing
 * stored. The outcome travels in the result, so these methods return 0 even on refusal. One mutex
 * guards the entries and the total of stored bytes, and is released before results are completed
 * or events posted.
 */
#include "CoreSharedObject.h"
#include "CoreRefusal.h"

#include <algorithm>

#include "CoreAmf.h"
#include "CoreClient.h"

using ktl::script::IntrusivePtr;
using ktl::script::IResultBase;
using ktl::script::IScriptSOCtxt;

namespace zelcore {

namespace {

std::string payloadText(const AmfPayload* payload) {
    if (payload == nullptr) return "payload=null";
    return "enc=" + std::to_string(payload->objectEncoding) + " " + describePayload(payload->data, payload->length);
}

KtlByteBlock block(const std::vector<uint8_t>& bytes) {
    return KtlByteBlock{bytes.data(), static_cast<uint32_t>(bytes.size())};
}

// The change list of one property a client changed: [{code: "change", name: property}].
std::vector<uint8_t> changeList(const std::string& property) {
    AmfValue change;
    change.kind = AmfValue::Kind::Object;
    AmfValue code;
    code.kind = AmfValue::Kind::String;
    code.text = "change";
    AmfValue name;
    name.kind = AmfValue::Kind::String;
    name.text = property;
    change.members = {{"code", code}, {"name", name}};
    AmfValue list;
    list.kind = AmfValue::Kind::StrictArray;
    list.items = {change};
    return encodeAmf0({list});
}

}  // namespace

// --- Store ---

CoreSOStore::CoreSOStore(CoreLog& log, CoreCompleter& completer) : m_log(log), m_completer(completer) {}

CoreSOStore::~CoreSOStore() = default;

// The store must be owned by a shared_ptr, since each object keeps it alive through
// shared_from_this(). Persistence sticks: once one open has asked for it, a later open without it
// does not take it back.
IKtlSharedObject* CoreSOStore::open(const std::string& name, bool persistent, IScriptSOCtxt* context) {
    auto* object = new CoreSharedObject(shared_from_this(), name, context);
    std::lock_guard<std::mutex> guard(m_mutex);
    Entry& entry = m_entries[name];
    entry.persistent = entry.persistent || persistent;
    entry.open.push_back(object);
    return object;
}

// Runs from the object's destructor, so m_mutex must not be held where a last reference is
// released. When the last object of a name closes, a non-persistent entry goes with its
// properties; a persistent one stays for the next open.
void CoreSOStore::closed(CoreSharedObject* object) {
    std::lock_guard<std::mutex> guard(m_mutex);
    auto it = m_entries.find(object->name());
    if (it == m_entries.end()) return;
    auto& open = it->second.open;
    open.erase(std::remove(open.begin(), open.end(), object), open.end());
    if (open.empty() && !it->second.persistent) {
        dropStored(it->second);
        m_entries.erase(it);
    }
}

// Lowers the total only. The caller holds m_mutex and must then erase the entry or empty its
// properties, or the same bytes would be subtracted twice.
void CoreSOStore::dropStored(const Entry& entry) {
    for (const auto& p : entry.properties) m_storedBytes -= weight(p);
}

uint64_t CoreSOStore::storedBytes() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_storedBytes;
}

bool CoreSOStore::isOpen(const std::string& name) const {
    std::lock_guard<std::mutex> guard(m_mutex);
    auto it = m_entries.find(name);
    return it != m_entries.end() && !it->second.open.empty();
}

// Collected under the lock but returned as owning pointers, so an event can be delivered without
// the lock, even if an object closes meanwhile. Objects opened without a context are left out.
std::vector<IntrusivePtr<IScriptSOCtxt>> CoreSOStore::contexts(const std::string& name) const {
    std::vector<IntrusivePtr<IScriptSOCtxt>> found;
    std::lock_guard<std::mutex> guard(m_mutex);
    auto it = m_entries.find(name);
    if (it == m_entries.end()) return found;
    for (CoreSharedObject* object : it->second.open)
        if (object->context()) found.emplace_back(object->context());
    return found;
}

// The receivers are fixed when the event is posted: an object opened later misses it. False means
// there was no context to tell, and nothing is queued.
bool CoreSOStore::post(const std::string& name, std::function<void(IScriptSOCtxt*)> event) {
    auto targets = contexts(name);
    if (targets.empty()) return false;
    m_events.post([targets, event = std::move(event)] {
        for (const auto& context : targets) event(context.get());
    });
    return true;
}

bool CoreSOStore::sync(const std::string& name, const std::vector<uint8_t>& changes) {
    return post(name, [changes](IScriptSOCtxt* context) { context->onSync(block(changes)); });
}

bool CoreSOStore::status(const std::string& name, const std::vector<uint8_t>& info) {
    return post(name, [info](IScriptSOCtxt* context) { context->onStatus(block(info)); });
}

bool CoreSOStore::send(const std::string& name, const std::string& handler, const std::vector<uint8_t>& args) {
    return post(name, [handler, args](IScriptSOCtxt* context) { context->onSend(handler.c_str(), block(args)); });
}

// Acts as a client's change: the value is stored, then announced to the open objects of that name.
// The limits that setProperty() checks are not applied here.
bool CoreSOStore::clientSet(const std::string& name, const std::string& property, const std::vector<uint8_t>& value) {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        auto it = m_entries.find(name);
        if (it == m_entries.end() || it->second.open.empty()) return false;
        put(it->second, property, value, 0);
    }
    // The lock is released by now because sync() collects the contexts under the same mutex.
    return sync(name, changeList(property));
}

// Only whole path parts match: "/rooms" becomes "rooms", which covers rooms and rooms/a but not
// rooms2. An empty path or "/" covers every name. Persistent entries go as well, while an entry
// with an open object stays. Returns how many were removed.
size_t CoreSOStore::clearClosed(const std::string& path) {
    const std::string under = !path.empty() && path[0] == '/' ? path.substr(1) : path;
    size_t cleared = 0;
    std::lock_guard<std::mutex> guard(m_mutex);
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        const std::string& name = it->first;
        const bool below = under.empty() || name == under ||
                           (name.size() > under.size() && name.compare(0, under.size(), under) == 0 &&
                            name[under.size()] == '/');
        if (below && it->second.open.empty()) {
            dropStored(it->second);
            it = m_entries.erase(it);
            ++cleared;
        } else {
            ++it;
        }
    }
    return cleared;
}

// Nothing is written out; the entry is only marked as having no uncommitted changes. False when
// the name has no entry.
bool CoreSOStore::commit(const std::string& name) {
    std::lock_guard<std::mutex> guard(m_mutex);
    auto it = m_entries.find(name);
    if (it == m_entries.end()) return false;
    it->second.meta.isDirty = false;
    return true;
}

void CoreSOStore::commitAll() {
    std::lock_guard<std::mutex> guard(m_mutex);
    for (auto& [name, entry] : m_entries) entry.meta.isDirty = false;
}

// A status the caller has already set stands, and without a result the completer is not asked.
// Otherwise it is asked under the line's first word, such as so.lock.
int32_t CoreSOStore::decide(const std::string& line, IResultBase* result, int32_t status) {
    if (result != nullptr && status == 0) status = m_completer.statusFor(line.substr(0, line.find(' ')));
    return status;
}

// The fill is passed on only for status 0, so a refused result gets no data. Without a result the
// line is still logged.
void CoreSOStore::finish(const std::string& line, IResultBase* result, int32_t status, CoreCompleter::Fill fill) {
    m_log.add(line + refusalMark(status));
    if (result != nullptr) m_completer.complete(result, status, status == 0 ? std::move(fill) : nullptr);
}

// For operations with nothing to do between decision and completion. Those whose change must come
// before the completion, such as lock() with its new count, call decide() and finish() themselves.
int32_t CoreSOStore::answer(const std::string& line, IResultBase* result, int32_t status, CoreCompleter::Fill fill) {
    status = decide(line, result, status);
    finish(line, result, status, std::move(fill));
    return status;
}

// The pointer leads into the properties vector, so it holds only under the lock and until a
// property is added or erased.
CoreSOStore::Property* CoreSOStore::find(Entry& entry, const std::string& property) {
    for (auto& p : entry.properties)
        if (p.name == property) return &p;
    return nullptr;
}

// Needs m_mutex held. The old weight comes off the total before the bytes are replaced and the new
// one goes on after, which keeps the total exact. The version rises and the entry turns dirty even
// when the bytes are the same as before.
void CoreSOStore::put(Entry& entry, const std::string& property, std::vector<uint8_t> bytes, uint32_t encoding) {
    if (Property* found = find(entry, property)) {
        m_storedBytes -= weight(*found);
        found->bytes = std::move(bytes);
        found->encoding = encoding;
        m_storedBytes += weight(*found);
    } else {
        entry.properties.push_back(Property{property, std::move(bytes), encoding});
        m_storedBytes += weight(entry.properties.back());
    }
    ++entry.meta.version;
    entry.meta.isDirty = true;
}

// --- Core object ---

CoreSharedObject::CoreSharedObject(std::shared_ptr<CoreSOStore> store, const std::string& name,
                                   IScriptSOCtxt* context)
    : m_store(std::move(store)), m_name(name), m_context(context) {}

CoreSharedObject::~CoreSharedObject() { m_store->closed(this); }

// The operation has to come first and contain no space, since decide() cuts the line at its first
// space to name it.
std::string CoreSharedObject::line(const char* operation, const std::string& rest) const {
    return std::string("so.") + operation + " " + quoted(m_name.c_str()) + (rest.empty() ? "" : " " + rest);
}

// Call with m_mutex held. The entry exists while this object is open, because closed() and
// clearClosed() remove only entries with nothing open; otherwise operator[] would add an empty
// one.
CoreSOStore::Entry& CoreSharedObject::entry() { return m_store->m_entries[m_name]; }

int32_t CoreSharedObject::getStaticMetadata(ktl::script::ISOStaticMetaResult* result) {
    std::string name = m_name;
    m_store->answer(line("getStaticMetadata"), result, 0, [result, name](Scratch& scratch) {
        KtlSOStaticMeta meta{scratch.text(name)};
        result->setData(&meta);
    });
    return 0;
}

int32_t CoreSharedObject::getMutableMetadata(ktl::script::ISOMutableMetaResult* result) {
    SOMutableMeta meta;
    {
        // Copied under the lock, so the fill hands out one consistent state and needs neither lock
        // nor entry.
        std::lock_guard<std::mutex> guard(m_store->m_mutex);
        meta = entry().meta;
    }
    m_store->answer(line("getMutableMetadata"), result, 0, [result, meta](Scratch&) { result->setData(&meta); });
    return 0;
}

// The member pointer picks the metadata field, so three setters share this body. The value is
// stored signed: 4294967295 is logged as given but becomes -1, which setProperty() takes as no
// limit on the property count.
int32_t CoreSharedObject::setMeta(const char* operation, int32_t SOMutableMeta::*field, uint32_t value,
                                  IResultBase* result) {
    const std::string text = line(operation, std::to_string(value));
    const int32_t status = m_store->decide(text, result);
    if (status == 0) {
        std::lock_guard<std::mutex> guard(m_store->m_mutex);
        entry().meta.*field = static_cast<int32_t>(value);
    }
    m_store->finish(text, result, status);
    return 0;
}

int32_t CoreSharedObject::setResyncDepth(uint32_t depth, IResultBase* result) {
    return setMeta("setResyncDepth", &SOMutableMeta::resyncDepth, depth, result);
}

int32_t CoreSharedObject::setMaxProperties(uint32_t count, IResultBase* result) {
    return setMeta("setMaxProperties", &SOMutableMeta::maxProperties, count, result);
}

int32_t CoreSharedObject::setMaxPropertySize(uint32_t size, IResultBase* result) {
    return setMeta("setMaxPropertySize", &SOMutableMeta::maxPropertySize, size, result);
}

int32_t CoreSharedObject::setAutoCommit(bool autoCommit, IResultBase* result) {
    const std::string text = line("setAutoCommit", autoCommit ? "true" : "false");
    const int32_t status = m_store->decide(text, result);
    if (status == 0) {
        std::lock_guard<std::mutex> guard(m_store->m_mutex);
        entry().meta.autoCommit = autoCommit;
    }
    m_store->finish(text, result, status);
    return 0;
}

// The count belongs to the entry, so handles of one name share it: locking through two of them
// reports 1 and then 2. A refused lock does not raise it.
int32_t CoreSharedObject::lock(ktl::script::ISOLockResult* result) {
    const int32_t status = m_store->decide(line("lock"), result);
    int32_t count = 0;
    if (status == 0) {
        std::lock_guard<std::mutex> guard(m_store->m_mutex);
        count = ++entry().lockCount;
    }
    m_store->finish(line("lock"), result, status, [result, count](Scratch&) { result->setData(count); });
    return 0;
}

int32_t CoreSharedObject::unlock(ktl::script::ISOLockResult* result) {
    const int32_t status = m_store->decide(line("unlock"), result);
    int32_t count = 0;
    if (status == 0) {
        std::lock_guard<std::mutex> guard(m_store->m_mutex);
        int32_t& held = entry().lockCount;
        // An unlock without a matching lock leaves the count at 0 and is not refused for it.
        if (held > 0) --held;
        count = held;
    }
    m_store->finish(line("unlock"), result, status, [result, count](Scratch&) { result->setData(count); });
    return 0;
}

int32_t CoreSharedObject::flush(IResultBase* result) {
    if (m_store->answer(line("flush"), result) == 0) {
        std::lock_guard<std::mutex> guard(m_store->m_mutex);
        entry().meta.isDirty = false;
    }
    return 0;
}

int32_t CoreSharedObject::purge(uint32_t version, IResultBase* result) {
    m_store->answer(line("purge", std::to_string(version)), result);
    return 0;
}

// Logs and completes the request without raising an event on the contexts; CoreSOStore::send() is
// what calls their onSend().
int32_t CoreSharedObject::send(const char* handler, const AmfPayload* payload, IResultBase* result) {
    m_store->answer(line("send", quoted(handler) + " " + payloadText(payload)), result);
    return 0;
}

int32_t CoreSharedObject::mark(const char* handler, const AmfPayload* payload, IResultBase* result) {
    m_store->answer(line("mark", quoted(handler) + " " + payloadText(payload)), result);
    return 0;
}

// A missing property is not a refusal: the log line says so, and the result gets a null value of
// length 0 with status 0, the same as for a stored empty value.
int32_t CoreSharedObject::getProperty(const char* name, ktl::script::ISOPropResult* result) {
    std::vector<uint8_t> bytes;
    bool found = false;
    {
        std::lock_guard<std::mutex> guard(m_store->m_mutex);
        if (CoreSOStore::Property* p = CoreSOStore::find(entry(), name ? name : "")) {
            bytes = p->bytes;
            found = true;
        }
    }
    const std::string rest = quoted(name) + (found ? " " + describePayload(bytes.data(), bytes.size()) : " missing");
    m_store->answer(line("getProperty", rest), result, 0, [result, bytes](Scratch& scratch) {
        KtlSOProp prop{bytes.empty() ? nullptr : scratch.bytes(bytes.data(), bytes.size()),
                       static_cast<uint32_t>(bytes.size())};
        result->setData(&prop);
    });
    return 0;
}

int32_t CoreSharedObject::setProperty(const char* name, const AmfPayload* payload, IResultBase* result) {
    const std::string property = name ? name : "";
    // A status of 1 set here reaches answer() as already decided, so the completer is not asked. A
    // null payload takes this path, which keeps its fields from being read below.
    int32_t status = payload == nullptr ? 1 : 0;
    if (status == 0) {
        std::lock_guard<std::mutex> guard(m_store->m_mutex);
        CoreSOStore::Entry& e = entry();
        CoreSOStore::Property* existing = CoreSOStore::find(e, property);
        // A size limit of 0 or less means none. For the count, only a negative limit means none,
        // and 0 admits no new property. Replacing an existing property cannot fail on the count.
        const bool tooBig = e.meta.maxPropertySize > 0 && payload->length > static_cast<uint32_t>(e.meta.maxPropertySize);
        const bool tooMany = !existing && e.meta.maxProperties >= 0 &&
                             e.properties.size() >= static_cast<size_t>(e.meta.maxProperties);
        // The application's shared objects together stay within the stored-bytes bound.
        const uint64_t after = m_store->m_storedBytes - (existing ? CoreSOStore::weight(*existing) : 0) +
                               property.size() + payload->length;
        // The old value's weight comes off first. With 100 bytes stored, replacing a property of
        // weight 11 by 20 bytes under a one-letter name gives 100 - 11 + 1 + 20 = 110, which
        // passes if the bound is 110 or more.
        const bool tooMuch = after > CoreSOStore::s_maxStoredBytes.load(std::memory_order_relaxed);
        if (tooBig || tooMany || tooMuch) status = 1;
    }
    status = m_store->answer(line("setProperty", quoted(name) + " " + payloadText(payload)), result, status);
    if (status != 0) return 0;
    std::lock_guard<std::mutex> guard(m_store->m_mutex);
    m_store->put(entry(), property, std::vector<uint8_t>(payload->data, payload->data + payload->length),
                 payload->objectEncoding);
    return 0;
}

int32_t CoreSharedObject::deleteProperty(const char* name, IResultBase* result) {
    if (m_store->answer(line("deleteProperty", quoted(name)), result) != 0) return 0;
    std::lock_guard<std::mutex> guard(m_store->m_mutex);
    CoreSOStore::Entry& e = entry();
    const std::string property = name ? name : "";
    auto it = std::find_if(e.properties.begin(), e.properties.end(),
                           [&](const CoreSOStore::Property& p) { return p.name == property; });
    // Deleting a name that is not there still completes normally, but leaves the version and the
    // dirty flag alone. clear() does the same on an object without properties.
    if (it == e.properties.end()) return 0;
    m_store->m_storedBytes -= CoreSOStore::weight(*it);
    e.properties.erase(it);
    ++e.meta.version;
    e.meta.isDirty = true;
    return 0;
}

int32_t CoreSharedObject::getPropertyNames(ktl::script::ISOPropNamesResult* result) {
    std::vector<std::string> names;
    {
        std::lock_guard<std::mutex> guard(m_store->m_mutex);
        for (const auto& p : entry().properties) names.push_back(p.name);
    }
    m_store->answer(line("getPropertyNames"), result, 0, [result, names](Scratch& scratch) {
        // One setData() call per name, in stored order; an object without properties completes
        // with no call.
        for (const auto& n : names) result->setData(scratch.text(n));
    });
    return 0;
}

int32_t CoreSharedObject::size(ktl::script::ISOSizeResult* result) {
    int32_t count;
    {
        std::lock_guard<std::mutex> guard(m_store->m_mutex);
        count = static_cast<int32_t>(entry().properties.size());
    }
    m_store->answer(line("size"), result, 0, [result, count](Scratch&) { result->setData(count); });
    return 0;
}

int32_t CoreSharedObject::clear(IResultBase* result) {
    if (m_store->answer(line("clear"), result) != 0) return 0;
    std::lock_guard<std::mutex> guard(m_store->m_mutex);
    CoreSOStore::Entry& e = entry();
    if (e.properties.empty()) return 0;
    // Has to come before the clear, because dropStored() works out the bytes to subtract from the
    // properties still in the entry.
    m_store->dropStored(e);
    e.properties.clear();
    ++e.meta.version;
    e.meta.isDirty = true;
    return 0;
}

}  // namespace zelcore
