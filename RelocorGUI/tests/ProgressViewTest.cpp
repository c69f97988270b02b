// The remaining-time estimate, the stage and time texts under the progress bar, and the transfer
// operation the progress item shows, on a clock the test moves.

#include "RelocorGUI/CRemainingTimeEstimator.h"
#include "RelocorGUI/CTransferProgressOperation.h"
#include "RelocorGUI/CTransferStageHandler.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Drives the time estimator, the stage handler and the transfer operation by hand: a test moves
// `now`, feeds a percent and reads back seconds, text or progress. No test waits, because the
// classes get their time from the function that clock() returns. That function holds a pointer to
// its FakeClock, so the clock must stay in place and outlive the object reading it; the tests
// therefore declare it first.
struct FakeClock {
    qint64 now = 1000000;
    CRemainingTimeEstimator::Clock clock()
    {
        return [this] { return now; };
    }
};

struct Sample {
    // Counts from the start of a feed() call in the stage tests, which ignore `seconds` and pass 0
    // there.
    qint64 atMs; // since the reset
    int percent;
    int seconds; // remainingSeconds afterwards
};

struct EstimateCase {
    const char* name;
    int method;
    std::vector<Sample> samples;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// EstimateCase. Failures then show the case name instead of raw bytes.
void PrintTo(const EstimateCase& c, std::ostream* os)
{
    *os << c.name;
}

class RemainingTimeEstimate : public testing::TestWithParam<EstimateCase> {};

// One estimator takes all samples of a case in order, so each expected value also depends on the
// samples before it. -1 means that there is no estimate yet.
TEST_P(RemainingTimeEstimate, FollowsTheSamples)
{
    FakeClock time;
    CRemainingTimeEstimator estimator(0, time.clock());
    estimator.reset(GetParam().method);
    const qint64 start = time.now;
    EXPECT_EQ(estimator.remainingSeconds(), -1);
    for (const Sample& s : GetParam().samples) {
        time.now = start + s.atMs;
        estimator.update(s.percent);
        EXPECT_EQ(estimator.remainingSeconds(), s.seconds) << "at " << s.atMs << " ms, " << s.percent << " %";
    }
}

// An estimate is the time per percent point times the points left. For "since the last estimate",
// 15,000 ms for the 10 points from 50 to 60 % leaves 40 points, or 60 s; "since the start" has
// 15,000 ms for 40 points and 60 left, so 22.5 s becomes 23. A percent out of range, or one that
// has not risen, leaves the previous value. In the last case 15 s comes from 15,000 ms for the 40
// points from 20 to 60 %.
INSTANTIATE_TEST_SUITE_P(
    Methods, RemainingTimeEstimate,
    testing::Values(
        // 4,999 ms after the last estimate is too early; 5,000 ms is not.
        EstimateCase{"gate", 0, {{4999, 10, -1}, {5000, 10, 45}}},
        EstimateCase{"since the start", 1, {{5000, 20, 20}, {15000, 40, 23}}},
        EstimateCase{"since the last estimate", 0, {{5000, 50, 5}, {20000, 60, 60}}},
        // Rounded up to whole seconds: 50 ms is a second, 45,000 ms 45 seconds.
        EstimateCase{"rounding", 1, {{5001, 99, 1}}},
        EstimateCase{"out of range and falling", 0,
                     {{5000, 101, -1}, {5000, -5, -1}, {5000, 50, 5}, {20000, 50, 5}, {20000, 40, 5}}},
        EstimateCase{"done", 0, {{5000, 100, 0}}},
        // The window's first sample only stores; the estimate comes 5 s later.
        EstimateCase{"window starts", 2, {{5000, 10, -1}, {9999, 20, -1}, {10000, 20, 40}}},
        // Four samples at most: over 10..60 % (not 5..60 %) the fifth gives 15 s.
        EstimateCase{"window of four", 2,
                     {{5000, 10, -1}, {10000, 20, 40}, {15000, 30, 35}, {20000, 40, 30}, {25000, 60, 15}}}),
    [](const testing::TestParamInfo<EstimateCase>& info) {
        std::string name = info.param.name;
        // GoogleTest accepts only letters, digits and underscores in these names, so "since the
        // start" becomes "since_the_start". The results must stay unique. The cast matters because
        // isalnum is undefined for negative char values.
        for (char& c : name)
            c = isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

// The method given to the constructor does not start an estimate; only reset() does. Otherwise 50
// % after 60 s would give 60 s here.
TEST(RemainingTimeEstimate, UnknownBeforeTheFirstReset)
{
    FakeClock time;
    CRemainingTimeEstimator estimator(1, time.clock());
    time.now += 60000;
    estimator.update(50);
    EXPECT_EQ(estimator.remainingSeconds(), -1);
}

// 30 hours at 1 % every 20 minutes: the products pass 32 bits after about six hours.
TEST(RemainingTimeEstimate, LongMigrationAgreesWith64BitArithmetic)
{
    FakeClock time;
    CRemainingTimeEstimator estimator(0, time.clock());
    estimator.reset(1);
    const qint64 start = time.now;
    const qint64 step = 20 * 60 * 1000;
    for (int percent = 1; percent <= 90; ++percent) {
        time.now = start + percent * step;
        estimator.update(percent);
        const qint64 elapsed = percent * step;
        // Adding 999 before the division rounds up to whole seconds. At 1 % the elapsed 1,200,000
        // ms project to 120,000,000 in total, which leaves 118,800 s.
        const qint64 reference = (elapsed * 100 / percent - elapsed + 999) / 1000;
        ASSERT_EQ(estimator.remainingSeconds(), reference) << percent << " %";
    }
}

// Minutes are cut off, not rounded: 119 s is still 1 minute, and 7,230 s loses its 30 seconds and
// reads as 2 hours.
TEST(TransferTexts, RemainingTime)
{
    const struct {
        int seconds;
        const char* text;
    } rows[] = {
        {0, " - less than a minute remaining"},
        {59, " - less than a minute remaining"},
        {60, " - 1 minute remaining"},
        {119, " - 1 minute remaining"},
        {120, " - 2 minutes remaining"},
        {3600, " - 1 hour remaining"},
        {3660, " - 1 hour and 1 minute remaining"},
        {7230, " - 2 hours remaining"},
        {7320, " - 2 hours and 2 minutes remaining"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(CTransferStageHandler::remainingText(row.seconds), QString::fromUtf8(row.text)) << row.seconds;
}

// Stages 6 and 7 share a text. A number without one gives an empty string, not an error.
TEST(TransferTexts, Stages)
{
    const struct {
        int stage;
        const char* text;
    } rows[] = {
        {6, "Transferring the data"},
        {7, "Transferring the data"},
        {8, "Configuring the operating system"},
        {12, "Copying data from the external storage"},
        {16, "Transferring the Internet bookmarks"},
        {22, "Transferring the documents"},
        {23, "Removing temporary files"},
        {0, ""},
        {9, ""},
        {24, ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(CTransferStageHandler::stageText(row.stage), QString::fromUtf8(row.text)) << row.stage;
}

class TransferStage : public testing::Test {
protected:
    // Feeds (stage, percent) at each time and returns the descriptions.
    QStringList feed(const std::vector<Sample>& samples, int stage = 6)
    {
        QStringList texts;
        const qint64 start = time.now;
        for (const Sample& s : samples) {
            time.now = start + s.atMs;
            handler.update(stage, s.percent);
            texts << handler.description();
        }
        return texts;
    }

    // Declared before `handler`, whose initializer takes the clock from it; members are built in
    // this order and destroyed in reverse.
    FakeClock time;
    CTransferStageHandler handler{nullptr, time.clock()};
};

TEST_F(TransferStage, TimeShowsFromTheSecondSampleOfAStage)
{
    handler.reset();
    EXPECT_EQ(handler.description(), QStringLiteral("..."));
    // The third sample has 5,000 ms per point and 98 points left: 490 s, shown as 8 minutes.
    EXPECT_EQ(feed({{0, 0, 0}, {5000, 1, 0}, {10000, 2, 0}}),
              QStringList({"Transferring the data...", "Transferring the data...",
                           "Transferring the data - 8 minutes remaining"}));
    // A new stage starts a new estimate.
    EXPECT_EQ(feed({{0, 1, 0}}, 22), QStringList({"Transferring the documents..."}));
}

// From 20 to 99 % in 5,000 ms, the last point needs about 63 ms, which rounds up to 1 s. The time
// then stays hidden through the later samples, even at 100 %, instead of showing "less than a
// minute".
TEST_F(TransferStage, AFirstEstimateOfASecondHidesTheTimeForTheStage)
{
    handler.reset();
    const QStringList texts = feed({{0, 0, 0}, {5000, 20, 0}, {10000, 99, 0}, {15000, 99, 0}, {60000, 100, 0}});
    EXPECT_EQ(texts.mid(2), QStringList({"Transferring the data...", "Transferring the data...",
                                         "Transferring the data..."}));
}

TEST_F(TransferStage, AnUnknownStageShowsOnlyTheTime)
{
    handler.reset();
    EXPECT_EQ(feed({{0, 0, 0}, {5000, 1, 0}, {10000, 2, 0}}, 30).last(), QStringLiteral(" - 8 minutes remaining"));
}

TEST(TransferOperation, StartsFreshAndFillsItsShareOfTheBar)
{
    for (const auto& [weight, full] : {std::pair{50, 50}, std::pair{100, 100}}) {
        FakeClock time;
        CTransferProgressOperation operation(nullptr, weight, time.clock());
        EXPECT_TRUE(operation.isPausable());
        // A leftover value makes the return to 0 in start() visible.
        operation.setProgress(70);
        operation.start();
        EXPECT_EQ(operation.progress(), 0);
        EXPECT_EQ(operation.name(), QStringLiteral("Transferring your PC"));
        EXPECT_EQ(operation.description(), QStringLiteral("Preparing to transfer..."));

        // The arguments are the stage, its own percent for the text, and the overall percent for
        // the bar. With a weight of 50, 40 % overall fills 20.
        operation.update(6, 2, 40);
        const QString text = operation.description();
        EXPECT_EQ(text, QStringLiteral("Transferring the data..."));
        EXPECT_EQ(operation.progress(), 40 * weight / 100);
        // The same stage percent later: the text stays, the bar follows the overall percent.
        time.now += 20000;
        operation.update(6, 2, 60);
        EXPECT_EQ(operation.description(), text);
        EXPECT_EQ(operation.progress(), 60 * weight / 100);
        operation.update(6, 100, 100);
        EXPECT_EQ(operation.progress(), full) << weight;
    }
}

} // namespace
