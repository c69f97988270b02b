// The upload body, request, server addresses and the synchronous choice of an address; the
// form posting's fields and header; the reading of the server's answer.
#include "common/BuildConfig.h"
#include "problemreport/CProblemReportPostWrap.h"
#include "problemreport/CProblemReportUtils.h"
#include "problemreport/ReportAnswer.h"
#include "problemreport/ReportServerConfig.h"
#include "problemreport/fuzz/ReportAnswerFuzzInput.h"
#include "testsupport/EnvGuard.h"
#include "testsupport/FuzzRegressions.h"
#include "testsupport/Sandbox.h"
#include "testsupport/TestFiles.h"
#include "testsupport/TraceLogCapture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QNetworkRequest>
#include <QPointer>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTemporaryDir>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// These two literals pin the exact bytes around a payload: the opening boundary line with its part
// headers and blank line, then the closing boundary. They are written out here rather than taken
// from the code under test, so a change to the wire format fails the tests that compare against
// them.
const QByteArray kHead = "--MTruJQUcTEHprBtYzmJJrCySniIaLnl\r\n"
                         "Content-Disposition: form-data; name=\"report\"; filename=\"report.tar.gz\"\r\n"
                         "Content-Type: application/octet-stream\r\n\r\n";
const QByteArray kTail = "\r\n--MTruJQUcTEHprBtYzmJJrCySniIaLnl--";

// The wrapper adds a constant 150 + 37 = 187 bytes, so an empty payload gives 187 and "abc" gives
// 190. The size asserts come first because the later length checks rely on that sum.
TEST(ReportUploadBody, WrapsThePayloadByteForByte)
{
    ASSERT_EQ(kHead.size(), 150);
    ASSERT_EQ(kTail.size(), 37);
    // This payload holds the closing delimiter itself; the expected body carries it unescaped, so
    // the wrapper neither searches for the boundary nor picks another one.
    const QByteArray withBoundary = "x\r\n--MTruJQUcTEHprBtYzmJJrCySniIaLnl--\r\ny";
    // The explicit length keeps both NUL bytes; built from the bare literal, the array would end
    // at the first NUL and be empty.
    const QByteArray binary("\0\xff\r\n\0", 5);
    for (const QByteArray& payload : {QByteArray(), QByteArray("abc"), withBoundary, binary}) {
        QByteArray body = payload;
        // The body is rewritten in place, which is why each round works on a copy of the payload.
        CProblemReportUtils::fillContentWithRequestData(body);
        EXPECT_EQ(body, kHead + payload + kTail);
        EXPECT_EQ(body.size(), payload.size() + 187);
    }
}

// Each field is written as name(length,txt)=value with no separator before the next field, so a
// reader can find the end of a value only by its length. That length must count bytes: the nine
// characters of the non-ASCII product take 12 bytes in UTF-8, because one takes two and another
// three. An empty product is replaced by a default name of 15 bytes.
TEST(ReportFormPost, FieldsCountValueBytes)
{
    const QByteArray version = ZLV_VER_SHORT;
    const QByteArray versionField = "problem_report_version(" + QByteArray::number(version.size()) + ",txt)=" + version;
    struct Row {
        const char* what;
        QString product;
        QByteArray xml;
        QByteArray fields;
    } rows[] = {
        {"empty product", QString(), "<R/>",
         "problem_report_product(15,txt)=Zolvane Fennick" + versionField + "problem_report_xml(4,txt)=<R/>"},
        {"non-ASCII product in UTF-8 bytes", QString::fromUtf8("Zolv\xc3\xa4ne \xe2\x82\xac"), "x",
         "problem_report_product(12,txt)=Zolv\xc3\xa4ne \xe2\x82\xac" + versionField + "problem_report_xml(1,txt)=x"},
        {"empty report", QStringLiteral("P"), QByteArray(),
         "problem_report_product(1,txt)=P" + versionField + "problem_report_xml(0,txt)="},
        {"report bytes unchanged", QStringLiteral("P"), QByteArray("a=b&c\0\xff;", 8),
         "problem_report_product(1,txt)=P" + versionField + QByteArray("problem_report_xml(8,txt)=a=b&c\0\xff;", 34)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The buffer starts non-empty to show that the fields are appended and earlier content
        // stays.
        QByteArray out = "kept";
        CProblemReportUtils::formDataToHttpPost(out, row.xml, row.product);
        EXPECT_EQ(out, "kept" + row.fields);
    }
}

// The call both wraps the data in place and returns the header for it. Content-Length is that of
// the wrapped body, 7 + 187 = 194, not of the payload alone.
TEST(ReportFormPost, MultipartHeaderWrapsTheData)
{
    QByteArray data = "payload";
    const CHttpRequestHeader header = CProblemReportUtils::createMultipartRequestHeader(data);
    EXPECT_EQ(data, kHead + "payload" + kTail);
    EXPECT_EQ(header.toString(), QStringLiteral("POST /post HTTP/1.1\r\n"
                                                "Content-Type: multipart/form-data; boundary=MTruJQUcTEHprBtYzmJJrCySniIaLnl\r\n"
                                                "Content-Length: 194\r\n\r\n"));
}

// The answer is cut at the first NUL and then split at semicolons, with empty pieces dropped:
// "status=OK;;id;" gives two items. Letter case is kept. The last row's bytes are not valid UTF-8,
// and each 0xE9 is expected to come out as U+00E9.
TEST(ReportAnswer, ItemsUpToTheFirstNul)
{
    struct Row {
        QByteArray answer;
        QStringList items;
    } rows[] = {
        {"status=OK;a1b2c3", {"status=OK", "a1b2c3"}},
        {"status=FAIL;x", {"status=FAIL", "x"}},
        {"status=OK;;id;", {"status=OK", "id"}},
        {QByteArray("status=OK;x\0;y", 14), {"status=OK", "x"}},
        {QByteArray("\0status=OK", 10), {}},
        {"Status=ok", {"Status=ok"}},
        {"\xe9t\xe9", {QString::fromUtf8("\xc3\xa9t\xc3\xa9")}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.answer.toStdString());
        EXPECT_EQ(ReadReportAnswer(row.answer), row.items);
    }
    ReplayFuzzRegressions(QStringLiteral(ZLV_SOURCE_DIR "/problemreport/fuzz/regressions/answer"), fuzzReportAnswer);
}

// A freshly made CA certificate is put in the configuration folder under each file mode in turn.
// Only a root-owned file that neither group nor others can write may replace the CA list; the
// other request properties must hold in every row that runs.
TEST(ReportUploadRequest, HeadersAndTheReportCaOnly)
{
    TraceLogCapture log;
    QTemporaryDir conf;
    EnvGuard env;
    env.set("ZOLVANE_CONFIG_DIR", QFile::encodeName(conf.path()));
    const QString caPath = conf.filePath("report-ca.pem");
    QProcess openssl;
    // The -nodes option leaves the key unencrypted, so openssl does not stop to ask for a pass
    // phrase.
    openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", conf.filePath("ca.key"),
                              "-subj", "/CN=Test Report CA", "-days", "2", "-out", caPath});
    ASSERT_TRUE(openssl.waitForFinished(60000) && openssl.exitCode() == 0) << openssl.readAllStandardError().constData();
    // With value(0) an empty list gives a null certificate, which the next assertion reports,
    // instead of an out-of-range access.
    const QSslCertificate ca = QSslCertificate::fromPath(caPath).value(0);
    ASSERT_FALSE(ca.isNull());

    struct Row {
        const char* what;
        mode_t caMode;
        bool onlyTheReportCa;
    } rows[] = {
        {"root-owned, not writable by others", 0644, true},
        {"group-writable", 0664, false},
        {"world-writable", 0646, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(chmod(QFile::encodeName(caPath).constData(), row.caMode), 0);
        // The file belongs to whoever runs the test, so the accepted case can be reached only as
        // root. The rejected modes are checked for any user.
        if (row.onlyTheReportCa && geteuid() != 0)
            continue;
        QNetworkRequest request(QUrl("https://report.example.invalid:443/post"));
        QByteArray data = "payload";
        CProblemReportUtils::formNetworkRequestToPost(request, data);
        EXPECT_EQ(data, kHead + "payload" + kTail);
        EXPECT_EQ(request.header(QNetworkRequest::ContentTypeHeader).toByteArray(),
                  "multipart/form-data; boundary=MTruJQUcTEHprBtYzmJJrCySniIaLnl");
        EXPECT_EQ(request.header(QNetworkRequest::ContentLengthHeader).toLongLong(), 7 + 187);
        // The host header is expected without the port, although the URL names 443.
        EXPECT_EQ(request.rawHeader("host"), "report.example.invalid");
        const QSslConfiguration ssl = request.sslConfiguration();
        EXPECT_EQ(ssl.peerVerifyMode(), QSslSocket::VerifyPeer);
        EXPECT_EQ(ssl.protocol(), QSsl::AnyProtocol);
        EXPECT_TRUE(ssl.localCertificate().isNull());
        EXPECT_TRUE(ssl.privateKey().isNull());
        if (row.onlyTheReportCa) {
            // Comparing the whole list shows that the report CA replaces the system's certificates
            // rather than joining them.
            EXPECT_EQ(ssl.caCertificates(), QList<QSslCertificate>{ca});
        } else if (QByteArray(ZLV_REPORT_CA_PEM).isEmpty()) {
            // No built-in CA: the system's list stays, and the missing anchor is logged.
            EXPECT_FALSE(ssl.caCertificates().contains(ca));
            EXPECT_TRUE(log.contains("ASSERT( ! certificate.isNull() )"));
        }
    }

    // Wrapping twice wraps twice.
    QNetworkRequest again(QUrl("https://127.0.0.1:443/post"));
    QByteArray twice;
    CProblemReportUtils::formNetworkRequestToPost(again, twice);
    // The second call takes the already wrapped body as its payload, so the heads and tails nest.
    // The length header is replaced with the new total, 2 * 187 = 374, not added to.
    CProblemReportUtils::formNetworkRequestToPost(again, twice);
    EXPECT_EQ(twice, kHead + kHead + kTail + kTail);
    EXPECT_EQ(again.header(QNetworkRequest::ContentLengthHeader).toLongLong(), 2 * 187);
    // The CA's subject name must not reach the log from any of the requests above.
    EXPECT_FALSE(log.contains("Test Report CA"));
}

// The settings file names an encrypted key and its pass phrase. The key is used only if the file
// is private and the phrase opens the key; otherwise the request is still formed, without a key,
// and one error line is logged.
TEST(ReportUploadRequest, ClientKeyOnlyFromAPrivateRootFile)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the settings file must be owned by root";
    TraceLogCapture log;
    const int oldLevel = GetLogLevel();
    SetLogLevel(3);
    QTemporaryDir conf;
    EnvGuard env;
    env.set("ZOLVANE_CONFIG_DIR", QFile::encodeName(conf.path()));
    const QString keyPath = conf.filePath("client.key");
    const QString passPhrase = "Pass phrase 0f the upload key";
    QProcess openssl;
    // The key is stored encrypted, so that the wrong pass phrase row really fails to load it.
    openssl.start("openssl", {"genrsa", "-traditional", "-des3", "-passout", "pass:" + passPhrase, "-out", keyPath, "2048"});
    ASSERT_TRUE(openssl.waitForFinished(60000) && openssl.exitCode() == 0) << openssl.readAllStandardError().constData();
    ASSERT_EQ(chmod(QFile::encodeName(keyPath).constData(), 0600), 0);
    const QString confPath = conf.filePath("report-upload.conf");

    struct Row {
        const char* what;
        QString phrase;
        mode_t mode;
        bool keySet;
    } rows[] = {
        {"private file, right pass phrase", passPhrase, 0600, true},
        {"readable by others", passPhrase, 0644, false},
        {"wrong pass phrase", "wrong", 0600, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(writeFile(confPath, "[General]\nClientKey=" + keyPath.toUtf8() + "\nPassPhrase=" + row.phrase.toUtf8() + "\n"));
        // All rows reuse one file, so the mode is set again each time and none carries over from
        // the row before.
        ASSERT_EQ(chmod(QFile::encodeName(confPath).constData(), row.mode), 0);
        // The log spans all rows, so the count is taken before the call: a refused key must add
        // exactly one line, an accepted one none.
        const int before = log.count("Error : unable to set private key to ssl config obj, key is null");
        QNetworkRequest request(QUrl("https://127.0.0.1:443/post"));
        QByteArray data;
        CProblemReportUtils::formNetworkRequestToPost(request, data);
        EXPECT_EQ(!request.sslConfiguration().privateKey().isNull(), row.keySet);
        EXPECT_EQ(log.count("Error : unable to set private key to ssl config obj, key is null"), before + (row.keySet ? 0 : 1));
    }
    SetLogLevel(oldLevel);
    // Checked after all rows, so it covers the accepted key as well as both refusals.
    EXPECT_FALSE(log.contains(passPhrase));
}

// The type picks the host: 9 and 11 go to the statistics server, the other types tried here to the
// report server. The https flag picks scheme and port together, 443 or 8080. The crash path counts
// only on the report server; types 9 and 11 get /post even when it is asked for.
TEST(ReportServerAddresses, OneUrlPerRow)
{
    const QString report = ZLV_REPORT_SERVER_HOST;
    const QString stats = ZLV_STATS_SERVER_HOST;
    struct Row {
        int type;
        bool crashPath;
        bool https;
        QString url;
    } rows[] = {
        {9, true, true, "https://" + stats + ":443/post"},
        {11, true, true, "https://" + stats + ":443/post"},
        {11, false, false, "http://" + stats + ":8080/post"},
        {9, true, false, "http://" + stats + ":8080/post"},
        {1, true, true, "https://" + report + ":443/zolvane/crash_report"},
        {-1, true, false, "http://" + report + ":8080/zolvane/crash_report"},
        {-1, false, true, "https://" + report + ":443/post"},
        {0, false, false, "http://" + report + ":8080/post"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url.toStdString());
        // The arguments run https, crash path, type, the reverse of the order in Row; the two
        // flags are both bool, so swapping them would still compile.
        EXPECT_EQ(CProblemReportUtils::getReportUrlsList(row.https, row.crashPath, row.type), QStringList{row.url});
    }
}

// The synchronous lookup against a private /etc/hosts and a resolver that refuses at once.
TEST(ReportServerAddresses, SyncChoiceResolvesToTheFirstIpv4Address)
{
    ZLV_SKIP_UNLESS_SANDBOX();
    QTemporaryDir dir;
    const QString hosts = dir.filePath("hosts");
    const QString resolv = dir.filePath("resolv.conf");
    ASSERT_TRUE(writeFile(resolv, "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n"));
    const QString nsswitch = dir.filePath("nsswitch.conf");
    // The hosts file is asked first, so the DNS step is reached only for what the file does not
    // answer.
    ASSERT_TRUE(writeFile(nsswitch, "hosts: files dns\n"));

    struct Row {
        const char* what;
        QByteArray hostsFile;
        QString url;
    } rows[] = {
        {"IPv6 then IPv4", "::1 " ZLV_REPORT_SERVER_HOST "\n127.0.0.2 " ZLV_REPORT_SERVER_HOST "\n", "https://127.0.0.2:443/post"},
        {"IPv6 only", "::1 " ZLV_REPORT_SERVER_HOST "\n", QString()},
        {"unknown name", "127.0.0.1 other.invalid\n", QString()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(writeFile(hosts, row.hostsFile));
        // A new capture for each row keeps one row's messages from satisfying the next row's
        // checks.
        TraceLogCapture log;
        Sandbox box(Sandbox::Mount | Sandbox::Network);
        box.etcFile("hosts", hosts)
            .etcFile("resolv.conf", resolv)
            .etcFile("nsswitch.conf", nsswitch)
            .timeout(60000);
        const QString out = dir.filePath("url");
        // The int only tells whether the write succeeded; the URL itself comes back through the
        // file.
        const SandboxResult r = box.run([&] {
            const QUrl url = CProblemReportUtils::getCrashReportServerUrlSync(true, false, -1);
            return writeFile(out, url.toString().toUtf8()) ? 0 : 1;
        });
        ASSERT_TRUE(r.ok()) << r;
        // An invalid URL is written as an empty file, and a null QString compares equal to an
        // empty one, so the failure rows match here.
        EXPECT_EQ(QString::fromUtf8(readFile(out)), row.url);
        EXPECT_TRUE(log.contains("host = https://" ZLV_REPORT_SERVER_HOST ":443/post"));
        if (row.url.isEmpty()) {
            EXPECT_TRUE(log.contains("Error: can't do lookup for remote host name: " ZLV_REPORT_SERVER_HOST ", will use IP"));
            EXPECT_TRUE(log.contains("ASSERT( url.isValid() )"));
        } else {
            EXPECT_TRUE(log.contains("set host = 127.0.0.2"));
        }
    }
}

// The poster's ends that need no server: the network rows run in report_post_test.sh.
struct Completion {
    // A count rather than a flag, so that a second completion is noticed.
    int count = 0;
    // Starts as Ok, which no test here expects, so a signal that never came cannot pass for the
    // right result.
    ReportResult result = ReportResult::Ok;
    QStringList answer;
    // The lambda holds this and the connection has no context object, so the Completion must still
    // exist, at the same address, whenever the poster emits. It runs directly inside the emission,
    // so the counts can be read right after start or cancel.
    void watch(CProblemReportPostWrap& poster)
    {
        QObject::connect(&poster, &CProblemReportPostWrap::complete, [this](ReportResult r, const QStringList& a) {
            ++count;
            result = r;
            answer = a;
        });
    }
};

// Two ways to finish without a connection: starting with no data, and cancelling after start. Both
// must report exactly once.
TEST(ReportPoster, EndsWithoutAServer)
{
    {
        CProblemReportPostWrap poster;
        EXPECT_EQ(poster.m_nLookupTimeoutMs, 30000);
        EXPECT_EQ(poster.m_nRequestTimeoutMs, 120000);
        EXPECT_EQ(poster.m_nProgressTimeoutMs, 300000);
        Completion done;
        done.watch(poster);
        poster.start();
        // Nothing to post: complete before start returns, once, whatever follows.
        EXPECT_EQ(done.count, 1);
        EXPECT_EQ(done.result, ReportResult::PackedReport);
        EXPECT_TRUE(poster.isFinished());
        // Cancelling a finished poster must neither report again nor change the outcome.
        poster.cancel();
        EXPECT_EQ(done.count, 1);
    }
    {
        // Cancel during the lookup ends at once.
        CProblemReportPostWrap poster;
        Completion done;
        done.watch(poster);
        poster.setData("bytes");
        poster.start();
        // With data set, start returns before the lookup has ended; a completion here would leave
        // the cancel below nothing to test.
        ASSERT_EQ(done.count, 0);
        poster.cancel();
        EXPECT_EQ(done.count, 1);
        EXPECT_EQ(done.result, ReportResult::PackCancelled);
        // Gives events still queued from the cancelled lookup a chance to be delivered; they must
        // not complete the poster a second time.
        QCoreApplication::processEvents();
        EXPECT_EQ(done.count, 1);
    }
}

// Both posters are cancelled without being started, which still completes them. The one built with
// the longer constructor then deletes itself, while the default-built one must stay, since it
// lives on the stack and is destroyed at the end of the test.
TEST(ReportPoster, OnlyTheSelfDeletingPosterGoesAfterComplete)
{
    // QPointer turns null when the object is destroyed, so the deletion can be checked without
    // touching freed memory.
    QPointer<CProblemReportPostWrap> self(
        new CProblemReportPostWrap(QString(), QNetworkProxy::NoProxy, CPackedProblemReport::TemporarySide));
    // The empty report it made for itself goes with it.
    ASSERT_NE(self->getProblemReport(), nullptr);
    // The path is copied out now because the poster can no longer be asked once it is gone.
    const QString folder = self->getProblemReport()->getTempDirPath();
    ASSERT_TRUE(QFileInfo(folder).isDir()) << qPrintable(folder);
    CProblemReportPostWrap kept;
    Completion selfDone, keptDone;
    selfDone.watch(*self);
    keptDone.watch(kept);
    self->cancel();
    kept.cancel();
    // Outside an event loop a deleteLater request is not carried out by processEvents; sending the
    // DeferredDelete events explicitly makes the deletion happen here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(self.isNull());
    EXPECT_FALSE(QFileInfo::exists(folder)) << qPrintable(folder);
    EXPECT_EQ(selfDone.result, ReportResult::PackCancelled);
    EXPECT_EQ(keptDone.count, 1);
    EXPECT_TRUE(kept.isFinished());
}

} // namespace
