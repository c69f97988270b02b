// The test build must turn every sanitizer finding into a failed test, not a line in a log.
#include "testsupport/Tool.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

struct Fault {
    const char* name;
    const char* argument;
    const char* report;
};

void PrintTo(const Fault& row, std::ostream* os)
{
    *os << row.name;
}

class SanitizerTest : public ::testing::TestWithParam<Fault> {};

TEST_P(SanitizerTest, FindingFailsTheRun)
{
    const SandboxResult r = runTool(SANITIZER_CANARY, {GetParam().argument});
    EXPECT_TRUE(r.setupError.isEmpty()) << r;
    EXPECT_FALSE(r.ok()) << r;
    EXPECT_TRUE(r.err.contains(GetParam().report)) << r;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SanitizerTest,
    ::testing::Values(Fault{"HeapOverflow", "heap-overflow", "AddressSanitizer: heap-buffer-overflow"},
                      Fault{"UseAfterFree", "use-after-free", "AddressSanitizer: heap-use-after-free"},
                      Fault{"SignedOverflow", "signed-overflow", "runtime error: signed integer overflow"},
                      Fault{"Leak", "leak", "LeakSanitizer: detected memory leaks"}),
    [](const ::testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

TEST(SanitizerCleanRunTest, PassesWithoutFinding)
{
    EXPECT_TRUE(toolSucceeds(SANITIZER_CANARY, {"none"}));
}

}  // namespace
