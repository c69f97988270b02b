// The families of result codes: each table names a number once and its names lead back to their
// numbers; the conversions where families meet keep the numbers the wire and the logs carry, so
// 0x80000009 stays five codes of five families with one number.

#include "RelocorGUI/CRelocorWizardLogic.h"
#include "RelocorGUI/VmProfileSettings.h"
#include "RelocorGUI/ZlvSdkUtils.h"
#include "common/AgentStatus.h"
#include "common/ErrStatusNames.h"
#include "common/ZlvResult.h"
#include "hostinfo/netconfig/NetResult.h"
#include "platform/agentmodel/AgentNotifications.h"
#include "platform/sdk/SdkResultNames.h"
#include "platform/sysutils/ResultNames.h"
#include "platform/zragent/zragent.h"
#include "problemreport/ReportResult.h"
#include "testsupport/CodeNameChecks.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <set>
#include <string>
#include <type_traits>

namespace {

// A family's codes reach a plain number only through its named conversion.
static_assert(!std::is_convertible_v<ZlvResult, ZLV_RESULT>);
// These checks run at compile time: turning one of the types into a plain enum, or giving it an
// implicit conversion operator, breaks the build here before a number of one family can slip into
// another.
static_assert(!std::is_convertible_v<ReportResult, ZLV_RESULT>);
static_assert(!std::is_convertible_v<NetResult, ZLV_RESULT>);
static_assert(!std::is_convertible_v<ZlvSdkUtils::Result, ZLV_RESULT>);
static_assert(!std::is_convertible_v<SdkResult, ZLV_RESULT>);
// For SDK results the other direction is closed too, so a plain number has to go through
// asSdkResult().
static_assert(!std::is_convertible_v<ZLV_RESULT, SdkResult>);
static_assert(!std::is_convertible_v<VmProfileResult, ZLV_RESULT>);
// The plain type differs by family: here it is the signed ZLV_INT32, so the table below casts
// zrvCode() to uint32_t before comparing.
static_assert(!std::is_convertible_v<ZrvResult, ZLV_INT32>);
static_assert(!std::is_convertible_v<AgentNotification, NOTIFICATION_WORKING>);
static_assert(!std::is_convertible_v<WizardLogicResult, int>);
static_assert(!std::is_convertible_v<AgentStatus, err_status_t>);
// Agent statuses are closed in both directions as well; toAgentStatus() and toErrStatus() are the
// ways across.
static_assert(!std::is_convertible_v<err_status_t, AgentStatus>);

// An agent status compares with the named statuses of its family, and with no bare number.
using CodeNameChecks::Comparable;
using CodeNameChecks::expectRoundTrip;
static_assert(Comparable<AgentStatus, Global::ErrorCode>::value);
// Both operand orders are checked, since a comparison may be written either way round.
static_assert(Comparable<Global::ErrorCode, AgentStatus>::value);
// A comparison with a raw number must not compile, so a caller has to convert the number first.
static_assert(!Comparable<AgentStatus, err_status_t>::value);
static_assert(!Comparable<AgentStatus, int>::value);
static_assert(!Comparable<AgentStatus, ZlvResult>::value);
static_assert(agentStatus(Global::ErrorSuccess) == AgentStatus::Success);
// The number goes in and comes out unchanged. As this is evaluated at compile time, both
// conversions have to stay constexpr.
static_assert(toErrStatus(toAgentStatus(0x8B17026u)) == 0x8B17026u);
static_assert(toAgentStatus(Global::ErrCancelled) == Global::ErrCancelled);
// Guards against a comparison that holds for everything: the cancelled status equals its own name
// and differs from success.
static_assert(toAgentStatus(Global::ErrCancelled) != Global::ErrorSuccess);

TEST(ResultFamilies, EachTableNamesANumberOnceAndItsNamesLeadBack)
{
    {
        // Each table gets its own block because the trace lasts until the end of its scope; a
        // failure then names one family and not those checked before it.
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
    {
        SCOPED_TRACE("Global::ErrorCode");
        expectRoundTrip(Global::kErrorCodeNames);
    }
    {
        SCOPED_TRACE("SDK");
        expectRoundTrip(kSdkResultNames);
    }
    {
        SCOPED_TRACE("VmProfileResult");
        expectRoundTrip(kVmProfileResultNames);
    }
    // A number without an entry gives nullptr, or the fallback if the caller passes one.
    // 0x80004207 is one past ScopeTooSmall, 0x80004206, and has no name in the network table.
    EXPECT_EQ(codeName(kNetResultNames, NetResult(0x80004207u)), nullptr);
    EXPECT_STREQ(codeName(kNetResultNames, NetResult(0x80004207u), "UNKNOWN"), "UNKNOWN");
}

// Where a family's code is handed over: the number that leaves, and the name a log line gives it,
// which comes from the table of the family that produced it.
struct Crossing {
    // Describes the row and also becomes its test name, so no two rows may have the same text.
    const char* what;
    // The number as the conversion under test delivers it, to be compared with the literal in
    // expected.
    uint32_t carried;
    uint32_t expected;
    // The name found by the function that the family uses for its log lines; "UNKNOWN" where the
    // table asked does not hold the code.
    const char* logged;
    const char* expectedName;
};

// The same number can appear with different names, depending on the table that is asked.
// 0x80004206 is "UNKNOWN" among the shared results but ZLV_NET_E_SCOPE_TOO_SMALL among the network
// ones, while 0x80000036 keeps the name ZLV_E_XML_LOAD when a network or SDK result passes it on.
// Mind the digits: the agent status ErrorFailed is 0x8000001, with seven, and is not the
// 0x80000001 of a report that was not accepted.
const Crossing kCrossings[] = {
    {"owner change", toZlvResult(ZlvResult::OwnerChange), 0x80000009u,
     ZlvResultToString(toZlvResult(ZlvResult::OwnerChange)), "ZLV_E_OWNER_CHANGE"},
    {"XML load", ZLV_E_XML_LOAD, 0x80000036u, ZlvResultToString(ZLV_E_XML_LOAD), "ZLV_E_XML_LOAD"},
    {"a network code is not a shared one", toZlvResult(NetResult::ScopeTooSmall), 0x80004206u,
     ZlvResultToString(toZlvResult(NetResult::ScopeTooSmall)), "UNKNOWN"},
    {"packed report", toZlvResult(ReportResult::PackedReport), 0x80000009u,
     codeName(kReportResultNames, ReportResult::PackedReport), "ZLV_E_PACKED_REPORT"},
    {"report packing cancelled", toZlvResult(ReportResult::PackCancelled), 0x80000275u,
     codeName(kReportResultNames, ReportResult::PackCancelled), "ZLV_E_REPORT_PACK_CANCELLED"},
    {"report not accepted", toZlvResult(ReportResult::NotAccepted), 0x80000001u,
     codeName(kReportResultNames, ReportResult::NotAccepted), "ZLV_E_REPORT_NOT_ACCEPTED"},
    {"report upload timeout", toZlvResult(ReportResult::UploadTimeout), 0x80000015u,
     codeName(kReportResultNames, ReportResult::UploadTimeout), "ZLV_E_REPORT_UPLOAD_TIMEOUT"},
    {"network request", toZlvResult(NetResult::Failed), 0x80000009u, netResultName(NetResult::Failed),
     "ZLV_NET_E_FAILED"},
    {"network argument", toZlvResult(NetResult::InvalidArg), 0x80000003u,
     netResultName(NetResult::InvalidArg), "ZLV_NET_E_INVALID_ARG"},
    {"network entry point", toZlvResult(NetResult::NoEntryPoint), 0x80000012u,
     netResultName(NetResult::NoEntryPoint), "ZLV_NET_E_NO_ENTRY_POINT"},
    {"network adapter type", toZlvResult(NetResult::BadEmulatedType), 0x80000106u,
     netResultName(NetResult::BadEmulatedType), "ZLV_NET_E_BAD_EMULATED_TYPE"},
    {"network file", toZlvResult(NetResult::NotFound), 0x80000010u, netResultName(NetResult::NotFound),
     "ZLV_ERR_FILE_NOT_FOUND"},
    {"network validation", toZlvResult(NetResult::ScopeTooSmall), 0x80004206u,
     netResultName(NetResult::ScopeTooSmall), "ZLV_NET_E_SCOPE_TOO_SMALL"},
    {"network configuration document", ZLV_E_XML_LOAD, 0x80000036u, netResultName(asNetResult(ZLV_E_XML_LOAD)), "ZLV_E_XML_LOAD"},
    {"network unknown", 0x80004207u, 0x80004207u, netResultName(asNetResult(0x80004207u)), "UNKNOWN"},
    {"SDK argument", ZLV_E_INVALID_ARGS, 0x80000002u, sdkResultName(ZLV_E_INVALID_ARGS), "ZLV_E_INVALID_ARGS"},
    {"SDK result leaving its C call", toZlvResult(SdkResult::OutOfRange), 0x80031003u,
     sdkResultName(SdkResult::OutOfRange), "ZLV_ERR_SDK_OUT_OF_RANGE"},
    {"SDK result passing a shared code on", toZlvResult(SdkResult::XmlLoad), 0x80000036u,
     sdkResultName(asSdkResult(ZLV_E_XML_LOAD)), "ZLV_E_XML_LOAD"},
    {"SDK virtual machine", ZLV_ERR_SDK_VM_NOT_FOUND, 0x80031006u, sdkResultName(ZLV_ERR_SDK_VM_NOT_FOUND),
     "ZLV_ERR_SDK_VM_NOT_FOUND"},
    {"SDK session", ZLV_ERR_SDK_NO_DISPATCHER, 0x80031008u, sdkResultName(ZLV_ERR_SDK_NO_DISPATCHER),
     "ZLV_ERR_SDK_NO_DISPATCHER"},
    {"reconfiguration", ZlvSdkUtils::toZlvResult(ZlvSdkUtils::Result::Failed), 0x80000009u,
     ZlvSdkUtils::resultName(ZlvSdkUtils::toZlvResult(ZlvSdkUtils::Result::Failed)), "ZLV_E_RECONFIGURE_FAILED"},
    {"reconfiguration through the SDK", ZLV_ERR_GUEST_TOOLS_NOT_READY, 0x80034001u,
     ZlvSdkUtils::resultName(ZLV_ERR_GUEST_TOOLS_NOT_READY), "ZLV_ERR_GUEST_TOOLS_NOT_READY"},
    {"migration-agent call", uint32_t(zrvCode(ZrvResult::WrongState)), 0x80000009u,
     codeName(kZrvResultNames, ZrvResult::WrongState), "ZRV_E_WRONG_STATE"},
    {"migration-agent buffer", uint32_t(zrvCode(ZrvResult::BufferTooSmall)), 0x80000006u,
     codeName(kZrvResultNames, ZrvResult::BufferTooSmall), "ZRV_E_BUFFER_TOO_SMALL"},
    {"wizard start-up", uint32_t(codeValue(WizardLogicResult::ApiUnavailable)), 0x80000016u,
     codeName(kWizardLogicResultNames, WizardLogicResult::ApiUnavailable), "ApiUnavailable"},
    {"agent status", Global::ErrorFailed, 0x8000001u, Global::errorCodeName(Global::ErrorFailed), "ErrorFailed"},
    {"agent status of a component", Global::ErrDestinationFull, 0x8B52004u,
     Global::errorCodeName(Global::ErrDestinationFull), "ErrDestinationFull"},
    {"a result is not an agent status", ZLV_E_XML_LOAD, 0x80000036u, Global::errorCodeName(ZLV_E_XML_LOAD), "UNKNOWN"},
};

class ResultCrossing : public testing::TestWithParam<Crossing> {};

// The conversions and name lookups are done in the table; the test compares their results with the
// literals beside them.
TEST_P(ResultCrossing, KeepsTheNumberAndLogsTheNameOfItsOwnFamily)
{
    const Crossing& row = GetParam();
    EXPECT_EQ(row.carried, row.expected);
    // Compares the text and not the pointers, and reports a null name as a failure.
    EXPECT_STREQ(row.logged, row.expectedName);
}

INSTANTIATE_TEST_SUITE_P(Families, ResultCrossing, testing::ValuesIn(kCrossings),
                         [](const testing::TestParamInfo<Crossing>& info) {
                             // A test name may hold only letters, digits and underscores, so
                             // "migration-agent call" becomes "migration_agent_call". Two
                             // descriptions that differ only in punctuation would end up with the
                             // same name.
                             std::string name = info.param.what;
                             // The cast to unsigned char is needed because isalnum() is undefined
                             // for negative values.
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

TEST(ResultFamilies, OneNumberKeepsADistinctNameInEachFamily)
{
    // These five codes all carry 0x80000009. The set drops duplicates, so a name used by two
    // families would leave fewer than five. Each code must be present in its table, since
    // codeName() gives nullptr otherwise and a std::string cannot be built from that.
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
    // Some numbers have two names: 3 is CloneFailed and ServingEnds, 15 is MigrationStarted and
    // CloneProgress, 31 is MigrationFinished and MigrationProgress.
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
        // For a shared number this holds only if both names are the same enumerator value: 3 has
        // to equal CloneFailed in one row and ServingEnds in the next.
        EXPECT_EQ(toAgentNotification(row.number), row.notification);
    }
}

} // namespace
