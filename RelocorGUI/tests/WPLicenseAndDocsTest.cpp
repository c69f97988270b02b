// The reactivation notice (its texts and Next only with the box ticked) and the documents page
// (the three settings written by Next, in order, for each side and box state).

#include "WizardSession.h"

#include "RelocorGUI/WizardPageId.h"

#include "platform/zlvgui/CMultilineCheckBox.h"

#include <QCheckBox>
#include <QJsonArray>
#include <QLabel>
#include <QSignalSpy>
#include <QWizardPage>

#include <gtest/gtest.h>

namespace {

// The registered sign is built from its code point, so the expected texts do not depend on the
// encoding of this source file.
const QString kReg = QString(QChar(0x00AE));

TEST(LicenseWarningPage, TextsOfBothEditions)
{
    // Only the start and the end of each text are compared, which is enough to tell the two
    // editions apart. The search for %1 below covers the middle: no placeholder may be left
    // unfilled.
    const struct {
        quint32 flags;
        QString start;
        QString end;
    } cases[] = {
        {0, "Product reactivation may be required in order to transfer some software applications (such as Microsoft" +
                kReg + " Windows" + kReg + ").  It is your",
         "if you have such license rights."},
        {WizardFlags::AppStoreEdition,
         "To be able to use some software applications (such as Microsoft" + kReg + " Windows" + kReg + ") using",
         "<br><br>If you don't plan to use the virtual machine, reactivation will not be required."},
    };
    for (const auto& c : cases) {
        WizardSession wizard(WizardSide::Client, c.flags);
        ASSERT_EQ(0, wizard.initResult);
        CRelocorWizardPageLogicWrap* page = wizard.page(WP_LICENSE_WARNING);
        const QString text = page->sourcePage()->findChild<QLabel*>("m_lblActivationWng")->text();
        EXPECT_TRUE(text.startsWith(c.start)) << text.toStdString();
        EXPECT_TRUE(text.endsWith(c.end)) << text.toStdString();
        EXPECT_FALSE(text.contains("%1"));
        EXPECT_EQ(QString("Windows Reactivation"), page->title());
        EXPECT_EQ(WP_PROGRESS, page->GetNextPageId());
    }
}

TEST(LicenseWarningPage, NextOnlyWithTheBoxTicked)
{
    WizardSession wizard(WizardSide::Agent, WizardFlags::AgentDefaults);
    ASSERT_EQ(0, wizard.initResult);
    CRelocorWizardPageLogicWrap* page = wizard.page(WP_LICENSE_WARNING);
    page->enterPage(GUI::ForwardDirection);
    auto* box = page->sourcePage()->findChild<QCheckBox*>("m_chbKey");
    // The spy is attached after the page is entered, so signals sent while entering are not
    // counted.
    QSignalSpy changed(page, &CAbstractWizardPage::completeChanged);
    EXPECT_FALSE(page->isComplete());
    // A tristate box can be half checked, which must not count as consent: only Qt::Checked makes
    // the page complete.
    box->setTristate(true);
    box->setCheckState(Qt::PartiallyChecked);
    EXPECT_FALSE(page->isComplete());
    box->setCheckState(Qt::Checked);
    EXPECT_TRUE(page->isComplete());
    box->setCheckState(Qt::Unchecked);
    EXPECT_FALSE(page->isComplete());
    // One signal for each of the three state changes, including the half-checked one, where
    // isComplete() stays false. The page reports a change of the box, not a change of the answer.
    EXPECT_EQ(3, changed.count());
}

// The settings calls from the journal's line `from` on, with their second argument, in order.
QStringList docsCalls(WizardSession& wizard, int from)
{
    QStringList calls;
    for (const QJsonObject& call : wizard.scenario().journal().mid(from)) {
        const QString name = call.value("call").toString();
        // Other calls in the journal are skipped, so unrelated backend traffic does not disturb
        // the comparison. The common prefix is cut off and the value added:
        // ZlvZRVMigration_SetDocsMigrationMode with 1 becomes "DocsMigrationMode=1".
        if (name == "ZlvZRVMigration_SetExcludeDocItemsMigration" ||
            name == "ZlvZRVMigration_SetBrowserSettingsMigrationEnabled" ||
            name == "ZlvZRVMigration_SetDocsMigrationMode")
            calls << name.mid(int(strlen("ZlvZRVMigration_Set"))) + "=" +
                         QString::number(call.value("args").toArray().at(1).toInt());
    }
    return calls;
}

TEST(ExcludeDocsPage, NextWritesTheSettingsOfTheBoxAndSide)
{
    // DocsMigrationMode is the opposite of the box, and ExcludeDocItemsMigration follows it. The
    // browser settings are switched off in one case only, the ticked box on the client side; the
    // agent keeps them on.
    const struct {
        bool ticked;
        int side;
        QStringList calls;
    } cases[] = {
        {false, WizardSide::Agent, {"ExcludeDocItemsMigration=0", "BrowserSettingsMigrationEnabled=1", "DocsMigrationMode=1"}},
        {false, WizardSide::Client, {"ExcludeDocItemsMigration=0", "BrowserSettingsMigrationEnabled=1", "DocsMigrationMode=1"}},
        {true, WizardSide::Agent, {"ExcludeDocItemsMigration=1", "BrowserSettingsMigrationEnabled=1", "DocsMigrationMode=0"}},
        {true, WizardSide::Client, {"ExcludeDocItemsMigration=1", "BrowserSettingsMigrationEnabled=0", "DocsMigrationMode=0"}},
    };
    for (const auto& c : cases) {
        WizardSession wizard(c.side, c.side == WizardSide::Agent ? quint32(WizardFlags::AgentDefaults) : 0u);
        ASSERT_EQ(0, wizard.initResult);
        CRelocorWizardPageLogicWrap* page = wizard.page(WP_EXCLUDE_DOCS_MIGRATION);
        page->enterPage(GUI::ForwardDirection);
        page->sourcePage()->findChild<CMultilineCheckBox*>("m_chbDocsAlreadyMigrated")->setChecked(c.ticked);
        EXPECT_TRUE(page->isComplete());
        // The journal's length is taken right before Next, so calls made while the wizard was set
        // up or the page entered are left out. The lists are compared element by element, so a
        // changed order of the three calls fails too.
        const int from = wizard.scenario().journal().size();
        EXPECT_TRUE(page->CommitPage());
        EXPECT_EQ(c.calls, docsCalls(wizard, from)) << c.ticked << " " << c.side;
        EXPECT_EQ(1, wizard.log.count(QString("Exclude Documents migration mode is ") + (c.ticked ? "ON" : "OFF")));
    }
}

TEST(ExcludeDocsPage, AFailingCallIsLoggedAndTheOthersStillMade)
{
    // The scenario makes just the first of the three calls return an error code. Next must still
    // answer true, make the other two calls and lead to the destination page.
    WizardSession wizard(WizardSide::Agent, WizardFlags::AgentDefaults,
                         scenarioWith({}, R"("results": {"ZlvZRVMigration_SetExcludeDocItemsMigration": {"rc": "0x80000001"}})"));
    ASSERT_EQ(0, wizard.initResult);
    CRelocorWizardPageLogicWrap* page = wizard.page(WP_EXCLUDE_DOCS_MIGRATION);
    page->enterPage(GUI::ForwardDirection);
    const int from = wizard.scenario().journal().size();
    EXPECT_TRUE(page->CommitPage());
    EXPECT_EQ(3, docsCalls(wizard, from).size());
    // The log line holds the source text of the checked call, argument names included, so renaming
    // a variable in that call of the page changes what is expected here.
    EXPECT_EQ(1, wizard.log.count("ZRV_CHECKED_CALL_ASSERT( ZlvZRVMigration_SetExcludeDocItemsMigration "
                                  "(hMigration, TO_ZLV_BOOL(bDocsToBeExcluded)) )"));
    EXPECT_EQ(WP_DESTINATION_PATH, page->GetNextPageId());
}

} // namespace
