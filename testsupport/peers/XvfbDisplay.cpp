#include "testsupport/peers/XvfbDisplay.h"

#include "testsupport/peers/PeerProcess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QtEndian>

namespace {

const int kStartTimeoutMs = 20000;

void fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// One entry of an X authority file: family, address, display number, name and data, each but the
// family a 16-bit big-endian length and its bytes.
QByteArray authorityEntry(quint16 family, const QByteArray& address, const QByteArray& number,
                          const QByteArray& name, const QByteArray& data)
{
    QByteArray entry;
    auto put16 = [&entry](quint16 value) {
        char bytes[2];
        qToBigEndian(value, bytes);
        entry.append(bytes, 2);
    };
    put16(family);
    for (const QByteArray& field : {address, number, name, data}) {
        put16(quint16(field.size()));
        entry += field;
    }
    return entry;
}

} // namespace

XvfbDisplay::XvfbDisplay(int width, int height) : m_width(width), m_height(height)
{
}

XvfbDisplay::~XvfbDisplay()
{
    stop();
}

// A wildcard entry (any address, any display number) serves the server, which loads every cookie
// of the file, and the clients, which look up the number they were given.
bool XvfbDisplay::writeCookie(QString* error)
{
    QByteArray cookie(16, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(cookie.data()), 4);
    QFile file(xauthorityPath());
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner)) {
        fail(error, QStringLiteral("cannot write %1").arg(file.fileName()));
        return false;
    }
    const quint16 familyWild = 0xFFFF;
    file.write(authorityEntry(familyWild, QByteArray(), QByteArray(), QByteArrayLiteral("MIT-MAGIC-COOKIE-1"), cookie));
    return true;
}

bool XvfbDisplay::start(QString* error)
{
    if (!m_dir.isValid()) {
        fail(error, QStringLiteral("no temporary folder"));
        return false;
    }
    if (!writeCookie(error))
        return false;
    // The display number arrives on standard output (-displayfd 1); the server's chatter on stderr.
    m_server.setProcessChannelMode(QProcess::SeparateChannels);
    m_server.setStandardErrorFile(m_dir.filePath(QStringLiteral("xvfb.log")));
    StartTiedToTest(m_server, QStringLiteral("Xvfb"),
                    {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                     QStringLiteral("tcp"), QStringLiteral("-auth"), xauthorityPath(), QStringLiteral("-screen"),
                     QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(m_width).arg(m_height),
                     QStringLiteral("-dpi"), QStringLiteral("96"), QStringLiteral("-noreset")});
    if (!m_server.waitForStarted(kStartTimeoutMs)) {
        fail(error, QStringLiteral("Xvfb did not start: %1").arg(m_server.errorString()));
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    QByteArray output;
    while (!output.contains('\n')) {
        const int left = kStartTimeoutMs - int(clock.elapsed());
        if (left <= 0 || m_server.state() != QProcess::Running) {
            QFile log(m_dir.filePath(QStringLiteral("xvfb.log")));
            log.open(QIODevice::ReadOnly);
            fail(error, QStringLiteral("Xvfb gave no display number: %1").arg(QString::fromLocal8Bit(log.readAll())));
            stop();
            return false;
        }
        m_server.waitForReadyRead(qMin(left, 500));
        output += m_server.readAllStandardOutput();
    }
    m_display = QLatin1Char(':') + QString::fromLatin1(output.left(output.indexOf('\n')).trimmed());
    return true;
}

bool XvfbDisplay::startWindowManager(QString* error)
{
    if (m_display.isEmpty()) {
        fail(error, QStringLiteral("no display to manage"));
        return false;
    }
    m_windowManager.setProcessEnvironment(clientEnvironment());
    m_windowManager.setProcessChannelMode(QProcess::SeparateChannels);
    m_windowManager.setStandardErrorFile(m_dir.filePath(QStringLiteral("openbox.log")));
    StartTiedToTest(m_windowManager, QStringLiteral("openbox"), {QStringLiteral("--config-file"), QStringLiteral("/dev/null")});
    if (!m_windowManager.waitForStarted(kStartTimeoutMs)) {
        fail(error, QStringLiteral("openbox did not start: %1").arg(m_windowManager.errorString()));
        return false;
    }
    return true;
}

void XvfbDisplay::stop()
{
    StopPeerProcess(m_windowManager, 5000);
    StopPeerProcess(m_server, 5000);
    m_display.clear();
}

QString XvfbDisplay::display() const
{
    return m_display;
}

QString XvfbDisplay::xauthorityPath() const
{
    return m_dir.filePath(QStringLiteral("Xauthority"));
}

QProcessEnvironment XvfbDisplay::clientEnvironment(const QProcessEnvironment& base) const
{
    QProcessEnvironment env = base;
    env.insert(QStringLiteral("DISPLAY"), m_display);
    env.insert(QStringLiteral("XAUTHORITY"), xauthorityPath());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    // Software rendering needs no GL; a session bus is absent in tests (and its library leaks).
    env.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    // libxkbcommon-x11 copies counted atom names with strndup(), which is correct, but the names
    // carry no NUL and the sanitizer's strict string checks report that on every start on a display.
    if (env.contains(QStringLiteral("ASAN_OPTIONS")))
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":strict_string_checks=0"));
    for (const char* name : {"QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE", "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS",
                             "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_FONT_DPI", "WAYLAND_DISPLAY"})
        env.remove(QString::fromLatin1(name));
    return env;
}
