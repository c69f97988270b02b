// zlv-mainwindow-probe STATE: the agent's main window as the program makes it (its one content
// window, the frame and the provider of its pages), over a server model without a server and
// with fixed host addresses, in STATE: "waiting" (a network: the passcode entry and the external
// storage), "nonetwork" or "progress" (a client connected). Once the window manager has framed it
// and its geometry holds still, prints where its controls lie (testsupport/gui/ScreenControls.h),
// then "controls end", and ends: 0, 1 when the window did not come to rest within 60 s, 2 on a
// wrong command line.

#include "agent/app/AppController.h"
#include "agent/app/CMainWndContentProvider.h"
#include "agent/app/CPageWaitingForConnect.h"
#include "agent/app/CServerModel.h"
#include "common/QtMessageLog.h"
#include "platform/zlvgui/CContentArea.h"
#include "platform/zlvgui/CContentWindow.h"
#include "platform/zlvgui/DeclarativeWidgets.h"
#include "platform/zlvgui/ZlvGui.h"
#include "testsupport/QtStartWithoutLeaks.h"
#include "testsupport/gui/ScreenControls.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

// Readings of the controls' places alike in a row that show the window at rest.
const int kStillReadings = 4;

} // namespace

int main(int argc, char** argv)
{
    const QByteArray state = argc == 2 ? QByteArray(argv[1]) : QByteArray();
    IOChannel::StateDesc network{IOChannel::ModeNetwork, IOChannel::HwStateUsable, IOChannel::CnStateListening};
    if (state == "nonetwork")
        network.hardwareState = IOChannel::HwStateUnknown;
    else if (state == "progress")
        network.connectionState = IOChannel::CnStateClientConnected;
    else if (state != "waiting")
        return std::fprintf(stderr, "usage: zlv-mainwindow-probe waiting|nonetwork|progress\n"), 2;

    installQtMessageLog();
    QApplication::setDesktopSettingsAware(false);
    ZLV_QT_START_WITHOUT_LEAKS(QApplication app(argc, argv));
    QCoreApplication::setApplicationName(QStringLiteral("Zolvane Relocor Agent"));
    static_cast<void>(ZlvGui::init(0));
    DeclarativeWidgets::initialize();
    Relocor::setHostAddressSource(
        [] { return QList<QHostAddress>{QHostAddress(QStringLiteral("192.0.2.10")), QHostAddress(QStringLiteral("198.51.100.7"))}; });

    int code = 1;
    {
        std::unique_ptr<CContentWindow> window(Relocor::AppController::createContentWindow());
        auto* model = new Relocor::CServerModel(nullptr, window.get());
        QMetaObject::invokeMethod(model, "onStateChanged", Q_ARG(IOChannel::StateDesc, network));
        auto* provider = new Relocor::CMainWndContentProvider(window->contentWidget()->contentArea(), model, window.get());
        QObject* content = provider->loadMainWindow(Relocor::AppController::contentStyleProperties(), GUI::NoAnimation);
        if (!content)
            return 1;
        QObject::connect(content, SIGNAL(contentLoaded(QObject*)), window.get(), SLOT(show()));

        QStringList last;
        int still = 0;
        QDeadlineTimer deadline(60000);
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            if (deadline.hasExpired())
                return QCoreApplication::exit(1);
            if (!everyWindowFramed())
                return;
            const QStringList lines = screenReadingLines(measureScreen());
            still = lines == last ? still + 1 : 0;
            last = lines;
            if (still < kStillReadings)
                return;
            for (const QString& line : lines)
                std::printf("%s\n", qPrintable(line));
            std::printf("controls end\n");
            std::fflush(stdout);
            QCoreApplication::exit(0);
        });
        tick.start(50);
        code = app.exec();
        delete provider;
    }
    return code;
}
