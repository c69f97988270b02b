// The test build must turn every sanitizer finding into a failed test, not a line in a log.
#include <QProcess>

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
    QProcess p;
    p.start(SANITIZER_CANARY, {GetParam().argument});
    ASSERT_TRUE(p.waitForFinished(60000));
    const QByteArray err = p.readAllStandardError();
    EXPECT_FALSE(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0) << err.constData();
    EXPECT_TRUE(err.contains(GetParam().report)) << err.constData();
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
    QProcess p;
    p.start(SANITIZER_CANARY, {"none"});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
}

}  // namespace
