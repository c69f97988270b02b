// The reconfiguration image refresh end to end: our patchwarden as the product's updater, asked by
// the task for a newer image on a private nginx that serves a signed update list, in private
// mount and IPC namespaces where /usr/share and /usr/bin hold the product's fixed paths.

#include "RelocorGUI/UpdateRcfgIsoTask.h"

#include "common/BuildConfig.h"
#include "testsupport/EnvGuard.h"
#include "testsupport/PrivateMounts.h"
#include "testsupport/TestFiles.h"
#include "testsupport/Tool.h"
#include "testsupport/TraceLogCapture.h"
#include "testsupport/peers/NginxServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <memory>
#include <pwd.h>
#include <sched.h>
#include <unistd.h>

namespace {

const char kImageDir[] = "/usr/share/zolvane-reconfiguration";
const char kImage[] = "/usr/share/zolvane-reconfiguration/reconfiguration.iso";
// SetUp places a link to the patchwarden binary here.
const char kUpdater[] = "/usr/bin/zolvane-tamrow-updater";

// Gives each test its own mounts, signing key and web server, none of them shared between tests.
// The server is only created here; a test starts it through startSite, publishes a list and then
// runs the task.
class UpdateRcfgIsoTaskTest : public testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp, and googletest then leaves out the test body, so the
        // pointers below are not used while null.
        if (geteuid() != 0)
            GTEST_SKIP() << "private mounts need root";
        // The updater's instance locks (root's in /run) and background-download pid file stay the
        // test's own.
        m_tmp = std::make_unique<PrivateTmpfs>("/tmp");
        ASSERT_TRUE(m_tmp->error().isEmpty()) << m_tmp->error().toStdString();
        m_run = std::make_unique<PrivateTmpfs>("/run", "mode=0755");
        ASSERT_TRUE(m_run->error().isEmpty()) << m_run->error().toStdString();
        // The updater's log, and root's own log folder it may fall back to, are the test's too.
        m_varLog = std::make_unique<PrivateTmpfs>("/var/log", "mode=0755");
        ASSERT_TRUE(m_varLog->error().isEmpty()) << m_varLog->error().toStdString();
        // The home comes from the password database, not from HOME, which is pointed elsewhere
        // further down.
        m_rootHome = std::make_unique<PrivateTmpfs>(QByteArray(getpwuid(0)->pw_dir), "mode=0700");
        ASSERT_TRUE(m_rootHome->error().isEmpty()) << m_rootHome->error().toStdString();
        // Programs started from here on inherit the new IPC namespace, so their System V objects
        // and message queues do not meet those of the host.
        ASSERT_EQ(unshare(CLONE_NEWIPC), 0);
        m_share = std::make_unique<PrivateOverlay>("/usr/share");
        ASSERT_TRUE(m_share->error().isEmpty()) << m_share->error().toStdString();
        m_bin = std::make_unique<PrivateOverlay>("/usr/bin");
        ASSERT_TRUE(m_bin->error().isEmpty()) << m_bin->error().toStdString();
        ASSERT_TRUE(QDir().mkpath(kImageDir));
        // QFile::link does not replace an existing entry, so this fails if the path is already
        // taken.
        ASSERT_TRUE(QFile::link(QStringLiteral(PATCHWARDEN), kUpdater));

        // Made inside the private /tmp.
        m_work = std::make_unique<QTemporaryDir>();
        m_nginxPeer = std::make_unique<NginxServer>();
        m_logCapture = std::make_unique<TraceLogCapture>();
        m_etc = m_work->filePath("etc");
        ASSERT_TRUE(QDir().mkpath(m_etc));
        // The private key stays in the work folder; only its public half goes into the
        // configuration folder, as update_signing_key.pem.
        m_signingKey = m_work->filePath("signing.pem");
        ASSERT_TRUE(toolSucceeds("openssl", {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
                                             "-out", m_signingKey}));
        ASSERT_TRUE(toolSucceeds("openssl", {"pkey", "-in", m_signingKey, "-pubout", "-out",
                                             m_etc + "/update_signing_key.pem"}));
        // Set before any task starts, as a child process gets the environment of the moment it is
        // started.
        m_env.set("ZOLVANE_CONFIG_DIR", QFile::encodeName(m_etc));
        m_env.set("HOME", QFile::encodeName(m_work->path()));
    }

    // Has to come before publishList, which writes the server's base URL into the list. When nginx
    // does not start, the update URL is left unset and the caller can print the diagnostics.
    bool startSite(const QString& config = QString())
    {
        if (!nginx().start(config))
            return false;
        m_env.set("ZLV_PRODUCT_UPDATES_URL", (nginx().baseUrl() + "/zolvane_updates.xml").toUtf8());
        return true;
    }
    // Writes a detached SHA-256 signature beside the file, as its name plus ".sig". A failed
    // assertion in a helper ends only the helper; the test is marked failed but goes on.
    void sign(const QString& path)
    {
        ASSERT_TRUE(toolSucceeds("openssl", {"dgst", "-sha256", "-sign", m_signingKey, "-out", path + ".sig", path}));
    }
    // md5sum prints the sum, spaces and the path; the part before the first space is the sum.
    QString md5sum(const QString& path) { return toolOutput("md5sum", {path}).section(' ', 0, 0); }

    // The signed list with one update of this build's image (or of another version).
    void publishList(const QString& file, const QString& checkSum, const QString& version = QStringLiteral(ZLV_VER_SHORT))
    {
        // The version decides whom the update is for: "9.0.0-1" gives
        // "relocor.9.0.0-1.reconfig.en_US.zolvane.lin", while the default names this build.
        const QString ancestor = QStringLiteral("relocor.%1.reconfig.en_US.zolvane.lin").arg(version);
        // The three values are filled in by one arg() call, so a percent sign inside one of them
        // is not taken for a placeholder. FileSize stays 1 whatever the file holds; the successful
        // fetch below serves 3145745 bytes under it.
        const QString text =
            QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ZolvaneUpdates><Product id=\"0\">"
                           "<ProductName>Zolvane Relocor</ProductName><UpdateEnabled>1</UpdateEnabled>"
                           "<Version id=\"0\"><Major>10</Major><Minor>0</Minor><SubMinor>2</SubMinor><SubSubMinor>0"
                           "</SubSubMinor><StringRepresentation>10.0.2</StringRepresentation>"
                           "<Update id=\"0\" dyn_lists=\"UpdateName UpdateDescription\"><Uuid>{rcfg-2}</Uuid>"
                           "<UpdateType>0</UpdateType><UpdateName>en_US#Reconfiguration image</UpdateName>"
                           "<UpdateDescription>en_US#Newer image</UpdateDescription><FilePath>%1</FilePath>"
                           "<FileSize>1</FileSize><CheckSum>%2</CheckSum><Status>0</Status>"
                           "<DateTime>2026-12-01 10:00:00</DateTime><Chargeable>0</Chargeable>"
                           "<LocaleName>en_US</LocaleName><DistributorName>zolvane</DistributorName><OsType>lin</OsType>"
                           "<Ancestry dyn_lists=\"Ancestor\"><Ancestor>%3</Ancestor></Ancestry><HotfixSN>0</HotfixSN>"
                           "</Update></Version></Product></ZolvaneUpdates>\n")
                .arg(nginx().baseUrl() + "/files/" + file, checkSum, ancestor);
        // Signed after writing, since the signature covers the exact bytes; a list changed later
        // would need a new one.
        sign(nginx().writeFile("zolvane_updates.xml", text.toUtf8()));
    }
    // Matches by prefix, so "/zolvane_updates.xml" also counts requests for its ".sig".
    int requestsUnder(const QString& prefix) const
    {
        int count = 0;
        for (const NginxServer::LogEntry& e : nginx().accessLog())
            count += e.uri.startsWith(prefix) ? 1 : 0;
        return count;
    }
    // Runs one task to its end. A timeout after 60 seconds is recorded as a failure, but the
    // result is still read and returned.
    err_status_t runTask()
    {
        // Braces are needed: with parentheses this line would declare a function.
        CUpdateRcfgIsoTask task{QString(), QString()};
        task.start();
        EXPECT_TRUE(task.wait(60000));
        return task.getResult();
    }
    // Hidden entries are included so that a leftover whose name starts with a dot is seen as well.
    QStringList imageDirEntries() const
    {
        return QDir(kImageDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    NginxServer& nginx() const { return *m_nginxPeer; }
    TraceLogCapture& traceLog() const { return *m_logCapture; }

    // Members are destroyed in reverse order: log capture and nginx go first, then the environment
    // and the work folder, and the mounts last. The work folder lies in the private /tmp, so m_tmp
    // has to outlive it.
    std::unique_ptr<PrivateTmpfs> m_tmp;
    std::unique_ptr<PrivateTmpfs> m_run;
    std::unique_ptr<PrivateTmpfs> m_varLog;
    std::unique_ptr<PrivateTmpfs> m_rootHome;
    std::unique_ptr<PrivateOverlay> m_share;
    std::unique_ptr<PrivateOverlay> m_bin;
    std::unique_ptr<QTemporaryDir> m_work;
    QString m_etc;
    QString m_signingKey;
    EnvGuard m_env;
    std::unique_ptr<NginxServer> m_nginxPeer;
    std::unique_ptr<TraceLogCapture> m_logCapture;
};

// The list is valid but its ancestor is another version, so there is nothing to fetch. The two
// runs differ only in whether an image is present: without one the result is 0x8000002, with one
// 0x8000000.
TEST_F(UpdateRcfgIsoTaskTest, NoUpdateKeepsThePresentImage)
{
    ASSERT_TRUE(startSite()) << nginx().diagnostics().toStdString();
    nginx().writeFile("files/other.iso", "other");
    publishList("other.iso", "00000000000000000000000000000000", "9.0.0-1");
    EXPECT_EQ(runTask(), 0x8000002u) << "no update and no image";
    EXPECT_TRUE(traceLog().text().contains("No info available, no file " + QString(kImage))) << qPrintable(traceLog().text());
    ASSERT_TRUE(writeFile(kImage, "present"));
    EXPECT_EQ(runTask(), 0x8000000u);
    EXPECT_TRUE(traceLog().text().contains(QStringLiteral("No info available, decide %1 is up to date").arg(kImage)));
    // Covers both runs, as the access log was not reset between them.
    EXPECT_EQ(requestsUnder("/files/"), 0);
}

TEST_F(UpdateRcfgIsoTaskTest, ANewerImageIsFetchedInPlace)
{
    ASSERT_TRUE(startSite()) << nginx().diagnostics().toStdString();
    ASSERT_TRUE(writeFile(kImage, "old image"));
    // The odd 17 bytes keep the size from being a whole number of blocks, so a lost last piece
    // would change the sum.
    const QString served = nginx().makeFile("files/reconfiguration-2.iso", 3 * 1024 * 1024 + 17, 7);
    publishList("reconfiguration-2.iso", md5sum(served));
    EXPECT_EQ(runTask(), 0x8000000u) << qPrintable(traceLog().text());
    EXPECT_EQ(md5sum(kImage), md5sum(served));
    EXPECT_TRUE(traceLog().text().contains(QStringLiteral("Reconfig iso %1 update done.").arg(kImage)));
    // The listing must hold the image alone, so a folder used during the fetch has to be removed
    // on success.
    EXPECT_EQ(imageDirEntries(), QStringList({"reconfiguration.iso"})) << "no fetch folder left";
}

// The list offers a newer image with its right checksum, so the missing signature is the one thing
// that can stop the fetch.
TEST_F(UpdateRcfgIsoTaskTest, AFailedCheckFetchesNothing)
{
    ASSERT_TRUE(startSite()) << nginx().diagnostics().toStdString();
    ASSERT_TRUE(writeFile(kImage, "old image"));
    nginx().writeFile("files/reconfiguration-2.iso", "new image");
    publishList("reconfiguration-2.iso", md5sum(nginx().root() + "/files/reconfiguration-2.iso"));
    QFile::remove(nginx().root() + "/zolvane_updates.xml.sig"); // the list can no longer be trusted
    EXPECT_EQ(runTask(), 0x8000002u);
    // The result code is the same as for a missing image; the log line tells the two apart.
    EXPECT_TRUE(traceLog().text().contains(QStringLiteral("Failed to check updates for %1: 0x08000001").arg(kImage)))
        << qPrintable(traceLog().text());
    // Shows that the check did reach the server and did not end before asking.
    EXPECT_GE(requestsUnder("/zolvane_updates.xml"), 1);
    EXPECT_EQ(requestsUnder("/files/"), 0);
    EXPECT_EQ(readFile(kImage), QByteArray("old image"));
}

TEST_F(UpdateRcfgIsoTaskTest, InterruptingAThrottledFetchEndsTheTaskAndKeepsTheOldImage)
{
    // nginx counts limit_rate in bytes per second for each request: 1 GiB at 256 KiB/s takes 4096
    // seconds, so the fetch cannot finish during the test.
    ASSERT_TRUE(startSite("location /files/ { limit_rate 256k; }")) << nginx().diagnostics().toStdString();
    ASSERT_TRUE(writeFile(kImage, "old image"));
    // 1 GiB, sparse on the server's side.
    QFile big(nginx().writeFile("files/reconfiguration-2.iso", QByteArray()));
    ASSERT_TRUE(big.resize(qint64(1) << 30));
    // The checksum need not fit the file, because the fetch is cut off long before the whole image
    // has arrived.
    publishList("reconfiguration-2.iso", "0123456789abcdef0123456789abcdef");

    // Started directly, not through runTask, which would block until the end and leave no moment
    // to interrupt.
    CUpdateRcfgIsoTask task{QString(), QString()};
    task.start();
    // Under way once bytes of the image have reached the fetch folder.
    auto fetching = [&] {
        for (const QString& entry : imageDirEntries())
            if (entry != QLatin1String("reconfiguration.iso"))
                return true;
        return false;
    };
    QElapsedTimer clock;
    clock.start();
    // Both signs are required: an entry beside the image and a request for the file at the server.
    while (!fetching() || requestsUnder("/files/") == 0) {
        ASSERT_LT(clock.elapsed(), 30000) << qPrintable(traceLog().text());
        // The wait of 50 ms also paces the loop; a true result means that the task ended too
        // early.
        ASSERT_FALSE(task.wait(50)) << "ended before the fetch: " << qPrintable(traceLog().text());
    }
    clock.restart();
    task.interrupt();
    // Two seconds against a transfer of over an hour: only the interrupt can have ended the task.
    ASSERT_TRUE(task.wait(2000)) << "the task did not end within 2 s of the interrupt";
    EXPECT_EQ(task.getResult(), 0x8000002u);
    EXPECT_EQ(readFile(kImage), QByteArray("old image"));
    EXPECT_EQ(imageDirEntries(), QStringList({"reconfiguration.iso"})) << "no partial image left";
}

} // namespace
