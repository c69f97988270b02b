// zlv-wizardwalk --side 0|1 --flags HEX --script FILE [--shots DIR]: the migration wizard made as
// the agent makes it (its session on the migration-agent backend that ZLV_ZRAGENT_BACKEND names),
// walked by a script on its real buttons. A step per line:
//   next | back | finish | cancel      presses that button (a button hidden or disabled: "refused")
//   close                              asks the window to close
//   answer N                           the next message box answers with button N (0, 1, 2; 3 none)
//   set OBJECT PROPERTY VALUE          on the current page's object of that name (the path of a
//                                      CFilePathSelector through setPath)
//   click OBJECT                       a click in the middle of the current page's button of that
//                                      name (a dialog it opens stays open while the walk goes on)
//   wait PAGE [SECONDS]                until the page is shown, in place in the window (default
//                                      30 s; else exit 1)
//   ready BUTTON [SECONDS]             until that button (next, back, finish, cancel) can be pressed
//   progress PERCENT [SECONDS]         until the migration's progress reached PERCENT (default 30 s)
//   drop                               ends the migration's connection to its agent as a network
//                                      failure would (live backend)
//   waitfile PATH [SECONDS]            until the file PATH exists (default 30 s; else exit 1): the
//                                      test's signal, while the wizard goes on
//   run COMMAND                        runs the command with /bin/sh -c and waits for it; a
//                                      non-zero exit fails the walk
//   onbox COMMAND                      when the next message box shows, before it is answered, runs
//                                      the command with /bin/sh -c and says "onbox STATUS"
//   offered OBJECT                     prints "offered PATH" for each path the current page's
//                                      CFilePathSelector of that name offers, then "offered end"
//   controls [SECONDS]                 once the window manager has framed the shown windows and
//                                      their geometry holds still (default 30 s; else exit 1),
//                                      prints where their controls lie, each scrolled into sight
//                                      first (testsupport/gui/ScreenControls.h): the lines of
//                                      testsupport/ScreenReading.h, then "controls end"
//   dismiss                            closes the dialog in front as Escape does
//   choose PATH                        picks PATH in the file dialog that is shown and accepts it
//   syscfg                             prints the source computer's configuration as the session
//                                      has it: "disk N BYTES", then "layout N PART BYTES USED"
//                                      for each partition of that disk
//   pause SECONDS
// Empty lines and lines from '#' on are skipped. Standard output, a line each:
//   window WID                         the window's X id, once shown
//   page ID                            a page is shown (entered, or shown again after a roll-back)
//   item NAME X Y W H                  the wizard's buttons that show, in window coordinates, once a
//                                      page is in place
//   box KIND "MESSAGE"                 a message box (kind 0 information, 1 error, 2 warning, 3 question)
//   detail "DESCRIPTION"               after a box line, the box's description when it has one
//   refused STEP                       a button that cannot be pressed now
//   finished R                         the wizard ended with R
//   handles N                          live handles of the migration-agent library and the SDK,
//                                      once the wizard is gone
// The walk ends with the wizard or after the last step.

#include "RelocorGUI/CRelocorWizardLogic.h"
#include "RelocorGUI/CRelocorWizardModel.h"
#include "RelocorGUI/CRelocorWizardPageLogicWrap.h"

#include "agent/app/kit/CFilePathSelector.h"
#include "agent/app/kit/MessageBoxes.h"
#include "common/Logger.h"
#include "common/QtMessageLog.h"
#include "platform/sdk/ZlvSdkServer.h"
#include "platform/zlvgui/CContent.h"
#include "platform/zlvgui/CContentArea.h"
#include "platform/zlvgui/CContentWindow.h"
#include "platform/zlvgui/CDeclarativeWizardContentProvider.h"
#include "platform/zlvgui/DeclarativeWidgets.h"
#include "platform/zlvgui/QuickItemUtils.h"
#include "platform/zlvgui/WidgetUtils.h"
#include "platform/zlvgui/ZlvGui.h"
#include "platform/zragent/testing/zragent_test.h"
#include "testsupport/QtStartWithoutLeaks.h"
#include "testsupport/gui/ScreenControls.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWidget>
#include <QTest>
#include <QTimer>
#include <QWizardPage>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

enum ExitCode { kOk = 0, kStepFailed = 1, kUsage = 2, kInitFailed = 3 };

const int kDefaultWaitSeconds = 30;
// Time for the window to show a page's pixels once the page is in place.
const int kSettleMs = 250;
// Readings of the controls' places alike in a row that show the windows at rest.
const int kStillReadings = 4;

void say(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

int usage()
{
    std::fprintf(stderr, "usage: zlv-wizardwalk --side 0|1 --flags HEX --script FILE [--shots DIR]\n");
    return kUsage;
}

struct Options {
    int side = -1;
    quint32 flags = 0;
    bool flagsGiven = false;
    QString script;
    QString shots;
};

bool parse(const QStringList& args, Options& o)
{
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (i + 1 >= args.size())
            return false;
        const QString value = args[++i];
        bool ok = true;
        if (a == QLatin1String("--side"))
            o.side = value.toInt(&ok);
        else if (a == QLatin1String("--flags"))
            o.flags = value.toUInt(&ok, 16), o.flagsGiven = ok;
        else if (a == QLatin1String("--script"))
            o.script = value;
        else if (a == QLatin1String("--shots"))
            o.shots = value;
        else
            return false;
        if (!ok)
            return false;
    }
    return (o.side == 0 || o.side == 1) && o.flagsGiven && !o.script.isEmpty();
}

class Walk : public QObject {
public:
    Walk(CContentWindow* window, CDeclarativeWizardContentProvider* provider, CRelocorWizardModel* model,
         QStringList steps, QString shots)
        : m_window(window), m_provider(provider), m_model(model), m_steps(std::move(steps)), m_shots(std::move(shots))
    {
        m_responder.onBox = [this](const MessageBoxResponder::Box& box) {
            say(QStringLiteral("box %1 \"%2\"").arg(box.kind).arg(box.message));
            if (!box.description.isEmpty())
                say(QStringLiteral("detail \"%1\"").arg(box.description));
            if (!m_onBox.isEmpty()) {
                const QString command = m_onBox;
                m_onBox.clear();
                say(QStringLiteral("onbox %1").arg(QProcess::execute(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command})));
            }
        };
        connect(model->wizardCtrl(), &CWizardController::currentPageChanged, this, &Walk::onPageShown);
        connect(&m_waitTick, &QTimer::timeout, this, &Walk::checkWait);
        connect(model->getZRLogic()->getEventHandler(), &ZrvEvtHandler::sNotifyProgress, this,
                [this](MigrationNotification, int, int percent) {
                    m_progress = qMax(m_progress, percent);
                    checkWait();
                },
                Qt::QueuedConnection);
        connect(model, &CAbstractWizardModel::finished, this, [this](int result) {
            say(QStringLiteral("finished %1").arg(result));
            m_finished = true;
            QCoreApplication::exit(m_failed ? kStepFailed : kOk);
        });
    }

    void start() { QTimer::singleShot(0, this, &Walk::step); }

private:
    void onPageShown(int id)
    {
        say(QStringLiteral("page %1").arg(id));
        checkWait();
        CContent* content = m_provider->pageContent();
        if (!content)
            return;
        connect(content, &CContent::contentReady, this, [this, id] {
            QTimer::singleShot(kSettleMs, this, [this, id] {
                if (m_model && m_model->wizardCtrl()->currentPageId() == id)
                    report(id);
            });
        });
    }

    // The current page's view stands in the page area, its animation over.
    bool pageInPlace() const
    {
        CContent* content = m_provider->pageContent();
        return content && m_provider->pageArea() && m_provider->pageArea()->currentContent() == content;
    }

    QQuickItem* frameItem(QQuickWidget** view) const
    {
        CContent* frame = m_provider->contentArea()->currentContent();
        *view = frame ? qobject_cast<QQuickWidget*>(frame->view()) : nullptr;
        return frame ? qobject_cast<QQuickItem*>(frame->rootObject()) : nullptr;
    }

    QRect itemRect(QQuickItem* item, QQuickWidget* view) const
    {
        const QRect scene = item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect();
        return scene.translated(view->mapTo(m_window, QPoint(0, 0)));
    }

    void report(int id)
    {
        QQuickWidget* view = nullptr;
        QQuickItem* frame = frameItem(&view);
        for (const char* name : {"wizardBackButton", "wizardNextButton", "wizardFinishButton", "wizardCancelButton"}) {
            QQuickItem* item = findChildItem(frame, QString::fromLatin1(name));
            if (item && view && item->isVisible()) {
                const QRect r = itemRect(item, view);
                say(QStringLiteral("item %1 %2 %3 %4 %5").arg(QLatin1String(name)).arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()));
            }
        }
        if (!m_shots.isEmpty())
            m_window->grab().save(QDir(m_shots).filePath(QStringLiteral("page-%1.png").arg(id)));
    }

    // The wizard's button of that name when it shows and is enabled.
    QQuickItem* pressable(const char* name, QQuickWidget** view) const
    {
        QQuickItem* item = findChildItem(frameItem(view), QString::fromLatin1(name));
        return item && *view && item->isVisible() && item->isEnabled() ? item : nullptr;
    }

    // Presses the button where a user would, when it shows and is enabled.
    bool press(const char* name)
    {
        QQuickWidget* view = nullptr;
        QQuickItem* item = pressable(name, &view);
        if (!item)
            return false;
        const QPoint at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, at);
        return true;
    }

    QObject* findOnPage(const QString& name) const
    {
        auto* page = qobject_cast<CDeclarativeWizardProxyPage*>(m_model->wizardCtrl()->currentPage());
        if (!page)
            return nullptr;
        if (QObject* found = page->findChild<QObject*>(name))
            return found;
        if (QWizardPage* source = page->sourcePage(); source && source->findChild<QObject*>(name))
            return source->findChild<QObject*>(name);
        return findChildItem(page->pageContentItem(), name);
    }

    void printSysCfg()
    {
        ZrvHandleWrap sysCfg;
        ZrvHandleWrap disks;
        ZRV_CHECKED_CALL_ASSERT(ZlvZRAgent_GetSysCfg, (m_model->getZRLogic()->GetAgentHandle(), &sysCfg.GetHandle()));
        ZRV_CHECKED_CALL_ASSERT(ZlvZRVSysCfg_GetDiskList, (sysCfg, &disks.GetHandle()));
        const ZLV_UINT32 diskCount = GetVal(ZlvZRVHndlList_GetItemsCount, disks, 0u);
        for (ZLV_UINT32 i = 0; i < diskCount; ++i) {
            ZrvHandleWrap disk;
            ZRV_CHECKED_CALL_ASSERT(ZlvZRVHndlList_GetItem, (disks, i, &disk.GetHandle()));
            const ZLV_UINT32 number = GetVal(ZlvZRVSysCfgDisk_GetNumber, disk, 0u);
            say(QStringLiteral("disk %1 %2").arg(number).arg(GetVal(ZlvZRVSysCfgDisk_GetSize, disk, ZLV_UINT64(0))));
            ZrvHandleWrap layouts;
            ZRV_CHECKED_CALL_ASSERT(ZlvZRVSysCfgDisk_GetVolumeList, (disk, &layouts.GetHandle()));
            const ZLV_UINT32 layoutCount = GetVal(ZlvZRVHndlList_GetItemsCount, layouts, 0u);
            for (ZLV_UINT32 j = 0; j < layoutCount; ++j) {
                ZrvHandleWrap layout;
                ZRV_CHECKED_CALL_ASSERT(ZlvZRVHndlList_GetItem, (layouts, j, &layout.GetHandle()));
                ZLV_UINT64 total = 0, free = 0, used = 0;
                ZRV_CHECKED_CALL_ASSERT(ZlvZRVSysCfgVolume_GetFsSpace, (layout, &total, &free, &used));
                say(QStringLiteral("layout %1 %2 %3 %4")
                        .arg(number)
                        .arg(GetVal(ZlvZRVSysCfgVolume_GetPartitionNumber, layout, 0u))
                        .arg(GetVal(ZlvZRVSysCfgVolume_GetSize, layout, ZLV_UINT64(0)))
                        .arg(used));
            }
        }
    }

    void fail(const QString& why)
    {
        std::fprintf(stderr, "zlv-wizardwalk: %s\n", qPrintable(why));
        m_failed = true;
        QCoreApplication::exit(kStepFailed);
    }

    // Goes on with the next step once `done` holds, or fails with `failure` after `seconds`. The
    // wait is a timer of the application's own loop, not a loop nested in this step: a nested loop
    // is not always given what other threads post meanwhile (the library's notifications), and
    // the walk would wait for them in vain. It looks again at each progress report and each tick,
    // not in a busy loop: a walk that polled would take a core from the migration it waits for.
    void awaitThen(std::function<bool()> done, int seconds, QString failure, std::function<QString()> detail = {})
    {
        m_waitDone = std::move(done);
        m_waitFailure = std::move(failure);
        m_waitDetail = std::move(detail);
        m_waitDeadline.setRemainingTime(qint64(seconds) * 1000);
        m_waitTick.start(50);
        checkWait();
    }

    void checkWait()
    {
        if (!m_waitDone)
            return;
        const bool ended = m_finished || !m_model;
        const bool done = !ended && m_waitDone();
        if (!done && !ended && !m_waitDeadline.hasExpired())
            return;
        m_waitTick.stop();
        m_waitDone = nullptr;
        if (done)
            QTimer::singleShot(0, this, &Walk::step);
        else if (!ended)
            fail(m_waitDetail ? m_waitFailure + m_waitDetail() : m_waitFailure);
    }

    void step()
    {
        if (m_finished || !m_model)
            return;
        if (m_steps.isEmpty()) {
            QCoreApplication::exit(m_failed ? kStepFailed : kOk);
            return;
        }
        const QString line = m_steps.takeFirst();
        const QStringList f = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const QString verb = f.value(0);
        static const QMap<QString, const char*> kButtons = {{"next", "wizardNextButton"},
                                                            {"back", "wizardBackButton"},
                                                            {"finish", "wizardFinishButton"},
                                                            {"cancel", "wizardCancelButton"}};
        int delayMs = 0;
        if (kButtons.contains(verb) && f.size() == 1) {
            if (!press(kButtons.value(verb)))
                say(QStringLiteral("refused %1").arg(verb));
        } else if (verb == QLatin1String("close") && f.size() == 1) {
            m_window->close();
        } else if (verb == QLatin1String("answer") && f.size() == 2) {
            m_responder.answer(f[1].toInt());
        } else if (verb == QLatin1String("set") && f.size() >= 3) {
            QObject* target = findOnPage(f[1]);
            const QString value = f.mid(3).join(QLatin1Char(' '));
            if (!target)
                return fail(QStringLiteral("no object '%1' on page %2").arg(f[1]).arg(m_model->wizardCtrl()->currentPageId()));
            if (auto* selector = qobject_cast<CFilePathSelector*>(target); selector && f[2] == QLatin1String("path"))
                selector->setPath(value);
            else if (!target->setProperty(f[2].toLatin1().constData(), value))
                return fail(QStringLiteral("'%1' has no property '%2'").arg(f[1], f[2]));
        } else if (verb == QLatin1String("click") && f.size() == 2) {
            auto* button = qobject_cast<QAbstractButton*>(findOnPage(f[1]));
            if (!button)
                return fail(QStringLiteral("no button '%1' on page %2").arg(f[1]).arg(m_model->wizardCtrl()->currentPageId()));
            // From the event loop: a dialog that the click opens with its own loop leaves the walk
            // going on inside that loop.
            QMetaObject::invokeMethod(
                button, [button] { QTest::mouseClick(button, Qt::LeftButton); }, Qt::QueuedConnection);
        } else if (verb == QLatin1String("wait") && (f.size() == 2 || f.size() == 3)) {
            const int page = f[1].toInt();
            const int seconds = f.size() == 3 ? f[2].toInt() : kDefaultWaitSeconds;
            return awaitThen([this, page] { return m_model->wizardCtrl()->currentPageId() == page && pageInPlace(); }, seconds,
                             QStringLiteral("page %1 not shown within %2 s").arg(page).arg(seconds));
        } else if (verb == QLatin1String("ready") && kButtons.contains(f.value(1)) && (f.size() == 2 || f.size() == 3)) {
            const int seconds = f.size() == 3 ? f[2].toInt() : kDefaultWaitSeconds;
            const char* button = kButtons.value(f[1]);
            return awaitThen(
                [this, button] {
                    QQuickWidget* view = nullptr;
                    return pressable(button, &view) != nullptr;
                },
                seconds, QStringLiteral("%1 not ready within %2 s").arg(f[1]).arg(seconds));
        } else if (verb == QLatin1String("progress") && (f.size() == 2 || f.size() == 3)) {
            const int percent = f[1].toInt();
            const int seconds = f.size() == 3 ? f[2].toInt() : kDefaultWaitSeconds;
            return awaitThen([this, percent] { return m_progress >= percent; }, seconds,
                             QStringLiteral("progress %1 not reached within %2 s").arg(percent).arg(seconds));
        } else if (verb == QLatin1String("drop") && f.size() == 1) {
            if (zragent_test_drop_connection(m_model->getZRLogic()->GetMigrationHandle()) < 0)
                return fail(QStringLiteral("the connection could not be dropped"));
        } else if (verb == QLatin1String("waitfile") && (f.size() == 2 || f.size() == 3)) {
            const QString path = f[1];
            const int seconds = f.size() == 3 ? f[2].toInt() : kDefaultWaitSeconds;
            return awaitThen([path] { return QFile::exists(path); }, seconds,
                             QStringLiteral("%1 did not come within %2 s").arg(path).arg(seconds));
        } else if (verb == QLatin1String("run") && f.size() >= 2) {
            const QString command = line.section(QLatin1Char(' '), 1).trimmed();
            if (QProcess::execute(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command}) != 0)
                return fail(QStringLiteral("'%1' failed").arg(command));
        } else if (verb == QLatin1String("onbox") && f.size() >= 2) {
            m_onBox = line.section(QLatin1Char(' '), 1).trimmed();
        } else if (verb == QLatin1String("offered") && f.size() == 2) {
            auto* selector = qobject_cast<CFilePathSelector*>(findOnPage(f[1]));
            if (!selector)
                return fail(QStringLiteral("no path selector '%1' on page %2").arg(f[1]).arg(m_model->wizardCtrl()->currentPageId()));
            for (const QString& path : selector->pathList())
                say(QStringLiteral("offered %1").arg(path));
            say(QStringLiteral("offered end"));
        } else if (verb == QLatin1String("controls") && f.size() <= 2) {
            const int seconds = f.size() == 2 ? f[1].toInt() : kDefaultWaitSeconds;
            m_lastControls.clear();
            m_stillReadings = 0;
            // The window manager has framed the windows, and readings a few ticks apart are alike:
            // it and the layouts are done.
            return awaitThen(
                [this] {
                    if (!pageInPlace() || !everyWindowFramed())
                        return false;
                    const QStringList lines = screenReadingLines(measureScreen());
                    m_stillReadings = lines == m_lastControls ? m_stillReadings + 1 : 0;
                    if (m_stillReadings == 0)
                        m_movedControls = lines;
                    m_lastControls = lines;
                    const bool still = m_stillReadings >= kStillReadings;
                    if (still) {
                        for (const QString& l : lines)
                            say(l);
                        say(QStringLiteral("controls end"));
                    }
                    return still;
                },
                seconds, QStringLiteral("the windows' geometry did not hold still within %1 s").arg(seconds),
                [this] { return QStringLiteral("; the last reading that moved:\n") + m_movedControls.join(QLatin1Char('\n')); });
        } else if (verb == QLatin1String("choose") && f.size() >= 2) {
            QFileDialog* dialog = nullptr;
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* shown = qobject_cast<QFileDialog*>(top); shown && shown->isVisible())
                    dialog = shown;
            if (!dialog)
                return fail(QStringLiteral("no file dialog to choose in"));
            // Typed whole into the name field, as a user does: a file of another folder is taken
            // at once, without the dialog reading that folder first.
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (!name)
                return fail(QStringLiteral("the file dialog has no name field"));
            name->setText(line.section(QLatin1Char(' '), 1).trimmed());
            static_cast<QDialog*>(dialog)->accept();   // the file dialog's own, virtual
        } else if (verb == QLatin1String("dismiss") && f.size() == 1) {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return fail(QStringLiteral("no dialog to dismiss"));
            dialog->reject();
        } else if (verb == QLatin1String("syscfg") && f.size() == 1) {
            printSysCfg();
        } else if (verb == QLatin1String("pause") && f.size() == 2) {
            delayMs = int(f[1].toDouble() * 1000);
        } else {
            return fail(QStringLiteral("unknown step '%1'").arg(line));
        }
        QTimer::singleShot(delayMs, this, &Walk::step);
    }

    CContentWindow* m_window;
    CDeclarativeWizardContentProvider* m_provider;
    QPointer<CRelocorWizardModel> m_model;
    QStringList m_steps;
    QString m_shots;
    QString m_onBox;   // run when the next box shows
    QStringList m_lastControls;   // the controls step's last reading
    int m_stillReadings = 0;      // and how many before it were alike
    QStringList m_movedControls;  // the last reading unlike the one before it
    MessageBoxResponder m_responder;
    bool m_finished = false;
    bool m_failed = false;
    int m_progress = 0;   // the highest overall percent the migration reported
    // The step that waits: what it waits for, until when, and what it says when the time is up.
    std::function<bool()> m_waitDone;
    QDeadlineTimer m_waitDeadline;
    QString m_waitFailure;
    std::function<QString()> m_waitDetail;   // more words on the failure, at its time
    QTimer m_waitTick;
};

QStringList readSteps(const QString& path, bool* ok)
{
    QFile file(path);
    *ok = file.open(QIODevice::ReadOnly);
    QStringList steps;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).section(QLatin1Char('#'), 0, 0).trimmed();
        if (!line.isEmpty())
            steps << line;
    }
    return steps;
}

} // namespace

int main(int argc, char** argv)
{
    // Usage first: a wrong command line needs no display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    Options options;
    if (!parse(arguments, options))
        return usage();
    installQtMessageLog();
    QApplication::setDesktopSettingsAware(false);
    ZLV_QT_START_WITHOUT_LEAKS(QApplication app(argc, argv));
    QCoreApplication::setApplicationName(QStringLiteral("Zolvane Relocor Agent"));
    bool readable = false;
    const QStringList steps = readSteps(options.script, &readable);
    if (!readable) {
        std::fprintf(stderr, "zlv-wizardwalk: cannot read the script '%s'\n", qPrintable(options.script));
        return kUsage;
    }
    if (!options.shots.isEmpty())
        QDir().mkpath(options.shots);
    if (ZlvGui::init(0) != ZlvGuiResult::Ok)
        return kInitFailed;
    DeclarativeWidgets::initialize();

    int code = kOk;
    {
        WizardModelParams params;
        params.side = options.side;
        params.productType = WizardProduct::Sorvi;
        params.flags = options.flags;
        params.styleSheet = wizardStyleSheet();
        auto model = std::make_unique<CRelocorWizardModel>(params);
        const int result = model->initWizardModel();
        if (result < 0) {
            say(QStringLiteral("init 0x%1").arg(unsigned(result), 0, 16));
            model.reset();
            say(QStringLiteral("handles %1").arg(zragent_test_live_handles() + ZlvSdk_TestLiveHandles()));
            return kInitFailed;
        }
        {
            CContentWindow window;
            WidgetUtils::setWindowResizeEnabled(&window, false);
            window.setWindowTitle(QCoreApplication::applicationName());
            CDeclarativeWizardContentProvider provider(window.contentWidget()->contentArea(), model.get(), &window);
            Walk walk(&window, &provider, model.get(), steps, options.shots);
            provider.startWizard({{QStringLiteral("wizardStyleType"), QStringLiteral("zf10")}}, GUI::NoAnimation);
            window.move(40, 40);
            window.show();
            window.activateWindow();
            say(QStringLiteral("window %1").arg(window.winId()));
            walk.start();
            code = app.exec();
        }
        model.reset();
    }
    say(QStringLiteral("handles %1").arg(zragent_test_live_handles() + ZlvSdk_TestLiveHandles()));
    return code;
}
