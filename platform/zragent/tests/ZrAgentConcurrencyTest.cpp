// Callbacks and their registration from several threads at once.

#include "platform/zragent/tests/ScenarioSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Puts one migration handle under load from several threads to check callback registration and
// reference counting. In the first test a poster thread keeps sending one event while the main
// thread registers and unregisters count; the Watch they share records each call and flags those
// that arrive outside the registered window. In the second, eight threads take and drop references
// on the same handle, and the counts left at the end must be those of a fresh session.
struct Watch {
    std::atomic<bool> registered{false};
    std::atomic<int> calls{0};
    std::atomic<int> late{0};
};

ZLV_INT32 count(void*, void* user)
{
    auto* watch = static_cast<Watch*>(user);
    watch->calls++;
    if (!watch->registered)
        watch->late++;
    return ZRV_S_OK;
}

// Once UnregHandler (or a null RegHandler) has returned, the callback does not run again, while
// another thread keeps posting events to the migration.
TEST(ZrAgentConcurrency, NoCallAfterUnregistering)
{
    ScenarioSession s("{}");
    ASSERT_EQ(ZRV_S_OK, s.rc);
    ZRV_HANDLE hEvent = 0;
    const ZLV_UINT64 params[] = {MN_CONNECT, ZRV_STATUS_SUCCESS};
    ASSERT_EQ(ZRV_S_OK, zragent_test_make_event(ZRV_EVENT_MIGRATION_NOTIFY, params, 2, &hEvent));

    Watch watch;
    std::atomic<bool> stop{false};
    std::thread poster([&] {
        while (!stop) {
            zragent_test_post_event(s.migration, hEvent, 0);
            std::this_thread::yield();
        }
    });
    for (int cycle = 0; cycle < 10000; ++cycle) {
        // The flag goes up before registration and comes down only after the unregistering call
        // has returned, so a callback that finds it down has run too late.
        watch.registered = true;
        ASSERT_EQ(ZRV_S_OK, ZlvZRVMigration_RegHandler(s.migration, count, &watch));
        if (cycle % 2)
            ASSERT_EQ(ZRV_S_OK, ZlvZRVMigration_UnregHandler(s.migration, count, &watch));
        else
            ASSERT_EQ(ZRV_S_OK, ZlvZRVMigration_RegHandler(s.migration, nullptr, nullptr));
        watch.registered = false;
    }
    stop = true;
    poster.join();
    ASSERT_EQ(ZRV_S_OK, zragent_test_wait_idle(60000));
    EXPECT_GT(watch.calls.load(), 0);
    EXPECT_EQ(0, watch.late.load());
    ZlvZRVHandle_Free(hEvent);
}

// References taken and dropped on one handle from many threads balance exactly.
TEST(ZrAgentConcurrency, ReferencesFromManyThreads)
{
    ScenarioSession s("{}");
    ASSERT_EQ(ZRV_S_OK, s.rc);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int k = 0; k < 2000; ++k) {
                ZlvZRVHandle_AddRef(s.migration);
                // Each information handle is freed at once; one left over would raise the live
                // count checked at the end above two.
                ZRV_HANDLE hInfo = 0;
                if (ZlvZRVMigration_GetCompatibilityInfo(s.migration, &hInfo) == ZRV_S_OK)
                    ZlvZRVHandle_Free(hInfo);
                ZlvZRVHandle_Free(s.migration);
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    // What remains is the session's own reference to the migration, and its two handles: agent and
    // migration.
    EXPECT_EQ(1u, zragent_test_handle_refs(s.migration));
    EXPECT_EQ(2u, zragent_test_live_handles());
}

} // namespace
