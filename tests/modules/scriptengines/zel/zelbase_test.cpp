// The interface object model: one count per object, lookup by interface name, the counted
// pointer, and the two-step initialisation of the contexts' base.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "CaptureSink.h"
#include "zelbase.h"
#include "zelimplbase.h"
#include "zelinterfaces.h"
#include "zelresults.h"

using namespace ktl::script;

namespace {

// Counts deletions so a test can see when the object went.
struct Tracker {
    // Atomic because the last reference may be dropped on another thread than the one that reads
    // the count.
    std::atomic<int> deleted{0};
};

class Controller : public ImplBase<IScriptController> {
public:
    // A null tracker is allowed, for tests that do not look at deletion. Otherwise the tracker
    // must outlive the object, whose destructor writes to it.
    explicit Controller(Tracker* t) : m_t(t) {}
    ~Controller() override {
        if (m_t) ++m_t->deleted;
    }
    void execute() override {}
    void doGC() override {}
    void configure(const char*) override {}

private:
    Tracker* m_t;
};

// A stand-in virtual machine type for the contexts' base.
class FakeVM : public ImplBase<IScriptRuntime> {
public:
    // Refuses every lookup: the tests need only an object with a count that can be passed to init
    // as the machine.
    bool getContext(const char*, void**) override { return false; }
};

class Context : public ZelImplBase<IScriptPSCtxt, InfID<IScriptPSCtxt>, FakeVM> {
public:
    void onStatus(const KtlStatusInfo&) override {}
    // Counts the calls, so that a test can tell one call from none or two.
    void onInit() override { ++inits; }
    int inits = 0;
};

}  // namespace

TEST(InterfaceObjectModel, CountStartsAtZeroAndTheFirstPointerOwnsTheObject) {
    Tracker t;
    auto* c = new Controller(&t);
    // A bare new owns nothing yet. Without a pointer or an addRef the object would never be
    // deleted, as there is no count to bring back to zero.
    EXPECT_EQ(c->refCount(), 0);
    {
        IntrusivePtr<Controller> p(c);
        EXPECT_EQ(c->refCount(), 1);
    }
    // The object is gone here, so only the tracker may be read and c must not be used.
    EXPECT_EQ(t.deleted.load(), 1);
}

TEST(InterfaceObjectModel, ReleaseReturnsTheNewCountAndDeletesAtZero) {
    Tracker t;
    auto* c = new Controller(&t);
    IBase* base = c;
    EXPECT_EQ(base->addRef(), 1u);
    EXPECT_EQ(base->addRef(), 2u);
    EXPECT_EQ(base->release(), 1u);
    EXPECT_EQ(t.deleted.load(), 0);
    // The delete is started through IBase, and the tracker shows that it still reaches the
    // destructor of Controller.
    EXPECT_EQ(base->release(), 0u);
    EXPECT_EQ(t.deleted.load(), 1);
}

TEST(InterfaceObjectModel, GetInterfaceAnswersItsNamesOnlyAndAddsNoReference) {
    IntrusivePtr<Controller> c(new Controller(nullptr));
    // Never dereferenced. It makes visible that a refused lookup leaves the out pointer as it was.
    void* const untouched = reinterpret_cast<void*>(0x1234);
    struct Case {
        const char* name;
        bool answered;
    };
    // The second name of a plain interface is its name tag, whose own name is the empty one.
    const Case cases[] = {{"IScriptController", true}, {"", true},           {"IQueueHandler", false},
                          {"IScriptRuntime", false},   {"iscriptcontroller", false}, {nullptr, false}};
    for (const Case& k : cases) {
        void* out = untouched;
        // Names are compared with case, and a null name is refused like an unknown one. The
        // message needs its own text for null, since streaming a null char pointer is undefined.
        EXPECT_EQ(c->getInterface(k.name, &out), k.answered) << (k.name ? k.name : "(null)");
        if (!k.answered) {
            EXPECT_EQ(out, untouched);
        }
        EXPECT_EQ(c->refCount(), 1);
    }
    void* out = nullptr;
    ASSERT_TRUE(c->getInterface("IScriptController", &out));
    // The void pointer has to be cast back to exactly the interface asked for. With several bases,
    // a cast to another type could give a different address.
    EXPECT_EQ(static_cast<IScriptController*>(out), static_cast<IScriptController*>(c.get()));
}

TEST(InterfaceObjectModel, AResultAnswersItsOwnNameAndQueueHandlerAContextDoesNot) {
    IntrusivePtr<SOSizeResultImpl> result(new SOSizeResultImpl);
    void* out = nullptr;
    ASSERT_TRUE(result->getInterface("ISOSizeResult", &out));
    EXPECT_EQ(static_cast<ISOSizeResult*>(out), static_cast<ISOSizeResult*>(result.get()));
    ASSERT_TRUE(result->getInterface("IQueueHandler", &out));
    EXPECT_EQ(static_cast<IQueueHandler*>(out), static_cast<IQueueHandler*>(result.get()));
    // A size result does not answer to IResultBase, while the status result below does. Callers
    // cannot use that name to recognise results in general.
    EXPECT_FALSE(result->getInterface("IResultBase", &out));

    IntrusivePtr<StatusResultImpl> status(new StatusResultImpl);
    EXPECT_TRUE(status->getInterface("IResultBase", &out));
    EXPECT_TRUE(status->getInterface("IQueueHandler", &out));

    IntrusivePtr<Context> context(new Context);
    EXPECT_TRUE(context->getInterface("IScriptPSCtxt", &out));
    EXPECT_FALSE(context->getInterface("IQueueHandler", &out));
}

TEST(InterfaceObjectModel, EveryInterfaceNameIsItsClassName) {
    EXPECT_STREQ(InfID<IRequestQueue>::name().c_str(), "IRequestQueue");
    EXPECT_STREQ(InfID<IResultQueue>::name().c_str(), "IResultQueue");
    EXPECT_STREQ(InfID<IStreamOnMetadataResult>::name().c_str(), "IStreamOnMetadataResult");
    EXPECT_STREQ(InfID<IScriptMulticastStreamIngestCtxt>::name().c_str(), "IScriptMulticastStreamIngestCtxt");
    EXPECT_STREQ(InfID<IKtlObjModel>::name().c_str(), "IKtlObjModel");
    EXPECT_STREQ(InfID<IJScriptVM>::name().c_str(), "IJScriptVM");
    EXPECT_STREQ(InfID<IBase>::name().c_str(), "");
}

TEST(IntrusivePtr, SelfAssignmentKeepsTheObjectAndNullDropsIt) {
    Tracker t;
    IntrusivePtr<Controller> p(new Controller(&t));
    IntrusivePtr<Controller>& alias = p;
    p = alias;
    // Assigns the raw pointer already held. With a count of 1, releasing before adding would
    // delete the object and leave p with a dead pointer.
    p = p.get();
    EXPECT_EQ(t.deleted.load(), 0);
    EXPECT_EQ(p->refCount(), 1);

    IntrusivePtr<Controller> q = p;
    EXPECT_EQ(p->refCount(), 2);
    q = nullptr;
    EXPECT_EQ(p->refCount(), 1);
    p = nullptr;
    EXPECT_EQ(t.deleted.load(), 1);
}

TEST(IntrusivePtr, AssignmentTakesTheNewReferenceBeforeDroppingTheOld) {
    // The old object is the only holder of the new one: dropping it first would free both.
    struct Holder : Controller {
        explicit Holder(Tracker* t) : Controller(t) {}
        IntrusivePtr<Controller> inner;
    };
    Tracker t;
    auto* holder = new Holder(&t);
    IntrusivePtr<Controller> p(holder);
    // From here the inner object has a count of 1, and that one reference lives inside the holder.
    holder->inner = new Controller(&t);
    Controller* inner = holder->inner.get();
    // The new reference raises inner to 2, then dropping the holder deletes it, and its member
    // takes inner back to 1. In the opposite order inner would reach 0 before p could hold it.
    p = inner;
    EXPECT_EQ(t.deleted.load(), 1);  // only the holder
    EXPECT_EQ(p.get(), inner);
    EXPECT_EQ(inner->refCount(), 1);
}

TEST(IntrusivePtr, CopiesTakenAndDroppedOnTwoThreadsLeaveTheCountExact) {
    Tracker t;
    IntrusivePtr<Controller> p(new Controller(&t));
    auto churn = [&p] {
        // Both threads only read p here, and nobody assigns to it until they are joined. After
        // that they share the object's count, not a pointer.
        const IntrusivePtr<Controller> mine = p;  // each thread its own copy
        for (int i = 0; i < 20000; ++i) {
            // Every round adds two references and drops two, so both threads together make 80000
            // copies. One lost update would leave a count other than 1 or delete the object early.
            IntrusivePtr<Controller> a = mine;
            IntrusivePtr<Controller> b = a;
        }
    };
    std::thread one(churn), two(churn);
    one.join();
    two.join();
    EXPECT_EQ(p->refCount(), 1);
    EXPECT_EQ(t.deleted.load(), 0);
}

TEST(ZelImplBase, InitStoresBothAndCallsOnInit) {
    IntrusivePtr<Context> context(new Context);
    EXPECT_EQ(context->getQueue(), nullptr);
    EXPECT_EQ(context->getVM(), nullptr);
    IntrusivePtr<StatusResultImpl> unrelated(new StatusResultImpl);

    // Has to define every function of the interface to be instantiable. The bodies do nothing,
    // since init is only expected to store the queue.
    struct Queue : ImplBase<IRequestQueue> {
        bool post(RequestJob) override { return false; }
        void stop() override {}
        void suspend() override {}
        void resume() override {}
        void clear() override {}
        bool isStopped() override { return false; }
        bool isSuspended() override { return false; }
        uint32_t getBacklog() override { return 0; }
        bool isEmpty() override { return true; }
        void lock() override {}
        void unlock() override {}
    };
    IntrusivePtr<IRequestQueue> queue(new Queue);
    IntrusivePtr<FakeVM> vm(new FakeVM);
    zeltest::CaptureSink log;
    context->init(queue, vm.get());
    EXPECT_EQ(context->inits, 1);
    EXPECT_EQ(context->getQueue(), queue.get());
    EXPECT_EQ(context->getVM(), vm.get());
    // One reference is the test's, the other the context's own: the context keeps its machine
    // alive after init.
    EXPECT_EQ(vm->refCount(), 2);
    EXPECT_TRUE(log.withId(0xC00004FF).empty());
}

TEST(ZelImplBase, AMissingQueueOrMachineIsReportedWithItsLine) {
    zeltest::CaptureSink log;
    IntrusivePtr<Context> context(new Context);
    context->init(IntrusivePtr<IRequestQueue>(), nullptr);
    // The second string is the line of the check in zelimplbase, as the test name says, so moving
    // those checks means changing 46 and 47 here.
    EXPECT_TRUE(log.has(0xC00004FF, {u"zelimplbase", u"46"}));
    EXPECT_TRUE(log.has(0xC00004FF, {u"zelimplbase", u"47"}));
    // Reporting does not stop the initialisation: onInit is still called, with neither queue nor
    // machine stored.
    EXPECT_EQ(context->inits, 1);
}
