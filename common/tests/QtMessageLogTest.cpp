#include "common/QtMessageLog.h"

#include "common/Logger.h"
#include "testsupport/Sandbox.h"
#include "testsupport/TraceLogCapture.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLoggingCategory>

namespace {

Q_LOGGING_CATEGORY(lcProbe, "zlv.probe")

// The log line that carries both texts, or an empty one.
QString lineWith(const TraceLogCapture& log, const QString& head, const QString& message)
{
    for (const QString& line : log.text().split(QLatin1Char('\n')))
        if (line.contains(head) && line.contains(message))
            return line;
    return QString();
}

TEST(QtMessageLogTest, QtDiagnosticsGoToTheTraceLogAtTheirLevelNotToTheTerminal)
{
    const struct {
        int logLevel;
        bool debugLogged;
    } rows[] = {{2, false}, {3, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.logLevel);
        TraceLogCapture log;
        // A child of its own: the handler is process-wide, and its standard error is captured.
        const SandboxResult r = Sandbox(0).run([&] {
            SetConsoleLogging(0);   // as the programs run by default
            SetLogLevel(row.logLevel);
            installQtMessageLog();
            QFile nameless;
            nameless.open(QIODevice::ReadOnly);   // Qt's own warning
            qDebug("a debug line");
            qCWarning(lcProbe) << "a categorised warning";
            qCritical("a critical line");
            return 0;
        });
        ASSERT_TRUE(r.ok()) << r;
        EXPECT_EQ(r.err.toStdString(), "");
        EXPECT_EQ(r.out.toStdString(), "");
        EXPECT_NE(lineWith(log, "QT: W /Qt:", "QFSFileEngine::open: No file name specified"), QString()) << log.text().toStdString();
        EXPECT_NE(lineWith(log, "QT: W /zlv.probe:", "a categorised warning"), QString()) << log.text().toStdString();
        EXPECT_NE(lineWith(log, "QT: F /Qt:", "a critical line"), QString()) << log.text().toStdString();
        EXPECT_EQ(lineWith(log, "QT: D /Qt:", "a debug line") != QString(), row.debugLogged) << log.text().toStdString();
    }
}

} // namespace
