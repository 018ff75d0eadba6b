#include "RZMutex.h"
#include "RZObject.h"
#include "RZThreadTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace {

class Counter : public ActiveObject {
public:
    explicit Counter(IMutex* m) : ActiveObject(m), m_mutex(m) {}
    int activations = 0;
    int deactivations = 0;
    bool heldDuringCallback = true;
    bool throwOnActivate = false;

protected:
    void onActivate() override {
        ++activations;
        check();
        if (throwOnActivate) throw std::runtime_error("refused");
    }
    void onDeactivate() override {
        ++deactivations;
        check();
    }

private:
    void check() {
        auto* m = dynamic_cast<RZThreadOnlyMutex*>(m_mutex);
        if (m && !m->isHeldByCurrentThread()) heldDuringCallback = false;
    }
    IMutex* m_mutex;
};

TEST(ActiveObjectTest, CallbacksFireOnlyOnTheZeroOneTransitions) {
    RZThreadOnlyMutex m;
    RZPtr<Counter> c(new Counter(&m));
    EXPECT_FALSE(c->isActive());
    c->deactivate();  // 0 -> -1: nothing
    EXPECT_EQ(c->deactivations, 0);
    c->activate();  // -1 -> 0: nothing
    EXPECT_EQ(c->activations, 0);
    EXPECT_FALSE(c->isActive());
    c->activate();  // 0 -> 1
    c->activate();  // 1 -> 2
    EXPECT_EQ(c->activations, 1);
    EXPECT_TRUE(c->isActive());
    c->deactivate();
    EXPECT_EQ(c->deactivations, 0);
    c->deactivate();  // 1 -> 0
    EXPECT_EQ(c->deactivations, 1);
    EXPECT_FALSE(c->isActive());
    EXPECT_TRUE(c->heldDuringCallback);
    EXPECT_FALSE(m.isHeldByCurrentThread());
}

TEST(ActiveObjectTest, MutexIsReleasedWhenACallbackThrows) {
    RZThreadOnlyMutex m;
    RZPtr<Counter> c(new Counter(&m));
    c->throwOnActivate = true;
    EXPECT_THROW(c->activate(), std::runtime_error);
    EXPECT_FALSE(m.isHeldByCurrentThread());
    EXPECT_TRUE(c->isActive());  // the count was raised before the callback
}

TEST(ActiveObjectTest, NullMutexIsReportedAndTheObjectStillWorks) {
    rztest::LogCapture asserts;
    RZPtr<Counter> c(new Counter(nullptr));
    EXPECT_EQ(asserts.assertions("..\\..\\..\\util\\RZObject", 70), 1) << asserts.text();
    c->activate();
    EXPECT_TRUE(c->isActive());
    c->deactivate();
    EXPECT_EQ(c->deactivations, 1);
}

TEST(ActiveObjectTest, ConcurrentActivationsBalance) {
    RZThreadOnlyMutex m;
    RZPtr<Counter> c(new Counter(&m));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                c->activate();
                c->deactivate();
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_FALSE(c->isActive());
    EXPECT_EQ(c->activations, c->deactivations);
    EXPECT_GE(c->activations, 1);
}

}  // namespace
