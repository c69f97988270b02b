// zlv-wizarddemo OUTDIR [--auto]: a wizard of five pages on the GUI library's framework, for the
// walk under Xvfb. Two widget pages and three QML pages: the second chooses among toggle buttons
// that a Repeater makes, the third finishes its work by itself 2 s after it is entered.
//
// Standard output, a line each, flushed at once:
//   window WID                   the window's X id (decimal), once shown
//   page ID TITLE                a page is entered
//   item NAME X Y W H            once the page is in place: its title, the wizard's buttons that
//                                show and the page's own controls, in window coordinates
//   ready ID                     the page is in place, OUTDIR/page-ID.png written
//   finished RESULT              the wizard ended; the program exits with 0
// --auto makes each page's choice and presses Return itself.

#include "platform/zlvgui/CAbstractProgressOperation.h"
#include "platform/zlvgui/CAbstractWizardModel.h"
#include "platform/zlvgui/CAbstractWizardPageFactory.h"
#include "platform/zlvgui/CAbstractWizardPageFlow.h"
#include "platform/zlvgui/CContent.h"
#include "platform/zlvgui/CContentArea.h"
#include "platform/zlvgui/CContentWindow.h"
#include "platform/zlvgui/CDeclarativeWizardContentProvider.h"
#include "platform/zlvgui/CDeclarativeWizardProxyPage.h"
#include "platform/zlvgui/CMultilineCheckBox.h"
#include "platform/zlvgui/DeclarativeWidgets.h"
#include "platform/zlvgui/QuickItemUtils.h"
#include "platform/zlvgui/WidgetUtils.h"
#include "platform/zlvgui/ZlvGui.h"
#include "testsupport/QtStartWithoutLeaks.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWizardPage>

#include <cstdio>

namespace {

// The values must run upward without gaps, because DemoFlow finds the next page by adding 1 and
// stops at Done. They also appear in the printed lines and the picture names, so renumbering
// changes what a reader of the output sees.
enum DemoPage { Welcome = 1, Method, Collect, Confirm, Done };

// Time for the window to show a page's pixels once the page says it is in place.
const int kSettleMs = 250;
// Divides the elapsed time in CollectPage, so it must not be 0.
const int kCollectMs = 2000;
// Counts for the whole run, not for one page, and also applies without --auto, when a person works
// the wizard.
const int kDeadlineMs = 90000;

void say(const QString& line)
{
    // The text goes in as an argument, not as the format, so a percent sign in a title prints as
    // it is.
    std::printf("%s\n", qPrintable(line));
    // Output to a pipe is buffered in blocks, so without the flush a program waiting for a line
    // could wait until exit.
    std::fflush(stdout);
}

// Returns a page without a parent, for the caller to hand on. The label and extra become the
// page's children through its layout, so they are deleted with it.
QWizardPage* form(const QString& text, QWidget* extra = nullptr)
{
    auto* page = new QWizardPage;
    page->setStyleSheet(QStringLiteral("QWizardPage { background-color: transparent; } QLabel, QCheckBox { color: #cccccc; font-size: 14px; }"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 16, 24, 16);
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    layout->addWidget(label);
    if (extra)
        layout->addWidget(extra);
    // Takes up the spare height, so the label and the control stay at the top.
    layout->addStretch(1);
    return page;
}

class WelcomePage : public CDeclarativeWizardProxyPage {
public:
    WelcomePage(CAbstractWizardModel& model) : CDeclarativeWizardProxyPage(model, Welcome)
    {
        setTitle(QStringLiteral("Welcome"));
        setSourcePage(form(QStringLiteral("This wizard walks through widget pages and QML pages.")));
    }
};

// The choice is kept in the QML item's "chosen" property, not in this class: isComplete() reads it
// anew at each call, and the item's change signal tells the wizard to ask again.
class MethodPage : public CDeclarativeWizardPage {
public:
    MethodPage(CAbstractWizardModel& model) : CDeclarativeWizardPage(model, Method)
    {
        setTitle(QStringLiteral("Choose a Method"));
    }
    QUrl pageQml() const override { return QUrl(QStringLiteral("qrc:/demo/MethodPage.qml")); }
    bool isComplete() const override
    {
        // With no item loaded, no such property or an empty string, the answer is false.
        return pageContentItem() && !pageContentItem()->property("chosen").toString().isEmpty();
    }
    void processPageContentChange(QQuickItem* item) override
    {
        // The signal is declared in QML, so there is no C++ member pointer to connect to and the
        // string form is needed.
        if (item)
            connect(item, SIGNAL(chosenChanged()), this, SIGNAL(completeChanged()));
        // Sent for a null item as well, since losing the content also changes what isComplete()
        // answers.
        emit completeChanged();
    }
};

// Works on its own once entered and lets the wizard go on when done; Next is never enabled.
class CollectPage : public CDeclarativeWizardPage {
public:
    CollectPage(CAbstractWizardModel& model) : CDeclarativeWizardPage(model, Collect)
    {
        setTitle(QStringLiteral("Collecting Data"));
        m_operation.setName(QStringLiteral("Collecting"));
        m_timer.setInterval(100);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            // At 500 ms this is 500 * 100 / 2000 = 25. A late tick can pass the end: 2060 ms gives
            // 103, which the text below caps at 100.
            const int percent = int(m_clock.elapsed() * 100 / kCollectMs);
            m_operation.setProgress(percent);
            m_operation.setDescription(QStringLiteral("%1 of 100 parts").arg(qMin(percent, 100)));
            if (percent >= 100) {
                // Stopped before the signal, so that no further tick can report the end a second
                // time.
                m_timer.stop();
                emit pageFinished();
            }
        });
    }
    QUrl pageQml() const override { return QUrl(QStringLiteral("qrc:/demo/CollectPage.qml")); }
    bool isComplete() const override { return false; }
    bool validatePage() override { return false; }
    // Restarts the clock whichever way the page is entered, so coming back to it begins again at 0
    // percent.
    void enterPage(GUI::DirectionType) override
    {
        m_operation.start();
        m_clock.start();
        m_timer.start();
    }
    void rollBackPage() override
    {
        // Without this the timer could still send pageFinished() after the user has gone back.
        m_timer.stop();
        emit pageRolledBack(true);
    }
    void processPageContentChange(QQuickItem* item) override
    {
        // The item gets a plain pointer to a member of this page, so it must not use the operation
        // once the page is destroyed.
        if (item)
            item->setProperty("operation", QVariant::fromValue<QObject*>(&m_operation));
    }

private:
    CAbstractProgressOperation m_operation;
    QTimer m_timer;
    QElapsedTimer m_clock;
};

class ConfirmPage : public CDeclarativeWizardProxyPage {
public:
    ConfirmPage(CAbstractWizardModel& model) : CDeclarativeWizardProxyPage(model, Confirm)
    {
        setTitle(QStringLiteral("Confirm Settings"));
        // Created before setSourcePage() hands the page over, since isComplete() uses m_box
        // without a null test.
        m_box = new CMultilineCheckBox(QStringLiteral("I have read what the wizard will do and want it to go on, "
                                                      "even though this text is long enough to wrap."));
        // Walker prints this name in the box's item line.
        m_box->setObjectName(QStringLiteral("confirmBox"));
        connect(m_box, &CMultilineCheckBox::toggled, this, &CAbstractWizardPage::completeChanged);
        setSourcePage(form(QStringLiteral("Tick the box to go on."), m_box));
    }
    bool isComplete() const override { return m_box->isChecked(); }
    CMultilineCheckBox* box() const { return m_box; }

private:
    // Not owned here: form() puts the box into the widget page's layout, which makes it that
    // page's child.
    CMultilineCheckBox* m_box;
};

class DonePage : public CDeclarativeWizardPage {
public:
    DonePage(CAbstractWizardModel& model) : CDeclarativeWizardPage(model, Done) { setTitle(QStringLiteral("All Done")); }
    QUrl pageQml() const override { return QUrl(QStringLiteral("qrc:/demo/DonePage.qml")); }
};

class DemoFlow : public CAbstractWizardPageFlow {
public:
    // -1 stands for "no page" both ways: asked with -1 it gives Welcome, then 1 leads to 2 and so
    // on up to 4 to 5, and Done gives -1.
    int getDefNextPageId(int id) const override { return id == -1 ? Welcome : id < Done ? id + 1 : -1; }
};

class DemoFactory : public CAbstractWizardPageFactory {
public:
    // Makes a new page at each call. A page added to DemoPage needs a case here too, or its id
    // yields null.
    CAbstractWizardPage* createPage(int id, CAbstractWizardModel& model) override
    {
        switch (id) {
        case Welcome:
            return new WelcomePage(model);
        case Method:
            return new MethodPage(model);
        case Collect:
            return new CollectPage(model);
        case Confirm:
            return new ConfirmPage(model);
        case Done:
            return new DonePage(model);
        }
        return nullptr;
    }
};

class DemoModel : public CAbstractWizardModel {
public:
    DemoModel()
    {
        setPageFlow(new DemoFlow);
        setPageFactory(new DemoFactory);
    }
};

// Prints where things are, writes the picture, and in --auto mode acts for the user.
class Walker : public QObject {
public:
    // The window and the provider are only borrowed and must outlive the Walker; main() declares
    // them before it for that reason.
    Walker(CContentWindow* window, CDeclarativeWizardContentProvider* provider, const QString& outDir, bool automatic)
        : m_window(window), m_provider(provider), m_outDir(outDir), m_auto(automatic)
    {
    }

    void pageReady(CDeclarativeWizardPage* page)
    {
        // The page may be deleted while the timer runs; the guard then turns null.
        QPointer<CDeclarativeWizardPage> guard(page);
        QTimer::singleShot(kSettleMs, this, [this, guard] {
            // If the wizard has moved on in the meantime, a report would describe and photograph
            // another page under this one's id.
            if (guard && guard == m_provider->wizardModel()->wizardCtrl()->currentPage())
                report(guard);
        });
    }

private:
    void item(const QString& name, const QRect& rect)
    {
        say(QStringLiteral("item %1 %2 %3 %4 %5").arg(name).arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height()));
    }

    // A QML item's rectangle in the window.
    void quickItem(QQuickItem* item, QQuickWidget* view)
    {
        // A name that isn't found and a hidden item are passed over silently, which lets report()
        // ask for every button on every page.
        if (!item || !view || !item->isVisible())
            return;
        // Rounds outwards to whole pixels: x 10.4 with width 100.2 becomes x 10 with width 101.
        const QRect scene = item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect();
        // Scene coordinates start at the QQuickWidget's corner, so its offset in the window is
        // added. The parameter hides the method of the same name, hence this->.
        this->item(item->objectName(), scene.translated(view->mapTo(m_window, QPoint(0, 0))));
    }

    // The order matters to whoever reads the output: items first, then the picture, then "ready",
    // and only then the action that may change the page.
    void report(CDeclarativeWizardPage* page)
    {
        CContent* frameContent = m_provider->contentArea()->currentContent();
        auto* frameView = frameContent ? qobject_cast<QQuickWidget*>(frameContent->view()) : nullptr;
        auto* frame = frameContent ? qobject_cast<QQuickItem*>(frameContent->rootObject()) : nullptr;
        for (const char* name : {"wizardTitle", "wizardBackButton", "wizardNextButton", "wizardFinishButton",
                                 "wizardCancelButton"})
            quickItem(findChildItem(frame, QString::fromLatin1(name)), frameView);
        CContent* pageContent = m_provider->pageContent();
        auto* pageView = pageContent ? qobject_cast<QQuickWidget*>(pageContent->view()) : nullptr;
        for (const char* name : {"btnNetwork", "btnStorage", "btnCable"})
            quickItem(findChildItem(page->pageContentItem(), QString::fromLatin1(name)), pageView);
        // ConfirmPage has no Q_OBJECT macro, so qobject_cast can't be used to tell it apart.
        if (auto* confirm = dynamic_cast<ConfirmPage*>(page)) {
            CMultilineCheckBox* box = confirm->box();
            item(box->objectName(), QRect(box->mapTo(m_window, QPoint(0, 0)), box->size()));
        }
        m_window->grab().save(QDir(m_outDir).filePath(QStringLiteral("page-%1.png").arg(page->pageId())));
        say(QStringLiteral("ready %1").arg(page->pageId()));
        if (m_auto)
            act(page);
    }

    // Makes the choice first and triggers the default action afterwards, because Method and
    // Confirm aren't complete until something is chosen or ticked.
    void act(CDeclarativeWizardPage* page)
    {
        if (page->pageId() == Method)
            QMetaObject::invokeMethod(findChildItem(page->pageContentItem(), QStringLiteral("btnStorage")), "clicked");
        if (auto* confirm = dynamic_cast<ConfirmPage*>(page))
            confirm->box()->setChecked(true);
        // Collect is left alone, as it sends pageFinished() by itself.
        if (page->pageId() != Collect)
            m_provider->wizardCtrl()->triggerDefaultAction();
    }

    CContentWindow* m_window;
    CDeclarativeWizardContentProvider* m_provider;
    QString m_outDir;
    bool m_auto;
};


} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || (argc == 3 && qstrcmp(argv[2], "--auto") != 0) || argc > 3) {
        std::fprintf(stderr, "usage: zlv-wizarddemo OUTDIR [--auto]\n");
        return 2;
    }
    // Qt wants this set before the application object exists.
    QApplication::setDesktopSettingsAware(false);
    ZLV_QT_START_WITHOUT_LEAKS(QApplication app(argc, argv));
    if (ZlvGui::init(0) != ZlvGuiResult::Ok)
        return 1;
    DeclarativeWidgets::initialize();
    const QString outDir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(outDir);

    // Stays -1 unless the wizard reports its end.
    int result = -1;
    {
        // The inner block destroys the walker, provider, model and window, in that order, while
        // the application object still exists.
        CContentWindow window;
        WidgetUtils::setWindowResizeEnabled(&window, false);
        window.setWindowTitle(QStringLiteral("Wizard demo"));
        DemoModel model;
        CDeclarativeWizardContentProvider provider(window.contentWidget()->contentArea(), &model, &window);
        // The check at the top lets a third argument through only if it is --auto, so the count is
        // enough.
        Walker walker(&window, &provider, outDir, argc == 3);

        CWizardController* ctrl = model.wizardCtrl();
        // Connected before the handler below, so "page" is printed before that one sets up the
        // wait for "ready".
        QObject::connect(ctrl, &CWizardController::currentPageChanged, &walker, [ctrl](int id) {
            say(QStringLiteral("page %1 %2").arg(id).arg(ctrl->currentTitle()));
        });
        // A page is in place once its content is ready; pages are made on demand, so follow each.
        QObject::connect(ctrl, &CWizardController::currentPageChanged, &walker, [&provider, &walker, &model](int id) {
            auto* page = qobject_cast<CDeclarativeWizardPage*>(model.page(id));
            CContent* content = provider.pageContent();
            if (page && content)
                QObject::connect(content, &CContent::contentReady, &walker, [&walker, page] { walker.pageReady(page); });
        });
        QObject::connect(&model, &CAbstractWizardModel::finished, &app, [&result](int code) {
            result = code;
            say(QStringLiteral("finished %1").arg(code));
            QCoreApplication::exit(0);
        });
        QTimer::singleShot(kDeadlineMs, &app, [] {
            std::fprintf(stderr, "zlv-wizarddemo: the wizard did not end in time\n");
            QCoreApplication::exit(3);
        });

        // Comes after the connections, so that the first page is reported like the others.
        provider.startWizard({{QStringLiteral("wizardStyleType"), QStringLiteral("zf10")}}, GUI::NoAnimation);
        window.move(40, 40);
        window.show();
        window.activateWindow();
        say(QStringLiteral("window %1").arg(window.winId()));
        const int code = app.exec();
        // The deadline's 3 leaves here.
        if (code != 0)
            return code;
    }
    // If the event loop ends with 0 but the wizard never finished, result is still -1 and the
    // program returns 1.
    return result >= 0 ? 0 : 1;
}
