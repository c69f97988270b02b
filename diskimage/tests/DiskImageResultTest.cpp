// The disk image library's results: one table names each number once, a result reaches a plain
// number only through its named conversion, and the numbers and names that leave stay those the
// logs and the callers have always seen.

#include "diskimage/DiskImageErrors.h"
#include "testsupport/CodeNameChecks.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

using CodeNameChecks::Comparable;

static_assert(!std::is_convertible_v<DiskImageResult, ZLV_RESULT>);
static_assert(!std::is_convertible_v<ZLV_RESULT, DiskImageResult>);
static_assert(!Comparable<DiskImageResult, int>::value);
static_assert(!Comparable<DiskImageResult, ZlvResult>::value);
// A result fails by its high bit, also the codes that report a state, as before.
static_assert(succeeded(DiskImageResult::Ok) && !failed(DiskImageResult::Ok));
static_assert(failed(DiskImageResult::ReadFailed) && failed(DiskImageResult::IpcState));
static_assert(failed(DiskImageResult::MbrPartitionsAdded) && failed(DiskImageResult::ScanMore));

TEST(DiskImageResult, TheTableNamesANumberOnceAndItsNamesLeadBack)
{
    CodeNameChecks::expectRoundTrip(kDiskImageResultNames);
}

TEST(DiskImageResult, LeavesWithTheNumberAndTheNameItAlwaysHad)
{
    const struct {
        DiskImageResult result;
        ZLV_RESULT number;
        const char* name;
    } rows[] = {
        {DiskImageResult::InvalidParam, 0x80021011u, "DIMG_E_INVALID_PARAM"},
        {DiskImageResult::IpcAccept, 0x80029003u, "IPCFO_E_ACCEPT"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(toZlvResult(row.result), row.number);
        EXPECT_STREQ(diskImageResultName(row.result), row.name);
    }
}

} // namespace
