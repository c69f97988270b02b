#pragma once
// A private X display for a test: Xvfb on the first free display number (-displayfd), local
// connections only (-nolisten tcp), with a cookie of its own. Clients started with
// clientEnvironment() reach it; nobody else can.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

class XvfbDisplay {
public:
    // Screen 0 of this size at 24 bits and 96 dpi, so that pictures come out alike everywhere.
    explicit XvfbDisplay(int width = 1600, int height = 1200);
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    // Starts the server and waits until it accepts clients; false with the reason in `error`.
    bool start(QString* error = nullptr);
    // openbox on the display, without the user's configuration: it frames, places and keeps on the
    // screen the windows of the test's programs as a desktop does. Stopped with the display.
    bool startWindowManager(QString* error = nullptr);
    void stop();

    // ":N" once started.
    QString display() const;
    QString xauthorityPath() const;

    // `base` with DISPLAY, XAUTHORITY and the Qt settings of a client on this display: the xcb
    // platform, software rendering, no session bus, no platform theme.
    QProcessEnvironment clientEnvironment(
        const QProcessEnvironment& base = QProcessEnvironment::systemEnvironment()) const;

private:
    bool writeCookie(QString* error);

    int m_width;
    int m_height;
    QTemporaryDir m_dir;
    QProcess m_server;
    QProcess m_windowManager;
    QString m_display;
};
