#include "RZObject.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Records its destruction.
struct Tracked : RZObject {
    Tracked(std::vector<const char*>* log, const char* name) : m_log(log), m_name(name) {}
    ~Tracked() override { m_log->push_back(m_name); }
    std::vector<const char*>* m_log;
    const char* m_name;
    RZPtr<Tracked> child;
};

TEST(RZObjectTest, CountsFromZero) {
    std::vector<const char*> log;
    auto* a = new Tracked(&log, "a");
    EXPECT_EQ(a->getRefCount(), 0);
    EXPECT_EQ(a->release(), 0);  // 0 -> -1 destroys
    ASSERT_EQ(log.size(), 1u);

    auto* b = new Tracked(&log, "b");
    EXPECT_EQ(b->getObject(), b);
    EXPECT_TRUE(b->isValid());
    EXPECT_EQ(b->addRef(), 1);
    EXPECT_EQ(b->addRef(), 2);
    EXPECT_EQ(b->release(), 1);
    EXPECT_EQ(b->release(), 0);
    EXPECT_EQ(log.size(), 2u);
}

TEST(RZObjectTest, NullTolerantHelpers) {
    rzAddRef(nullptr);
    rzRelease(nullptr);
    std::vector<const char*> log;
    auto* a = new Tracked(&log, "a");
    rzAddRef(a);
    EXPECT_EQ(a->getRefCount(), 1);
    rzRelease(a);
    EXPECT_EQ(log.size(), 1u);
}

TEST(RZPtrTest, SelfAssignmentKeepsCount) {
    std::vector<const char*> log;
    RZPtr<Tracked> p(new Tracked(&log, "a"));
    EXPECT_EQ(p->getRefCount(), 1);
    auto& alias = p;
    p = alias;
    EXPECT_EQ(p->getRefCount(), 1);
    p = p.get();
    EXPECT_EQ(p->getRefCount(), 1);
    EXPECT_TRUE(log.empty());
}

TEST(RZPtrTest, AssignmentTakesNewBeforeDroppingOld) {
    std::vector<const char*> log;
    RZPtr<Tracked> p(new Tracked(&log, "parent"));
    p->child = new Tracked(&log, "child");
    // Only the parent keeps the child alive; assigning the child to p must not free it.
    p = p->child.get();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_STREQ(log[0], "parent");
    EXPECT_EQ(p->getRefCount(), 1);
    EXPECT_STREQ(p->m_name, "child");
}

TEST(RZPtrTest, DestructorSeesClearedPointer) {
    bool wasNull = false;
    struct Watcher : RZObject {
        RZPtr<Watcher>* watch;
        bool* out;
        ~Watcher() override { *out = watch->isNull(); }
    };
    RZPtr<Watcher> w;
    auto* obj = new Watcher();
    obj->watch = &w;
    obj->out = &wasNull;
    w = obj;
    w = static_cast<Watcher*>(nullptr);
    // Assignment to null: stored pointer is already null when the old object is released.
    EXPECT_TRUE(wasNull);
    {
        RZPtr<Watcher> scoped;
        auto* o2 = new Watcher();
        o2->watch = &scoped;
        o2->out = &wasNull;
        wasNull = false;
        scoped = o2;
    }
    EXPECT_TRUE(wasNull);
}

TEST(RZPtrTest, CopiesShareOneObject) {
    std::vector<const char*> log;
    RZPtr<Tracked> a(new Tracked(&log, "a"));
    {
        RZPtr<Tracked> b(a);
        RZPtr<Tracked> c;
        c = b;
        EXPECT_EQ(a->getRefCount(), 3);
    }
    EXPECT_EQ(a->getRefCount(), 1);
    a = static_cast<Tracked*>(nullptr);
    EXPECT_EQ(log.size(), 1u);
    EXPECT_TRUE(a.isNull());
}

}  // namespace
