#pragma once
// A test program that reports on standard output, one line per event, read as the test waits:
// the lines seen so far, and where the items it announced ("item NAME X Y W H") are on screen.

#include <QElapsedTimer>
#include <QMap>
#include <QProcess>
#include <QRect>
#include <QStringList>

class ToolLines {
public:
    // `resetItemsOn`: lines starting with it forget the items announced before (a new page).
    ToolLines(const QString& program, const QProcessEnvironment& env, const QStringList& arguments,
              int lineWaitMs, const QString& resetItemsOn = QString())
        : m_lineWaitMs(lineWaitMs), m_resetItemsOn(resetItemsOn)
    {
        m_process.setProcessEnvironment(env);
        m_process.start(program, arguments);
    }
    ~ToolLines()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // The next line that starts with `prefix`, the lines before it read on the way; empty on
    // time-out or exit.
    QString waitFor(const QString& prefix)
    {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            while (m_process.canReadLine()) {
                const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
                m_lines << line;
                if (line.startsWith(QLatin1String("item "))) {
                    const QStringList f = line.split(QLatin1Char(' '));
                    m_items[f.value(1)] = QRect(f.value(2).toInt(), f.value(3).toInt(), f.value(4).toInt(), f.value(5).toInt());
                }
                if (!m_resetItemsOn.isEmpty() && line.startsWith(m_resetItemsOn))
                    m_items.clear();
                if (line.startsWith(prefix))
                    return line;
            }
            const int left = m_lineWaitMs - int(clock.elapsed());
            if (left <= 0 || (m_process.state() == QProcess::NotRunning && !m_process.canReadLine()))
                return QString();
            m_process.waitForReadyRead(qMin(left, 200));
        }
    }

    // The exit code once the program ends within `waitMs`, -1 otherwise or on a crash; with
    // `drain`, the lines left unread are read first.
    int finish(int waitMs, bool drain)
    {
        // waitForFinished answers false for a program that has already ended.
        if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(waitMs))
            return -1;
        if (drain)
            waitFor(QStringLiteral("\x01"));
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }

    QRect item(const QString& name) const { return m_items.value(name); }
    QStringList lines() const { return m_lines; }
    QString errors() { return QString::fromLocal8Bit(m_process.readAllStandardError()); }

private:
    QProcess m_process;
    const int m_lineWaitMs;
    const QString m_resetItemsOn;
    QStringList m_lines;
    QMap<QString, QRect> m_items;
};
