// The agent's main window and its pages in each of their states, over a server model without a
// server and with fixed host addresses.

#include "agent/app/CMainWndContentProvider.h"
#include "agent/app/CPageMigrationProgress.h"
#include "agent/app/CPageWaitingForConnect.h"
#include "agent/app/CPasscodeEdit.h"
#include "agent/app/CServerModel.h"
#include "agent/app/AppController.h"
#include "common/ErrStatus.h"
#include "gallery/Gallery.h"
#include "platform/zlvgui/CContentArea.h"
#include "platform/zlvgui/CContentWindow.h"
#include "platform/zlvgui/CProgressIndicator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QVBoxLayout>

namespace {

using Relocor::CServerModel;

// Both addresses lie in ranges reserved for documentation, so the pictures stay the same on any
// machine and show no real host.
QList<QHostAddress> fixedAddresses()
{
    return {QHostAddress(QStringLiteral("192.0.2.10")), QHostAddress(QStringLiteral("198.51.100.7"))};
}

// Builds the model for each window here. The hardware and connection states passed in decide what
// a page built over it shows. The result has no parent, so the caller must give it an owner.
CServerModel* networkModel(quint32 hardwareState, quint32 connectionState)
{
    // Installed before the model is made, so that the fixed addresses are in place from its
    // construction on.
    Relocor::setHostAddressSource(fixedAddresses);
    auto* model = new CServerModel(nullptr);
    // The slot is called by name through the meta-object system, so a renamed slot or argument
    // type fails at run time, not at compile time. The extra parentheses keep the commas of the
    // braced value from splitting the macro's arguments.
    QMetaObject::invokeMethod(model, "onStateChanged",
                              Q_ARG(IOChannel::StateDesc, (IOChannel::StateDesc{IOChannel::ModeNetwork, hardwareState,
                                                                                connectionState})));
    return model;
}

// Keeps the event loop turning until `done` holds or 10 seconds have passed. It does not report a
// time-out: the caller simply goes on, and the picture then shows whatever state was reached.
void spinUntil(const std::function<bool()>& done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// A page as the main window's page area holds it, over the frame's colour.
QWidget* framed(QWidget* page, CServerModel* model)
{
    // The window becomes the parent of both the page and the model, so the caller has just the
    // window to delete.
    auto* window = new QWidget;
    window->setObjectName(QStringLiteral("galleryPageFrame"));
    // The selector names this one object, so the colour does not spread to the page's own widgets.
    window->setStyleSheet(QStringLiteral("QWidget#galleryPageFrame { background-color: #303136; }"));
    window->setFixedSize(1000, 505);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    Relocor::applyMainWindowTheme(page);
    page->setParent(window);
    layout->addWidget(page);
    model->setParent(window);
    return window;
}

// The label is looked up by object name and used unchecked, so the page must contain one called
// m_passcodeState.
QString stateText(QWidget* page)
{
    return page->findChild<QLabel*>(QStringLiteral("m_passcodeState"))->text();
}

// The waiting page after `typed` and, when asked, a time-out or refusal.
QWidget* waitingPage(const QString& typed, const char* expectedState, const std::function<void(CServerModel*)>& then)
{
    CServerModel* model = networkModel(IOChannel::HwStateUsable, IOChannel::CnStateListening);
    auto* page = new Relocor::CPageWaitingForConnect(model);
    QWidget* window = framed(page, model);
    // Typing starts after the check indicator is hidden. isVisibleTo() is asked because
    // isVisible() is false for everything in a window not yet shown, which would end the wait at
    // once.
    spinUntil([&] { return !page->findChild<QWidget*>(QStringLiteral("m_passcodeCheck"))->isVisibleTo(page); });
    auto* edit = page->findChild<CPasscodeEdit*>(QStringLiteral("m_passcodeEdit"));
    for (QChar c : typed)
        edit->handleKey(c.unicode());
    // `then` runs once the page says "Verifying...", so a time-out reaches a page that is already
    // waiting for its answer.
    if (then) {
        spinUntil([&] { return stateText(page) == QStringLiteral("Verifying..."); });
        then(model);
    }
    spinUntil([&] { return stateText(page) == QString::fromUtf8(expectedState); });
    // A still picture of the spinner.
    page->findChild<CProgressIndicator*>(QStringLiteral("m_passcodeCheck"))->toggleAnimation(false);
    return window;
}

// The `seen` flag has to go in before the time-out signal. With true the page is expected to end
// at "Invalid passcode. Please try again.", with false at "Unable to use a passcode."
void timeOut(CServerModel* model, bool seen)
{
    QMetaObject::invokeMethod(model, "onSeePasscode", Q_ARG(bool, seen));
    emit model->passcodeTimeout();
}

// The notes are emitted in the given order and after the page exists, since a signal sent earlier
// would find no page to receive it.
QWidget* progressPage(const std::vector<std::pair<quint32, quint32>>& notes)
{
    CServerModel* model = networkModel(IOChannel::HwStateUsable, IOChannel::CnStateClientConnected);
    auto* page = new Relocor::CPageMigrationProgress(model);
    for (const auto& note : notes)
        emit model->notification(note.first, note.second);
    // Stopped for the same reason as on the waiting page: a moving indicator would differ from one
    // picture to the next.
    page->findChild<CProgressIndicator*>(QStringLiteral("m_progressIndicator"))->toggleAnimation(false);
    return framed(page, model);
}

QWidget* mainWindow()
{
    CServerModel* model = networkModel(IOChannel::HwStateUsable, IOChannel::CnStateListening);
    auto* window = new CContentWindow;
    window->setWindowTitle(QStringLiteral("Zolvane Relocor Agent"));
    // The size the frame asks for; the agent shows its window only once the frame has loaded.
    window->setFixedSize(1000, 561);
    model->setParent(window);
    auto* provider = new Relocor::CMainWndContentProvider(window->contentWidget()->contentArea(), model, window);
    // Without animation the picture cannot catch the content halfway through a transition.
    provider->loadMainWindow(Relocor::AppController::contentStyleProperties(), GUI::NoAnimation);
    return window;
}

constexpr quint32 kOk = Global::ErrorSuccess;
constexpr quint32 kFailed = Global::ErrorFailed;

} // namespace

// Each name is also the file name of the reference picture, so renaming a window means renaming
// its picture too.
ZLV_GALLERY_WINDOW("mainwindow", [] { return mainWindow(); });
// Two digits with no follow-up: the last wait ends as soon as the state label is empty.
ZLV_GALLERY_WINDOW("page-waiting-s1", [] { return waitingPage(QStringLiteral("12"), "", nullptr); });
ZLV_GALLERY_WINDOW("page-waiting-s2", [] {
    // The empty function still counts as set, unlike nullptr, so the page is first awaited at
    // "Verifying..." and nothing more is done to it.
    return waitingPage(QStringLiteral("123456"), "Verifying...", [](CServerModel*) {});
});
ZLV_GALLERY_WINDOW("page-waiting-s3", [] {
    return waitingPage(QStringLiteral("123456"), "Invalid passcode. Please try again.",
                       [](CServerModel* model) { timeOut(model, true); });
});
ZLV_GALLERY_WINDOW("page-waiting-s4", [] {
    return waitingPage(QStringLiteral("123456"), "Unable to use a passcode.",
                       [](CServerModel* model) { timeOut(model, false); });
});
ZLV_GALLERY_WINDOW("page-nonetwork", [] {
    CServerModel* model = networkModel(IOChannel::HwStateNotUsable, IOChannel::CnStateListening);
    return framed(new Relocor::CPageWaitingForConnect(model), model);
});
ZLV_GALLERY_WINDOW("page-progress-ready", [] { return progressPage({}); });
ZLV_GALLERY_WINDOW("page-progress-transferring", [] { return progressPage({{29, kOk}}); });
// The failed note 31 follows the successful note 29, so this picture continues from the
// transferring one.
ZLV_GALLERY_WINDOW("page-progress-interrupted", [] { return progressPage({{29, kOk}, {31, kFailed}}); });
