// Without "libdvk_client.so" (none is installed on this machine) no path is a cluster path.
#include "common/HostUtils.h"
#include "common/StorageClientLoader.h"
#include "testsupport/TraceLogCapture.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <errno.h>

namespace {

TEST(StorageClientMissing, OnlyTheFirstAttemptLoadsAndLogs)
{
    TraceLogCapture log;
    DvkLibApi* api = nullptr;
    // This has to be the first use of the loader in the process: only the attempt that really
    // tries to load answers -EAGAIN. Later calls get -ENOENT and add no log line.
    EXPECT_EQ(dvk_lib_get(&api), -EAGAIN);
    EXPECT_EQ(api, nullptr);
    EXPECT_EQ(log.count("Failed to load libdvk_client.so: "), 1);

    EXPECT_EQ(dvk_lib_get(&api), -ENOENT);
    EXPECT_FALSE(dvk_lib_is_storage_path("/vestrel/c1/file"));
    EXPECT_EQ(dvk_lib_cluster_open("alpha"), nullptr);
    QTemporaryDir dir;
    // An ordinary directory still gets its figure without the library.
    EXPECT_GT(HostUtils::GetFreeSpaceByName(dir.path()), 0);
    EXPECT_EQ(log.count("Failed to load"), 1);
}

} // namespace
