// The answer reader over a table of answers (whole and byte by byte), an upload on its own
// socket against a loopback peer that checks every byte, and uploads over TLS to nginx.
#include "http/HttpResponseReader.h"
#include "http/HttpSocketRequest.h"
#include "http/tests/HttpTestSupport.h"
#include "testsupport/peers/NginxServer.h"
#include "testsupport/peers/RawHttpPeer.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Checks an HTTP client from two sides: the answer reader alone, fed bytes from a table, and the
// socket request end to end against a scripted peer, an nginx server or a small tunnelling proxy.
// The request tests share one shape: set up the far end, configure the request, connect the
// recorder, start, wait for the finished signal, then compare error, status and body with what the
// far end saw. A replacement for dlopen notes the libraries opened at run time, and one test reads
// that list. Configuration and connections must be in place before start.
std::mutex g_openedMutex;
// Written from whichever thread calls dlopen, so it is read and written only under the mutex
// above. It grows for the whole life of the process and no test clears it.
std::vector<std::string> g_opened; // what the process asked the dynamic loader to open

} // namespace

// Every library the process opens at run time (Qt's TLS library among them) passes here first.
extern "C" void* dlopen(const char* file, int mode)
{
    using Open = void* (*)(const char*, int);
    // RTLD_NEXT finds the next dlopen in the search order after this one, which is the real loader
    // function. Calling dlopen by name here would only recurse. The static is looked up once, on
    // the first call, and its initialisation is thread-safe.
    static const Open next = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "dlopen"));
    // A null name asks for a handle to the main program and names no library. Building a
    // std::string from it would be undefined, so it is passed on but not noted.
    if (file) {
        // The lock ends with this block, before the call is forwarded. A library whose start-up
        // code opens another one comes back into this function on the same thread, and would
        // deadlock on the mutex if it were still held.
        const std::lock_guard<std::mutex> lock(g_openedMutex);
        g_opened.push_back(file);
    }
    return next(file, mode);
}

namespace {

using Status = HttpResponseReader::Status;

struct AnswerRow {
    const char* name;
    QByteArray bytes;
    // The answer is read as one to a HEAD request, where Content-Length describes a body that is
    // not sent: 99 bytes announced, none awaited.
    bool head;
    bool thenClose; // the peer closes after the bytes
    Status status;
    // Zero stands for a reader that never accepted a head.
    int code;
    // Compared only in rows that end Complete; in the others it is a filler.
    QByteArray body;
};

// Feeds the bytes until the reader gives a final status and reports the close only if it still
// wants more. For the answer without a length, feeding leaves NeedMore and closed() makes it
// Complete; with 5 of 10 announced bytes, the same call makes it Malformed.
Status readAnswer(HttpResponseReader& reader, const QByteArray& bytes, bool thenClose, bool bytewise)
{
    Status status = Status::NeedMore;
    if (bytewise) {
        // Stops at the first final status, so the reader is not fed after it has ended. In the
        // first row the bytes of EXTRA are never passed in this mode, while the other mode hands
        // them over in the same call as the answer.
        for (int i = 0; i < bytes.size() && status == Status::NeedMore; ++i)
            status = reader.feed(bytes.constData() + i, 1);
    } else {
        status = reader.feed(bytes.constData(), bytes.size());
    }
    return thenClose && status == Status::NeedMore ? reader.closed() : status;
}

TEST(HttpResponseReaderTest, FramesAnswersAndRefusesBrokenOnes)
{
    // Twice the body limit of 1000 that the readers below are given. The rows that announce a size
    // go over by one byte only: Content-Length 1001, and chunk size 3e9, which is 3*256 + 14*16 +
    // 9 = 1001.
    const QByteArray big(2000, 'x');
    // The code column shows how far the reader came: 200 beside Malformed means the head was taken
    // and the lengths or the body failed, 0 means the head itself was refused. Twenty hex digits
    // make an 80-bit chunk size, more than a 64-bit integer holds. In the row with the missing
    // CRLF the chunk is one byte long, so 'b' stands where the CR must be.
    const std::vector<AnswerRow> rows = {
        {"length, bytes after it ignored", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA", false, false,
         Status::Complete, 200, "hello"},
        {"chunks with extension and trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\n1\r\n!\r\n0\r\nX-T: 1\r\n\r\n", false,
         false, Status::Complete, 200, "hello!"},
        {"interim answer skipped", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok",
         false, false, Status::Complete, 201, "ok"},
        {"delimited by the close", "HTTP/1.0 200 OK\r\n\r\nstatus=OK;a1", false, true, Status::Complete, 200,
         "status=OK;a1"},
        {"no body: 204", "HTTP/1.1 204 No Content\r\n\r\n", false, false, Status::Complete, 204, ""},
        {"no body: HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n", true, false, Status::Complete, 200, ""},
        {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello", false, true, Status::Malformed, 200, ""},
        {"cut in a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", false, true,
         Status::Malformed, 200, ""},
        {"lengths that differ", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", false, false,
         Status::Malformed, 200, ""},
        {"length not a number", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", false, false, Status::Malformed, 200, ""},
        {"chunk size not hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false, false,
         Status::Malformed, 200, ""},
        {"chunk size too long", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + QByteArray(20, 'f') + "\r\n",
         false, false, Status::Malformed, 200, ""},
        {"chunk not ended by CRLF", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nab\r\n", false, false,
         Status::Malformed, 200, ""},
        {"bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 0\n\n\r\n\r\n", false, false, Status::Malformed, 0, ""},
        {"folded field", "HTTP/1.1 200 OK\r\nA: b\r\n c\r\n\r\n", false, false, Status::Malformed, 0, ""},
        {"not an answer", "SSH-2.0-x\r\n\r\n", false, false, Status::Malformed, 0, ""},
        {"endless head", "HTTP/1.1 200 OK\r\nA: " + QByteArray(HttpResponseReader::kMaxHeadSize, 'a'), false, false,
         Status::Malformed, 0, ""},
        {"announced body too large", "HTTP/1.1 200 OK\r\nContent-Length: 1001\r\n\r\n", false, false,
         Status::TooLarge, 200, ""},
        {"chunked body too large", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3e9\r\n" + big, false, false,
         Status::TooLarge, 200, ""},
        {"delimited body too large", "HTTP/1.1 200 OK\r\n\r\n" + big, false, false, Status::TooLarge, 200, ""},
    };
    for (const AnswerRow& row : rows) {
        // Both passes must agree. Feeding single bytes puts a break at every position, inside a
        // CRLF, a chunk size or a field name, so a reader that relies on seeing a token whole
        // fails here.
        for (bool bytewise : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (bytewise ? " (byte by byte)" : ""));
            // A reader carries its state from one feed to the next, so every pass needs a fresh
            // one.
            HttpResponseReader reader(1000, row.head);
            EXPECT_EQ(readAnswer(reader, row.bytes, row.thenClose, bytewise), row.status);
            EXPECT_EQ(reader.hasHeader() ? reader.header().statusCode() : 0, row.code);
            if (row.status == Status::Complete) {
                EXPECT_EQ(reader.body(), row.body);
            }
        }
    }
}

// What a request signalled, gathered by record(). finished is a count and not a flag, so that a
// second signal for the same request shows.
struct Outcome {
    int finished = 0;
    // Starts below zero so that a first report of 0 bytes sent counts as in order, and so that no
    // report at all can be told from one of zero.
    qint64 lastSent = -1;
    qint64 lastTotal = -1;
    bool progressInOrder = true;
};

// Must be called before start(), or early signals are missed. The lambdas keep a reference to the
// outcome, so it has to stay in place for as long as the request may signal.
void record(HttpSocketRequest& request, Outcome& outcome)
{
    QObject::connect(&request, &HttpSocketRequest::finished, [&outcome] { ++outcome.finished; });
    QObject::connect(&request, &HttpSocketRequest::uploadProgress, [&outcome](qint64 sent, qint64 total) {
        // Compares with the previous report before replacing it, and once false stays false:
        // reports of 100 and then 50 out of 200 clear the flag, and a later 200 does not restore
        // it.
        outcome.progressInOrder = outcome.progressInOrder && sent >= outcome.lastSent && sent <= total;
        outcome.lastSent = sent;
        outcome.lastTotal = total;
    });
}

TEST(HttpSocketRequestTest, LargeBodyArrivesWholeAndChunkedAnswerIsRead)
{
    QByteArray body(24 * 1024 * 1024, Qt::Uninitialized);
    // The fixed seed gives the same bytes on every run. The range is counted in 32-bit words, and
    // 24 MiB divides by 4, so the uninitialised buffer is filled to its end. Random bytes make a
    // lost, repeated or swapped block change the digest, which a uniform body might hide.
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(body.data()), body.size() / 4);
    const QByteArray digest = QCryptographicHash::hash(body, QCryptographicHash::Md5);
    QByteArray received;
    RawHttpPeer peer([&](RawHttpPeer::Connection& c) {
        const QByteArray head = c.readRequest();
        const int at = head.indexOf("Content-Length: ");
        // The field name with its colon and space is 16 characters long, so the number runs from
        // at + 16 up to the next CR. A head without the field gives length 0, and the digest
        // comparison then fails.
        const qint64 length = at < 0 ? 0 : head.mid(at + 16, head.indexOf('\r', at) - at - 16).toLongLong();
        // The digest is stored before the answer goes out, so it is in place by the time the
        // request can finish and the test reads it.
        received = QCryptographicHash::hash(c.readBytes(length, 60000), QCryptographicHash::Md5);
        // Two chunks of 9 and 3 bytes and the closing zero chunk: the caller must get the 12 bytes
        // joined, without sizes or line ends.
        c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nstatus=OK\r\n3\r\n;a1\r\n0\r\n\r\n");
    });

    HttpSocketRequest request;
    Outcome outcome;
    record(request, outcome);
    request.start("POST", QUrl(QStringLiteral("http://127.0.0.1:%1/post?x=1").arg(peer.port())),
                  {{"Content-Type", "application/octet-stream"}, {"host", "report.example"}}, body);
    ASSERT_TRUE(SpinUntil([&] { return outcome.finished > 0; }, 120000));
    EXPECT_EQ(request.error(), QNetworkReply::NoError) << request.errorString().toStdString();
    EXPECT_EQ(request.statusCode(), 200);
    EXPECT_EQ(request.readAll(), QByteArray("status=OK;a1"));
    EXPECT_EQ(received, digest);
    EXPECT_TRUE(outcome.progressInOrder);
    EXPECT_EQ(outcome.lastSent, body.size());
    EXPECT_EQ(outcome.lastTotal, body.size());

    // The fields as given, the caller's host field in place of the URL's, with the URL's port.
    const QByteArray head = peer.requests().value(0);
    EXPECT_TRUE(head.startsWith("POST /post?x=1 HTTP/1.1\r\n")) << head.constData();
    EXPECT_TRUE(head.contains("\r\nhost: report.example:" + QByteArray::number(peer.port()) + "\r\n"))
        << head.constData();
    // Leaving out the first letter counts the field in either case, so a Host field added from the
    // URL beside the caller's lower-case one would make this 2.
    EXPECT_EQ(head.count("ost: "), 1) << head.constData();
    EXPECT_TRUE(head.contains(QByteArray("\r\nContent-Length: ") + QByteArray::number(body.size()) + "\r\n"));
    // The condition never holds, so this only lets time pass in which a wrong second finished
    // signal could arrive.
    SpinUntil([] { return false; }, 50);
    EXPECT_EQ(outcome.finished, 1);
}

// Qt loads its TLS library for the first TLS configuration a process makes (15 ms at start-up):
// a plain exchange must make none.
TEST(HttpSocketRequestTest, PlainExchangeLoadsNoTlsLibrary)
{
    RawHttpPeer peer([](RawHttpPeer::Connection& c) {
        c.readRequest();
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    });
    HttpSocketRequest request;
    Outcome outcome;
    record(request, outcome);
    request.start("GET", QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(peer.port())), {}, QByteArray());
    ASSERT_TRUE(SpinUntil([&] { return outcome.finished > 0; }, 60000));
    EXPECT_EQ(request.readAll(), QByteArray("ok"));
    // The list covers the whole process and not just this exchange. A test that used TLS earlier
    // in the same process would leave its library names here and fail this one, so the TLS tests
    // stand further down.
    const std::lock_guard<std::mutex> lock(g_openedMutex);
    for (const std::string& name : g_opened) {
        EXPECT_EQ(name.find("ssl"), std::string::npos) << name;
        EXPECT_EQ(name.find("crypto"), std::string::npos) << name;
    }
}

TEST(HttpSocketRequestTest, EndsAsTheNetworkManagerReports)
{
    // Captured by reference in the handlers below, which use its size to know how much the client
    // would send.
    const QByteArray body(8 * 1024 * 1024, 'b');
    struct Row {
        const char* name;
        RawHttpPeer::Handler handler;
        QNetworkReply::NetworkError error;
        int status;
    };
    // Each row pairs what the peer does with the error and status the request must end with. A
    // status of 0 means no usable head arrived: the peer left after reading the request, or sent
    // "2xx" where a number belongs. An HTTP refusal keeps its status and also sets an error, so
    // 413 and 503 fill both columns.
    const std::vector<Row> rows = {
        // Refused before the body: the upload stops with the answer.
        {"early refusal",
         [&](RawHttpPeer::Connection& c) {
             c.readRequest();
             c.send("HTTP/1.1 413 Too Large\r\nContent-Length: 0\r\n\r\n");
             c.readBytes(body.size()); // until the client closes: no reset loses the answer
         },
         QNetworkReply::UnknownContentError, 413},
        {"server error", [&](RawHttpPeer::Connection& c) {
             c.readRequest();
             c.readBytes(body.size());
             c.send("HTTP/1.1 503 Busy\r\nContent-Length: 4\r\n\r\nbusy");
         },
         QNetworkReply::ServiceUnavailableError, 503},
        {"closed before an answer",
         [](RawHttpPeer::Connection& c) { c.readRequest(); },
         QNetworkReply::RemoteHostClosedError, 0},
        {"garbage answer",
         [&](RawHttpPeer::Connection& c) {
             c.readRequest();
             c.send("HTTP/1.1 2xx nope\r\n\r\n");
             c.readBytes(body.size());
         },
         QNetworkReply::ProtocolFailure, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RawHttpPeer peer(row.handler);
        HttpSocketRequest request;
        Outcome outcome;
        record(request, outcome);
        request.start("POST", QUrl(QStringLiteral("http://127.0.0.1:%1/post").arg(peer.port())), {}, body);
        ASSERT_TRUE(SpinUntil([&] { return outcome.finished > 0; }, 60000));
        EXPECT_EQ(request.error(), row.error) << request.errorString().toStdString();
        EXPECT_EQ(request.statusCode(), row.status);
        EXPECT_FALSE(request.isRunning());
    }

    // Nothing listening; an abort ends at once and finishes nothing.
    quint16 closedPort;
    {
        // Takes a free port and gives it up again: the peer is gone at the end of this block, so
        // nothing listens on the number when the next request connects to it.
        RawHttpPeer gone([](RawHttpPeer::Connection&) {});
        closedPort = gone.port();
    }
    HttpSocketRequest refused;
    Outcome refusedOutcome;
    record(refused, refusedOutcome);
    refused.start("POST", QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort)), {}, body);
    ASSERT_TRUE(SpinUntil([&] { return refusedOutcome.finished > 0; }));
    EXPECT_EQ(refused.error(), QNetworkReply::ConnectionRefusedError);

    RawHttpPeer stalled([](RawHttpPeer::Connection& c) { c.stall(); });
    HttpSocketRequest aborted;
    Outcome abortedOutcome;
    record(aborted, abortedOutcome);
    // Aborts from inside the request's own signal, once some of the body is out, so the request
    // has to cope with being ended while it is still reporting progress. A report of 0 bytes is
    // let pass, as nothing has been sent by then.
    QObject::connect(&aborted, &HttpSocketRequest::uploadProgress, [&](qint64 sent, qint64) {
        if (sent > 0)
            aborted.abort();
    });
    aborted.start("POST", QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(stalled.port())), {}, body);
    // Waits for the running state and not for the signal, because an aborted request never emits
    // finished.
    ASSERT_TRUE(SpinUntil([&] { return !aborted.isRunning(); }));
    EXPECT_EQ(aborted.error(), QNetworkReply::OperationCanceledError);
    // Gives a late finished signal time to show before the count is checked.
    SpinUntil([] { return false; }, 50);
    EXPECT_EQ(abortedOutcome.finished, 0);
}

// The server's certificate is checked as the TLS socket object checks it, errors the slot ignores
// let the upload go on, and a body of device pieces (more than one, the last a short one) and
// bytes arrives whole: nginx stores what it received.
TEST(HttpSocketRequestTest, TlsUploadChecksTheServerAndArrivesWhole)
{
    QTemporaryDir dir;
    // Two full blocks and 12345 bytes more, so the device cannot be sent in one block and the last
    // read is a short one.
    QByteArray payload(int(2 * HttpSocketRequest::kWriteBlockSize + 12345), Qt::Uninitialized);
    QRandomGenerator(11).fillRange(reinterpret_cast<quint32*>(payload.data()), payload.size() / 4);
    struct Row {
        const char* name;
        const char* certificateFor;
        const char* peerVerifyName;
        // Whether the client's CA list is given the server's own certificate, which then serves as
        // its issuer.
        bool trusted;
        bool ignoreAll;   // the sslErrors slot ignores what it was shown
        bool succeeds;
        // Defaulted, so the rows that set VerifyPeer themselves can leave it out.
        bool defaultMode = false; // the configuration's own verify mode (AutoVerifyPeer), not VerifyPeer
    };
    // The client always connects to 127.0.0.1; a peer-verify name replaces it in the check only.
    const Row rows[] = {
        {"trusted", "127.0.0.1", "", true, false, true},
        {"unknown issuer", "127.0.0.1", "", false, false, false},
        {"unknown issuer, ignored", "127.0.0.1", "", false, true, true},
        {"other host name", "other.invalid", "", true, false, false},
        {"address verified by name", "report.invalid", "report.invalid", true, false, true},
        {"address with another name", "report.invalid", "other.invalid", true, false, false},
        {"unknown issuer, default verify mode", "127.0.0.1", "", false, false, false, true},
        {"other host name, default verify mode", "other.invalid", "", true, false, false, true},
        {"trusted, default verify mode", "127.0.0.1", "", true, false, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QString certificate, key;
        ASSERT_TRUE(NginxServer::makeCertificate(dir.path(), QString::fromLatin1(row.certificateFor), &certificate, &key));
        NginxServer nginx;
        // A limit of 0 turns off nginx's check of the body size, which would otherwise refuse
        // large uploads with 413. The DAV options let PUT store the file and create the directory
        // /up/ for it.
        ASSERT_TRUE(nginx.start(QStringLiteral("    location /up/ { dav_methods PUT; create_full_put_path on; client_max_body_size 0; }"),
                                certificate, key))
            << qPrintable(nginx.diagnostics());
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        if (row.defaultMode) {
            // Makes sure these rows really run in the automatic mode; with another default they
            // would only repeat the rows above them.
            ASSERT_EQ(config.peerVerifyMode(), QSslSocket::AutoVerifyPeer);
            // An untrusted row keeps the default CA list, which cannot know a certificate made a
            // moment ago.
            if (row.trusted)
                config.setCaCertificates(QSslCertificate::fromPath(certificate));
        } else {
            config.setPeerVerifyMode(QSslSocket::VerifyPeer);
            config.setCaCertificates(QSslCertificate::fromPath(row.trusted ? certificate : QString()));
        }

        // The buffer reads straight from payload and the request reads from the buffer, so both
        // must outlive the upload. It has to be open before start.
        QBuffer device(&payload);
        ASSERT_TRUE(device.open(QIODevice::ReadOnly));
        // Sent in the order of the list given to start: 5 bytes, the device, 5 bytes. Those two
        // fives are the 10 added to the payload size in the progress check.
        HttpSocketRequest::BodyPart head, middle, tail;
        head.bytes = "head:";
        middle.device = &device;
        middle.size = payload.size();
        tail.bytes = ":tail";
        HttpSocketRequest request;
        request.setSslConfiguration(config);
        request.setPeerVerifyName(QString::fromLatin1(row.peerVerifyName));
        Outcome outcome;
        record(request, outcome);
        QList<QSslError> shown;
        // The errors are ignored inside the slot, while the handshake waits for the verdict. They
        // are also kept, so the test can tell a clean check from one that was overruled.
        QObject::connect(&request, &HttpSocketRequest::sslErrors, [&](const QList<QSslError>& errors) {
            shown = errors;
            if (row.ignoreAll)
                request.ignoreSslErrors(errors);
        });
        request.start("PUT", QUrl(QStringLiteral("https://127.0.0.1:%1/up/body.bin").arg(nginx.port())), {},
                      {head, middle, tail});
        ASSERT_TRUE(SpinUntil([&] { return outcome.finished > 0; }, 60000));
        if (row.succeeds) {
            EXPECT_EQ(request.error(), QNetworkReply::NoError) << request.errorString().toStdString();
            // nginx answers 201 when the PUT created the file; 204 would mean it replaced one that
            // was already there.
            EXPECT_EQ(request.statusCode(), 201);
            QFile stored(nginx.root() + QStringLiteral("/up/body.bin"));
            ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
            // Compared as a plain condition, so a mismatch does not print the whole body into the
            // test log.
            EXPECT_TRUE(stored.readAll() == "head:" + payload + ":tail");
            EXPECT_EQ(outcome.lastSent, payload.size() + 10);
            EXPECT_TRUE(outcome.progressInOrder);
        } else {
            EXPECT_EQ(request.error(), QNetworkReply::SslHandshakeFailedError);
            EXPECT_FALSE(shown.isEmpty());
            // The refusal has to come before any upload: a stored file would mean the body went to
            // a server that failed the check.
            EXPECT_FALSE(QFile::exists(nginx.root() + QStringLiteral("/up/body.bin")));
        }
        // No errors are shown exactly when the check passes by itself. The ignored unknown issuer
        // succeeds but is not trusted, and the other host name is trusted but does not succeed, so
        // both must have shown something.
        EXPECT_EQ(shown.isEmpty(), row.trusted && row.succeeds);
    }
}

// The request trusts that certificate alone, in the configuration's default verify mode.
void trustOnly(HttpSocketRequest& request, const QString& certificate)
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // This replaces the whole list instead of adding to it, so the system's authorities no longer
    // count.
    config.setCaCertificates(QSslCertificate::fromPath(certificate));
    request.setSslConfiguration(config);
}

// A server that refuses the request once it has read the head, while the body is still coming,
// and ends the connection as a real server does (it lingers: a close with the body's bytes unread
// would be a reset, and a reset may drop the answer still in the server's send queue, as it does
// under TLS when the answer waits behind the session tickets): the refusal is the answer, and the
// body is cut short, plain and under TLS.
TEST(HttpSocketRequestTest, RefusalWhileTheBodyGoesOutIsTheAnswer)
{
    QTemporaryDir dir;
    QString certificate, key;
    ASSERT_TRUE(NginxServer::makeCertificate(dir.path(), QStringLiteral("127.0.0.1"), &certificate, &key));
    // Large enough that the socket buffers cannot swallow it: a small body could be gone before
    // the 413 arrives, and the last check, that it was cut short, would fail.
    const QByteArray body(32 * 1024 * 1024, 'b');
    const RawHttpPeer::Handler refuse = [](RawHttpPeer::Connection& c) {
        // No head came, for example because the connection ended first, so there is nothing to
        // refuse.
        if (c.readRequest().isEmpty())
            return;
        c.send("HTTP/1.1 413 Payload Too Large\r\nContent-Length: 9\r\nConnection: close\r\n\r\ntoo large");
        c.end(RawHttpPeer::Connection::End::Linger);
    };
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        // With a certificate and key the peer speaks TLS, without them plain TCP; the handler is
        // the same for both.
        std::unique_ptr<RawHttpPeer> peer =
            tls ? std::make_unique<RawHttpPeer>(refuse, certificate, key) : std::make_unique<RawHttpPeer>(refuse);
        HttpSocketRequest request;
        trustOnly(request, certificate);
        Outcome outcome;
        record(request, outcome);
        request.start("POST", QUrl(QStringLiteral("%1://127.0.0.1:%2/post").arg(tls ? "https" : "http").arg(peer->port())),
                      {}, body);
        ASSERT_TRUE(SpinUntil([&] { return outcome.finished > 0; }, 60000));
        EXPECT_EQ(request.statusCode(), 413) << request.errorString().toStdString();
        EXPECT_EQ(request.error(), QNetworkReply::UnknownContentError) << request.errorString().toStdString();
        EXPECT_EQ(request.readAll(), QByteArray("too large"));
        EXPECT_LT(outcome.lastSent, body.size()) << "the body was to be cut short";
    }
}

// Under TLS the end of an answer that only the close delimits must be the server's close_notify:
// a TCP close alone may be a cut. An answer whose length was reached needs nothing more.
TEST(HttpSocketRequestTest, AnswerEndedByTheCloseNeedsCloseNotify)
{
    QTemporaryDir dir;
    QString certificate, key;
    ASSERT_TRUE(NginxServer::makeCertificate(dir.path(), QStringLiteral("127.0.0.1"), &certificate, &key));
    using End = RawHttpPeer::Connection::End;
    struct Row {
        const char* name;
        QByteArray answer;
        End end;
        QNetworkReply::NetworkError error;
    };
    // The answer text is 12 bytes long. With Content-Length 12 it is complete before the
    // connection ends, so the manner of closing no longer matters. With 20 announced, 8 bytes are
    // missing, and even an orderly close_notify cannot make it whole.
    const Row rows[] = {
        {"close-delimited, close_notify", "HTTP/1.1 200 OK\r\n\r\nstatus=OK;a1", End::CloseNotify, QNetworkReply::NoError},
        {"close-delimited, TCP close", "HTTP/1.1 200 OK\r\n\r\nstatus=OK;a1", End::Close,
         QNetworkReply::RemoteHostClosedError},
        {"close-delimited, reset", "HTTP/1.1 200 OK\r\n\r\nstatus=OK;a1", End::Reset, QNetworkReply::RemoteHostClosedError},
        {"length reached, TCP close", "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\nstatus=OK;a1", End::Close,
         QNetworkReply::NoError},
        {"length short, close_notify", "HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\nstatus=OK;a1", End::CloseNotify,
         QNetworkReply::RemoteHostClosedError},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RawHttpPeer peer(
            [&row](RawHttpPeer::Connection& c) {
                // Reads the one-byte body too before answering. Closing a socket with unread bytes
                // sends a reset, which would turn the plain TCP close rows into reset rows.
                if (c.readRequest().isEmpty() || c.readBytes(1) != "r")
                    return;
                c.send(row.answer);
                c.end(row.end);
            },
            certificate, key);
        HttpSocketRequest request;
        trustOnly(request, certificate);
        Outcome outcome;
        record(request, outcome);
        request.start("POST", QUrl(QStringLiteral("https://127.0.0.1:%1/post").arg(peer.port())), {}, QByteArray("r"));
        ASSERT_TRUE(SpinUntil([&] { return outcome.finished > 0; }));
        EXPECT_EQ(request.error(), row.error) << request.errorString().toStdString();
        // A failed request must hand out nothing, although the 12 bytes did arrive: the caller may
        // not take a possibly cut answer for a whole one.
        EXPECT_EQ(request.readAll(), row.error == QNetworkReply::NoError ? QByteArray("status=OK;a1") : QByteArray());
    }
}

// A proxy that tunnels one connection (CONNECT) on its own thread and keeps the request head it got.
class TunnelProxy {
public:
    // The listener is set up on the caller's thread, so port() is valid as soon as the constructor
    // returns, and only accepting and forwarding run on the other thread. If bind, listen or
    // getsockname fails, the port stays 0, which the tests assert against.
    TunnelProxy()
    {
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroed, so the port is 0 and the kernel picks a free one; getsockname then writes the
        // chosen number back into the same structure.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), size) == 0 && listen(m_listener, 1) == 0 &&
            getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    // The order matters. shutdown wakes a thread still waiting in accept4 when no client ever
    // came, join then waits for it to end, and only after that is the descriptor closed, so its
    // number cannot be reused while the thread still works with it.
    ~TunnelProxy()
    {
        shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        close(m_listener);
    }
    quint16 port() const { return m_port; }
    // Read after the request has ended.
    QByteArray head() const { return m_head; }

private:
    // Serves a single client: reads the CONNECT head, connects to the target, confirms, then
    // copies bytes both ways until one side ends. The bytes are passed on unread, which is why TLS
    // can run between the client and the server through it.
    void serve()
    {
        const int client = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        char byte;
        // Read one byte at a time so that nothing after the blank line is taken: what follows
        // belongs to the tunnel. The loop also ends when the client closes or the read fails,
        // leaving a partial head.
        while (!m_head.endsWith("\r\n\r\n") && recv(client, &byte, 1, 0) == 1)
            m_head += byte;
        const QByteArray target = m_head.split(' ').value(1);
        const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(quint16(target.mid(target.lastIndexOf(':') + 1).toUInt()));
        const QByteArray established = "HTTP/1.1 200 Connection established\r\n\r\n";
        // Evaluated left to right: a target elsewhere is never connected to, and the client hears
        // of success only once the server connection stands. If any part fails, both sockets are
        // closed and the client gets no answer at all.
        if (target.startsWith("127.0.0.1:") && connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            send(client, established.constData(), size_t(established.size()), MSG_NOSIGNAL) == established.size()) {
            pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            char buffer[65536];
            // Ends when either side closes, when a read or write fails, or after 30 seconds in
            // which neither side sent anything.
            for (bool open = true; open && poll(ends, 2, 30000) > 0;) {
                for (int i = 0; i < 2 && open; ++i) {
                    // Hang-ups and errors also set revents, without being asked for. They go on to
                    // recv, which then returns 0 or -1 once no data is left and so ends the loop.
                    if (!ends[i].revents)
                        continue;
                    const ssize_t n = recv(ends[i].fd, buffer, sizeof buffer, 0);
                    // 1 - i is the opposite end, so bytes from the client go to the server and the
                    // other way round. A short send would lose bytes, so it ends the tunnel.
                    open = n > 0 && send(ends[1 - i].fd, buffer, size_t(n), MSG_NOSIGNAL) == n;
                }
            }
        }
        close(server);
        close(client);
    }

    int m_listener = -1;
    quint16 m_port = 0;
    QByteArray m_head;
    std::thread m_thread;
};

// Through an HTTP proxy the request tunnels (CONNECT) and TLS runs end to end inside the tunnel.
TEST(HttpSocketRequestTest, TlsUploadGoesThroughTheProxyTunnel)
{
    QTemporaryDir dir;
    QString certificate, key;
    ASSERT_TRUE(NginxServer::makeCertificate(dir.path(), QStringLiteral("127.0.0.1"), &certificate, &key));
    NginxServer nginx;
    ASSERT_TRUE(nginx.start(QStringLiteral("    location /up/ { dav_methods PUT; create_full_put_path on; }"),
                            certificate, key))
        << qPrintable(nginx.diagnostics());
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setCaCertificates(QSslCertificate::fromPath(certificate));
    // Three full blocks, so the body passes through the tunnel in more than one write.
    const QByteArray body(3 * int(HttpSocketRequest::kWriteBlockSize), 'p');
    TunnelProxy proxy;
    ASSERT_NE(proxy.port(), 0);
    HttpSocketRequest request;
    request.setSslConfiguration(config);
    request.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.port()));
    Outcome outcome;
    record(request, outcome);
    request.start("PUT", QUrl(QStringLiteral("https://127.0.0.1:%1/up/tunnelled.bin").arg(nginx.port())), {}, body);
    ASSERT_TRUE(SpinUntil([&] { return outcome.finished > 0; }, 60000));
    EXPECT_EQ(request.error(), QNetworkReply::NoError) << request.errorString().toStdString();
    EXPECT_EQ(request.statusCode(), 201);
    QFile stored(nginx.root() + QStringLiteral("/up/tunnelled.bin"));
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_TRUE(stored.readAll() == body);
    // Shows that the upload really took the proxy and did not connect directly. The space after
    // the port closes the number, so port 4433 would not match 44330.
    EXPECT_TRUE(proxy.head().startsWith(QStringLiteral("CONNECT 127.0.0.1:%1 ").arg(nginx.port()).toLatin1()))
        << proxy.head().constData();
}

// The tunnel names the server's port also where the URL leaves it to the scheme: the proxy knows
// no scheme to take it from. (This proxy tunnels to 127.0.0.1 only; the others end unanswered.)
TEST(HttpSocketRequestTest, TunnelNamesTheServersPort)
{
    struct Row {
        const char* url;
        const char* target;
    };
    // The first and last URL name no port and must yield 443, the default for https; the second
    // keeps its own. The IPv6 address keeps its brackets, without which its colons could not be
    // told from the one before the port.
    const Row rows[] = {
        {"https://update.invalid/list.xml", "update.invalid:443"},
        {"https://update.invalid:8443/list.xml", "update.invalid:8443"},
        {"https://[::1]/list.xml", "[::1]:443"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        TunnelProxy proxy;
        ASSERT_NE(proxy.port(), 0);
        HttpSocketRequest request;
        request.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.port()));
        Outcome outcome;
        record(request, outcome);
        // The .invalid names never resolve, so the client must hand the name to the proxy and not
        // look it up first.
        request.start("GET", QUrl(QString::fromLatin1(row.url)), {}, QByteArray());
        ASSERT_TRUE(SpinUntil([&] { return outcome.finished > 0; }, 60000));
        // The proxy closes without an answer for these targets, so the request must fail; only the
        // head it sent is of interest here.
        EXPECT_NE(request.error(), QNetworkReply::NoError);
        const QByteArray target(row.target);
        // The target has to stand in both the request line and the Host field, with the port in
        // each, and Host has to be the first field.
        EXPECT_TRUE(proxy.head().startsWith("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n"))
            << proxy.head().constData();
    }
}

} // namespace
