// The families of result codes: each table names a number once and its names lead back to their
// numbers; the conversions where families meet keep the numbers the wire and the logs carry, so
// 0x80000009 stays five codes of five families with one number.

#include "RelocorGUI/CRelocorWizardLogic.h"
#include "RelocorGUI/ZlvSdkUtils.h"
#include "common/ZlvResult.h"
#include "hostinfo/netconfig/NetResult.h"
#include "platform/agentmodel/AgentNotifications.h"
#include "platform/sysutils/ResultNames.h"
#include "platform/zragent/zragent.h"
#include "problemreport/ReportResult.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <type_traits>

namespace {

// A family's codes reach a plain number only through its named conversion.
static_assert(!std::is_convertible_v<ZlvResult, ZLV_RESULT>);
static_assert(!std::is_convertible_v<ReportResult, ZLV_RESULT>);
static_assert(!std::is_convertible_v<NetResult, ZLV_RESULT>);
static_assert(!std::is_convertible_v<ZlvSdkUtils::Result, ZLV_RESULT>);
static_assert(!std::is_convertible_v<ZrvResult, ZLV_INT32>);
static_assert(!std::is_convertible_v<AgentNotification, NOTIFICATION_WORKING>);
static_assert(!std::is_convertible_v<WizardLogicResult, int>);

template <typename Code, std::size_t N>
void expectRoundTrip(const CodeName<Code> (&table)[N])
{
    std::set<std::underlying_type_t<Code>> numbers;
    std::set<std::string> names;
    for (const CodeName<Code>& entry : table) {
        SCOPED_TRACE(entry.name);
        EXPECT_TRUE(numbers.insert(codeValue(entry.code)).second) << "a second name for one number";
        EXPECT_TRUE(names.insert(entry.name).second) << "a name given twice";
        EXPECT_STREQ(codeName(table, entry.code), entry.name);
        Code back{};
        ASSERT_TRUE(codeFromName(table, entry.name, &back));
        EXPECT_EQ(codeValue(back), codeValue(entry.code));
    }
    Code untouched = table[0].code;
    EXPECT_FALSE(codeFromName(table, "NO_SUCH_CODE", &untouched));
    EXPECT_EQ(codeValue(untouched), codeValue(table[0].code));
    EXPECT_FALSE(codeFromName(table, "", &untouched));
}

TEST(ResultFamilies, EachTableNamesANumberOnceAndItsNamesLeadBack)
{
    {
        SCOPED_TRACE("ZlvResult");
        expectRoundTrip(kZlvResultNames);
    }
    {
        SCOPED_TRACE("ReportResult");
        expectRoundTrip(kReportResultNames);
    }
    {
        SCOPED_TRACE("NetResult");
        expectRoundTrip(kNetResultNames);
    }
    {
        SCOPED_TRACE("ZlvSdkUtils::Result");
        expectRoundTrip(ZlvSdkUtils::kResultNames);
    }
    {
        SCOPED_TRACE("ZrvResult");
        expectRoundTrip(kZrvResultNames);
    }
    {
        SCOPED_TRACE("AgentNotification");
        expectRoundTrip(kAgentNotificationNames);
    }
    {
        SCOPED_TRACE("WizardLogicResult");
        expectRoundTrip(kWizardLogicResultNames);
    }
    EXPECT_EQ(codeName(kNetResultNames, NetResult(0x80004207u)), nullptr);
    EXPECT_STREQ(codeName(kNetResultNames, NetResult(0x80004207u), "UNKNOWN"), "UNKNOWN");
}

// Where a family's code is handed over, the number that leaves, its name in its own family, and
// the text a log line prints for the number (which knows one name a number).
struct Crossing {
    const char* what;
    uint32_t carried;
    const char* name;
    uint32_t expected;
    const char* logged;
};

const Crossing kCrossings[] = {
    {"owner change", toZlvResult(ZlvResult::OwnerChange), codeName(kZlvResultNames, ZlvResult::OwnerChange),
     0x80000009u, "ZLV_NET_E_FAILED"},
    {"packed report", toZlvResult(ReportResult::PackedReport),
     codeName(kReportResultNames, ReportResult::PackedReport), 0x80000009u, "ZLV_NET_E_FAILED"},
    {"report packing cancelled", toZlvResult(ReportResult::PackCancelled),
     codeName(kReportResultNames, ReportResult::PackCancelled), 0x80000275u, "UNKNOWN"},
    {"network request", toZlvResult(NetResult::Failed), codeName(kNetResultNames, NetResult::Failed), 0x80000009u,
     "ZLV_NET_E_FAILED"},
    {"network file", toZlvResult(NetResult::NotFound), codeName(kNetResultNames, NetResult::NotFound), 0x80000010u,
     "ZLV_ERR_FILE_NOT_FOUND"},
    {"network validation", toZlvResult(NetResult::ScopeTooSmall), codeName(kNetResultNames, NetResult::ScopeTooSmall),
     0x80004206u, "ZLV_NET_E_SCOPE_TOO_SMALL"},
    {"reconfiguration", ZlvSdkUtils::toZlvResult(ZlvSdkUtils::Result::Failed),
     codeName(ZlvSdkUtils::kResultNames, ZlvSdkUtils::Result::Failed), 0x80000009u, "ZLV_NET_E_FAILED"},
    {"migration-agent call", uint32_t(zrvCode(ZrvResult::WrongState)), codeName(kZrvResultNames, ZrvResult::WrongState),
     0x80000009u, "ZLV_NET_E_FAILED"},
    {"migration-agent buffer", uint32_t(zrvCode(ZrvResult::BufferTooSmall)),
     codeName(kZrvResultNames, ZrvResult::BufferTooSmall), 0x80000006u, "ZLV_ERR_BUFFER_OVERRUN"},
    {"wizard start-up", uint32_t(codeValue(WizardLogicResult::ApiUnavailable)),
     codeName(kWizardLogicResultNames, WizardLogicResult::ApiUnavailable), 0x80000016u, "ZLV_NET_E_NO_SUCH_ADAPTER"},
    {"XML load", ZLV_E_XML_LOAD, "ZLV_E_XML_LOAD", 0x80000036u, "ZLV_E_XML_LOAD"},
};

class ResultCrossing : public testing::TestWithParam<Crossing> {};

TEST_P(ResultCrossing, KeepsTheNumberAndTheLoggedText)
{
    const Crossing& row = GetParam();
    EXPECT_EQ(row.carried, row.expected);
    EXPECT_STREQ(ZlvResultToString(row.carried), row.logged);
}

INSTANTIATE_TEST_SUITE_P(Families, ResultCrossing, testing::ValuesIn(kCrossings));

TEST(ResultFamilies, OneNumberKeepsADistinctNameInEachFamily)
{
    const std::set<std::string> names = {
        codeName(kZlvResultNames, ZlvResult::OwnerChange),
        codeName(kReportResultNames, ReportResult::PackedReport),
        codeName(kNetResultNames, NetResult::Failed),
        codeName(kZrvResultNames, ZrvResult::WrongState),
        codeName(ZlvSdkUtils::kResultNames, ZlvSdkUtils::Result::Failed),
    };
    EXPECT_EQ(names.size(), 5u);
}

// The numbers that travel in signals and packets.
TEST(ResultFamilies, AgentNotificationsKeepTheirNumbers)
{
    const struct {
        AgentNotification notification;
        NOTIFICATION_WORKING number;
    } rows[] = {
        {AgentNotification::CloneFailed, 3},           {AgentNotification::ServingEnds, 3},
        {AgentNotification::MigrationStarted, 15},
        {AgentNotification::CloneProgress, 15},        {AgentNotification::HandshakeProcessed, 21},
        {AgentNotification::LastDiskCloned, 22},       {AgentNotification::CloneAborted, 24},
        {AgentNotification::MigrationBeginAnswered, 29}, {AgentNotification::MigrationFinished, 31},
        {AgentNotification::MigrationProgress, 31},    {AgentNotification::NetListenStarted, 50},
        {AgentNotification::UsbClientDisconnected, 57}, {AgentNotification::CredentialsChecked, 62},
        {AgentNotification::PowerChecked, 63},         {AgentNotification::BlockBeginAnswered, 81},
        {AgentNotification::BlockFinished, 83},        {AgentNotification::BlockCancelAnswered, 84},
        {AgentNotification::DocItemsTreeAsked, 90},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(toNotification(row.notification), row.number);
        EXPECT_EQ(toAgentNotification(row.number), row.notification);
    }
}

} // namespace
