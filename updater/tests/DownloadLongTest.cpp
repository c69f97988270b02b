#include "testsupport/peers/NginxServer.h"
#include "testsupport/peers/RawHttpPeer.h"
#include "updater/tests/PatchwardenSandbox.h"

#include <QElapsedTimer>
#include <QFile>
#include <gtest/gtest.h>

namespace {

// Cases that wait on the program's own timers.
using DownloadLongTest = PatchwardenTest;

TEST_F(DownloadLongTest, StalledServerTripsTheWatchdog)
{
    RawHttpPeer peer([](RawHttpPeer::Connection& c) {
        const QByteArray request = c.readRequest();
        if (request.startsWith("HEAD ")) {
            c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
            if (c.readRequest().isEmpty())
                return;
        }
        c.send("HTTP/1.1 206 Partial Content\r\nContent-Length: 1000\r\n\r\n" + QByteArray(100, 'x'));
        c.stall();
    });
    QElapsedTimer clock;
    clock.start();
    const RunResult r = box.run({"download", "-u", "file", "-f",
                                 QString("http://127.0.0.1:%1/stall.bin").arg(peer.port()), "-p", out});
    EXPECT_EQ(r.exitCode, 25) << r.err.toStdString();
    // No progress for 20 s ends the run; the bound above only catches a watchdog that never fires.
    EXPECT_GE(clock.elapsed(), 20000);
    EXPECT_LT(clock.elapsed(), 120000);
    EXPECT_TRUE(r.err.contains("Updater lost connection timeout expired. State is 7\n")) << r.err.toStdString();
    EXPECT_EQ(QFile(out + "/stall.bin.zlvupd-part").size(), 100) << "what arrived is kept for the next run";
    peer.stop();
}

TEST_F(DownloadLongTest, BackgroundModeFetchesChunksTenSecondsApart)
{
    NginxServer nginx;
    ASSERT_TRUE(nginx.start()) << nginx.diagnostics().toStdString();
    const qint64 size = 400000;
    const QString source = nginx.makeFile("bg.bin", size, 4);
    const RunResult r =
        box.run({"download", "-u", "file", "-f", nginx.baseUrl() + "/bg.bin", "-p", out, "-bd"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty()) << "no progress text in background mode: " << r.out.toStdString();
    EXPECT_EQ(readFile(out + "/bg.bin"), readFile(source));
    const QList<NginxServer::LogEntry> log = nginx.waitForAccessLog(4); // the last asks for the signature
    ASSERT_EQ(log.size(), 4);
    EXPECT_EQ(log[1].range, "bytes=0-307199");
    EXPECT_EQ(log[2].range, "bytes=307200-399999") << "the last chunk ends at the last byte";
    // The next chunk is asked for no sooner than 10 s after the first was out; nginx logs the
    // second once it is out too, which takes a moment more.
    const qint64 pauseMs = log[2].loggedAtMs - log[1].loggedAtMs;
    EXPECT_GE(pauseMs, 10000);
    EXPECT_LT(pauseMs, 60000);
}

} // namespace
