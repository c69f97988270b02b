// A "libdvk_client.so" that lacks one function is refused on every attempt, and each is logged.
#include "common/StorageClientLoader.h"
#include "testsupport/TraceLogCapture.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <errno.h>

namespace {

TEST(StorageClientBadSymbol, MissingFunctionRefusesTheLibraryEachTime)
{
    // This must come before the first dvk_lib_get(): the loader then gets the library already in
    // the process when it asks for that soname.
    void* standIn = dlopen(DVK_STAND_IN, RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(standIn, nullptr) << dlerror();
    TraceLogCapture log;

    for (int attempt = 1; attempt <= 2; ++attempt) {
        DvkLibApi* api = nullptr;
        EXPECT_EQ(dvk_lib_get(&api), -ENOENT);
        EXPECT_EQ(api, nullptr);
        EXPECT_EQ(log.count("DVK API: function dvk_api_cluster_name isn't available - "), attempt);
    }
    EXPECT_FALSE(dvk_lib_is_storage_path("/vestrel/c1/file"));
    EXPECT_EQ(dvk_lib_cluster_open("alpha"), nullptr);
    // None of these lines means that the library itself opened and that only the function lookup
    // failed.
    EXPECT_EQ(log.count("Failed to load"), 0);
    dlclose(standIn);
}

} // namespace
