#include "testsupport/peers/NginxServer.h"
#include "testsupport/peers/PeerProcess.h"
#include "testsupport/peers/PythonHttpServer.h"
#include "testsupport/peers/RawHttpPeer.h"
#include "updater/DownloadedFiles.h"
#include "updater/tests/PatchwardenSandbox.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <mutex>
#include <sys/mount.h>
#include <sys/wait.h>

namespace {

// Single-file downloads through the real binary against a private nginx on loopback.
class DownloadTest : public PatchwardenTest
{
protected:
    void prepare() override
    {
        ASSERT_TRUE(nginx.start(QStringLiteral("location = /gone.bin { return 416; }\n"
                                               "location /slow/ { limit_rate 1m; }\n")))
            << nginx.diagnostics().toStdString();
    }

    RunResult download(const QString& url, const QStringList& extra = {})
    {
        return box.run(QStringList{"download", "-u", "file", "-f", url, "-p", out} + extra);
    }

    QList<NginxServer::LogEntry> requestsFor(const QString& uri) const
    {
        QList<NginxServer::LogEntry> hits;
        for (const NginxServer::LogEntry& e : nginx.accessLog())
            if (e.uri == uri)
                hits << e;
        return hits;
    }

    // A partial file as an earlier run leaves it: marked as written by the program.
    static void writeEarlierPartial(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(DownloadedFiles::mark(file.handle()));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    NginxServer nginx;
};

TEST_F(DownloadTest, WholeFileArrivesByteIdenticalThroughThePartialFile)
{
    const qint64 size = 6 * 1024 * 1024 + 123;
    const QString source = nginx.makeFile("pkg/update.bin", size, 7);
    const RunResult r = download(nginx.baseUrl() + "/pkg/update.bin");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(readFile(out + "/update.bin"), readFile(source));
    EXPECT_FALSE(QFile::exists(out + "/update.bin.zlvupd-part"));
    EXPECT_TRUE(r.out.startsWith(("Downloading  update file to " + out + " .").toUtf8())) << r.out.toStdString();
    EXPECT_TRUE(r.out.endsWith(" Finished\n")) << r.out.toStdString();

    // The detached signature is asked for once the file is complete.
    const QList<NginxServer::LogEntry> log = nginx.waitForAccessLog(3);
    ASSERT_EQ(log.size(), 3);
    EXPECT_EQ(log[2].request, "GET /pkg/update.bin.sig HTTP/1.1");
    EXPECT_EQ(log[0].request, "HEAD /pkg/update.bin HTTP/1.1");
    EXPECT_EQ(log[0].range, "bytes=0-");
    EXPECT_EQ(log[1].request, "GET /pkg/update.bin HTTP/1.1");
    EXPECT_EQ(log[1].range, QString("bytes=0-%1").arg(size - 1));
    // A server on another port than the default is named with it, by each request alike.
    for (const NginxServer::LogEntry& entry : log)
        EXPECT_EQ(entry.host, QString("127.0.0.1:%1").arg(nginx.port()));
    EXPECT_EQ(log[1].bodyBytesSent, size);
}

TEST_F(DownloadTest, ResumesFromThePartialFileSize)
{
    const qint64 size = 3 * 1024 * 1024;
    const QByteArray content = readFile(nginx.makeFile("update.bin", size, 3));
    const qint64 have = 1000000;
    writeEarlierPartial(out + "/update.bin.zlvupd-part", content.left(int(have)));
    const RunResult r = download(nginx.baseUrl() + "/update.bin");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(readFile(out + "/update.bin"), content);
    const QList<NginxServer::LogEntry> gets = requestsFor("/update.bin");
    ASSERT_EQ(gets.size(), 2);
    EXPECT_EQ(gets[1].range, QString("bytes=%1-%2").arg(have).arg(size - 1));
    EXPECT_EQ(gets[1].bodyBytesSent, size - have) << "no byte fetched twice";
}

TEST_F(DownloadTest, KilledTransferResumesOnTheNextRun)
{
    const qint64 size = 4 * 1024 * 1024;
    const QByteArray content = readFile(nginx.makeFile("slow/update.bin", size, 11));
    const QString partial = out + "/update.bin.zlvupd-part";
    const pid_t pid = box.start({"download", "-u", "file", "-f", nginx.baseUrl() + "/slow/update.bin", "-p", out});
    QElapsedTimer clock;
    clock.start();
    while (QFileInfo(partial).size() < 512 * 1024 && clock.elapsed() < 60000)
        QThread::msleep(20);
    kill(pid, SIGKILL);
    box.wait(pid);
    const qint64 have = QFileInfo(partial).size();
    ASSERT_GT(have, 0);
    ASSERT_LT(have, size);

    const RunResult r = download(nginx.baseUrl() + "/slow/update.bin");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(readFile(out + "/update.bin"), content);
    const QList<NginxServer::LogEntry> log = nginx.waitForAccessLog(5); // the last asks for the signature
    ASSERT_EQ(log.size(), 5);
    EXPECT_EQ(log[3].range, QString("bytes=%1-%2").arg(have).arg(size - 1));
    EXPECT_EQ(log[3].bodyBytesSent, size - have);
}

TEST_F(DownloadTest, CompletePartialFileIsNotFetchedAgainAndLargerOneIsDiscarded)
{
    const qint64 size = 200000;
    const QByteArray content = readFile(nginx.makeFile("a.bin", size, 5));
    readFile(nginx.makeFile("b.bin", size, 6));
    writeEarlierPartial(out + "/a.bin.zlvupd-part", content);
    writeEarlierPartial(out + "/b.bin.zlvupd-part", QByteArray(int(size) + 10, 'x'));
    RunResult r = download(nginx.baseUrl() + "/a.bin");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(readFile(out + "/a.bin"), content);
    EXPECT_EQ(requestsFor("/a.bin").size(), 1) << "only the HEAD request";

    r = download(nginx.baseUrl() + "/b.bin");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QList<NginxServer::LogEntry> b = requestsFor("/b.bin");
    ASSERT_EQ(b.size(), 2);
    EXPECT_EQ(b[1].range, QString("bytes=0-%1").arg(size - 1));
    EXPECT_EQ(QFileInfo(out + "/b.bin").size(), size);
}

TEST_F(DownloadTest, ServerIgnoringTheRangeRestartsThePartialFile)
{
    QTemporaryDir docroot;
    QByteArray content(300000, '\0');
    for (int i = 0; i < content.size(); ++i)
        content[i] = char(i * 7 + i / 251);
    {
        QFile f(docroot.path() + "/whole.bin");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    writeEarlierPartial(out + "/whole.bin.zlvupd-part", content.left(100000));
    PythonHttpServer server(docroot.path());
    ASSERT_TRUE(server.start());
    const RunResult r = download(QString("http://127.0.0.1:%1/whole.bin").arg(server.port()));
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(readFile(out + "/whole.bin"), content);
}

TEST_F(DownloadTest, RefusedAnswersEndWithTheirCodes)
{
    nginx.writeFile("gone.bin", QByteArray(10, 'g'));
    struct Row {
        QString path;
        int code;
        const char* status;
        const char* answer;
    } rows[] = {
        {"/missing.bin", 8, "Http error 404", "404 Not Found"},
        {"/gone.bin", 27, "Http error 416", "416 Requested Range Not Satisfiable"},
    };
    for (const Row& row : rows) {
        const RunResult r = download(nginx.baseUrl() + row.path);
        EXPECT_EQ(r.exitCode, row.code) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QByteArray("Download failed. ") + row.status)) << r.err.toStdString();
        // The site was reached: what it answered is said, not that it could not be reached.
        EXPECT_TRUE(r.err.contains("The Zolvane Update site answered " + QByteArray(row.answer) + " for " +
                                   (nginx.baseUrl() + row.path).toUtf8() + ".\n"))
            << r.err.toStdString();
        EXPECT_FALSE(r.err.contains("Unable to connect")) << r.err.toStdString();
    }
}

// Too little room in the download folder: the message names the folder, what is needed and what
// is free, and nothing is fetched.
TEST_F(DownloadTest, TooLittleRoomNamesTheFolderAndTheSizes)
{
    nginx.writeFile("big.bin", QByteArray(200000, 'b'));
    const QByteArray folder = QFile::encodeName(out);
    ASSERT_EQ(mount("tmpfs", folder.constData(), "tmpfs", 0, "size=64k,mode=0755"), 0) << strerror(errno);
    const RunResult r = download(nginx.baseUrl() + "/big.bin");
    umount2(folder.constData(), MNT_DETACH);
    EXPECT_EQ(r.exitCode, 29) << r.err.toStdString();
    EXPECT_TRUE(QRegularExpression("Updating failed as there is not enough free disk space in " +
                                   QRegularExpression::escape(out) +
                                   ": 195\\.31 KiB \\(200000 bytes\\) are needed, [0-9.]+ KiB \\([0-9]+ bytes\\) are free\\.\n")
                    .match(QString::fromUtf8(r.err))
                    .hasMatch())
        << r.err.toStdString();
    EXPECT_EQ(requestsFor("/big.bin").size(), 1) << "only its size was asked for";
}

TEST_F(DownloadTest, PasswordOfTheUrlIsNeverPrinted)
{
    const QString url = QString("http://fetcher:s3cret@127.0.0.1:%1/nothing.bin").arg(nginx.port());
    const RunResult r = download(url);
    EXPECT_EQ(r.exitCode, 8);
    EXPECT_TRUE(r.err.contains("Download url http://fetcher:***@127.0.0.1:")) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("s3cret"));
    EXPECT_FALSE(box.readLog().contains("s3cret"));
}

TEST_F(DownloadTest, HttpsIsVerifiedAndNeverSentInClear)
{
    QString certificate, key;
    ASSERT_TRUE(NginxServer::makeCertificate(box.root(), "127.0.0.1", &certificate, &key));
    NginxServer tls;
    ASSERT_TRUE(tls.start(QString(), certificate, key)) << tls.diagnostics().toStdString();
    tls.makeFile("secure.bin", 1000);
    // The certificate is self-signed: nothing this program trusts. A failed handshake is an
    // unknown error while connecting.
    const RunResult r = download(QString("https://127.0.0.1:%1/secure.bin").arg(tls.port()));
    EXPECT_EQ(r.exitCode, 25) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("SSL handshake failed")) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(out + "/secure.bin"));
    for (const NginxServer::LogEntry& e : tls.accessLog())
        EXPECT_NE(e.status, 400) << "a plain-text request reached the TLS port";
}

// Over https the file arrives whole from a server that the system's trust (here SSL_CERT_FILE)
// vouches for; a server that offers only a CBC suite with SHA-1 is refused before any request.
TEST_F(DownloadTest, HttpsDownloadUnderTheOneTlsPolicy)
{
    QString certificate, key;
    ASSERT_TRUE(NginxServer::makeCertificate(box.root(), "127.0.0.1", &certificate, &key));
    NginxServer tls;
    ASSERT_TRUE(tls.start(QString(), certificate, key)) << tls.diagnostics().toStdString();
    const QByteArray content = readFile(tls.makeFile("secure.bin", 3 * 1024 * 1024 + 17, 3));
    box.setEnvironmentOverrides({"SSL_CERT_FILE=" + certificate.toUtf8()});
    RunResult r = download(QString("https://127.0.0.1:%1/secure.bin").arg(tls.port()));
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(readFile(out + "/secure.bin"), content);
    QFile::remove(out + "/secure.bin");

    QProcess cbcOnly;
    const quint16 port = FreeLoopbackPort();
    StartTiedToTest(cbcOnly, "openssl",
                    {"s_server", "-accept", QString("127.0.0.1:%1").arg(port), "-cert", certificate, "-key", key,
                     "-tls1_2", "-cipher", "AES128-SHA", "-www"});
    ASSERT_TRUE(cbcOnly.waitForStarted(10000) && WaitForLoopbackPort(cbcOnly, port, 10000));
    r = download(QString("https://127.0.0.1:%1/secure.bin").arg(port));
    EXPECT_EQ(r.exitCode, 25) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("SSL handshake failed")) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(out + "/secure.bin"));
    StopPeerProcess(cbcOnly, 2000);
}

TEST_F(DownloadTest, NothingListensOnThePort)
{
    const RunResult r = download("http://127.0.0.1:9/update.bin");
    EXPECT_EQ(r.exitCode, 8) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("Download failed. QHttp error")) << r.err.toStdString();
}

TEST_F(DownloadTest, MachineReadableProgressDuringInstallation)
{
    // nginx lets a rate-limited answer send a second's worth at once: 4 MiB at 1 MiB/s take
    // about three seconds, long enough for the rate lines at one and two seconds.
    const qint64 size = 4 * 1024 * 1024;
    nginx.makeFile("slow/fo.bin", size, 9);
    const RunResult r = download(nginx.baseUrl() + "/slow/fo.bin", {"-ui", "-fo"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QList<QByteArray> lines = r.out.trimmed().split('\n');
    ASSERT_GE(lines.size(), 4) << r.out.toStdString();
    EXPECT_EQ(lines[0], "FILE_PATH: " + (out + "/fo.bin").toUtf8());
    EXPECT_EQ(lines[1], "FILE_SIZE: " + QByteArray::number(size));
    EXPECT_EQ(lines[lines.size() - 2], "PROGRESS: 100");
    EXPECT_EQ(lines.last(), "DOWNLOADED_BYTES: " + QByteArray::number(size));
    bool sawRate = false;
    for (const QByteArray& line : lines.mid(2)) {
        EXPECT_TRUE(line.startsWith("PROGRESS: ") || line.startsWith("DOWNLOADED_BYTES: ") ||
                    line.startsWith("DOWNLOADING_RATE: ") || line.startsWith("ESTIMATED_TIME: "))
            << line.toStdString();
        sawRate = sawRate || line.startsWith("DOWNLOADING_RATE: ");
    }
    EXPECT_TRUE(sawRate) << "a three-second transfer reports its rate";
}

// A server that cuts every transfer short: each run keeps what arrived and the next one asks
// only for the rest.
TEST_F(DownloadTest, RepeatedlyCutConnectionsYieldTheExactFile)
{
    QByteArray content(1000003, '\0');
    for (int i = 0; i < content.size(); ++i)
        content[i] = char((i * 131) ^ (i >> 9));
    const qint64 step = content.size() / 22;
    std::mutex lock;
    QList<qint64> rangeStarts;

    RawHttpPeer peer([&](RawHttpPeer::Connection& c) {
        for (;;) {
            const QByteArray request = c.readRequest();
            if (request.isEmpty())
                return;
            const qint64 total = content.size();
            if (request.contains(".sig HTTP/")) {
                c.send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
                continue;
            }
            if (request.startsWith("HEAD ")) {
                c.send("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(total) + "\r\n\r\n");
                continue;
            }
            qint64 start = 0;
            for (const QByteArray& line : request.split('\n'))
                if (line.toLower().startsWith("range: bytes="))
                    start = line.mid(13, line.indexOf('-') - 13).trimmed().toLongLong();
            {
                std::lock_guard<std::mutex> guard(lock);
                rangeStarts << start;
            }
            const qint64 rest = total - start;
            const qint64 chunk = qMin(step, rest);
            c.send("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + QByteArray::number(start) + "-" +
                   QByteArray::number(total - 1) + "/" + QByteArray::number(total) +
                   "\r\nContent-Length: " + QByteArray::number(rest) + "\r\n\r\n" +
                   content.mid(int(start), int(chunk)));
            if (chunk < rest)
                return; // closes the connection mid-body
        }
    });

    const QString url = QString("http://127.0.0.1:%1/cut.bin").arg(peer.port());
    int failedRuns = 0;
    RunResult r;
    for (int run = 0; run < 40; ++run) {
        r = download(url);
        if (r.exitCode == 0)
            break;
        ++failedRuns;
        EXPECT_TRUE(r.err.contains("Download failed.")) << r.err.toStdString();
        // The failure comes on a line of its own, after the progress dots.
        EXPECT_TRUE(r.out.contains('.') && r.out.endsWith('\n')) << r.out.toStdString();
        EXPECT_TRUE(QFile::exists(out + "/cut.bin.zlvupd-part")) << "the partial file is the next start";
    }
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_GE(failedRuns, 20);
    EXPECT_EQ(readFile(out + "/cut.bin"), content);

    // Every run asks from where the partial file ends: never from an earlier byte.
    std::lock_guard<std::mutex> guard(lock);
    for (int i = 1; i < rangeStarts.size(); ++i)
        EXPECT_GE(rangeStarts[i], rangeStarts[i - 1]);
    EXPECT_EQ(rangeStarts.value(0), 0);
}

} // namespace
