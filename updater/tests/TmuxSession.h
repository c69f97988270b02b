#pragma once
// patchwarden on a terminal of a private tmux server, in the sandbox's setting.
#include "updater/tests/PatchwardenSandbox.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>

inline QString ShellQuoted(const QString& text)
{
    QString quoted = text;
    quoted.replace(QLatin1String("'"), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// patchwarden on a terminal of a private tmux server: what the user sees, and keys typed into it.
class TmuxSession
{
public:
    TmuxSession(const PatchwardenSandbox& box, const QStringList& args) : m_socket(box.root() + "/tmux.sock")
    {
        QStringList command{"env", "-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C",
                            "HOME=" + box.root() + "/home", "TMPDIR=" + box.tempDir(),
                            "XDG_CONFIG_HOME=" + box.root() + "/config", "ZOLVANE_CONFIG_DIR=" + box.root() + "/etc"};
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
            if (qEnvironmentVariableIsSet(name))
                command << QString(name) + "=" + qEnvironmentVariable(name);
        command << PatchwardenSandbox::binary();
        command += args;
        QStringList quoted;
        for (const QString& word : command)
            quoted << ShellQuoted(word);
        m_bStarted = tmux({"new-session", "-d", "-x", "220", "-y", "50",
                           quoted.join(' ') + "; echo \"EXIT=$?\"; sleep 600"});
    }
    ~TmuxSession() { close(); }
    // Closes the terminal, as its window closed: what runs on it is hung up.
    void close() const { tmux({"kill-server"}); }

    bool started() const { return m_bStarted; }
    QString pane() const
    {
        QProcess p;
        p.start("tmux", {"-S", m_socket, "capture-pane", "-p", "-J", "-S", "-200"});
        p.waitForFinished(5000);
        return QString::fromUtf8(p.readAllStandardOutput());
    }
    // Waits until `text` shows `count` times on the terminal.
    bool waitFor(const QString& text, int count = 1, int timeoutMs = 30000) const
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            const QString now = pane();
            if (now.count(text) >= count)
                return true;
            if (text != QLatin1String("EXIT=") && now.contains("EXIT="))
                return false;
            QThread::msleep(50);
        }
        return false;
    }
    void type(const QString& line) const
    {
        tmux({"send-keys", "-l", line});
        tmux({"send-keys", "Enter"});
    }
    int exitCode(int timeoutMs = 30000) const
    {
        if (!waitFor("EXIT=", 1, timeoutMs))
            return -1;
        const QString text = pane();
        return text.mid(text.indexOf("EXIT=") + 5).section('\n', 0, 0).trimmed().toInt();
    }

private:
    bool tmux(const QStringList& args) const
    {
        QProcess p;
        p.start("tmux", QStringList{"-S", m_socket} + args);
        return p.waitForFinished(10000) && p.exitCode() == 0;
    }

    QString m_socket;
    bool m_bStarted = false;
};
