// The stand-in core's shared objects: a store per application keyed by name, and one core object
// per createSharedObject. The store keeps each object's properties as AMF bytes with their
// encoding, in insertion order, a version raised by each change, a lock count, the mutable
// metadata and a dirty flag (cleared by flush and commit). Only persistent objects keep their
// data once the last core object of the name is gone.
//
// Every call is logged ("so.<operation> NAME ..."); results complete through the completer, and
// events reach every open context of the name from the store's own core thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CoreCompleter.h"
#include "CoreLog.h"
#include "CoreWorker.h"
#include "ktlcore.h"
#include "zelbase.h"
#include "zelinterfaces.h"

namespace zelcore {

class CoreSharedObject;

class CoreSOStore : public std::enable_shared_from_this<CoreSOStore> {
public:
    // The limits a new shared object starts with.
    static constexpr int32_t kDefaultMaxProperties = 1024;
    static constexpr int32_t kDefaultMaxPropertySize = 65536;
    // What one application's shared objects may store in all (property names and values): the
    // server's SharedObjectMaxBytes setting, 16 MB by default. Past it setProperty is refused.
    static constexpr uint64_t kDefaultMaxStoredBytes = uint64_t(16) << 20;
    static void setMaxStoredBytes(uint64_t bytes) { s_maxStoredBytes.store(bytes, std::memory_order_relaxed); }
    // The bytes stored now.
    uint64_t storedBytes() const;

    CoreSOStore(CoreLog& log, CoreCompleter& completer);
    ~CoreSOStore();

    // A new core object of the name, reporting to the context.
    IKtlSharedObject* open(const std::string& name, bool persistent, ktl::script::IScriptSOCtxt* context);
    // True while a core object of the name is open.
    bool isOpen(const std::string& name) const;

    // Events from the core's side, to every open context of the name; false when none is open.
    bool sync(const std::string& name, const std::vector<uint8_t>& changes);
    bool status(const std::string& name, const std::vector<uint8_t>& info);
    bool send(const std::string& name, const std::string& handler, const std::vector<uint8_t>& args);
    // A client changes a property (AMF0 bytes of one value): the store changes, a change list
    // goes to the open contexts.
    bool clientSet(const std::string& name, const std::string& property, const std::vector<uint8_t>& value);

    // Drops the stored data of the shared objects no script has open whose name is the path or
    // lies below it (a leading '/' of the path aside; the empty path or "/" names them all);
    // the number dropped.
    size_t clearClosed(const std::string& path);

    // Commits clear the dirty flag: one object (false when unknown) or all.
    bool commit(const std::string& name);
    void commitAll();

    // Waits (bounded) until the queued events have been handed over.
    bool waitIdle(int timeoutMs) { return m_events.waitIdle(timeoutMs); }

private:
    friend class CoreSharedObject;
    struct Property {
        std::string name;
        std::vector<uint8_t> bytes;
        uint32_t encoding = 0;
    };
    struct Entry {
        bool persistent = false;
        std::vector<Property> properties;
        SOMutableMeta meta{0, kDefaultMaxPropertySize, kDefaultMaxProperties, 0, false, false};
        int32_t lockCount = 0;
        std::vector<CoreSharedObject*> open;
    };

    void closed(CoreSharedObject* object);
    // Runs the event on the event thread for every open context of the name; false when none is.
    bool post(const std::string& name, std::function<void(ktl::script::IScriptSOCtxt*)> event);
    // The contexts of the name's open objects; empty when none is open.
    std::vector<ktl::script::IntrusivePtr<ktl::script::IScriptSOCtxt>> contexts(const std::string& name) const;
    // The status a call gets: the given failure, else a waiting refusal of its line name.
    int32_t decide(const std::string& line, ktl::script::IResultBase* result, int32_t status = 0);
    // Logs the line (with the refusal) and completes the result (the fill only on success).
    void finish(const std::string& line, ktl::script::IResultBase* result, int32_t status,
                CoreCompleter::Fill fill = nullptr);
    // Both; the status it completed with.
    int32_t answer(const std::string& line, ktl::script::IResultBase* result, int32_t status = 0,
                   CoreCompleter::Fill fill = nullptr);
    static Property* find(Entry& entry, const std::string& property);
    static uint64_t weight(const Property& p) { return p.name.size() + p.bytes.size(); }
    // Sets or adds the property, keeping the stored bytes, and marks the entry changed (the
    // mutex held).
    void put(Entry& entry, const std::string& property, std::vector<uint8_t> bytes, uint32_t encoding);
    // Takes the entry's properties off the stored bytes (the mutex held).
    void dropStored(const Entry& entry);

    static inline std::atomic<uint64_t> s_maxStoredBytes{kDefaultMaxStoredBytes};

    CoreLog& m_log;
    CoreCompleter& m_completer;
    mutable std::mutex m_mutex;
    std::map<std::string, Entry> m_entries;
    uint64_t m_storedBytes = 0;
    CoreWorker m_events;
};

class CoreSharedObject : public ktl::script::ImplBase<IKtlSharedObject> {
public:
    CoreSharedObject(std::shared_ptr<CoreSOStore> store, const std::string& name,
                     ktl::script::IScriptSOCtxt* context);
    ~CoreSharedObject() override;

    const std::string& name() const { return m_name; }
    ktl::script::IScriptSOCtxt* context() const { return m_context.get(); }

    int32_t getStaticMetadata(ktl::script::ISOStaticMetaResult* result) override;
    int32_t getMutableMetadata(ktl::script::ISOMutableMetaResult* result) override;
    int32_t setResyncDepth(uint32_t depth, ktl::script::IResultBase* result) override;
    int32_t setMaxProperties(uint32_t count, ktl::script::IResultBase* result) override;
    int32_t setMaxPropertySize(uint32_t size, ktl::script::IResultBase* result) override;
    int32_t setAutoCommit(bool autoCommit, ktl::script::IResultBase* result) override;
    int32_t lock(ktl::script::ISOLockResult* result) override;
    int32_t unlock(ktl::script::ISOLockResult* result) override;
    int32_t flush(ktl::script::IResultBase* result) override;
    int32_t purge(uint32_t version, ktl::script::IResultBase* result) override;
    int32_t send(const char* handler, const AmfPayload* payload, ktl::script::IResultBase* result) override;
    int32_t mark(const char* handler, const AmfPayload* payload, ktl::script::IResultBase* result) override;
    int32_t getProperty(const char* name, ktl::script::ISOPropResult* result) override;
    int32_t setProperty(const char* name, const AmfPayload* payload, ktl::script::IResultBase* result) override;
    int32_t deleteProperty(const char* name, ktl::script::IResultBase* result) override;
    int32_t getPropertyNames(ktl::script::ISOPropNamesResult* result) override;
    int32_t size(ktl::script::ISOSizeResult* result) override;
    int32_t clear(ktl::script::IResultBase* result) override;

private:
    // "so.<operation> NAME" and the rest of the line.
    std::string line(const char* operation, const std::string& rest = std::string()) const;
    // The store's entry of this object (the store's mutex held).
    CoreSOStore::Entry& entry();
    int32_t setMeta(const char* operation, int32_t SOMutableMeta::*field, uint32_t value,
                    ktl::script::IResultBase* result);

    std::shared_ptr<CoreSOStore> m_store;
    const std::string m_name;
    ktl::script::IntrusivePtr<ktl::script::IScriptSOCtxt> m_context;
};

}  // namespace zelcore
