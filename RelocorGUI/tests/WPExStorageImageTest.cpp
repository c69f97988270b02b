// The external-storage VM page over the scenario backend, with the agent's copies as real files
// on an ext4 "external device" (a loop-mounted image in a private mount namespace): what each
// validation result shows, the file dialog, re-entry, the older-data question and the intro texts.

#include "WizardSession.h"

#include "RelocorGUI/WPExStorageImage.h"
#include "RelocorGUI/WizardPageId.h"

#include "agent/app/kit/MessageBoxes.h"
#include "testsupport/LoopDevice.h"
#include "testsupport/PrivateMounts.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QWizardPage>

#include <gtest/gtest.h>

namespace {

const char kCorrupted[] = "The specified data is corrupted.";
const char kOlderAgent[] = "The files you selected were created by an older version of Zolvane Relocor Agent.";

// True only if the program started, ended by itself within 60 seconds and returned 0. A program
// that is not installed gives false, like one that fails.
bool run(const QString& program, const QStringList& arguments)
{
    QProcess p;
    p.start(program, arguments);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// An ext4 file system on a loop device, mounted in this process's own mount namespace, holding
// what the agent leaves on an external storage device.
class ExternalDevice {
public:
    // The steps depend on one another, so the first failure stores its message in `m_error` and
    // returns. An empty error() is the only sign that the device is mounted and filled.
    ExternalDevice()
    {
        const QString image = m_dir.filePath(QStringLiteral("device.img"));
        QFile file(image);
        // The size is set without writing data: 16 << 20 is 16,777,216 bytes, or 16 MiB.
        if (!file.open(QIODevice::WriteOnly) || !file.resize(16 << 20)) {
            m_error = QStringLiteral("cannot make the image");
            return;
        }
        file.close();
        if (!run(QStringLiteral("mkfs.ext4"), {"-q", "-F", image})) {
            m_error = QStringLiteral("mkfs.ext4 failed");
            return;
        }
        // Has to come before the mount. Child processes inherit the namespace, so the mount and
        // umount programs started by run() act in it and the rest of the system does not see the
        // device.
        m_error = enterPrivateMountNamespace();
        if (!m_error.isEmpty())
            return;
        m_loop = std::make_unique<LoopDevice>(image, LoopDevice::ReadWrite);
        if (!m_loop->isValid()) {
            m_error = m_loop->error();
            return;
        }
        m_root = m_dir.filePath(QStringLiteral("device"));
        QDir().mkpath(m_root);
        if (!run(QStringLiteral("mount"), {"-t", "ext4", m_loop->path(), m_root})) {
            m_error = QStringLiteral("mount failed");
            return;
        }
        // Set only after a successful mount, so the destructor never unmounts something that was
        // not mounted.
        m_mounted = true;
        // Copies as the agents leave them: one configuration file chosen directly, a current
        // app-store copy, two of an older agent and a folder without VM data.
        QDir root(m_root);
        // The layout decides the outcome in the App Store edition. "older" has only a Win7.hdd
        // folder and "olderzvs" only a config.zvs, and both count as an older agent's copies;
        // "empty" has neither and counts as having no VM data.
        for (const char* folder : {"fennick", "appstore/current", "appstore/older/Win7.hdd", "appstore/olderzvs",
                                   "appstore/empty/notes"})
            root.mkpath(QLatin1String(folder));
        // "current" is told from "olderzvs" by the zlvzrcf.xml beside its config.zvs. All files
        // have the same content, so only names and places distinguish them.
        for (const char* file : {"fennick/Win7.zvs", "appstore/current/zlvzrcf.xml", "appstore/current/config.zvs",
                                 "appstore/olderzvs/config.zvs"})
            writeFile(root.filePath(QLatin1String(file)), "<config/>");
    }
    // Unmounts while the loop device is still attached, since the members are destroyed only after
    // this body has run.
    ~ExternalDevice()
    {
        if (m_mounted)
            run(QStringLiteral("umount"), {m_root});
    }

    QString error() const { return m_error; }
    QString path(const char* relative) const { return QDir(m_root).filePath(QLatin1String(relative)); }

private:
    // Declared first and so destroyed last: the image file must stay until the loop device that
    // uses it has been released.
    QTemporaryDir m_dir;
    std::unique_ptr<LoopDevice> m_loop;
    QString m_root;
    QString m_error;
    bool m_mounted = false;
};

// Made before the first case, while the program has one thread: a mount namespace cannot be
// entered later.
ExternalDevice* gDevice = nullptr;

// Ties the device to the whole test run: googletest calls SetUp before the first test and TearDown
// after the last, so all tests share one mounted device and must not change its files.
class DeviceEnvironment : public testing::Environment {
public:
    void SetUp() override { gDevice = new ExternalDevice; }
    void TearDown() override
    {
        delete gDevice;
        gDevice = nullptr;
    }
};

// Registered during static initialization, before the tests start. googletest takes ownership of
// the environment, so it must not be deleted here; the constant only gives the call a place to
// run.
const testing::Environment* const kDeviceEnvironment = testing::AddGlobalTestEnvironment(new DeviceEnvironment);

ExternalDevice* device()
{
    return gDevice;
}

// Looks for a child by type and object name inside the page's sourcePage(). The result is null
// when either does not match, and callers dereference it directly, so the names here must follow
// those of the form.
template <typename T>
T* widget(CWPExStorageImage& page, const char* name)
{
    return page.sourcePage()->findChild<T*>(QLatin1String(name));
}

QString labelText(CWPExStorageImage& page, const char* name)
{
    return widget<QLabel>(page, name)->text();
}

// Identifies the visible result by the object name of the current stacked page: "m_vmNotSelected",
// "m_vmValidationSuccess" or "m_vmValidationError".
QString shownSubPage(CWPExStorageImage& page)
{
    return widget<QStackedWidget>(page, "m_vmValidationStatus")->currentWidget()->objectName();
}

class ExtStorage : public testing::Test {
protected:
    // Where loop devices or mounts are not available, skipping here keeps the test body from
    // running, and the test is reported as skipped instead of failed.
    void SetUp() override
    {
        if (!device()->error().isEmpty())
            GTEST_SKIP() << "no external device: " << device()->error().toStdString();
    }

    // The page of a session, entered.
    CWPExStorageImage* enter(WizardSession& wizard)
    {
        // An EXPECT, because googletest's ASSERT macros can only be used in functions that return
        // void.
        EXPECT_EQ(0, wizard.initResult);
        ZlvZRVMigration_SetType(wizard.logic()->GetMigrationHandle(), MT_P2V_WITHIN_EXTSTOR);
        auto* page = qobject_cast<CWPExStorageImage*>(wizard.page(WP_EX_STORAGE_IMAGE));
        page->enterPage(GUI::ForwardDirection);
        return page;
    }
};

// One copy that must be rejected. `path` is relative to the device, and `result` is the number
// expected in the log line "VM validation result: N".
struct ValidationCase {
    const char* name;
    quint32 flags;
    const char* path;
    const char* results; // the scenario's "results", if any
    int result;
    const char* title;
    // Only the beginning is compared, since the rest can contain a link whose target depends on
    // the machine.
    const char* descriptionStart;
};

// googletest finds this overload by the argument's type and uses it in messages; without it a
// failing case would be printed as raw bytes.
void PrintTo(const ValidationCase& c, std::ostream* os)
{
    *os << c.name;
}

class ExtStorageValidation : public ExtStorage, public testing::WithParamInterface<ValidationCase> {};

TEST_P(ExtStorageValidation, ShowsWhyTheCopyCannotBeUsed)
{
    const ValidationCase& c = GetParam();
    // A null `results` becomes an empty section, which leaves the backend with its normal answers.
    const QByteArray results = c.results ? QByteArray(R"("results": )") + c.results : QByteArray();
    WizardSession wizard(WizardSide::Client, c.flags, scenarioWith({}, results));
    CWPExStorageImage* page = enter(wizard);
    // Connected after the page was entered, so the single signal expected below comes from
    // setVmPath alone.
    QSignalSpy completeChanged(page, &CAbstractWizardPage::completeChanged);
    page->setVmPath(device()->path(c.path));
    EXPECT_TRUE(wizard.log.contains(QStringLiteral("VM validation result: %1").arg(c.result)));
    EXPECT_FALSE(page->isComplete());
    EXPECT_EQ(1, completeChanged.count());
    EXPECT_EQ(QStringLiteral("m_vmValidationError"), shownSubPage(*page));
    EXPECT_EQ(c.title, labelText(*page, "m_errorText"));
    EXPECT_TRUE(labelText(*page, "m_errorDescription").startsWith(c.descriptionStart))
        << labelText(*page, "m_errorDescription").toStdString();
    // The name shown is the last part of the path, such as "older" for "appstore/older". It is
    // derived from the text alone and therefore works for paths that do not exist.
    EXPECT_EQ(QFileInfo(device()->path(c.path)).fileName(), labelText(*page, "m_invalidBundleName"));
    EXPECT_EQ(QStringLiteral("Choose another..."), widget<QPushButton>(*page, "m_pbChoose")->text());
}

const char kTransferAgain[] = "Please transfer the remote PC to an external storage one more time";
// Makes the backend reject the configuration file, so a copy that is complete on disk still ends
// with result 2.
const char kRefused[] = R"({"ZlvZRVMigration_SetZlvConfigFile": {"rc": "0x80000001"}})";

// A missing path gives 1 in the ordinary edition but 4 in the App Store one. Only result 3, an
// older agent's copy, has its own title and advice; the others share the "corrupted" text.
const ValidationCase kValidationCases[] = {
    {"FileMissing", 0, "fennick/Other.zvs", nullptr, 1, kCorrupted, kTransferAgain},
    {"Refused", 0, "fennick/Win7.zvs", kRefused, 2, kCorrupted, kTransferAgain},
    {"AppStoreRefused", WizardFlags::AppStoreEdition, "appstore/current", kRefused, 2, kCorrupted, kTransferAgain},
    {"AppStoreOlderAgentConfig", WizardFlags::AppStoreEdition, "appstore/olderzvs/config.zvs", nullptr, 3, kOlderAgent,
     "Please install a newer version of Zolvane Relocor Agent from <a href=\"file://"},
    {"AppStoreOlderAgentBundle", WizardFlags::AppStoreEdition, "appstore/older", nullptr, 3, kOlderAgent,
     "Please install a newer version"},
    {"AppStorePathMissing", WizardFlags::AppStoreEdition, "appstore/none", nullptr, 4, kCorrupted, kTransferAgain},
    {"AppStoreNoVmData", WizardFlags::AppStoreEdition, "appstore/empty", nullptr, 5, kCorrupted, kTransferAgain},
};

// The case name becomes part of the test name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, ExtStorageValidation, testing::ValuesIn(kValidationCases),
                         [](const testing::TestParamInfo<ValidationCase>& info) { return std::string(info.param.name); });

TEST_F(ExtStorage, AValidCopyShowsItsGuestNameAndBundleAndEnablesNext)
{
    // Both flags are converted to quint32 so that the two pairs have the same type, as the braced
    // list requires. The ordinary edition is given the .zvs file, the App Store edition the
    // folder.
    for (const auto& [flags, path] : {std::pair{quint32(0), "fennick/Win7.zvs"},
                                      std::pair{quint32(WizardFlags::AppStoreEdition), "appstore/current"}}) {
        WizardSession wizard(WizardSide::Client, flags, scenarioWith(R"("vmName": "Win7", "vmConfigOsType": 2054)"));
        CWPExStorageImage* page = enter(wizard);
        // Checked before a path is set, so that the success page below is known to come from
        // setVmPath.
        EXPECT_EQ(QStringLiteral("m_vmNotSelected"), shownSubPage(*page));
        EXPECT_EQ(QStringLiteral("Choose..."), widget<QPushButton>(*page, "m_pbChoose")->text());
        EXPECT_FALSE(page->isComplete());
        page->setVmPath(device()->path(path));
        EXPECT_TRUE(page->isComplete()) << path;
        EXPECT_EQ(QStringLiteral("m_vmValidationSuccess"), shownSubPage(*page));
        EXPECT_EQ(QStringLiteral("Win7"), labelText(*page, "m_vmName"));
        EXPECT_EQ(QFileInfo(device()->path(path)).fileName(), labelText(*page, "m_bundleName"));
        EXPECT_FALSE(widget<QLabel>(*page, "m_osLogo")->pixmap(Qt::ReturnByValue).isNull());
        EXPECT_EQ(QStringLiteral("Choose..."), widget<QPushButton>(*page, "m_pbChoose")->text());
    }
}

TEST_F(ExtStorage, UnreadableGuestOrNameLeavesTheDisplayButNextIsOn)
{
    // Only the reading of the name fails; the file itself is accepted. The page thus stays on its
    // "not selected" view although Next is enabled.
    WizardSession wizard(WizardSide::Client, 0,
                         scenarioWith({}, R"("results": {"ZlvZRVMigration_GetVmName": {"rc": "0x80000001"}})"));
    CWPExStorageImage* page = enter(wizard);
    page->setVmPath(device()->path("fennick/Win7.zvs"));
    EXPECT_TRUE(wizard.log.contains("Error: Failed to get the vm name. error 0x80000001"));
    EXPECT_EQ(QStringLiteral("m_vmNotSelected"), shownSubPage(*page));
    EXPECT_TRUE(page->isComplete());
}

// The dialog of a click; null when none shows.
QFileDialog* shownDialog()
{
    QFileDialog* found = nullptr;
    settle([&] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QFileDialog*>(window); dialog && dialog->isVisible())
                found = dialog;
        }
        return found != nullptr;
    });
    return found;
}

// True once the dialog has been deleted (outside an event loop deletions wait to be sent).
bool gone(const QPointer<QFileDialog>& dialog)
{
    return settle([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return dialog.isNull();
    });
}

TEST_F(ExtStorage, TheDialogStartsAtTheLastChoiceAndACancelKeepsIt)
{
    WizardSession wizard(WizardSide::Client, 0);
    CWPExStorageImage* page = enter(wizard);
    QPushButton* choose = widget<QPushButton>(*page, "m_pbChoose");

    choose->click();
    QPointer<QFileDialog> first = shownDialog();
    ASSERT_TRUE(first);
    // Nothing has been chosen yet, so the dialog opens in the home folder.
    EXPECT_EQ(QDir::homePath(), first->directory().absolutePath());
    EXPECT_EQ(QStringList{"Virtual machines (*.zvs)"}, first->nameFilters());
    EXPECT_EQ(QFileDialog::ExistingFile, first->fileMode());
    first->selectFile(device()->path("fennick/Win7.zvs"));
    // accept() is protected in QFileDialog, so it is invoked by name through the meta-object;
    // reject() below is public.
    QMetaObject::invokeMethod(first, "accept");
    ASSERT_TRUE(gone(first)) << "the closed dialog is kept";
    EXPECT_TRUE(page->isComplete());

    choose->click();
    QPointer<QFileDialog> second = shownDialog();
    ASSERT_TRUE(second);
    // The second dialog opens in the folder of the accepted file: "fennick" after
    // "fennick/Win7.zvs".
    EXPECT_EQ(device()->path("fennick"), second->directory().absolutePath());
    second->reject();
    ASSERT_TRUE(gone(second));
    EXPECT_TRUE(page->isComplete());
    // One such log line in total: the cancelled dialog did not set a path again, not even the old
    // one.
    EXPECT_EQ(1, wizard.log.count("VM path: '"));
    EXPECT_EQ(QStringLiteral("Win7.zvs"), labelText(*page, "m_bundleName"));
}

TEST_F(ExtStorage, ReEntryShowsTheLastCopyWithoutValidatingAgain)
{
    WizardSession wizard(WizardSide::Client, 0, scenarioWith(R"("vmName": "Win7")"));
    CWPExStorageImage* page = enter(wizard);
    page->setVmPath(device()->path("fennick/Win7.zvs"));
    ASSERT_TRUE(page->isComplete());
    page->RevertPage();
    // The wizard may enter the page again by itself.
    if (page->GetPageState() == PS_IDLE)
        page->enterPage(GUI::ForwardDirection);
    // The state check above enters the page only if the wizard has not done so, which makes two
    // entries in either case.
    EXPECT_EQ(2, wizard.log.count("Page \"Preparing to Copy\" - executing"));
    EXPECT_TRUE(page->isComplete());
    EXPECT_EQ(QStringLiteral("m_vmValidationSuccess"), shownSubPage(*page));
    // The backend was given the file once, during setVmPath, so the second entry shows the
    // remembered result.
    EXPECT_EQ(1, wizard.scenario().calls("ZlvZRVMigration_SetZlvConfigFile").size());
    EXPECT_EQ(1, wizard.log.count("VM validation result: "));
}

TEST_F(ExtStorage, AppStoreAsksAboutACopyWithoutUserProfiles)
{
    // The question is expected only in the App Store edition and only with zero user profiles.
    // Just the second button, "Cancel", holds the page back; MBB_NONE, no button chosen, goes on
    // like "Continue anyway".
    const struct {
        quint32 flags;
        int profiles;
        int answer; // -1: no question
        bool committed;
    } rows[] = {{WizardFlags::AppStoreEdition, 0, MBB_SECOND, false},
                {WizardFlags::AppStoreEdition, 0, MBB_FIRST, true},
                {WizardFlags::AppStoreEdition, 0, MBB_NONE, true},
                {WizardFlags::AppStoreEdition, 2, -1, true},
                {0, 0, -1, true}};
    for (const auto& row : rows) {
        WizardSession wizard(WizardSide::Client, row.flags,
                             scenarioWith(QByteArray(R"("userProfiles": )") + QByteArray::number(row.profiles)));
        CWPExStorageImage* page = enter(wizard);
        page->setVmPath(device()->path(row.flags ? "appstore/current" : "fennick/Win7.zvs"));
        // The responder and its answer are set up before CommitPage, because the question is asked
        // and answered inside that call and decides its return value.
        MessageBoxResponder responder;
        if (row.answer >= 0)
            responder.answer(row.answer);
        EXPECT_EQ(row.committed, page->CommitPage()) << row.flags << " " << row.answer;
        EXPECT_EQ(row.committed ? PS_COMPLETED : PS_EXECUTING, page->GetPageState());
        if (row.answer < 0) {
            EXPECT_TRUE(responder.boxes().isEmpty());
            continue;
        }
        ASSERT_EQ(1, responder.boxes().size());
        const MessageBoxResponder::Box& box = responder.boxes()[0];
        EXPECT_TRUE(box.message.startsWith("The virtual machine you selected was created by an older version"));
        EXPECT_TRUE(box.description.contains("<a href=\"file://")) << box.description.toStdString();
        EXPECT_EQ(QStringList({"Continue anyway", "Cancel"}), box.buttons);
    }
}

// Not based on the ExtStorage fixture, so it also runs where no external device can be made.
TEST(ExtStorageTexts, IntroByEditionAndProduct)
{
    // The title depends on edition and product, the help topic only on the edition: both ordinary
    // rows expect 33155 although their products differ.
    const struct {
        quint32 flags;
        int product;
        const char* start;
        int help;
    } rows[] = {{WizardFlags::AppStoreEdition, WizardProduct::Brelk, "Please install Zolvane Relocor Agent on your PC from",
                 29378},
                {0, WizardProduct::Sorvi,
                 "Please install Zolvane Relocor Agent on your PC. The installation files can be found on the Zolvane "
                 "Fennick disc",
                 33155},
                {0, WizardProduct::Brelk, "Please install Zolvane Relocor Agent on the source computer you want to migrate.",
                 33155}};
    for (const auto& row : rows) {
        WizardSession wizard(WizardSide::Client, row.flags, scenarioWith({}), row.product);
        ASSERT_EQ(0, wizard.initResult);
        // The page is not entered here: its texts must be in place as soon as the wizard has been
        // created.
        auto* page = qobject_cast<CWPExStorageImage*>(wizard.page(WP_EX_STORAGE_IMAGE));
        EXPECT_TRUE(labelText(*page, "m_lblTitle").startsWith(row.start)) << labelText(*page, "m_lblTitle").toStdString();
        EXPECT_TRUE(labelText(*page, "m_subTitle").startsWith("Use Zolvane Relocor Agent to transfer"));
        EXPECT_EQ(row.help, page->getHelpTopicId());
        EXPECT_EQ(QStringLiteral("Preparing to Copy"), page->title());
        QString name;
        // Besides the returned flag, the call fills in `name`, which must be the same text as the
        // page's title.
        EXPECT_TRUE(page->IsPresentInTOC(name));
        EXPECT_EQ(QStringLiteral("Preparing to Copy"), name);
    }
}

} // namespace
