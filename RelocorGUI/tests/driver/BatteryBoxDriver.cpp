// zlv-batterybox ROOT: runs the battery check of this computer with ROOT standing for the host's
// "/" (its power supplies), on the live backend, and says on standard output what a user sees:
//   window WID          the status box's X id (decimal), once it is on screen
//   button X Y          the centre of "Continue anyway", in the box's coordinates
//   completed           the check completed
// It ends with 0 after "completed", 2 when nothing completes within a minute.

#include "RelocorGUI/CBatteryCheckHelper.h"
#include "RelocorGUI/CStatusCheckMessageBox.h"

#include "common/HostRoot.h"
#include "testsupport/QtStartWithoutLeaks.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <cstdio>

namespace {

void say(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: zlv-batterybox ROOT\n");
        return 1;
    }
    ZLV_QT_START_WITHOUT_LEAKS(QApplication app(argc, argv));
    setHostRoot(QString::fromLocal8Bit(argv[1]));

    CBatteryCheckHelper helper;
    QObject::connect(&helper, &CBatteryCheckHelper::Completed, &app, [] {
        say(QStringLiteral("completed"));
        QCoreApplication::exit(0);
    });

    // Reports the box once it is exposed, with its pixels in place.
    QTimer watch;
    bool reported = false;
    QObject::connect(&watch, &QTimer::timeout, &app, [&reported] {
        if (reported)
            return;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<CStatusCheckMessageBox*>(window);
            if (!box || !box->windowHandle() || !box->windowHandle()->isExposed())
                continue;
            QPushButton* button = box->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Yes);
            const QPoint centre = button->mapTo(box, button->rect().center());
            reported = true;
            say(QStringLiteral("window %1").arg(box->winId()));
            say(QStringLiteral("button %1 %2").arg(centre.x()).arg(centre.y()));
        }
    });
    watch.start(50);
    QTimer::singleShot(60000, &app, [] { QCoreApplication::exit(2); });

    helper.StartLocalCheck();
    return app.exec();
}
