// The VM profile page shown as the wizard shows it on the client, reached through an
// external-storage copy over the scenario backend: the stored profile shown, Next and a double
// click storing the one shown, and the page's answers to notifications.

#include "ShownWizard.h"

#include "RelocorGUI/WizardPageId.h"
#include "RelocorGUI/ZRVCallUtils.h"

#include "agent/app/kit/MessageBoxes.h"

#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A Windows guest that gets a VM profile.
const char kProfiledWindows[] = R"("os": {"type": 2, "version": 2054}, "vmConfigOsType": 2054)";

// The profiles stored, the logic's start-up first.
QList<int> storedProfiles(WizardSession& wizard)
{
    QList<int> stored;
    for (const QJsonObject& call : wizard.scenario().calls("ZlvZRVMigration_SetVmProfileType"))
        stored << call.value("args").toArray().at(1).toInt();
    return stored;
}

// Walks the app-store client wizard to the profile page: the external-storage method, then a
// copy made by the agent in `copy`.
bool walkToProfilePage(ShownWizard& wizard, const QTemporaryDir& copy)
{
    if (!wizard.start())
        return false;
    wizard.item("btnWithinExtStor")->setProperty("checked", true);
    wizard.ctrl()->goNext();
    if (wizard.ctrl()->currentPageId() != WP_EX_STORAGE_IMAGE)
        return false;
    writeFile(copy.filePath("zlvzrcf.xml"), "<ZlvZrCfg/>");
    QMetaObject::invokeMethod(wizard.model->page(WP_EX_STORAGE_IMAGE), "setVmPath", Q_ARG(QString, copy.path()));
    // What the page's source does with the copy, whichever page stands there.
    ZlvZRVMigration_SetZlvConfigFile(wizard.logic()->GetMigrationHandle(), QSTR2UTF8(copy.filePath("zlvzrcf.xml")));
    wizard.ctrl()->goNext();
    return wizard.waitForView(WP_SELECT_VM_PROFILE);
}

TEST(VmProfilePage, ShowsTheStoredProfileAndADoubleClickStoresTheOneClicked)
{
    ShownWizard wizard(WizardSide::Client, WizardFlags::AppStoreEdition, scenarioWith(kProfiledWindows));
    ASSERT_EQ(0, wizard.initResult);
    ZlvZRVMigration_SetVmProfileType(wizard.logic()->GetMigrationHandle(), 2);
    QTemporaryDir copy;
    ASSERT_TRUE(walkToProfilePage(wizard, copy)) << wizard.ctrl()->currentPageId();
    EXPECT_EQ(2, wizard.view()->property("currentProfileType").toInt());
    EXPECT_EQ(4, wizard.view()->property("profilesModel").value<QList<QObject*>>().size());
    ASSERT_NE(nullptr, wizard.item("vmProfile3"));

    ASSERT_TRUE(wizard.click("vmProfile1", true));
    ASSERT_TRUE(settle([&] { return wizard.ctrl()->currentPageId() == WP_DESTINATION_PATH; }));
    EXPECT_EQ(1, storedProfiles(wizard).last());
    EXPECT_EQ(1, wizard.log.count("Selected VM profile 1"));
    EXPECT_EQ(PS_COMPLETED, wizard.page(WP_SELECT_VM_PROFILE)->GetPageState());
}

TEST(VmProfilePage, AFailedReadShowsProductivityAndAFailedStoreStillGoesOn)
{
    ShownWizard wizard(WizardSide::Client, WizardFlags::AppStoreEdition,
                       scenarioWith(kProfiledWindows, R"("results": {
                           "ZlvZRVMigration_GetVmProfileType": {"rc": "0x80000001"},
                           "ZlvZRVMigration_SetVmProfileType": {"rc": "0x80000001"}})"));
    ASSERT_EQ(0, wizard.initResult);
    ZlvZRVMigration_SetVmProfileType(wizard.logic()->GetMigrationHandle(), 3);
    QTemporaryDir copy;
    ASSERT_TRUE(walkToProfilePage(wizard, copy)) << wizard.ctrl()->currentPageId();
    EXPECT_EQ(0, wizard.view()->property("currentProfileType").toInt());
    wizard.ctrl()->goNext();
    EXPECT_EQ(WP_DESTINATION_PATH, wizard.ctrl()->currentPageId());
    EXPECT_EQ(0, storedProfiles(wizard).last());
    EXPECT_TRUE(wizard.log.contains("ZRV_CHECKED_CALL_ASSERT( ZlvZRVMigration_SetVmProfileType (migration, profile) )"));
}

TEST(VmProfilePage, NoTableOfContentsEntryAndTheConnectionLostOnlyOnType2)
{
    WizardSession wizard(WizardSide::Client, 0);
    ASSERT_EQ(0, wizard.initResult);
    ASSERT_EQ(ZRV_S_OK, ZlvZRVMigration_SetType(wizard.logic()->GetMigrationHandle(), MT_P2V_WITHIN_NET));
    CRelocorWizardPageLogicWrap* page = wizard.page(WP_SELECT_VM_PROFILE);
    QString name = QStringLiteral("untouched");
    EXPECT_FALSE(page->IsPresentInTOC(name));
    EXPECT_EQ(QStringLiteral("untouched"), name);
    EXPECT_EQ(WP_DESTINATION_PATH, page->GetNextPageId());
    EXPECT_EQ(33153, page->getHelpTopicId());
    EXPECT_EQ(QStringLiteral("I will primarily use Windows for"), page->title());

    MessageBoxResponder responder;
    page->OnClientNotification(MN_HANDSHAKE, 0x8000000);
    EXPECT_TRUE(responder.boxes().isEmpty());
    page->OnClientNotification(MN_DISCONNECT, 0x8000000);
    ASSERT_EQ(1, responder.boxes().size());
    EXPECT_EQ(MBK_ERROR, responder.boxes()[0].kind);
    EXPECT_TRUE(wizard.log.contains("Client computer notification, type = 2, error = 0x8000000"));
    EXPECT_TRUE(wizard.log.contains("Client computer notification, type = 3, error = 0x8000000"));
}

} // namespace
