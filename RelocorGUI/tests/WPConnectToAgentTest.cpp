// The connection page base over the scenario backend: the page after the connection, whether the
// source becomes a VM or data disks (with the questions on the way), and the check for an older
// agent.

#include "WizardSession.h"

#include "RelocorGUI/WPConnectToAgent.h"
#include "RelocorGUI/WizardPageId.h"
#include "RelocorGUI/WizardSettings.h"

#include "agent/app/kit/MessageBoxes.h"
#include "common/Locale.h"

#include <QDir>
#include <QJsonArray>

#include <gtest/gtest.h>

namespace {

// The expected box texts below keep a %1 that the tests fill with this name while they run. The
// case tables are built during static initialisation, before main() can create the application or
// set its name, so they cannot hold the finished text.
QString appName()
{
    return QCoreApplication::applicationName();
}

// Lets the tests construct the page base directly, under the id of the network page. Each test
// declares it after its WizardSession, so it is destroyed first, while the model it was given
// still exists.
class ConnectPage : public IWPConnectToAgent {
public:
    explicit ConnectPage(CAbstractWizardModel& model) : IWPConnectToAgent(model, WP_CONNECT_VIA_NETWORK, &model) {}
};

// The values the migration was told by SetMigrateAsData, in order.
QList<int> migrateAsData(const WizardSession& wizard)
{
    QList<int> told;
    // The value is the call's second argument. QJsonArray::at() past the end gives an undefined
    // value that toInt() turns into 0, so a call recorded without it would look like a told 0. The
    // const_cast is there because scenario() is reached through a const session.
    for (const QJsonObject& call : const_cast<WizardSession&>(wizard).scenario().calls("ZlvZRVMigration_SetMigrateAsData"))
        told << call.value("args").toArray().at(1).toInt();
    return told;
}

// One source computer and the page expected after it. `computer` is JSON text, members without
// outer braces, that scenarioWith() builds into the scenario; `next` is a WP_ page id.
struct NextCase {
    const char* name;
    int side;
    quint32 flags;
    const char* computer;
    int next;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of its
// type. Without it a failing case would be printed as raw bytes instead of its name.
void PrintTo(const NextCase& c, std::ostream* os)
{
    *os << c.name;
}

// Holds no state: each case builds its own session from the parameter alone, so the order of cases
// does not matter.
class ConnectToAgentNextPage : public testing::TestWithParam<NextCase> {};

TEST_P(ConnectToAgentNextPage, FollowsTheSource)
{
    const NextCase& c = GetParam();
    WizardSession wizard(c.side, c.flags, scenarioWith(c.computer));
    // Fatal, because the lines below dereference the wizard's logic and model.
    ASSERT_EQ(0, wizard.initResult);
    // What the connection pages set once connected.
    ASSERT_EQ(ZRV_S_OK, ZlvZRVMigration_SetType(wizard.logic()->GetMigrationHandle(), MT_P2V_WITHIN_NET));
    ConnectPage page(*wizard.model);
    EXPECT_EQ(c.next, page.GetNextPageId());
}

// Shared by the two profile rows, so the same source is judged on both sides. Auto logon is
// already on and the documents tree is 0, which takes the page past the auto logon and documents
// choices; the client then gets the profile page, the agent the destination path.
const char kWindowsForProfile[] =
    R"("os": {"type": 2, "version": 2054}, "user": {"autoLogonEnabled": 1}, "compatibility": {"docItemsTree": 0})";

// The rows run from the earliest choice to the later ones. Data-only migration goes straight to
// the destination path. Missing reconfiguration data asks for the install disk, except in the App
// Store edition, which goes on to auto logon. AutologonPossibleAndOff changes nothing in the
// source, so the two rows after it show what one changed member does: either one moves the next
// page from auto logon to documents.
const NextCase kNextCases[] = {
    {"NoVmToCreate", WizardSide::Client, 0, R"("migrateAsData": 1)", WP_DESTINATION_PATH},
    {"NoReconfigurationData", WizardSide::Client, 0, R"("os": {"type": 2, "reconfigData": 0})", WP_INSTALL_DISK},
    {"NoReconfigurationDataInTheAppStore", WizardSide::Client, WizardFlags::AppStoreEdition,
     R"("os": {"type": 2, "reconfigData": 0})", WP_ENABLE_AUTO_LOGON},
    {"AutologonPossibleAndOff", WizardSide::Agent, WizardFlags::AgentDefaults, "", WP_ENABLE_AUTO_LOGON},
    {"AutologonOnGoesToDocuments", WizardSide::Agent, WizardFlags::AgentDefaults, R"("user": {"autoLogonEnabled": 1})",
     WP_EXCLUDE_DOCS_MIGRATION},
    {"AutologonUnsupported", WizardSide::Agent, WizardFlags::AgentDefaults, R"("compatibility": {"autologon": 0})",
     WP_EXCLUDE_DOCS_MIGRATION},
    {"ProfileOnTheClient", WizardSide::Client, 0, kWindowsForProfile, WP_SELECT_VM_PROFILE},
    {"NoProfileOnTheAgent", WizardSide::Agent, WizardFlags::AgentDefaults, kWindowsForProfile, WP_DESTINATION_PATH},
    {"OtherOs", WizardSide::Client, 0, R"("os": {"type": 9})", WP_DESTINATION_PATH},
};

// The lambda makes the case name part of the test name, so names must be unique and free of spaces
// and punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, ConnectToAgentNextPage, testing::ValuesIn(kNextCases),
                         [](const testing::TestParamInfo<NextCase>& info) { return std::string(info.param.name); });

// The default answer is checked from side and flags alone: no source is described and no migration
// type is set. Only the App Store edition separates the sides; the other two rows both lead to the
// install disk page.
TEST(ConnectToAgent, DefaultNextPage)
{
    const struct {
        int side;
        quint32 flags;
        int next;
    } rows[] = {{WizardSide::Agent, WizardFlags::AppStoreEdition, WP_DESTINATION_PATH},
                {WizardSide::Client, WizardFlags::AppStoreEdition, WP_ENABLE_AUTO_LOGON},
                {WizardSide::Agent, WizardFlags::AgentDefaults, WP_INSTALL_DISK},
                {WizardSide::Client, 0, WP_INSTALL_DISK}};
    for (const auto& row : rows) {
        WizardSession wizard(row.side, row.flags);
        // A failure here ends the whole test, leaving later rows unchecked, whereas the EXPECT
        // below lets them run and names its row by side and flags.
        ASSERT_EQ(0, wizard.initResult);
        ConnectPage page(*wizard.model);
        EXPECT_EQ(row.next, page.GetDefNextPageId()) << "side " << row.side << ", flags " << row.flags;
    }
}

// One validation result with the user's answer and everything that must follow. `computer` only
// points at its text, so the owner of that text has to outlive the case.
struct ValidateCase {
    const char* name;
    quint32 flags;
    const char* computer;
    int answer;              // the user's button, -1: no box expected
    bool result;
    // Decides whether a box must appear: a negative value means none, and the message and
    // description are then not looked at.
    int boxKind;
    const char* boxMessage;  // the box's message
    QString boxDescription;  // the box's description (empty: not compared)
    // Compared as a whole and in order. An empty list means the migration must not be told
    // anything, which is different from {0}, where it is told once that a VM is wanted.
    QList<int> told;         // SetMigrateAsData values
};

void PrintTo(const ValidateCase& c, std::ostream* os)
{
    *os << c.name;
}

class ConnectToAgentValidateVmOs : public testing::TestWithParam<ValidateCase> {};

TEST_P(ConnectToAgentValidateVmOs, DecidesVmOrDataDisks)
{
    const ValidateCase& c = GetParam();
    WizardSession wizard(WizardSide::Client, c.flags, scenarioWith(c.computer));
    ASSERT_EQ(0, wizard.initResult);
    ConnectPage page(*wizard.model);
    // Has to exist before ValidateVmOs() is called, since the boxes are raised and answered inside
    // that call.
    MessageBoxResponder responder;
    // A negative answer only leaves the responder without a prepared button. AppStoreOtherOs has
    // -1 here and still expects an error box.
    if (c.answer >= 0)
        responder.answer(c.answer);

    EXPECT_EQ(c.result, page.ValidateVmOs());
    // Required on every path, also when the user refuses or the result is an error.
    EXPECT_EQ(1, wizard.scenario().calls("ZlvZRVMigration_CaptureAllSupportedLayouts").size());
    EXPECT_EQ(c.told, migrateAsData(wizard));
    const QList<MessageBoxResponder::Box> boxes = responder.boxes();
    if (c.boxKind < 0) {
        // value(0) yields an empty Box when the list is empty, where boxes[0] would be out of
        // range.
        EXPECT_TRUE(boxes.isEmpty()) << boxes.value(0).message.toStdString();
        return;
    }
    // Exactly one box, and fatal because the checks below index it.
    ASSERT_EQ(1, boxes.size());
    EXPECT_EQ(c.boxKind, boxes[0].kind);
    // For a text without %1, arg() returns it unchanged and Qt merely prints a warning, so one
    // comparison serves both kinds of text.
    EXPECT_EQ(QString(c.boxMessage).arg(appName()), boxes[0].message);
    // Unknown4 and Unknown11 leave the description empty, while Unknown0 checks the text for that
    // error.
    if (!c.boxDescription.isEmpty()) {
        EXPECT_EQ(c.boxDescription.arg(appName()), boxes[0].description);
    }
    EXPECT_EQ(appName(), boxes[0].title);
}

const char kAsDataDisks[] = "The source computer cannot be transferred to a Zolvane virtual machine. Do you want to "
                            "transfer its volumes as Zolvane virtual data disks?";
const char kUnknownError[] = "An unknown error has occurred.";
// Ends right after the "validateVmOs" key so that validation() can append the number. The j
// delimiter is needed because the text itself contains a parenthesis followed by a quote, which
// would end a plain raw string. The boxes are expected to show only "Windows 7 Professional", the
// part before " Version".
const char kNamed[] = R"j("os": {"type": 2, "fullName": "Windows 7 Professional Version 6.1 (Build 7601)"}, "validateVmOs": )j";

// `computer` must end with an open "validateVmOs" key: validation(5) yields the named Windows 7
// source with "validateVmOs": 5.
QByteArray validation(int result, const char* computer = kNamed)
{
    return QByteArray(computer) + QByteArray::number(result);
}

// Owns the texts that kValidateCases points into through constData(), so it must be defined before
// that table and stay unmodified. The index is not the result: kRows[4] carries result 8, kRows[7]
// carries 0, and kRows[12] repeats result 5 with a system name that has no version part.
const QByteArray kRows[] = {validation(1),  validation(5),  validation(6), validation(7),  validation(8),
                            validation(9),  validation(10), validation(0), validation(4),  validation(11),
                            validation(2),  validation(3),  validation(5, R"j("os": {"type": 2, "fullName": "Windows XP"}, "validateVmOs": )j")};

// Here %1 is the operating system and is filled while the table is built; in the other texts it is
// left for the application name.
const QString kNotBootable = "The source computer volumes can be transferred as data disks only, because the operating "
                             "system %1 cannot be configured to be bootable.";

// Results 1 and 5 to 10 ask about data disks: the first button returns true and tells 1,
// cancelling or closing returns false and tells 0. Results 2 and 3 need no question and tell 0; 0,
// 4 and 11 end in an error with nothing told. Data disks mode skips the question and tells 1. The
// App Store edition warns instead of asking, and cancelling there tells nothing; without
// reconfiguration data it tells 1 even for result 2.
const ValidateCase kValidateCases[] = {
    {"DataDisksMode", WizardFlags::DataDisksMode, kRows[0].constData(), -1, true, -1, "", "", {1}},
    {"NoActiveOsContinue", 0, kRows[0].constData(), MBB_FIRST, true, MBK_QUESTION, kAsDataDisks,
     "The source computer volumes can be transferred as data disks only, because neither of them is an active "
     "volume or has an operating system installed.",
     {1}},
    {"NotConfiguredCancel", 0, kRows[1].constData(), MBB_SECOND, false, MBK_QUESTION, kAsDataDisks,
     kNotBootable.arg("Windows 7 Professional"), {0}},
    {"UnsupportedClosed", 0, kRows[2].constData(), MBB_NONE, false, MBK_QUESTION, kAsDataDisks,
     kNotBootable.arg("Windows 7 Professional"), {0}},
    {"NotConfiguredOther", 0, kRows[3].constData(), MBB_FIRST, true, MBK_QUESTION, kAsDataDisks,
     kNotBootable.arg("Windows 7 Professional"), {1}},
    {"LogicalVolumes", 0, kRows[4].constData(), MBB_FIRST, true, MBK_QUESTION, kAsDataDisks,
     "The operating system is installed on logical volumes that cannot be migrated to bootable virtual disks.", {1}},
    {"NoReconfigurationData", 0, kRows[5].constData(), MBB_FIRST, true, MBK_QUESTION, kAsDataDisks,
     "The source computer volumes can be transferred as data disks only, because %1 cannot retrieve the necessary "
     "data for configuring the operating system Windows 7 Professional.",
     {1}},
    {"LoaderCorrupted", 0, kRows[6].constData(), MBB_FIRST, true, MBK_QUESTION, kAsDataDisks,
     "The source computer volumes can be transferred as data disks only, because %1 cannot find the boot loader on "
     "the specified volumes.",
     {1}},
    {"Unknown0", 0, kRows[7].constData(), MBB_FIRST, false, MBK_ERROR, kUnknownError,
     "Please contact the Zolvane support team for assistance.", {}},
    {"Unknown4", 0, kRows[8].constData(), MBB_FIRST, false, MBK_ERROR, kUnknownError, "", {}},
    {"Unknown11", 0, kRows[9].constData(), MBB_FIRST, false, MBK_ERROR, kUnknownError, "", {}},
    {"Bootable", 0, kRows[10].constData(), -1, true, -1, "", "", {0}},
    {"BootableOther", 0, kRows[11].constData(), -1, true, -1, "", "", {0}},
    {"NameWithoutVersionShownWhole", 0, kRows[12].constData(), MBB_FIRST, true, MBK_QUESTION, kAsDataDisks,
     kNotBootable.arg("Windows XP"), {1}},
    {"AppStoreWindowsWithReconfigurationData", WizardFlags::AppStoreEdition, R"("validateVmOs": 2)", -1, true, -1, "",
     "", {0}},
    {"AppStoreWindowsWithoutReconfigurationData", WizardFlags::AppStoreEdition,
     R"("os": {"type": 2, "reconfigData": 0}, "validateVmOs": 2)", -1, true, -1, "", "", {1}},
    {"AppStoreOtherOs", WizardFlags::AppStoreEdition, R"("os": {"type": 9}, "validateVmOs": 2)", -1, false, MBK_ERROR,
     "This edition of %1 supports Windows source computers only.",
     "%1 for other types of source computers is available as a part of Zolvane Fennick only.", {}},
    {"AppStoreDataOnlyContinue", WizardFlags::AppStoreEdition, R"("validateVmOs": 8)", MBB_FIRST, true, MBK_WARNING,
     "Unable to move your Windows applications to the Mac.",
     "A bootable virtual machine for these applications cannot be created due to a system error on the Windows "
     "computer. If you want to migrate only your Documents, Pictures, Downloads, Music, Videos and Internet "
     "bookmarks, click Continue anyway.",
     {1}},
    {"AppStoreDataOnlyCancel", WizardFlags::AppStoreEdition, R"("validateVmOs": 1)", MBB_SECOND, false, MBK_WARNING,
     "Unable to move your Windows applications to the Mac.", "", {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ConnectToAgentValidateVmOs, testing::ValuesIn(kValidateCases),
                         [](const testing::TestParamInfo<ValidateCase>& info) { return std::string(info.param.name); });

TEST(ConnectToAgent, ValidationResultIsLogged)
{
    // Result 6 would normally raise the data disks question, as in UnsupportedClosed. Data disks
    // mode passes it without a box, so no responder is set up, yet the result must still reach the
    // log.
    WizardSession wizard(WizardSide::Client, WizardFlags::DataDisksMode, scenarioWith(R"("validateVmOs": 6)"));
    ASSERT_EQ(0, wizard.initResult);
    ConnectPage page(*wizard.model);
    EXPECT_TRUE(page.ValidateVmOs());
    EXPECT_TRUE(wizard.log.contains("VM operating system validation result 6"));
    EXPECT_TRUE(wizard.log.contains("'Data disks' migration mode is enabled !"));
}

// `computer` describes the source and `rest` adds members beside it, such as a forced return code
// for one library call.
struct CompatibilityCase {
    const char* name;
    quint32 flags;
    const char* computer;
    const char* rest;
    int answer;
    bool result;
    int boxKind;    // -1: none
};

void PrintTo(const CompatibilityCase& c, std::ostream* os)
{
    *os << c.name;
}

class ConnectToAgentCompatibility : public testing::TestWithParam<CompatibilityCase> {};

TEST_P(ConnectToAgentCompatibility, OlderAgents)
{
    const CompatibilityCase& c = GetParam();
    WizardSession wizard(WizardSide::Client, c.flags, scenarioWith(c.computer, c.rest));
    ASSERT_EQ(0, wizard.initResult);
    ConnectPage page(*wizard.model);
    MessageBoxResponder responder;
    // Queued for every case, including those that expect no box; the count below is what catches
    // an unexpected one.
    responder.answer(c.answer);
    EXPECT_EQ(c.result, page.checkCompatibilityMode());

    const QList<MessageBoxResponder::Box> boxes = responder.boxes();
    // Fatal, so that boxes[0] is read only when a box was really shown.
    ASSERT_EQ(c.boxKind < 0 ? 0 : 1, boxes.size());
    if (c.boxKind == MBK_QUESTION) {
        EXPECT_EQ("Old version of Zolvane Relocor Agent is detected on the source computer.", boxes[0].message);
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ((QStringList{"Continue", "Cancel"}), boxes[0].buttons);
    }
    if (c.boxKind == MBK_ERROR) {
        EXPECT_EQ(QString("The version of Zolvane Relocor Agent installed on the source computer cannot be used with "
                          "this version of %1.")
                      .arg(appName()),
                  boxes[0].message);
        // The installer beside this test program (the build puts one there) and the localised page.
        const QString folder = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath("RelocorAgent");
        const QString web = Locale::getLocalizedWebLink(ZLV_AGENT_COMPATIBILITY_DOWNLOAD_URL, QLocale());
        // The expected link comes from the same helper family as the page's own, so an unreplaced
        // placeholder could match on both sides; this check rules that out.
        EXPECT_FALSE(web.contains("@LOCALE@"));
        // %2 occurs twice, as link target and as link text. The two-argument arg() replaces
        // everything in one pass, so a percent sequence inside the folder or the link is not taken
        // for a placeholder.
        EXPECT_EQ(QString("Please install Zolvane Relocor Agent from <a href=\"file://%1\"><span style=\"text-decoration: "
                          "underline; color:#0000ff;\">here</span></a> or using this link: <br><a href=\"%2\"><span "
                          "style=\"text-decoration: underline; color:#0000ff;\">%2</span></a>")
                      .arg(folder, web),
                  boxes[0].description);
    }
    if (c.boxKind >= 0) {
        EXPECT_TRUE(wizard.log.contains("Compatibility mode with the agent is detected."));
    }
}

const char kOldAgent[] = R"("compatibility": {"compatibilityMode": 1})";

// Unreadable uses the old agent too, but the failing return code must refuse the connection
// without any box. An old agent that can be read leaves the choice to the user, except in the App
// Store edition, where it is refused whatever the button.
const CompatibilityCase kCompatibilityCases[] = {
    {"CurrentAgent", 0, "", "", MBB_FIRST, true, -1},
    {"Unreadable", 0, kOldAgent, R"("results": {"ZlvZRVMigration_GetCompatibilityInfo": {"rc": "0x80000001"}})",
     MBB_FIRST, false, -1},
    {"OldAgentContinue", 0, kOldAgent, "", MBB_FIRST, true, MBK_QUESTION},
    {"OldAgentCancel", 0, kOldAgent, "", MBB_SECOND, false, MBK_QUESTION},
    {"OldAgentInTheAppStore", WizardFlags::AppStoreEdition, kOldAgent, "", MBB_FIRST, false, MBK_ERROR},
};

INSTANTIATE_TEST_SUITE_P(Cases, ConnectToAgentCompatibility, testing::ValuesIn(kCompatibilityCases),
                         [](const testing::TestParamInfo<CompatibilityCase>& info) { return std::string(info.param.name); });

} // namespace
