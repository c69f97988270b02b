#include "common/SmartPtr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

struct Tracked {
    explicit Tracked(std::atomic<int>& d) : destroyed(d) {}
    ~Tracked() { ++destroyed; }
    std::atomic<int>& destroyed;
    int value = 7;
};

TEST(SmartPtrTest, LastHolderFrees)
{
    std::atomic<int> destroyed{0};
    SmartPtr<Tracked> a(new Tracked(destroyed));
    {
        SmartPtr<Tracked> b = a;
        SmartPtr<Tracked> c;
        c = b;
        EXPECT_EQ(a.useCount(), 3);
        EXPECT_EQ(c->value, 7);
        EXPECT_TRUE(c == a);
    }
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(a.useCount(), 1);

    a = a;  // self-assignment keeps the object
    EXPECT_EQ(destroyed, 0);

    SmartPtr<Tracked> moved(std::move(a));
    EXPECT_FALSE(a.isValid());
    EXPECT_EQ(a.useCount(), 0);
    EXPECT_EQ(moved.useCount(), 1);

    moved.reset(new Tracked(destroyed));
    EXPECT_EQ(destroyed, 1);
    moved.reset();
    EXPECT_EQ(destroyed, 2);
    EXPECT_FALSE(moved);
}

TEST(SmartPtrTest, NonOwningNeverFrees)
{
    std::atomic<int> destroyed{0};
    {
        Tracked owner(destroyed);
        SmartPtr<Tracked> view = SmartPtr<Tracked>::NonOwning(&owner);
        SmartPtr<Tracked> copy = view;
        EXPECT_TRUE(copy.isValid());
        EXPECT_FALSE(copy.isOwning());
        EXPECT_EQ(copy.useCount(), 0);
        EXPECT_EQ(copy->value, 7);
        copy.reset();
        view = SmartPtr<Tracked>();
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1);  // by its owner alone
}

TEST(SmartPtrTest, SharedAcrossThreadsFreedOnce)
{
    std::atomic<int> destroyed{0};
    SmartPtr<Tracked> shared(new Tracked(destroyed));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([copy = shared]() mutable {
            for (int i = 0; i < 20000; ++i) {
                SmartPtr<Tracked> local = copy;
                SmartPtr<Tracked> other(std::move(local));
                copy = other;
            }
        });
    shared.reset();
    EXPECT_EQ(destroyed, 0);
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(destroyed, 1);
}

}  // namespace
