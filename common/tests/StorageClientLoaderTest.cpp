// The loader against a real "libdvk_client.so" (the stand-in), loaded first by its full path so that
// the loader's dlopen by name finds it by its soname.
#include "common/HostUtils.h"
#include "common/StorageClientLoader.h"
#include "testsupport/TraceLogCapture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <dlfcn.h>
#include <errno.h>

namespace {

// Set once for the whole suite and not closed here, so the library and its counters live on from
// one test to the next.
void* g_standIn;

int counter(const char* name) { return *static_cast<int*>(dlsym(g_standIn, name)); }

class StorageClientLoaderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { g_standIn = dlopen(DVK_STAND_IN, RTLD_NOW | RTLD_GLOBAL); }
    // The library is loaded once per suite, but the check runs before each test, so a failed load
    // fails them all instead of reaching a null handle.
    void SetUp() override { ASSERT_NE(g_standIn, nullptr) << dlerror(); }

    TraceLogCapture m_log;
};

TEST_F(StorageClientLoaderTest, GetResolvesTheTableAndCountsReferences)
{
    EXPECT_EQ(dvk_lib_get(nullptr), -EINVAL);

    DvkLibApi* api = nullptr;
    ASSERT_EQ(dvk_lib_get(&api), 0);
    ASSERT_NE(api, nullptr);
    EXPECT_TRUE(api->loaded);
    EXPECT_TRUE(api->pinned);
    EXPECT_GE(api->refCount, 2); // the caller's and the pin of the first user
    EXPECT_EQ(reinterpret_cast<void*>(api->dvk_api_init), dlsym(g_standIn, "dvk_api_init"));
    EXPECT_EQ(reinterpret_cast<void*>(api->dvk_api_cluster_name), dlsym(g_standIn, "dvk_api_cluster_name"));
    EXPECT_NE(api->dvk_api_sync_io, nullptr);

    // This count already includes the caller's reference. With 2 held, the second get makes it 3
    // and the two puts bring it to 1, which is the pin; that is why the table may still be read
    // after the last put.
    const int held = api->refCount;
    DvkLibApi* again = nullptr;
    ASSERT_EQ(dvk_lib_get(&again), 0);
    EXPECT_EQ(again, api);
    EXPECT_EQ(api->refCount, held + 1);
    dvk_lib_put(again);
    dvk_lib_put(api);
    EXPECT_EQ(api->refCount, held - 1);
    EXPECT_TRUE(api->loaded); // the pin keeps it
}

TEST_F(StorageClientLoaderTest, StoragePaths)
{
    const struct {
        const char* path;
        bool cluster;
    } cases[] = {
        {"/vestrel/c", true},       // prefix and one character
        {"/vestrel/", false},       // the bare prefix
        {"/vestrel/c1/dir/file", true},
        {"/home/user/file", false},
        {"vestrel://raw", false},   // resolves to itself, which is long enough
    };
    // The stand-in resolves "vestrel://raw" to itself, which is a cluster name.
    for (const auto& c : cases) {
        const bool expected = std::string(c.path) == "vestrel://raw" ? true : c.cluster;
        EXPECT_EQ(bool(dvk_lib_is_storage_path(c.path)), expected) << c.path;
    }
    EXPECT_FALSE(dvk_lib_is_storage_path(nullptr));

    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.filePath("cluster.vestrel/x")));
    // The directory really exists, so the -1 must come from its name and not from a missing path.
    // The parent directory on the same file system gives a real figure.
    EXPECT_EQ(HostUtils::GetFreeSpaceByName(dir.filePath("cluster.vestrel/x")), -1);
    EXPECT_GT(HostUtils::GetFreeSpaceByName(dir.path()), 0);
}

TEST_F(StorageClientLoaderTest, SplitPath)
{
    DvkLibApi* api = nullptr;
    ASSERT_EQ(dvk_lib_get(&api), 0);
    char buffer[256];
    char* path = nullptr;
    char* cluster = nullptr;

    ASSERT_EQ(dvk_lib_split_path(api, "/vestrel/c1/dir/file", buffer, sizeof buffer, &path, &cluster), 0);
    EXPECT_STREQ(cluster, "c1");
    EXPECT_STREQ(path, "dir/file");

    path = nullptr;
    ASSERT_EQ(dvk_lib_split_path(api, "/vestrel/c1/dir/file", buffer, sizeof buffer, &path, nullptr), 0);
    EXPECT_STREQ(path, "dir/file");
    EXPECT_STREQ(buffer, "vestrel://c1/dir/file"); // left whole without a cluster pointer

    // A cluster with no path behind it, the bare prefix and a path outside the prefix share one
    // error, kept apart from the -EINVAL for unusable arguments below.
    EXPECT_EQ(dvk_lib_split_path(api, "/vestrel/c1", buffer, sizeof buffer, &path, &cluster), -ENOENT);
    EXPECT_EQ(dvk_lib_split_path(api, "/vestrel/", buffer, sizeof buffer, &path, &cluster), -ENOENT);
    EXPECT_EQ(dvk_lib_split_path(api, "/home/x", buffer, sizeof buffer, &path, &cluster), -ENOENT);
    EXPECT_EQ(dvk_lib_split_path(api, "/vestrel/c1/a-long-name", buffer, 16, &path, &cluster), -ENAMETOOLONG);

    EXPECT_EQ(dvk_lib_split_path(nullptr, "/vestrel/c1/x", buffer, sizeof buffer, &path, &cluster), -EINVAL);
    EXPECT_EQ(dvk_lib_split_path(api, nullptr, buffer, sizeof buffer, &path, &cluster), -EINVAL);
    EXPECT_EQ(dvk_lib_split_path(api, "/vestrel/c1/x", nullptr, sizeof buffer, &path, &cluster), -EINVAL);
    EXPECT_EQ(dvk_lib_split_path(api, "/vestrel/c1/x", buffer, 0, &path, &cluster), -EINVAL);
    dvk_lib_put(api);
}

TEST_F(StorageClientLoaderTest, ClustersAreSharedByName)
{
    // Other tests may already have opened clusters, so only the difference counts: three opens of
    // two names must give two inits. The live count is compared as it is, so each test has to
    // close its clusters.
    const int inits = counter("dvk_stand_in_inits");
    dvk_cluster* first = dvk_lib_cluster_open("alpha");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(dvk_lib_cluster_open("alpha"), first);
    dvk_cluster* beta = dvk_lib_cluster_open("beta");
    ASSERT_NE(beta, nullptr);
    EXPECT_NE(beta, first);
    EXPECT_EQ(counter("dvk_stand_in_inits"), inits + 2);
    EXPECT_EQ(counter("dvk_stand_in_live"), 2);

    dvk_lib_cluster_close(first);
    EXPECT_EQ(counter("dvk_stand_in_live"), 2); // still used once
    dvk_lib_cluster_close(first);
    EXPECT_EQ(counter("dvk_stand_in_live"), 1);
    dvk_lib_cluster_close(first); // no longer listed: nothing happens
    dvk_lib_cluster_close(nullptr);
    dvk_lib_cluster_close(beta);
    EXPECT_EQ(counter("dvk_stand_in_live"), 0);
    // The list is circular: a head whose next is itself is an empty list.
    EXPECT_EQ(dvk_cluster_lh.next, &dvk_cluster_lh);

    EXPECT_EQ(dvk_lib_cluster_open("unreachable"), nullptr);
    EXPECT_EQ(dvk_lib_cluster_open(nullptr), nullptr);
    EXPECT_EQ(dvk_cluster_lh.next, &dvk_cluster_lh);
}

TEST_F(StorageClientLoaderTest, ClosingTheLastClusterKeepsOtherHoldersReferences)
{
    DvkLibApi* api = nullptr;
    ASSERT_EQ(dvk_lib_get(&api), 0);
    const int held = api->refCount;

    for (const char* name : {"one", "two", "three"}) {
        dvk_cluster* cluster = dvk_lib_cluster_open(name);
        ASSERT_NE(cluster, nullptr);
        // Opening the first cluster takes one reference and closing the last gives it back. The
        // three rounds would show a drift: one put too many per round would eat into the reference
        // held by this test.
        EXPECT_EQ(api->refCount, held + 1); // the list's own reference
        dvk_lib_cluster_close(cluster);
        EXPECT_EQ(api->refCount, held);
    }
    EXPECT_EQ(dvk_lib_cluster_open("unreachable"), nullptr);
    // A failed open must also return the reference it took on the way.
    EXPECT_EQ(api->refCount, held);
    EXPECT_TRUE(api->loaded);
    dvk_lib_put(api);
}

} // namespace
