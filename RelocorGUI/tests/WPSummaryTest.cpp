// The summary page: its view's text by product, side and VM (the view loaded from the
// resources, its properties set by the page), and Finish in the app-store edition (the VM's
// parent folder opened, the created data removed, nothing removed when the VM flag cannot be
// read, the page kept when the destination cannot be read).

#include "WizardSession.h"

#include "RelocorGUI/WizardPageId.h"

#include "platform/zlvgui/DeclarativeWidgets.h"

#include <QDesktopServices>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The three texts are prefixes of what the page shows: the comparison below uses startsWith, so a
// constant may stop in the middle of a sentence, as the next one does.
const char kAgentVm[] = "Your computer data was successfully transferred to the removable storage device.<br><br>";
const char kAgentDisks[] = "The data you selected to migrate has been successfully transferred to Zolvane virtual hard "
                           "disks. These virtual hard disks can be used as";
const char kClientDisks[] = "The source computer data was successfully transferred to Zolvane virtual hard disks.\n\n"
                            "These virtual hard disks can be added to Zolvane virtual machines as secondary virtual "
                            "hard disk drives.";

TEST(SummaryPage, TextByProductSideAndVm)
{
    // Done once, before the first view is built from the page's QML below.
    DeclarativeWidgets::initialize();
    const struct {
        int side;
        int product;
        // Members for the scenario's computer; with "migrateAsData": 1 there is no VM to create,
        // which switches the agent from the removable-storage text to the virtual-disk text.
        const char* computer;
        const char* starts; // empty: no text
        // Further members of the scenario outside the computer; the last row uses it to make the
        // read of the VM flag fail.
        const char* rest;
    } cases[] = {
        {WizardSide::Agent, WizardProduct::Sorvi, "", kAgentVm, ""},
        {WizardSide::Agent, WizardProduct::Sorvi, R"("migrateAsData": 1)", kAgentDisks, ""},
        {WizardSide::Client, WizardProduct::Sorvi, R"("migrateAsData": 1)", kClientDisks, ""},
        {WizardSide::Client, WizardProduct::Sorvi, "", "", ""},
        {WizardSide::Agent, 2, "", "", ""},
        {WizardSide::Client, 2, R"("migrateAsData": 1)", "", ""},
        // A VM flag that cannot be read reads as no VM.
        {WizardSide::Agent, WizardProduct::Sorvi, "", kAgentDisks,
         R"("results": {"ZlvZRVMigration_IsVmMustCreated": {"rc": "0x80000001"}})"},
    };
    for (const auto& c : cases) {
        // The cast and the 0u give both arms of the conditional the same type. Only the agent rows
        // run with flags set.
        WizardSession wizard(c.side, c.side == WizardSide::Agent ? quint32(WizardFlags::AgentDefaults) : 0u,
                             scenarioWith(c.computer, c.rest), c.product);
        ASSERT_EQ(0, wizard.initResult);
        CRelocorWizardPageLogicWrap* page = wizard.page(WP_SUMMARY);
        EXPECT_EQ(QString("Transfer was completed successfully"), page->title());
        EXPECT_EQ(WP_NONE, page->GetNextPageId());
        // Declared before the component and the view, so it is destroyed after them: the view must
        // not outlive its engine.
        QQmlEngine engine;
        QQmlComponent component(&engine, page->pageQml());
        std::unique_ptr<QObject> view(component.create());
        ASSERT_NE(nullptr, view) << component.errorString().toStdString();
        // The page writes its text into the view here, so the description can be read only after
        // this call.
        page->processPageContentChange(qobject_cast<QQuickItem*>(view.get()));
        const QString text = view->property("description").toString();
        // Each text starts with the empty string, so startsWith would prove nothing for the rows
        // without text; they are compared for equality instead.
        if (*c.starts)
            EXPECT_TRUE(text.startsWith(c.starts)) << c.side << c.computer << ": " << text.toStdString();
        else
            EXPECT_EQ(QString(), text) << c.side << " " << c.product << " " << c.computer;
    }
}

// Captures the folders that Finish opens.
class OpenedUrls : public QObject {
    Q_OBJECT
public:
    // Qt hands file URLs to the named slot instead of the desktop, so no real folder window opens
    // during the test. The slot is found by its name, which is why open must stay a slot taking a
    // QUrl.
    OpenedUrls() { QDesktopServices::setUrlHandler("file", this, "open"); }
    // The handler is registered globally, so it has to go before this object does, or a later file
    // URL would be sent to a destroyed receiver.
    ~OpenedUrls() override { QDesktopServices::unsetUrlHandler("file"); }
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

TEST(SummaryPage, FinishOfTheAppStoreEdition)
{
    // The rows cover what CommitPage does by edition and by which library read fails. In the
    // first, a VM at VMs/Win7.pvm opens VMs, the folder that holds it, and removes nothing.
    const struct {
        const char* name;
        quint32 flags;
        QByteArray scenario;
        bool finishes;
        QStringList opened;
        // How many calls of ZlvZRVMigration_RemoveCreatedData the commit is expected to add to the
        // journal.
        int removed;
    } cases[] = {
        {"VmOpensItsParentFolder", WizardFlags::AppStoreEdition,
         scenarioWith(R"("destinationDir": "/Users/jdoe/VMs/Win7.pvm")"), true, {"file:///Users/jdoe/VMs"}, 0},
        {"NoVmRemovesTheData", WizardFlags::AppStoreEdition, scenarioWith(R"("migrateAsData": 1)"), true, {}, 1},
        {"FailedFlagRemovesNothing", WizardFlags::AppStoreEdition,
         scenarioWith({}, R"("results": {"ZlvZRVMigration_IsVmMustCreated": {"rc": "0x80000001"}})"), true, {}, 0},
        {"UnreadableDestinationKeepsThePage", WizardFlags::AppStoreEdition,
         scenarioWith({}, R"("results": {"ZlvZRVMigration_GetDestinationDir": {"rc": "0x80000001"}})"), false, {}, 0},
        {"OtherEditionsCallNothing", 0, scenarioWith(R"("migrateAsData": 1)"), true, {}, 0},
    };
    for (const auto& c : cases) {
        WizardSession wizard(WizardSide::Client, c.flags, c.scenario);
        ASSERT_EQ(0, wizard.initResult);
        CRelocorWizardPageLogicWrap* page = wizard.page(WP_SUMMARY);
        // Finish is tested on an entered page, as it would be in the wizard.
        page->enterPage(GUI::ForwardDirection);
        // Taken after the page was entered, so that library calls made on entering do not count
        // against Finish.
        const int callsBefore = wizard.scenario().journal().size();
        // Created anew for each row, so the list starts empty and holds just what this commit
        // opens.
        OpenedUrls opened;
        EXPECT_EQ(c.finishes, page->CommitPage()) << c.name;
        QStringList urls;
        for (const QUrl& url : opened.urls)
            urls << url.toString();
        EXPECT_EQ(c.opened, urls) << c.name;
        EXPECT_EQ(c.removed, wizard.scenario().calls("ZlvZRVMigration_RemoveCreatedData").size()) << c.name;
        // Without the app-store flag the whole journal must stay as long as it was, which also
        // rules out a mere read of the VM flag or the destination.
        if (!c.flags) {
            EXPECT_EQ(callsBefore, wizard.scenario().journal().size()) << c.name;
        }
        // The failed read must leave exactly one line with the error code, besides keeping the
        // page.
        if (!c.finishes) {
            EXPECT_EQ(1, wizard.log.count("Error : Unable to get migration destination dir error 0x80000001"));
        }
    }
}

} // namespace

#include "WPSummaryTest.moc"
