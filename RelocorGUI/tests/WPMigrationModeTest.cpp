// The migration method page shown as the wizard shows it, over the scenario backend: the button
// of the type in force, the type each button sets and the page after it, Next by edition (the
// local battery check, the USB refusal, the app-store peer type), Back, and the answers the page
// gives when its implementation lacks an operation.

#include "ShownWizard.h"
#include "StatusBoxes.h"

#include "RelocorGUI/WPMigrationMode.h"
#include "RelocorGUI/WizardPageId.h"

#include "agent/app/kit/MessageBoxes.h"
#include "platform/zlvgui/CAbstractWizardPageFlow.h"
#include "platform/zlvgui/CContentInfo.h"

#include <QJsonArray>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// The type is read from the migration itself and not from the page, so the tests see what was
// really set and not just which button looks checked.
ZLV_INT32 migrationType(WizardSession& wizard)
{
    return GetVal(ZlvZRVMigration_GetType, wizard.logic()->GetMigrationHandle(), ZLV_INT32(-1));
}

// A button that cannot be found counts as not checked.
bool checked(ShownWizard& wizard, const char* button)
{
    QQuickItem* item = wizard.item(button);
    return item && item->property("checked").toBool();
}

TEST(MigrationModePage, FirstEntryChecksTheTypeInForce)
{
    const struct {
        quint32 flags;
        ZLV_INT32 type;
        const char* checkedButton;
        int defNext;
    } rows[] = {{0, MT_P2V_WITHIN_NET, "btnWithinNet", WP_CONNECT_VIA_NETWORK},
                {WizardFlags::UsbPreferred, MT_P2V_WITHIN_USB, "btnWithinUsb", WP_CONNECT_VIA_USB}};
    for (const auto& row : rows) {
        ShownWizard wizard(WizardSide::Client, row.flags);
        ASSERT_EQ(0, wizard.initResult);
        ASSERT_TRUE(wizard.start());
        EXPECT_EQ(WP_MIGRATION_MODE, wizard.ctrl()->currentPageId());
        EXPECT_EQ(row.type, migrationType(wizard));
        EXPECT_EQ(row.defNext, wizard.page(WP_MIGRATION_MODE)->GetDefNextPageId());
        // The names are compared as QByteArray, by content and not by pointer. Each button must
        // match its expectation, so one is checked and the other two are not.
        for (const char* button : {"btnWithinUsb", "btnWithinNet", "btnWithinExtStor"})
            EXPECT_EQ(QByteArray(button) == row.checkedButton, checked(wizard, button)) << button;
        // This holds in the second row too, where the cable is the type in force and its hidden
        // button is the checked one.
        EXPECT_FALSE(wizard.item("btnWithinUsb")->isVisible()) << "the cable is never offered";
        EXPECT_EQ(QStringLiteral("Migration Method"), wizard.page(WP_MIGRATION_MODE)->title());
    }
}

TEST(MigrationModePage, EachButtonSetsItsTypeAndThePageAfterIt)
{
    ShownWizard wizard(WizardSide::Client, 0);
    ASSERT_EQ(0, wizard.initResult);
    ASSERT_TRUE(wizard.start());
    // The signal carries the id of the page whose default next page changed, not the id of the new
    // next page. That is why the last signal is compared with WP_MIGRATION_MODE below.
    QSignalSpy flowChanged(wizard.model->pageFlow(), &CAbstractWizardPageFlow::defNextPageIdChanged);
    CRelocorWizardPageLogicWrap* page = wizard.page(WP_MIGRATION_MODE);

    // A real click goes through the window's event handling, so the new state is waited for.
    // Further down the property is set directly and takes effect at once, with no wait.
    ASSERT_TRUE(wizard.click("btnWithinExtStor"));
    ASSERT_TRUE(settle([&] { return checked(wizard, "btnWithinExtStor"); }));
    EXPECT_FALSE(checked(wizard, "btnWithinNet"));
    // The network button's toggled(false) set nothing back.
    EXPECT_EQ(MT_P2V_WITHIN_EXTSTOR, migrationType(wizard));
    EXPECT_EQ(WP_EX_STORAGE_IMAGE, page->GetDefNextPageId());
    ASSERT_FALSE(flowChanged.isEmpty());
    EXPECT_EQ(WP_MIGRATION_MODE, flowChanged.last().at(0).toInt());

    // Checking one button unchecks the other, so both report a change. Only the change to checked
    // may set the type; if the other counted as well, the result would depend on the order of the
    // two signals.
    wizard.item("btnWithinNet")->setProperty("checked", true);
    EXPECT_EQ(MT_P2V_WITHIN_NET, migrationType(wizard));
    EXPECT_EQ(WP_CONNECT_VIA_NETWORK, page->GetDefNextPageId());
    EXPECT_FALSE(checked(wizard, "btnWithinExtStor"));

    // Unchecking by hand changes nothing either.
    wizard.item("btnWithinNet")->setProperty("checked", false);
    EXPECT_EQ(MT_P2V_WITHIN_NET, migrationType(wizard));

    // A view without the page's buttons, and none at all, are left alone.
    page->processPageContentChange(nullptr);
    // An item without children stands for a view in which none of the three buttons can be found.
    // The type set before must survive both calls.
    QQuickItem empty;
    page->processPageContentChange(&empty);
    EXPECT_EQ(MT_P2V_WITHIN_NET, migrationType(wizard));
}

TEST(MigrationModePage, NextWithTheCableIsRefusedAndThePageStays)
{
    // This flag puts the cable in force from the start, which is the way to reach the refusal
    // here, as the cable's button is not visible to be clicked.
    ShownWizard wizard(WizardSide::Client, WizardFlags::UsbPreferred);
    ASSERT_EQ(0, wizard.initResult);
    ASSERT_TRUE(wizard.start());
    MessageBoxResponder responder;
    wizard.ctrl()->goNext();
    ASSERT_EQ(1, responder.boxes().size());
    EXPECT_EQ(MBK_ERROR, responder.boxes()[0].kind);
    EXPECT_EQ(QStringLiteral("Migration via USB cable is supported only for Windows XP, Windows Vista, Windows 7, and "
                             "Mac OS X destination computers."),
              responder.boxes()[0].message);
    EXPECT_EQ(QStringLiteral("To migrate your source computer to this computer, use an external storage device or "
                             "network."),
              responder.boxes()[0].description);
    EXPECT_EQ(QCoreApplication::applicationName(), responder.boxes()[0].title);
    EXPECT_EQ(WP_MIGRATION_MODE, wizard.ctrl()->currentPageId());
    EXPECT_EQ(PS_EXECUTING, wizard.page(WP_MIGRATION_MODE)->GetPageState());
    // The refusal has to come before any work on the migration: no computer may be created for a
    // method that is turned down.
    EXPECT_TRUE(wizard.scenario().calls("ZlvZRVMigration_CreateComputer").isEmpty());
}

// Outside the app store Next waits for this computer's battery check; on line power it completes
// by itself, on battery "Continue anyway" completes it.
TEST(MigrationModePage, NextWaitsForTheLocalBatteryCheck)
{
    for (const bool online : {true, false}) {
        ShownWizard wizard(WizardSide::Client, 0,
                           scenarioWith(online ? R"("batteryOnline": 1)" : R"("batteryOnline": 0)"));
        ASSERT_EQ(0, wizard.initResult);
        ASSERT_TRUE(wizard.start());
        wizard.ctrl()->goNext();
        // Even on line power the page is still executing when goNext() returns, because the result
        // of the battery check arrives later. The computer has been created by then, exactly once.
        EXPECT_EQ(PS_EXECUTING, wizard.page(WP_MIGRATION_MODE)->GetPageState()) << online;
        EXPECT_EQ(1, wizard.scenario().calls("ZlvZRVMigration_CreateComputer").size());
        if (!online) {
            // The box appears only after the status has come in, so it is waited for. While it is
            // open the wizard must stay on this page; the click on its button is what lets the
            // page complete.
            ASSERT_TRUE(settle([] { return shownStatusBox() != nullptr; })) << "no battery box";
            EXPECT_EQ(WP_MIGRATION_MODE, wizard.ctrl()->currentPageId());
            QTest::mouseClick(continueAnywayButton(shownStatusBox()), Qt::LeftButton);
        }
        ASSERT_TRUE(settle([&] { return wizard.ctrl()->currentPageId() == WP_CONNECT_VIA_NETWORK; })) << online;
        EXPECT_EQ(PS_COMPLETED, wizard.page(WP_MIGRATION_MODE)->GetPageState());
        EXPECT_FALSE(wizard.scenario().calls("ZlvZRVMigration_GetLocalBatteryStatus").isEmpty());
        // The handler is registered in both runs, whether the page completed by itself or through
        // the box.
        EXPECT_FALSE(wizard.scenario().calls("ZlvZRVMigration_RegHandler").isEmpty()) << "notifications are on";
    }
}

TEST(MigrationModePage, AppStoreNextCompletesAtOnceAndNamesTheProductForTheNetwork)
{
    // Only the network method tells the peer which product this is, so the external storage row
    // expects no peer info call at all.
    const struct {
        const char* button;
        int peerInfoCalls;
        int next;
    } rows[] = {{"btnWithinExtStor", 0, WP_EX_STORAGE_IMAGE}, {"btnWithinNet", 1, WP_CONNECT_VIA_NETWORK}};
    for (const auto& row : rows) {
        ShownWizard wizard(WizardSide::Client, WizardFlags::AppStoreEdition);
        ASSERT_EQ(0, wizard.initResult);
        ASSERT_TRUE(wizard.start());
        EXPECT_EQ(29202, wizard.page(WP_MIGRATION_MODE)->getHelpTopicId());
        wizard.item(row.button)->setProperty("checked", true);
        wizard.ctrl()->goNext();
        // No settle() here, unlike in the battery test: in this edition the page changes within
        // goNext() itself, and the battery status is never asked for.
        EXPECT_EQ(row.next, wizard.ctrl()->currentPageId()) << row.button;
        EXPECT_EQ(PS_COMPLETED, wizard.page(WP_MIGRATION_MODE)->GetPageState());
        EXPECT_TRUE(wizard.scenario().calls("ZlvZRVMigration_GetLocalBatteryStatus").isEmpty());
        EXPECT_EQ(row.peerInfoCalls, wizard.scenario().calls("ZlvZRAgent_GetPeerInfo").size()) << row.button;
        const QList<QJsonObject> productType = wizard.scenario().calls("ZlvZRVPeerInfo_SetProductType");
        ASSERT_EQ(row.peerInfoCalls, productType.size());
        // The list is empty in the external storage row, where there is no first element to look
        // at. The size check above has already made sure that it is filled in the network row.
        if (!productType.isEmpty()) {
            EXPECT_EQ(ZR_PROD_APPSTORE, productType[0].value("args").toArray().at(1).toInt());
        }
        EXPECT_FALSE(wizard.scenario().calls("ZlvZRVMigration_RegHandler").isEmpty());
    }
}

TEST(MigrationModePage, BackTurnsNotificationsOffAndClearsTheComputerKeepingTheType)
{
    // The app-store edition lets CommitPage() finish at once, so there is something to revert
    // without first waiting for a battery check.
    WizardSession wizard(WizardSide::Client, WizardFlags::AppStoreEdition);
    ASSERT_EQ(0, wizard.initResult);
    CRelocorWizardPageLogicWrap* page = wizard.page(WP_MIGRATION_MODE);
    page->enterPage(GUI::ForwardDirection);
    ASSERT_TRUE(page->CommitPage());
    page->RevertPage();
    EXPECT_TRUE(wizard.log.contains("Page \"Migration Method\" - reverted"));
    // Back undoes what Next did: the notification handler is removed and the computer cleared,
    // once each. The chosen type is kept, so the page can show the same method again.
    EXPECT_EQ(1, wizard.scenario().calls("ZlvZRVMigration_UnregHandler").size());
    EXPECT_EQ(1, wizard.scenario().calls("ZlvZRVMigration_ClearComputer").size());
    EXPECT_EQ(MT_P2V_WITHIN_NET, migrationType(wizard));
}

TEST(MigrationModePage, TableOfContentsAndHelp)
{
    WizardSession wizard(WizardSide::Client, 0);
    ASSERT_EQ(0, wizard.initResult);
    CRelocorWizardPageLogicWrap* page = wizard.page(WP_MIGRATION_MODE);
    QString name;
    EXPECT_TRUE(page->IsPresentInTOC(name));
    EXPECT_EQ(QStringLiteral("Migration Method"), name);
    // The topic depends on the edition: 33149 here with no flags, 29202 in the app-store test
    // above.
    EXPECT_EQ(33149, page->getHelpTopicId());
    EXPECT_EQ(QUrl("qrc:/qml/WPMigrationModePage.qml"), page->pageQml());
}

// An implementation without the page's operations: each gives the wizard's default.
class BarePage : public CWPMigrationMode {
public:
    // The plain QObject takes the place of the implementation. It has none of the operations the
    // page asks for, so each request fails and the page must fall back.
    explicit BarePage(CAbstractWizardModel& model) : CWPMigrationMode(model, WP_MIGRATION_MODE, &model, new QObject) {}
};

TEST(MigrationModePage, AnImplementationLackingAnOperationGivesTheFallback)
{
    WizardSession wizard(WizardSide::Client, 0);
    ASSERT_EQ(0, wizard.initResult);
    // Declared after the wizard, so it is destroyed before the model it refers to.
    BarePage page(*wizard.model);
    page.setTitle(QStringLiteral("Bare"));
    EXPECT_EQ(0, page.getHelpTopicId());
    EXPECT_EQ(0, page.GetDefNextPageId());
    // The fallback is whatever the base page answers, so it is compared with a plain declarative
    // page and not with a fixed address. The id 99 only has to build that page.
    EXPECT_EQ(CDeclarativeWizardPage(*wizard.model, 99).pageQml(), page.pageQml());
    // The caller owns the returned object, so it is held by a unique_ptr.
    std::unique_ptr<CContentInfo> info(page.createContentInfo(nullptr, {}));
    EXPECT_NE(nullptr, qobject_cast<CWidgetContentInfo*>(info.get())) << "the proxy page's widget";
    QString name;
    // Without an answer from the implementation the page is still listed, under the title set
    // above.
    EXPECT_TRUE(page.IsPresentInTOC(name));
    EXPECT_EQ(QStringLiteral("Bare"), name);
    page.enterPage(GUI::ForwardDirection);
    // A missing commit operation counts as a refusal: CommitPage() answers false and the page
    // stays in the executing state, so the wizard cannot move on.
    EXPECT_FALSE(page.CommitPage());
    EXPECT_EQ(PS_EXECUTING, page.GetPageState());
    page.RevertPage();
    // With no operation to finish the revert, the page remains in the reverting state.
    EXPECT_EQ(PS_REVERTING, page.GetPageState()) << "Revert answered false";
}

} // namespace
