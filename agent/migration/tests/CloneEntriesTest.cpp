// What the clone procedure hands the disk API (the marked partitions, the numbering of GPT
// entries) and the progress it passes on to the client.
#include "agent/migration/CloneDiskThread.h"
#include "agent/migration/CloneProgress.h"
#include "platform/agentmodel/CDiskList.h"
#include "platform/agentmodel/CPercent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Zolvane::Kestrune::CloneGptPartitionParameters;

// One list length with the results expected after numbering. Both vectors are compared whole and
// in entry order, so they need exactly `entries` elements.
struct NumberingRow {
    size_t entries;
    std::vector<int> n;         // third flag byte per entry
    std::vector<uint32_t> numbers;
};

void PrintTo(const NumberingRow& row, std::ostream* os)
{
    *os << row.entries << " entries";
}

class GptNumbering : public ::testing::TestWithParam<NumberingRow> {};

TEST_P(GptNumbering, FirstThreeOfMoreThanFourOrAllOfFewer)
{
    // Flags start as {0, 1, 0, 0} and the number as 0, so an entry that is not numbered still
    // shows zeros. With 5 entries the first three end as 1, 2, 3 and the last two as 0, while 4
    // entries are numbered 1 to 4.
    std::vector<CloneGptPartitionParameters> entries(GetParam().entries, CloneGptPartitionParameters{nullptr, {0, 1, 0, 0}, 0});
    CloneEntries::NumberGpt(entries);
    std::vector<int> n;
    std::vector<uint32_t> numbers;
    for (const CloneGptPartitionParameters& e : entries) {
        // The flag bytes around the third must keep their starting values.
        EXPECT_EQ(e.flags[0], 0);
        EXPECT_EQ(e.flags[1], 1);
        EXPECT_EQ(e.flags[3], 0);
        n.push_back(e.flags[2]);
        numbers.push_back(e.number);
    }
    EXPECT_EQ(n, GetParam().n);
    EXPECT_EQ(numbers, GetParam().numbers);
}

INSTANTIATE_TEST_SUITE_P(Rows, GptNumbering,
                         ::testing::Values(NumberingRow{6, {1, 1, 1, 0, 0, 0}, {1, 2, 3, 0, 0, 0}},
                                           NumberingRow{5, {1, 1, 1, 0, 0}, {1, 2, 3, 0, 0}},
                                           NumberingRow{4, {1, 1, 1, 1}, {1, 2, 3, 4}},
                                           NumberingRow{1, {1}, {1}}),
                         [](const ::testing::TestParamInfo<NumberingRow>& info) {
                             // The name is built from the entry count, so two rows of the same
                             // length would clash.
                             return "Entries" + std::to_string(info.param.entries);
                         });

TEST(CloneEntries, MarkedIndicesCountTheWholeList)
{
    CPartitionList partitions;
    quint32 number = 0;
    for (bool marked : {false, true, false, true})
        partitions.addPartition(++number, marked);
    // The result holds zero-based positions in the full list, with unmarked partitions counted.
    // The marks sit on partition numbers 2 and 4, hence 1 and 3.
    EXPECT_EQ(CloneEntries::MarkedIndices(partitions), (std::vector<int>{1, 3}));
    EXPECT_TRUE(CloneEntries::MarkedIndices(CPartitionList()).empty());
}

// Progress: each row's calls, and the notifications "OP/OPS PCT" that went out.
struct ProgressCall {
    bool operation;   // newCloneProgressOpCallback, else newCloneProgressCallback
    unsigned long long a, b;
};

struct ProgressRow {
    const char* name;
    std::vector<ProgressCall> calls;
    std::vector<std::string> sent;
};

void PrintTo(const ProgressRow& row, std::ostream* os)
{
    *os << row.name;
}

class CloneProgress : public ::testing::TestWithParam<ProgressRow> {};

TEST_P(CloneProgress, SendsWhenThePercentChanges)
{
    // gvPercent outlives a row, so what the previous row left is cleared here. This comes before
    // the connect, which keeps anything the reset itself sends out of `sent`.
    gvPercent.setOperation(0, 0);
    gvPercent.setPercent(0, 0);
    std::vector<std::string> sent;
    // Declared after `sent` and so destroyed before it, which cuts the connection while the vector
    // the lambda fills still exists.
    QObject context;
    QObject::connect(&gvPercent, &CPercent::clientNotifiy, &context,
                     [&](NOTIFICATION_WORKING n, quint16 op, quint16 ops, quint64 done, quint64 total) {
                         EXPECT_EQ(n, 15u);
                         // `done` arrives already scaled to a percent, so the total is 100
                         // whatever total the row passed.
                         EXPECT_EQ(total, 100u);
                         sent.push_back(std::to_string(op) + "/" + std::to_string(ops) + " " + std::to_string(done));
                     });
    for (const ProgressCall& call : GetParam().calls) {
        if (call.operation)
            newCloneProgressOpCallback(unsigned(call.a), unsigned(call.b));
        else
            newCloneProgressCallback(call.a, call.b);
    }
    EXPECT_EQ(sent, GetParam().sent);
}

// The largest 64-bit value. Multiplying kHuge - 1 by 100 before dividing would wrap, and the row
// expects 99.
const unsigned long long kHuge = ~0ULL;
// A repeated 50 goes out once, but a repeated 0 goes out twice. An operation change sends nothing
// by itself: after "2/5 10", operation 3 with an unchanged 10 stays silent, and 20 then sends "3/5
// 20". Fractions are cut, so 1 of 3 gives 33.
INSTANTIATE_TEST_SUITE_P(
    Rows, CloneProgress,
    ::testing::Values(
        ProgressRow{"ZeroTwice", {{false, 0, 100}, {false, 0, 100}}, {"0/0 0", "0/0 0"}},
        ProgressRow{"FiftyTwice", {{false, 50, 100}, {false, 50, 100}}, {"0/0 50"}},
        ProgressRow{"OneThird", {{false, 1, 3}}, {"0/0 33"}},
        ProgressRow{"TotalZero", {{false, 5, 0}}, {}},
        ProgressRow{"OperationGoesWithTheNextPercent",
                    {{true, 2, 5}, {false, 10, 100}, {true, 3, 5}, {false, 10, 100}, {false, 20, 100}},
                    {"2/5 10", "3/5 20"}},
        ProgressRow{"CountZeroIgnored", {{true, 4, 0}, {false, 30, 100}}, {"0/0 30"}},
        ProgressRow{"NoWrapNearTheTop", {{false, kHuge - 1, kHuge}}, {"0/0 99"}}),
    [](const ::testing::TestParamInfo<ProgressRow>& info) { return std::string(info.param.name); });

}   // namespace
