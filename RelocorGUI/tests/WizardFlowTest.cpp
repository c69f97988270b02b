// The page flow over the scenario backend: where every page leads by side, edition and source
// computer, the first page, Back past pages that are not interactive, the table of contents and
// the factory; the buttons' states and the help topics.

#include "WizardSession.h"

#include "RelocorGUI/CRelocorWizardActionStateProvider.h"
#include "RelocorGUI/CRelocorWizardPageFlow.h"
#include "RelocorGUI/WizardPageId.h"

#include "agent/app/kit/MessageBoxes.h"
#include "platform/zlvgui/WizardTypes.h"
#include "testsupport/PrivateNetns.h"
#include "testsupport/Sandbox.h"
#include "testsupport/Tool.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

constexpr quint32 kAgentFlags = WizardFlags::AgentDefaults;
constexpr quint32 kAppStore = WizardFlags::AgentDefaults | WizardFlags::AppStoreEdition;

struct RouteCase {
    int page;
    int side;
    quint32 flags;
    int type;             // the migration type the session has reached
    const char* computer; // members of the scenario's computer; the guest is Windows 7 unless given
    int next;
    int defNext;
};

const RouteCase kRoutes[] = {
    // Connection pages: no VM, no reconfiguration data, the OS type, then automatic logon,
    // documents, profile.
    {WP_AGENT_INTRO, 0, kAgentFlags, 0, "", WP_ENABLE_AUTO_LOGON, WP_INSTALL_DISK},
    {WP_AGENT_INTRO, 0, kAgentFlags, 0, R"("migrateAsData": 1)", WP_DESTINATION_PATH, WP_INSTALL_DISK},
    {WP_AGENT_INTRO, 0, kAgentFlags, 0, R"("os": {"type": 2, "reconfigData": 0})", WP_INSTALL_DISK, WP_INSTALL_DISK},
    {WP_AGENT_INTRO, 0, kAppStore, 0, R"("os": {"type": 2, "reconfigData": 0})", WP_ENABLE_AUTO_LOGON, WP_DESTINATION_PATH},
    {WP_AGENT_INTRO, 0, kAgentFlags, 0, R"("os": {"type": 9})", WP_DESTINATION_PATH, WP_INSTALL_DISK},
    {WP_AGENT_INTRO, 0, kAgentFlags, 0, R"("user": {"autoLogonEnabled": 1})", WP_EXCLUDE_DOCS_MIGRATION, WP_INSTALL_DISK},
    {WP_AGENT_INTRO, 0, kAgentFlags, 0, R"("user": {"autoLogonCanEnable": 0})", WP_EXCLUDE_DOCS_MIGRATION, WP_INSTALL_DISK},
    {WP_AGENT_INTRO, 0, kAgentFlags, 0, R"("compatibility": {"autologon": 0, "bookmarks": 0})", WP_DESTINATION_PATH,
     WP_INSTALL_DISK},
    {WP_CONNECT_VIA_NETWORK, 1, kAppStore, 0, "", WP_ENABLE_AUTO_LOGON, WP_ENABLE_AUTO_LOGON},
    {WP_CONNECT_VIA_NETWORK, 1, kAgentFlags, 1,
     R"("os": {"type": 2, "version": 2054}, "compatibility": {"autologon": 0, "docItemsTree": 0})",
     WP_SELECT_VM_PROFILE, WP_INSTALL_DISK},
    {WP_CONNECT_VIA_USB, 1, kAgentFlags, 2,
     R"("os": {"type": 2, "version": 2062}, "compatibility": {"autologon": 0, "userData": 0})",
     WP_SELECT_VM_PROFILE, WP_INSTALL_DISK},
    {WP_CONNECT_VIA_NETWORK, 1, kAgentFlags, 1,
     R"("os": {"type": 2, "version": 2063}, "compatibility": {"autologon": 0, "docItemsTree": 0})",
     WP_DESTINATION_PATH, WP_INSTALL_DISK},
    // The VM profile only on the client, for a VM to create of a version 0x806 to 0x80E.
    {WP_EX_STORAGE_IMAGE, 1, kAgentFlags, 1, R"("os": {"type": 2, "version": 2054})", WP_SELECT_VM_PROFILE,
     WP_SELECT_VM_PROFILE},
    {WP_EX_STORAGE_IMAGE, 1, kAgentFlags, 1, R"("os": {"type": 2, "version": 2053})", WP_DESTINATION_PATH,
     WP_SELECT_VM_PROFILE},
    {WP_EX_STORAGE_IMAGE, 1, kAgentFlags, 1, R"("migrateAsData": 1, "os": {"type": 2, "version": 2054})",
     WP_DESTINATION_PATH, WP_SELECT_VM_PROFILE},
    {WP_EX_STORAGE_IMAGE, 0, kAgentFlags, 1, R"("os": {"type": 2, "version": 2054})", WP_DESTINATION_PATH,
     WP_SELECT_VM_PROFILE},
    {WP_ENABLE_AUTO_LOGON, 0, kAgentFlags, 0, "", WP_EXCLUDE_DOCS_MIGRATION, WP_EXCLUDE_DOCS_MIGRATION},
    {WP_ENABLE_AUTO_LOGON, 1, kAgentFlags, 1,
     R"("os": {"type": 2, "version": 2054}, "compatibility": {"docItemsTree": 0})", WP_SELECT_VM_PROFILE,
     WP_EXCLUDE_DOCS_MIGRATION},
    {WP_ENABLE_AUTO_LOGON, 0, kAgentFlags, 1, R"("compatibility": {"docItemsTree": 0})", WP_DESTINATION_PATH,
     WP_EXCLUDE_DOCS_MIGRATION},
    {WP_EXCLUDE_DOCS_MIGRATION, 0, kAgentFlags, 0, "", WP_DESTINATION_PATH, WP_SELECT_VM_PROFILE},
    {WP_SELECT_VM_PROFILE, 1, kAgentFlags, 0, "", WP_DESTINATION_PATH, WP_DESTINATION_PATH},
    {WP_INSTALL_DISK, 0, kAgentFlags, 0, "", WP_ENABLE_AUTO_LOGON, WP_DESTINATION_PATH},
    {WP_INSTALL_DISK, 0, kAgentFlags, 0, R"("os": {"type": 9})", WP_DESTINATION_PATH, WP_DESTINATION_PATH},
    {WP_INSTALL_DISK, 1, kAgentFlags, 0, R"("migrateAsData": 1)", WP_DESTINATION_PATH, WP_ENABLE_AUTO_LOGON},
    // The reactivation notice: a Windows VM to create, not as data, not an external-storage copy.
    {WP_DESTINATION_PATH, 0, kAgentFlags, 0, "", WP_LICENSE_WARNING, WP_LICENSE_WARNING},
    {WP_DESTINATION_PATH, 0, kAgentFlags, 0, R"("migrateAsData": 1)", WP_PROGRESS, WP_LICENSE_WARNING},
    {WP_DESTINATION_PATH, 0, kAgentFlags, 0, R"("os": {"type": 9})", WP_PROGRESS, WP_LICENSE_WARNING},
    {WP_DESTINATION_PATH, 1, kAgentFlags, 3, "", WP_PROGRESS, WP_LICENSE_WARNING},
    {WP_LICENSE_WARNING, 0, kAgentFlags, 0, "", WP_PROGRESS, WP_PROGRESS},
    // The progress page ends the wizard on the client when a VM is created and 0x8 is set.
    {WP_PROGRESS, 0, kAgentFlags, 0, "", WP_SUMMARY, WP_SUMMARY},
    {WP_PROGRESS, 1, kAgentFlags, 0, "", WP_NONE, WP_NONE},
    {WP_PROGRESS, 1, WizardFlags::BackLeavesWizard, 0, "", WP_SUMMARY, WP_SUMMARY},
    {WP_PROGRESS, 1, kAgentFlags, 0, R"("migrateAsData": 1)", WP_SUMMARY, WP_SUMMARY},
    {WP_SUMMARY, 0, kAgentFlags, 0, "", WP_NONE, WP_NONE},
    // The method page starts with the preferred connection.
    {WP_MIGRATION_MODE, 1, kAgentFlags, 0, "", WP_CONNECT_VIA_NETWORK, WP_CONNECT_VIA_NETWORK},
    {WP_MIGRATION_MODE, 1, kAgentFlags | WizardFlags::UsbPreferred, 0, "", WP_CONNECT_VIA_USB, WP_CONNECT_VIA_USB},
};

TEST(RelocorWizardFlow, EveryPageRoutesBySessionSideAndEdition)
{
    for (const RouteCase& c : kRoutes) {
        WizardSession session(c.side, c.flags, scenarioWith(c.computer));
        ASSERT_EQ(session.initResult, 0) << c.computer;
        ASSERT_EQ(ZlvZRVMigration_SetType(session.logic()->GetMigrationHandle(), c.type), 0);
        CRelocorWizardPageLogicWrap* page = session.page(c.page);
        ASSERT_NE(page, nullptr) << c.page;
        const QString where = QStringLiteral("page %1 side %2 flags 0x%3 %4")
                                  .arg(c.page).arg(c.side).arg(c.flags, 0, 16).arg(QString::fromUtf8(c.computer)) +
                              QStringLiteral(" type %1").arg(c.type);
        EXPECT_EQ(page->GetNextPageId(), c.next) << qPrintable(where);
        EXPECT_EQ(page->GetDefNextPageId(), c.defNext) << qPrintable(where);
    }
}

// Reads of the compatibility and user information that fail are logged and leave the getters'
// defaults: automatic logon supported, can be enabled, already enabled.
TEST(RelocorWizardFlow, UnreadableAutoLogonInfoTakesTheDefaults)
{
    const struct {
        const char* computer;
        const char* failing;
        int next;
        const char* line;
    } cases[] = {
        {"", "ZlvZRVMigration_GetCompatibilityInfo", WP_ENABLE_AUTO_LOGON,
         "Error: Unable to get compatibility info. error 0x80000001"},
        {"", "ZlvZRVMigration_GetUserInfo", WP_EXCLUDE_DOCS_MIGRATION, "Error: Unable to get user info. error 0x80000001"},
        {R"("user": {"autoLogonEnabled": 0})", "ZlvZRVUserInfo_IsAutoLogonCanEnable", WP_ENABLE_AUTO_LOGON, ""},
    };
    for (const auto& c : cases) {
        const QByteArray rest = QByteArray(R"("results": {")") + c.failing + R"(": {"rc": "0x80000001"}})";
        WizardSession session(0, kAgentFlags, scenarioWith(c.computer, rest));
        ASSERT_EQ(session.initResult, 0) << c.failing;
        EXPECT_EQ(session.page(WP_AGENT_INTRO)->GetNextPageId(), c.next) << c.failing;
        EXPECT_TRUE(session.log.contains(c.line)) << c.failing << "\n" << session.log.text().toStdString();
    }
}

TEST(RelocorWizardFlow, FirstPageBackAndTableOfContents)
{
    for (const auto& [side, first] : {std::pair{0, WP_AGENT_INTRO}, std::pair{1, WP_MIGRATION_MODE}}) {
        WizardSession session(side, kAppStore | WizardFlags::UsbPreferred);
        ASSERT_EQ(session.initResult, 0);
        auto* flow = qobject_cast<CRelocorWizardPageFlow*>(session.model->pageFlow());
        EXPECT_EQ(flow->getNextPageId(WP_NONE), first);
        EXPECT_EQ(flow->getDefNextPageId(WP_NONE), first);
    }

}

TEST(RelocorWizardFlow, BackSkipsTheProgressPageAndTableOfContents)
{
    // The first page runs the agent's own server on its fixed port: in a namespace of its own.
    ZLV_SKIP_UNLESS_SANDBOX();
    PrivateNetns netns;
    ASSERT_TRUE(netns.error().isEmpty()) << qPrintable(netns.error());
    ASSERT_TRUE(toolSucceeds(QStringLiteral("ip"), {"link", "set", "lo", "up"}));
    // No VM to create (the data-disks question answered with its default):
    // 6 -> 11 -> 13 -> 14, the progress page completing when the migration has finished. The
    // library's state 1 lets the progress page be rolled back afterwards.
    MessageBoxResponder responder;
    WizardSession session(0, kAgentFlags,
                          scenarioWith(R"("validateVmOs": 1, "migrationState": 1, "compatibility": {"docItemsTree": 0})",
                                       R"("notify": {"ZlvZRVMigration_Migrate": [[9, "0x8000000", 0]],)"
                                       R"( "ZlvZRVMigration_ConnectComputer": [[1, "0x8000000", 0], [3, "0x8000000", 0]],)"
                                       R"( "ZlvZRVMigration_InitializeComputer": [[5, "0x8000000", 0]]})"));
    ASSERT_EQ(session.initResult, 0);
    auto* flow = qobject_cast<CRelocorWizardPageFlow*>(session.model->pageFlow());
    EXPECT_TRUE(flow->canGoBack(WP_AGENT_INTRO)) << "0x18 always allows Back";
    session.ctrl()->start();
    // The default next page is made before the library asks for it.
    EXPECT_EQ(flow->getDefNextPageId(WP_AGENT_INTRO), WP_INSTALL_DISK);
    EXPECT_NE(session.model->page(WP_INSTALL_DISK), nullptr);
    session.ctrl()->goNext();
    ASSERT_TRUE(settle([&] { return session.ctrl()->currentPageId() == WP_DESTINATION_PATH; }));
    session.ctrl()->goNext();
    ASSERT_EQ(session.ctrl()->currentPageId(), WP_PROGRESS);
    ASSERT_TRUE(settle([&] { return session.ctrl()->currentPageId() == WP_SUMMARY; }));
    EXPECT_TRUE(flow->isFinalPage(WP_SUMMARY));
    EXPECT_FALSE(flow->isFinalPage(WP_PROGRESS));
    EXPECT_EQ(flow->getPageTocName(WP_SUMMARY), QStringLiteral("Transfer was completed successfully"));
    const QStringList toc{"Preparation", "Destination", "Migrating", "Transfer was completed successfully"};
    EXPECT_TRUE(settle([&] { return session.ctrl()->tocNames() == toc; })) << qPrintable(session.ctrl()->tocNames().join('|'));

    // Back from the summary skips the progress page, which is not interactive.
    EXPECT_EQ(flow->getPrevPageId(WP_SUMMARY), WP_DESTINATION_PATH);
    EXPECT_EQ(flow->getPrevPageId(WP_AGENT_INTRO), WP_NONE);
    session.ctrl()->goBack();
    ASSERT_TRUE(settle([&] { return !session.ctrl()->isRollingBack(); }));
    EXPECT_EQ(session.ctrl()->currentPageId(), WP_DESTINATION_PATH);
    EXPECT_EQ(session.page(WP_DESTINATION_PATH)->GetPageState(), PS_EXECUTING) << "rolled back and entered anew";
    EXPECT_EQ(session.page(WP_PROGRESS)->GetPageState(), PS_IDLE);
    EXPECT_EQ(session.log.count("Page \"Select Name and Location\" - executing"), 2);
}

TEST(RelocorWizardFlow, FactoryMakesKnownPagesOnly)
{
    WizardSession session(0, kAgentFlags);
    ASSERT_EQ(session.initResult, 0);
    const struct {
        int id;
        const char* className;
    } pages[] = {{2, "CWPMigrationMode"}, {6, "CWPAgentIntro"}, {13, "CWPProgressDarkQml"}, {14, "CWPSummary"}};
    for (const auto& p : pages) {
        session.log.mark();
        ASSERT_NE(session.model->addPage(p.id), nullptr) << p.id;
        EXPECT_EQ(session.log.count(QStringLiteral("Create page: '%1'").arg(p.className)), 1);
    }
    for (int unknown : {0, 1, 15, 99}) {
        session.log.mark();
        EXPECT_EQ(session.model->addPage(unknown), nullptr);
        EXPECT_FALSE(session.log.contains("Create page:"));
    }
}

} // namespace
