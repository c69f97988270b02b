// Renders every window of the gallery (or the named ones) into OUTDIR as "<name>.png"; --list
// prints their names.
// Run it on a display of fixed geometry (testsupport's Xvfb peer): the pictures are compared with
// the references in gallery/references.

#include "gallery/Gallery.h"
#include "platform/zlvgui/DeclarativeWidgets.h"
#include "platform/zlvgui/ZlvGui.h"
#include "testsupport/QtStartWithoutLeaks.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QStyleFactory>
#include <QThread>
#include <QWindow>

#include <algorithm>
#include <cstdio>

namespace {

const int kSettleTimeoutMs = 10000;
const int kStableGrabs = 3;
const QPoint kWindowPosition(40, 40);

void pause(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
}

QImage grab(QWidget* window)
{
    return window->screen()->grabWindow(window->winId()).toImage();
}

// Waits until the window is on screen and a few grabs in a row are alike.
bool settle(QWidget* window, QImage* picture)
{
    QElapsedTimer clock;
    clock.start();
    while (!(window->windowHandle() && window->windowHandle()->isExposed())) {
        if (clock.elapsed() > kSettleTimeoutMs)
            return false;
        pause(20);
    }
    QImage last;
    int alike = 0;
    while (alike < kStableGrabs) {
        if (clock.elapsed() > kSettleTimeoutMs)
            return false;
        pause(60);
        const QImage current = grab(window);
        alike = (!current.isNull() && current == last) ? alike + 1 : 0;
        last = current;
    }
    *picture = last;
    return true;
}

// The window icon that message boxes of unknown kind show.
QIcon galleryWindowIcon()
{
    QPixmap pixmap(128, 128);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0x2f, 0x6f, 0xb8));
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(8, 8, 112, 112), 24, 24);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QPointF(64, 64), 28, 28);
    return QIcon(pixmap);
}

} // namespace

std::vector<GalleryWindow>& Gallery::windows()
{
    static std::vector<GalleryWindow> windows;
    return windows;
}

Gallery::Entry::Entry(const char* name, std::function<QWidget*()> create)
{
    windows().push_back({name, std::move(create)});
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: zlv-guigallery OUTDIR [NAME...] | --list\n");
        return 2;
    }
    if (qstrcmp(argv[1], "--list") == 0) {
        for (const GalleryWindow& entry : Gallery::windows())
            std::printf("%s\n", entry.name);
        return 0;
    }
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    // The look must not depend on the desktop the gallery runs on.
    QApplication::setDesktopSettingsAware(false);
    ZLV_QT_START_WITHOUT_LEAKS(QApplication app(argc, argv));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setCursorFlashTime(0);
    QApplication::setWindowIcon(galleryWindowIcon());
    // The application object is made above: the library has what it needs.
    static_cast<void>(ZlvGui::init(0));
    DeclarativeWidgets::initialize();

    const QString outDir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(outDir);
    QStringList only;
    for (int i = 2; i < argc; ++i)
        only << QString::fromLocal8Bit(argv[i]);

    std::vector<GalleryWindow> windows = Gallery::windows();
    std::sort(windows.begin(), windows.end(),
              [](const GalleryWindow& a, const GalleryWindow& b) { return qstrcmp(a.name, b.name) < 0; });

    // Keep the pointer off every window, so that nothing shows a hover state.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QCursor::setPos(screen.bottomRight());

    int failures = 0;
    for (const GalleryWindow& entry : windows) {
        const QString name = QString::fromLatin1(entry.name);
        if (!only.isEmpty() && !only.contains(name))
            continue;
        QWidget* window = entry.create();
        window->move(kWindowPosition);
        window->show();
        QImage picture;
        const QString path = QDir(outDir).filePath(name + QStringLiteral(".png"));
        if (!settle(window, &picture) || !picture.save(path)) {
            std::fprintf(stderr, "%s: the window did not settle or could not be saved\n", entry.name);
            ++failures;
        } else {
            std::printf("%s\n", qPrintable(path));
        }
        delete window;
        pause(20);
    }
    return failures ? 1 : 0;
}
