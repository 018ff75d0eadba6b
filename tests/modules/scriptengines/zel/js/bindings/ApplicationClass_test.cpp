// The application object and the binding framework on a real machine: the prototype with its
// default handlers, natives reached through the prototype chain, hooks and the moving collector,
// application.clients, the registries' teardown, and the application hook as the application
// context's event interface.
#include <js/GCAPI.h>
#include <js/HeapAPI.h>
#include <js/PropertyAndElement.h>
#include <jsapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bindings/ClientCollection.h"
#include "ClientRegistry.h"
#include "CoreClient.h"
#include "bindings/Application.h"
#include "bindings/Client.h"
#include "RZException.h"
#include "ScriptAppHarness.h"
#include "ZelEngine.h"
#include "contexts/ZelAppCtxt.h"

using ktl::script::IntrusivePtr;
using zelcore::ClientConfig;
using zelcore::CoreClient;

namespace {

// Plays the core's part for a test: makes clients, connects and disconnects them. m_cores holds a
// reference to each core client, so the raw pointers connect returns stay valid as long as this
// object. The harness is held by reference and has to be declared first, as the tests do, so that
// it is destroyed last.
class Clients {
public:
    explicit Clients(zeltest::ScriptApp& app) : m_app(app) {}

    // A new client with its Client object as the global of the label's name.
    CoreClient* connect(const std::string& label, uint64_t id, bool accept = true) {
        // Goes straight to the hook's registration without running onConnect, so no script decides
        // about the client. With accept false the client is registered but stays out of
        // application.clients.
        ClientConfig config;
        config.label = label;
        config.id = id;
        IntrusivePtr<CoreClient> core(new CoreClient(config, m_app.coreLog(), m_app.completer()));
        core->setState(CoreClient::Accepted);
        m_app.onScript([&](JSContext* cx, JS::HandleObject global) {
            RZAppJSHook* app = m_app.vm().getAppHook();
            RZClientJSHook* hook = app->newClient(IntrusivePtr<IKtlClient>(core.get()));
            ASSERT_NE(hook, nullptr);
            if (accept) app->addAcceptedClient(hook);
            // The global property is a strong reference: scripts can name the client as A or C1,
            // and its object survives a disconnect for tests that look at it afterwards.
            JS::RootedValue v(cx, JS::ObjectValue(*hook->getJSObject()));
            JS_SetProperty(cx, global, label.c_str(), v);
        });
        m_cores.push_back(core);
        return core.get();
    }

    // The disconnect event, as the application context's job delivers it.
    void disconnect(CoreClient* core) {
        m_app.onScript([&](JSContext*, JS::HandleObject) {
            m_app.vm().getAppHook()->onDisconnect(IntrusivePtr<IKtlClient>(core));
        });
    }

    // The ids of application.clients in position order.
    std::string positions() {
        return m_app.eval("var ids = []; for (var i = 0; i < application.clients.length; ++i) "
                          "ids.push(application.clients[i].id); ids.join()");
    }

private:
    zeltest::ScriptApp& m_app;
    std::vector<IntrusivePtr<CoreClient>> m_cores;
};

TEST(ApplicationObject, DefaultHandlersLiveOnThePrototype) {
    zeltest::ScriptApp app;
    struct Case {
        const char* expression;
        const char* value;
    };
    // The cases share one application and run in order. Assigning null makes an own property that
    // hides the prototype's handler, deleting it uncovers the handler again, and the function
    // assigned next answers "mine". A case moved or dropped here can change the ones after it.
    const Case cases[] = {
        {"application.onConnect() && application.onAppStop() && application.onAppStart() && "
         "application.onStatus() && application.onDisconnect() && application.onPublish() && "
         "application.onUnpublish() && application.onPeerLookup()",
         "true"},
        {"application.hasOwnProperty('onConnect')", "false"},
        {"Object.getPrototypeOf(application).hasOwnProperty('onConnect')", "true"},
        {"application instanceof Application", "true"},
        {"application.onConnect = null; application.onConnect", "null"},
        {"delete application.onConnect; typeof application.onConnect", "function"},
        {"application.onConnect = function() { return 'mine'; }; application.onConnect()", "mine"},
        // The constructors refuse with an error the script can catch, naming the class.
        {"try { new Application(); 'made'; } catch (e) { 'caught: ' + e.message; }", "caught: Application cannot be constructed"},
        {"try { new Client(); 'made'; } catch (e) { 'caught: ' + e.message; }", "caught: Client cannot be constructed"},
        {"try { Client(); 'made'; } catch (e) { 'caught: ' + e.message; }", "caught: Client cannot be constructed"},
        {"application.onDisconnect()", "true"},
        {"typeof application.clients", "object"},
        {"application.clients.length", "0"},
    };
    for (const Case& k : cases) EXPECT_EQ(app.eval(k.expression), k.value) << k.expression;
}

TEST(ApplicationObject, NativeThroughThePrototypeChainFindsItsHook) {
    zeltest::ScriptApp app;
    Clients clients(app);
    clients.connect("A", 1);
    struct Case {
        const char* expression;
        const char* value;
    };
    // The variable o made by the first case is used by the next two. The native is called with an
    // object that has no hook of its own, so it has to look along the prototypes: o leads to A's
    // hook, while Client.prototype leads to none and gives the default.
    const Case cases[] = {
        // An object whose prototype is a Client reaches that Client's hook.
        {"var o = Object.create(A); o.ping()", "true"},
        {"o.agent", "zelhost"},
        {"o.id", "1"},
        // The prototype itself has no hook: defaults.
        {"Client.prototype.ping()", "false"},
        {"Client.prototype.getBandwidthLimit(1)", "0"},
        {"Client.prototype.getStats()", "null"},
        {"Client.prototype.call('m')", "false"},
        {"typeof Client.prototype.agent", "undefined"},
        // The same for the application.
        {"Object.create(application).clients.length", "1"},
        {"typeof Application.prototype.clients", "undefined"},
        {"Application.prototype.acceptConnection(5)", "undefined"},
        {"Application.prototype.registerProxy('p', A)", "false"},
    };
    for (const Case& k : cases) EXPECT_EQ(app.eval(k.expression), k.value) << k.expression;
}

TEST(ApplicationObject, AClientObjectKeptAfterItsClientLeftGivesTheDefaults) {
    zeltest::ScriptApp app;
    Clients clients(app);
    CoreClient* a = clients.connect("A", 1);
    // kept is a second name for the object, and its own property name shows that what script
    // stored on it outlives the client.
    app.eval("var kept = A; kept.name = 'a';");
    clients.disconnect(a);
    struct Case {
        const char* expression;
        const char* value;
    };
    // join writes null and undefined as empty text, so in "false,false,,0,false,false," the gap
    // after the second comma is getStats and the empty end after the last comma is checkBandwidth.
    const Case cases[] = {
        {"[kept.call('m'), kept.ping(), kept.getStats(), kept.getBandwidthLimit(1), kept.setBandwidthLimit(1, 2),"
         " kept.setOption('stream:fastmessagedistribution', 1), kept.checkBandwidth()].join()",
         "false,false,,0,false,false,"},
        {"[typeof kept.agent, typeof kept.reportedAddresses, typeof kept.secure, kept.name].join()",
         "undefined,undefined,undefined,a"},
        {"kept.readAccess = '/x'; typeof kept.readAccess", "undefined"},
        {"try { kept.introducePeer('p', {}); 'no error'; } catch (e) { 'reported'; }", "reported"},
        {"kept instanceof Client", "true"},
    };
    for (const Case& k : cases) EXPECT_EQ(app.eval(k.expression), k.value) << k.expression;
    EXPECT_FALSE(app.coreLogged("client.setReadAccess A \"/x\""));
}

TEST(ApplicationObject, AClientObjectTheHeapHasNoRoomForIsAnOutOfMemoryError) {
    zeltest::ScriptApp app;
    std::vector<IntrusivePtr<CoreClient>> cores;
    bool threw = false;
    bool leftPending = false;
    app.onScript([&](JSContext* cx, JS::HandleObject) {
        RZAppJSHook* hook = app.vm().getAppHook();
        for (uint64_t id = 1; id <= 20000 && !threw; ++id) {
            ClientConfig config;
            config.label = "C";
            config.id = id;
            config.agent = std::string(2000, 'a');  // fills the heap sooner
            IntrusivePtr<CoreClient> core(new CoreClient(config, app.coreLog(), app.completer()));
            cores.push_back(core);
            try {
                const bool made = hook->newClient(IntrusivePtr<IKtlClient>(core.get())) != nullptr;
                // Reached when newClient returned normally; a JavaScript exception left pending
                // then would surface in some later, unrelated call. A null result without a throw
                // ends the loop with threw still false, so the test fails.
                leftPending = leftPending || JS_IsExceptionPending(cx);
                if (!made) break;
            } catch (const RZVMOutOfMemory&) {
                threw = true;
            }
        }
        EXPECT_FALSE(JS_IsExceptionPending(cx));
        JS_ClearPendingException(cx);
    });
    EXPECT_TRUE(threw);
    EXPECT_FALSE(leftPending);
}

// --- Hooks and the moving collector ---

void shrinkingGC(JSContext* cx) {
    // PrepareForFullGC selects the zones, which has to happen before a collection starts. Shrink
    // also compacts, so objects outside the nursery can move, and a non-incremental collection is
    // complete on return, so callers can check its effects at once.
    JS::PrepareForFullGC(cx);
    JS::NonIncrementalGC(cx, JS::GCOptions::Shrink, JS::GCReason::API);
}

// Counts finalization and deletion apart, because an object's end has two steps: the finalizer
// runs inside the collection, the hook is deleted after it.
struct HookLog {
    int deleted = 0;
    bool deletedDuringCollection = false;
    int finalized = 0;
};
HookLog g_log;

class WatchedHook : public RZJSHook {
public:
    ~WatchedHook() override {
        ++g_log.deleted;
        if (JS::RuntimeHeapIsCollecting()) g_log.deletedDuringCollection = true;
    }
    void init() override {}
};

void watchedTrace(JSTracer* trc, JSObject* obj) {
    // The hook's traceObject is what lets the collector reach the hook's pointer to its object and
    // update it after a move. An object without a hook is passed over.
    if (auto* hook = static_cast<RZJSHook*>(ktl::js::getObjectPrivate(obj))) hook->traceObject(trc);
}

// The finalizer only marks and queues.
void watchedFinalize(JS::GCContext*, JSObject* obj) {
    ++g_log.finalized;
    // Deleting the hook here would run its destructor in the middle of a collection, so it is
    // queued and deleteDeferredHooks does the rest.
    if (auto* hook = static_cast<RZJSHook*>(ktl::js::getObjectPrivate(obj))) ktl::js::deferHookDeletion(hook);
}

// The entries are positional: the finalizer is the seventh and the trace hook the tenth, so an
// entry shifted by one would land in another operation.
const JSClassOps kWatchedOps = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, watchedFinalize,
                                nullptr, nullptr, watchedTrace};
// Foreground finalization keeps the finalizer on the context's own thread, so g_log and the
// deletion queue need no lock against it.
const JSClass kWatchedClass = {"Watched", JSCLASS_HAS_RESERVED_SLOTS(1) | JSCLASS_FOREGROUND_FINALIZE,
                               &kWatchedOps, nullptr, nullptr, nullptr};

WatchedHook* newWatched(JSContext* cx, ktl::script::IJScriptVM* vm, int32_t mark) {
    // The hook is returned unpinned: after this function nothing keeps its object alive until the
    // caller pins it or stores a reference. The link runs both ways, hook to object and object to
    // hook, and through the second the finalizer later gets the hook deleted.
    auto* hook = new WatchedHook();
    hook->setVM(vm);
    // Rooted because setting the property can allocate and so trigger a collection that moves or
    // frees the object.
    JS::RootedObject obj(cx, JS_NewObject(cx, &kWatchedClass));
    JS::RootedValue v(cx, JS::Int32Value(mark));
    JS_SetProperty(cx, obj, "mark", v);
    hook->setJSObject(obj);
    ktl::js::setObjectPrivate(obj, hook);
    return hook;
}

TEST(HookLifetime, PinnedObjectSurvivesAShrinkingCollectionAndTheHookSeesItMove) {
    zeltest::ScriptApp app;
    g_log = HookLog();
    app.onScript([&](JSContext* cx, JS::HandleObject) {
        WatchedHook* hook = newWatched(cx, &app.vm(), 42);
        // Kept as a bare address for comparison; after the collections it must not be used as an
        // object.
        JSObject* before = hook->getJSObject();
        const bool wasInNursery = !JS::ObjectIsTenured(before);
        hook->pinObject();  // nothing else refers to the object
        // On the first pass a nursery object is moved to the tenured heap; later passes can move
        // it again by compacting.
        for (int i = 0; i < 3; ++i) shrinkingGC(cx);
        EXPECT_EQ(g_log.finalized, 0);
        JS::RootedObject obj(cx, hook->getJSObject());
        ASSERT_NE(obj, nullptr);
        // A new object starts in the nursery: the collection moved it, and the hook followed.
        if (wasInNursery) {
            EXPECT_NE(obj.get(), before);
        }
        JS::RootedValue mark(cx);
        ASSERT_TRUE(JS_GetProperty(cx, obj, "mark", &mark));
        EXPECT_EQ(mark.toInt32(), 42);
        EXPECT_EQ(ktl::js::getObjectPrivate(obj), hook);
        // The pin was the only lasting reference and the rooted obj ends with this lambda, so the
        // collection in the next job finds the object unreachable.
        hook->unpinObject();
    });
    // Unpinned and unreferenced, the object is finalized; its hook goes after the collection.
    app.onScript([&](JSContext* cx, JS::HandleObject) {
        shrinkingGC(cx);
        EXPECT_EQ(g_log.finalized, 1);
        EXPECT_EQ(g_log.deleted, 0);
        ktl::js::deleteDeferredHooks();
        EXPECT_EQ(g_log.deleted, 1);
        EXPECT_FALSE(g_log.deletedDuringCollection);
    });
}

TEST(HookLifetime, ClientObjectsMovedByACompactingCollectionAreFollowedByTheirHooks) {
    zeltest::ScriptApp app;
    Clients clients(app);
    std::vector<CoreClient*> cores;
    // cores[i] carries id i + 1 and the label with that number. The loop after it keeps indexes 0,
    // 10 and so on to 290, which are 30 clients with labels C1, C11 up to C291.
    for (uint64_t id = 1; id <= 300; ++id) cores.push_back(clients.connect("C" + std::to_string(id), id));
    // Every tenth client stays: the others leave sparse arenas for the collector to compact.
    std::vector<std::pair<RZClientJSHook*, JSObject*>> before;
    for (size_t i = 0; i < cores.size(); ++i)
        if (i % 10 != 0) clients.disconnect(cores[i]);
    bool moved = false;
    app.onScript([&](JSContext* cx, JS::HandleObject global) {
        ClientRegistry* registry = app.vm().getClientRegistry();
        for (size_t i = 0; i < cores.size(); i += 10) {
            RZClientJSHook* hook = registry->lookup(IntrusivePtr<IKtlClient>(cores[i]));
            ASSERT_NE(hook, nullptr);
            before.emplace_back(hook, hook->getJSObject());
        }
        for (int i = 0; i < 3; ++i) shrinkingGC(cx);
        for (size_t k = 0; k < before.size(); ++k) {
            // The script's own reference (the global of the client's label) is the moved object.
            JS::RootedValue seen(cx);
            // before[k] was taken from cores[10 * k], so k = 2 is index 20 and label C21.
            const std::string label = "C" + std::to_string(10 * k + 1);
            ASSERT_TRUE(JS_GetProperty(cx, global, label.c_str(), &seen));
            ASSERT_TRUE(seen.isObject());
            // The collector updates the global's reference, and the hook's pointer is updated
            // through tracing; after a move the two must still name one object.
            EXPECT_EQ(&seen.toObject(), before[k].first->getJSObject()) << label;
            EXPECT_EQ(ktl::js::getObjectPrivate(&seen.toObject()), before[k].first) << label;
            if (before[k].first->getJSObject() != before[k].second) moved = true;
        }
    });
    EXPECT_EQ(app.eval("var ok = true; for (var i = 0; i < application.clients.length; ++i)"
                       " ok = ok && application.clients[i].agent == 'zelhost' && application.clients[i].ping(); ok"),
              "true");
    // Whether compacting moves tenured objects is the collector's choice, so a run without a move
    // is noted and not failed.
    if (!moved) GTEST_LOG_(INFO) << "the collector moved no Client object this time";
}

TEST(HookLifetime, AnUnpinnedObjectWithAScriptReferenceStaysAndItsHookFollowsIt) {
    zeltest::ScriptApp app;
    g_log = HookLog();
    WatchedHook* hook = nullptr;
    app.onScript([&](JSContext* cx, JS::HandleObject global) {
        hook = newWatched(cx, &app.vm(), 7);
        JS::RootedValue v(cx, JS::ObjectValue(*hook->getJSObject()));
        // This property is the object's only lasting reference, so its survival below rests on the
        // script and not on a pin.
        JS_SetProperty(cx, global, "kept", v);
        shrinkingGC(cx);
        EXPECT_EQ(g_log.finalized, 0);
        JS::RootedValue seen(cx);
        ASSERT_TRUE(JS_GetProperty(cx, global, "kept", &seen));
        EXPECT_EQ(&seen.toObject(), hook->getJSObject());
    });
    EXPECT_EQ(app.eval("kept.mark"), "7");
    app.eval("kept = null;");
    app.onScript([&](JSContext* cx, JS::HandleObject) {
        shrinkingGC(cx);
        EXPECT_EQ(g_log.finalized, 1);
    });
    // The next job's start deletes it at the latest.
    app.onScript([&](JSContext*, JS::HandleObject) { app.vm().preProcessCbk(); });
    EXPECT_EQ(g_log.deleted, 1);
    EXPECT_FALSE(g_log.deletedDuringCollection);
}

// --- application.clients ---

TEST(ClientCollection, RemovalKeepsThePositionsDense) {
    struct Case {
        const char* leaving;
        const char* after;
    };
    // A, B, C accepted in this order; the last one takes a leaving client's place.
    const Case cases[] = {{"A", "3,2"}, {"B", "1,3"}, {"C", "1,2"}};
    // Each case needs a fresh application, as a removal changes the order. When A leaves, client 3
    // moves from the last place to the first, giving "3,2"; when C leaves, the last place simply
    // goes and "1,2" remains.
    for (const Case& k : cases) {
        zeltest::ScriptApp app;
        Clients clients(app);
        CoreClient* cores[] = {clients.connect("A", 1), clients.connect("B", 2), clients.connect("C", 3)};
        EXPECT_EQ(clients.positions(), "1,2,3");
        clients.disconnect(cores[k.leaving[0] - 'A']);
        EXPECT_EQ(clients.positions(), k.after) << k.leaving;
        EXPECT_EQ(app.eval("application.clients.length"), "2");
        RZAppJSHook* hook = app.vm().getAppHook();
        // The map counts from 1 where script positions count from 0, so the loop below runs up to
        // and including size.
        ktl::js::ClientIndexMap* map = hook->getClientIndexMap();
        ASSERT_NE(map, nullptr);
        // Every hook keeps its own index; the leaving one is gone from the registry.
        for (uint32_t i = 1; i <= map->size(); ++i) EXPECT_EQ(map->lookup(i)->getIndex(), static_cast<int32_t>(i));
        EXPECT_EQ(app.vm().getClientRegistry()->size(), 2u);
    }
}

TEST(ClientCollection, ReadsAndRefusedWrites) {
    zeltest::ScriptApp app;
    Clients clients(app);
    clients.connect("A", 1);
    clients.connect("B", 2);
    clients.connect("P", 9, false);  // still pending: not in the collection
    struct Case {
        const char* expression;
        const char* value;
    };
    // Refused writes are silent and are followed by a read that shows the old value. The string
    // '1' counts as index 1 and so finds id 2, while 'x' is no number and yields the first client.
    // In strict mode a write to an ordinary read-only property raises a TypeError; the last case
    // shows that here it is just ignored.
    const Case cases[] = {
        {"application.clients.length", "2"},
        {"application.clients[5]", "undefined"},
        {"application.clients[-1]", "undefined"},
        {"application.clients['1'].id", "2"},
        {"application.clients['x'].id", "1"},
        {"application.clients[0] === A", "true"},
        {"application.clients.length = 7; application.clients.length", "2"},
        {"application.clients[0] = 5; application.clients[0] === A", "true"},
        {"delete application.clients[1]; application.clients[1] === B", "true"},
        {"var names = []; for (var n in application.clients) names.push(n); names.join()", "0,1"},
        {"var d = Object.getOwnPropertyDescriptor(application.clients, 'length');"
         "[d.value, d.writable, d.enumerable, d.configurable].join()",
         "2,false,false,false"},
        {"(function() { 'use strict'; application.clients.length = 3; return application.clients.length; })()", "2"},
    };
    for (const Case& k : cases) EXPECT_EQ(app.eval(k.expression), k.value) << k.expression;
}

// --- Proxies of a client ---

TEST(ApplicationObject, AProxyOfAClientIsDroppedWhenTheClientDisconnects) {
    zeltest::ScriptApp app;
    Clients clients(app);
    CoreClient* a = clients.connect("A", 1);
    CoreClient* b = clients.connect("B", 2);
    EXPECT_EQ(app.eval("application.registerProxy('pa', A) && application.registerProxy('pb', B, 'target')"), "true");
    EXPECT_TRUE(app.coreLogged("appctxt.registerProxy \"pa\""));
    RZAppJSHook* hook = app.vm().getAppHook();
    EXPECT_EQ(hook->proxyCount(), 2u);
    clients.disconnect(a);
    // Without the drop, the entry would keep a pointer to A's deleted hook.
    EXPECT_EQ(hook->proxyCount(), 1u);
    EXPECT_EQ(hook->findProxy(RZMBString("pa")), nullptr);
    ASSERT_NE(hook->findProxy(RZMBString("pb")), nullptr);
    // B's hook, still accepted and still registered as a proxy, keeps a pin count of 1 after A's
    // entry has been dropped.
    EXPECT_EQ(hook->findProxy(RZMBString("pb"))->hook->pinCount(), 1);
    clients.disconnect(b);
    EXPECT_EQ(hook->proxyCount(), 0u);
}

// --- Teardown ---

class CountedHook : public RZJSHook {
public:
    explicit CountedHook(int& deletes) : m_deletes(deletes) {}
    ~CountedHook() override { ++m_deletes; }
    void init() override {}

private:
    int& m_deletes;
};

TEST(ApplicationObject, TeardownDeletesEveryRegisteredHookOnce) {
    zeltest::ScriptApp app;
    Clients clients(app);
    clients.connect("A", 1);
    int deletes = 0;
    app.onScript([&](JSContext*, JS::HandleObject) {
        RZAppJSHook* hook = app.vm().getAppHook();
        hook->addSharedObject(new CountedHook(deletes));
        hook->addSharedObject(new CountedHook(deletes));
        hook->addNetConnection(1, new CountedHook(deletes));
        hook->addStream(10, new CountedHook(deletes));
        hook->addStream(11, new CountedHook(deletes));
        hook->addNetStream(20, new CountedHook(deletes));
        hook->addXMLSocket(new CountedHook(deletes));
        // Removing one early deletes it then, and only then.
        hook->removeStream(11);
        hook->removeStream(11);
        EXPECT_EQ(deletes, 1);
        EXPECT_EQ(hook->streamCount(), 1u);
    });
    EXPECT_EQ(app.eval("application.registerProxy('p', A)"), "true");
    // Called explicitly, because deletes is declared after app and would be out of scope by the
    // time app's destructor ran. Seven hooks were registered, one went early and six go here.
    app.terminate();
    EXPECT_EQ(deletes, 7);
}

// A hook that takes itself out of its registry when it goes, as a binding's hook may.
class SelfRemovingHook : public RZJSHook {
public:
    SelfRemovingHook(RZAppJSHook* app, uint64_t key, int& deletes) : m_app(app), m_key(key), m_deletes(deletes) {}
    // Deletion comes back into the registries from inside the destructor. A registry therefore has
    // to take an entry out before it deletes the hook, or the nested remove would find the same
    // entry and delete it a second time.
    ~SelfRemovingHook() override {
        ++m_deletes;
        m_app->removeNetConnection(m_key);
        m_app->removeStream(m_key);
        m_app->removeNetStream(m_key);
        m_app->removeSharedObject(this);
        m_app->removeXMLSocket(this);
    }
    void init() override {}

private:
    RZAppJSHook* m_app;
    uint64_t m_key;
    int& m_deletes;
};

TEST(ApplicationObject, AHookThatRemovesItselfWhenDeletedIsDeletedOnce) {
    zeltest::ScriptApp app;
    int deletes = 0;
    app.onScript([&](JSContext*, JS::HandleObject) {
        RZAppJSHook* hook = app.vm().getAppHook();
        // Every hook has a key of its own, so its attempts on the registries it is not in match
        // nothing, and each explicit remove leads to exactly one deletion: five in all.
        hook->addNetConnection(1, new SelfRemovingHook(hook, 1, deletes));
        hook->addStream(2, new SelfRemovingHook(hook, 2, deletes));
        hook->addNetStream(3, new SelfRemovingHook(hook, 3, deletes));
        RZJSHook* shared = new SelfRemovingHook(hook, 4, deletes);
        hook->addSharedObject(shared);
        RZJSHook* socket = new SelfRemovingHook(hook, 5, deletes);
        hook->addXMLSocket(socket);
        hook->removeNetConnection(1);
        hook->removeStream(2);
        hook->removeNetStream(3);
        hook->removeSharedObject(shared);
        hook->removeXMLSocket(socket);
        EXPECT_EQ(deletes, 5);
        // The same at teardown.
        hook->addNetConnection(6, new SelfRemovingHook(hook, 6, deletes));
        // Two entries in one registry make teardown meet a nested removal while another entry may
        // still be there; they bring the count from 5 to 7.
        hook->addNetConnection(7, new SelfRemovingHook(hook, 7, deletes));
    });
    app.terminate();
    EXPECT_EQ(deletes, 7);
}

// --- The application hook as the application context's event interface ---

TEST(ApplicationObject, TheApplicationContextFindsTheHookAndItsEventsReachIt) {
    zeltest::ScriptApp app("var gone = []; application.onDisconnect = function(c) { gone.push(c.id); };");
    Clients clients(app);
    CoreClient* a = clients.connect("A", 1);
    void* found = nullptr;
    ASSERT_TRUE(app.vm().getInterface("IAppEvents", &found));
    // The void pointer must be compared as IAppEvents, because a base subobject may lie at another
    // address than the whole hook object.
    EXPECT_EQ(found, static_cast<ktl::script::IAppEvents*>(app.vm().getAppHook()));
    EXPECT_TRUE(app.vm().getInterface("IJScriptVM", &found));

    IntrusivePtr<zeltest::JobQueue> queue(new zeltest::JobQueue());
    IntrusivePtr<ktl::script::ZelAppCtxt> ctxt(new ktl::script::ZelAppCtxt());
    ctxt->init(IntrusivePtr<ktl::script::IRequestQueue>(queue.get()), &app.vm());
    // The context handed the queue to the hook, which hands it on to the clients it makes.
    EXPECT_EQ(app.vm().getAppHook()->getRequestQueue(), queue.get());
    // This only queues a job; the handler and the cleanup run when runJobs works it off, which is
    // why gone is still empty at first.
    ctxt->notifyDisconnect(a);
    EXPECT_EQ(app.eval("gone.length"), "0");
    EXPECT_EQ(app.runJobs(*queue), 1u);
    EXPECT_EQ(app.eval("gone.join()"), "1");
    EXPECT_EQ(app.eval("application.clients.length"), "0");
    EXPECT_EQ(app.vm().getClientRegistry()->size(), 0u);
}

}  // namespace
