/*
 * Exercises CHttpClient against nginx, Python's server and scripted peers on loopback, checking
 * event order, error numbers, connection state, the bytes sent and the bytes stored. Requests are
 * queued and get an id at once, but run only while the event loop turns; waitFinished() turns it
 * until the given id has completed, so assertions about a result come after it. HttpEventRecorder
 * keeps the client's signals with the state at that moment, which can differ from what the client
 * says later. nginx's access log shows what a real server received, while RawHttpPeer sends exact
 * bytes and can stall or drop a connection.
 */
#include "HttpTestSupport.h"
#include "testsupport/TestFiles.h"
#include "testsupport/peers/NginxServer.h"
#include "testsupport/peers/PythonHttpServer.h"
#include "testsupport/peers/RawHttpPeer.h"
#include "http/CHttpClient.h"

#include <gtest/gtest.h>

#include <QAuthenticator>
#include <QCryptographicHash>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <malloc.h>

#include <atomic>
#include <thread>
#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's runtime supplies this function, so it can be linked only in a build that has it.
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

namespace {

// Hashes from the open device instead of loading the file whole, which suits the 96 MiB body
// below. A file that cannot be read gives an empty result, equal to that of another unreadable
// file, so the test compares the size as well.
QByteArray fileMd5(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return QByteArray();
    return hash.result().toHex();
}

// Builds a request with a Host field and, unless it is empty, a range field. The name goes in as
// lower-case "range"; the test of the bytes on the wire expects exactly that spelling.
CHttpRequestHeader requestFor(const QString& method, const QString& path, const QString& host,
                              const QString& range = QString())
{
    CHttpRequestHeader header(method, path);
    header.setValue(QStringLiteral("Host"), host);
    if (!range.isEmpty())
        header.setValue(QStringLiteral("range"), range);
    return header;
}

// Live heap bytes of the whole process, all threads; the sanitizer's quarantine of freed blocks
// does not count, unlike in the resident size.
qint64 liveHeapBytes()
{
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer puts its own allocator in place of malloc, so glibc's counters would not
    // see the program's blocks in such a build.
    return qint64(__sanitizer_get_current_allocated_bytes());
#else
    return qint64(mallinfo2().uordblks);
#endif
}

} // namespace

TEST(CHttpHeaderTest, FieldsCompareWithoutCaseAndKeepTheirSpelling)
{
    CHttpRequestHeader header(QStringLiteral("GET"), QStringLiteral("/a"));
    header.setValue(QStringLiteral("range"), QStringLiteral("bytes=0-"));
    header.addValue(QStringLiteral("X-Twice"), QStringLiteral("1"));
    header.addValue(QStringLiteral("x-twice"), QStringLiteral("2"));
    // Replaces both entries added above, whatever their case: one field remains, under the
    // spelling given last, as the list of keys below shows.
    header.setValue(QStringLiteral("X-TWICE"), QStringLiteral("3"));
    header.setValue(QStringLiteral("Authorization"), QStringLiteral("Basic dTpzZWNyZXQ="));
    header.setValue(QStringLiteral("Proxy-Authorization"), QStringLiteral("Basic cDpzZWNyZXQ="));

    EXPECT_EQ(header.value(QStringLiteral("Range")), QStringLiteral("bytes=0-"));
    EXPECT_EQ(header.keys(), (QStringList{"range", "X-TWICE", "Authorization", "Proxy-Authorization"}));
    const QString text = header.toString();
    EXPECT_TRUE(text.startsWith(QStringLiteral("GET /a HTTP/1.1\r\nrange: bytes=0-\r\n"))) << qPrintable(text);
    EXPECT_FALSE(text.contains(QStringLiteral("dTpzZWNyZXQ="))) << "credentials must not reach traces";
    EXPECT_FALSE(text.contains(QStringLiteral("cDpzZWNyZXQ=")));

    CHttpResponseHeader response(206, QStringLiteral("Partial Content"));
    EXPECT_EQ(response.contentLength(), -1);
    // A length that is not a whole number counts as none: "12x" must give -1, not 12. The next
    // setValue() differs in case and still replaces it.
    response.setValue(QStringLiteral("Content-Length"), QStringLiteral("12x"));
    EXPECT_EQ(response.contentLength(), -1);
    response.setValue(QStringLiteral("content-length"), QStringLiteral("4000"));
    EXPECT_EQ(response.contentLength(), 4000);
    EXPECT_FALSE(CHttpResponseHeader().isValid());
}

// GoogleTest makes a new fixture object for every test, so neither the server object nor the
// scratch directory is carried from one test to the next.
class NginxClientTest : public ::testing::Test {
protected:
    void startNginx(const QString& config = QString())
    {
        ASSERT_TRUE(nginx.start(config)) << qPrintable(nginx.diagnostics());
    }

    NginxServer nginx;
    QTemporaryDir dir;
};

// Follows a resumed download: a HEAD learns the full length of 5000, then a GET for bytes 1000 to
// 4999 is appended to a file that already holds the first 1000. The result equals the source only
// if exactly the 4000 requested bytes are written, once and in order.
TEST_F(NginxClientTest, HeadThenRangedGetResumesPartialFile)
{
    startNginx();
    const QString source = nginx.makeFile(QStringLiteral("files/a b.bin"), 5000, 7);
    const QString path = QStringLiteral("/files/a%20b.bin");
    const QString partial = dir.filePath(QStringLiteral("a b.bin.zlvupd-part"));
    {
        // The inner scope closes the file, which flushes the 1000 bytes before the same path is
        // opened for appending.
        QFile seed(partial);
        ASSERT_TRUE(seed.open(QIODevice::WriteOnly));
        seed.write(readFile(source).left(1000));
    }

    CHttpClient client;
    HttpEventRecorder rec(client);
    const int hostId = client.setHost(QStringLiteral("127.0.0.1"), nginx.port());
    CHttpRequestHeader head = requestFor(QStringLiteral("HEAD"), path, QStringLiteral("updates.example"),
                                         QStringLiteral("bytes=0-"));
    // An empty value stands for a field that is not to be sent.
    head.setValue(QStringLiteral("If-Range"), QString());
    const int headId = client.request(head);
    EXPECT_TRUE(rec.events.empty()) << "operations start from the event loop";
    ASSERT_TRUE(rec.waitFinished(headId));
    // setHost() is an operation of its own, with an id and a Started and Finished pair, but no
    // Header. Done comes last, when the queue has run empty.
    EXPECT_EQ(rec.kinds(), (std::vector<HttpEventRecorder::Kind>{
                               HttpEventRecorder::Started, HttpEventRecorder::Finished, HttpEventRecorder::Started,
                               HttpEventRecorder::Header, HttpEventRecorder::Finished, HttpEventRecorder::Done}));
    EXPECT_EQ(rec.events[0].id, hostId);
    EXPECT_FALSE(rec.find(HttpEventRecorder::Finished, headId)->error);
    EXPECT_EQ(client.lastResponse().value(QStringLiteral("content-length")), QStringLiteral("5000"));
    // The server left the connection open after the HEAD, so the client is Connected and not
    // Unconnected.
    EXPECT_EQ(client.state(), CHttpClient::Connected);

    QFile file(partial);
    ASSERT_TRUE(file.open(QIODevice::Append));
    const int getId = client.request(requestFor(QStringLiteral("GET"), path, QStringLiteral("updates.example"),
                                                QStringLiteral("bytes=1000-4999")),
                                     nullptr, &file);
    ASSERT_TRUE(rec.waitFinished(getId));
    file.close();
    EXPECT_FALSE(rec.find(HttpEventRecorder::Finished, getId)->error) << qPrintable(client.errorString());
    EXPECT_EQ(client.lastResponse().statusCode(), 206);
    EXPECT_EQ(readFile(partial), readFile(source));
    ASSERT_NE(rec.lastProgress(), nullptr);
    // Progress counts the bytes of this answer, 4000, and not the 5000 the file has after the
    // append. A caller showing overall progress has to add the offset itself.
    EXPECT_EQ(rec.lastProgress()->done, 4000);
    EXPECT_EQ(rec.lastProgress()->total, 4000);
    EXPECT_EQ(client.state(), CHttpClient::Connected);

    // Closing is queued like a request and has its own id, so the state may be checked only after
    // that id has finished.
    const int closeId = client.close();
    ASSERT_TRUE(rec.waitFinished(closeId));
    EXPECT_EQ(client.state(), CHttpClient::Unconnected);

    // The server writes its log apart from the answer, so the entries may appear a little later
    // than the client's completion and are waited for.
    const auto log = nginx.waitForAccessLog(2);
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[0].request, QStringLiteral("HEAD /files/a%20b.bin HTTP/1.1"));
    // The request named the host without a port. The server's port is not the default one, so the
    // client has to add it.
    const QString host = QStringLiteral("updates.example:%1").arg(nginx.port());
    EXPECT_EQ(log[0].host, host);
    EXPECT_EQ(log[0].range, QStringLiteral("bytes=0-"));
    EXPECT_EQ(log[1].request, QStringLiteral("GET /files/a%20b.bin HTTP/1.1"));
    EXPECT_EQ(log[1].range, QStringLiteral("bytes=1000-4999"));
    EXPECT_EQ(log[1].host, host);
    EXPECT_EQ(log[1].acceptEncoding, QStringLiteral("identity"));
    EXPECT_EQ(log[1].bodyBytesSent, 4000);
}

// Checks that an answer with an error or redirect status is still a completed exchange: the caller
// gets the status and no error, and the device stays empty. One client serves all rows, so an
// answer of one row must not disturb the next.
TEST_F(NginxClientTest, RefusedAnswersAreReportedAndNeverWritten)
{
    startNginx(QStringLiteral("location = /moved.bin { return 302 /files/f.bin; }"));
    nginx.makeFile(QStringLiteral("files/f.bin"), 3000);
    struct Row {
        const char* path;
        const char* range;
        int status;
    };
    // The file has 3000 bytes, so its last offset is 2999 and a range starting at 3000 cannot be
    // met: status 416. An empty range leaves the field out.
    const Row rows[] = {
        {"/missing.bin", "", 404},
        {"/files/f.bin", "bytes=3000-3999", 416},
        {"/moved.bin", "", 302},
    };
    CHttpClient client;
    client.setHost(QStringLiteral("127.0.0.1"), nginx.port());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        // A recorder for each row keeps find() from returning the header of an earlier row, as
        // that search goes by kind alone.
        HttpEventRecorder rec(client);
        const QString target = dir.filePath(QString::number(row.status));
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        const int id = client.request(requestFor(QStringLiteral("GET"), QString::fromLatin1(row.path),
                                                 QStringLiteral("127.0.0.1"), QString::fromLatin1(row.range)),
                                      nullptr, &file);
        ASSERT_TRUE(rec.waitFinished(id));
        file.close();
        EXPECT_FALSE(rec.find(HttpEventRecorder::Finished, id)->error) << "a status line is an answer, not a failure";
        ASSERT_NE(rec.find(HttpEventRecorder::Header), nullptr);
        EXPECT_EQ(rec.find(HttpEventRecorder::Header)->status, row.status);
        EXPECT_EQ(client.lastResponse().statusCode(), row.status);
        EXPECT_EQ(client.error(), CHttpClient::NoError);
        EXPECT_EQ(QFileInfo(target).size(), 0) << "an error page must not land in a download";
    }
    // The redirect is the last row, so lastResponse() still holds its header after the loop. The
    // address is left for the caller to read.
    EXPECT_TRUE(client.lastResponse().value(QStringLiteral("Location")).endsWith(QStringLiteral("/files/f.bin")));
    EXPECT_EQ(nginx.waitForAccessLog(3, 500).size(), 3) << "the redirect must not be followed";
}

TEST_F(NginxClientTest, BodyIsStoredAsServedEvenWhereServerCompresses)
{
    startNginx(QStringLiteral("gzip on; gzip_types text/plain; gzip_min_length 1;"));
    const QString source = nginx.writeFile(QStringLiteral("notes.txt"), QByteArray("compressible line\n").repeated(5000));
    CHttpClient client;
    HttpEventRecorder rec(client);
    client.setHost(QStringLiteral("127.0.0.1"), nginx.port());

    QFile plain(dir.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    // Both requests are queued before the event loop runs, and they run in that order. Waiting for
    // the second therefore covers the first, and both files have to stay open until then.
    const int plainId = client.get(QStringLiteral("/notes.txt"), &plain);
    // A caller that asks for gzip gets the encoded bytes untouched: proof that nginx would compress.
    QFile gzipped(dir.filePath(QStringLiteral("gzipped")));
    ASSERT_TRUE(gzipped.open(QIODevice::WriteOnly));
    CHttpRequestHeader asksGzip(QStringLiteral("GET"), QStringLiteral("/notes.txt"));
    asksGzip.setValue(QStringLiteral("Accept-Encoding"), QStringLiteral("gzip"));
    const int gzipId = client.request(asksGzip, nullptr, &gzipped);
    ASSERT_TRUE(rec.waitFinished(gzipId));
    // Closing flushes what QFile still buffers; the comparisons below read the files by name and
    // would miss those bytes.
    plain.close();
    gzipped.close();

    EXPECT_FALSE(rec.find(HttpEventRecorder::Finished, plainId)->error);
    EXPECT_EQ(readFile(plain.fileName()), readFile(source));
    EXPECT_EQ(client.lastResponse().value(QStringLiteral("Content-Encoding")), QStringLiteral("gzip"));
    // The source is 18 bytes times 5000, so 90000 bytes; the encoded copy must stay below 9000.
    // That can hold only if the server did compress and the client did not decode.
    EXPECT_LT(QFileInfo(gzipped.fileName()).size(), QFileInfo(source).size() / 10);
    const auto log = nginx.waitForAccessLog(2);
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[0].acceptEncoding, QStringLiteral("identity"));
}

// Downloads 96 MiB into a file while a second thread samples the heap. The peak may rise by less
// than 16 MiB over the start, so a client that collected the body in memory would fail.
TEST_F(NginxClientTest, LargeBodyStreamsThroughBoundedMemory)
{
    startNginx();
    const qint64 size = 96LL << 20;
    const QString source = nginx.makeFile(QStringLiteral("big.bin"), size, 3);
    const QString target = dir.filePath(QStringLiteral("big.bin"));
    CHttpClient client;
    HttpEventRecorder rec(client);
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const qint64 heapBefore = liveHeapBytes();
    std::atomic<qint64> heapPeak{heapBefore};
    std::atomic<bool> sampling{true};
    std::thread sampler([&] {
        while (sampling) {
            // The load and the store are two steps, which is enough because this thread is the
            // only writer. The test reads the peak after join().
            heapPeak = qMax(heapPeak.load(), liveHeapBytes());
            QThread::usleep(200);
        }
    });
    // A consumer slower than loopback: unbounded buffering would pile the body up in memory.
    qint64 consumed = 0;
    rec.onProgress = [&](qint64 done, qint64) {
        // One microsecond for every 100 bytes: a step of 1,000,000 bytes sleeps 10 ms. The sleep
        // happens inside the signal and so holds up the client's own thread; over the whole body
        // it adds about one second.
        QThread::usleep(unsigned((done - consumed) / 100));  // about 100 MB/s
        consumed = done;
    };
    client.setHost(QStringLiteral("127.0.0.1"), nginx.port());
    const int id = client.get(QStringLiteral("/big.bin"), &file);
    // The result is kept and asserted only after the join. An ASSERT that returned earlier would
    // destroy a thread still joinable, which ends the process.
    const bool finished = rec.waitFinished(id, 120000);
    sampling = false;
    sampler.join();
    ASSERT_TRUE(finished);
    file.close();

    EXPECT_FALSE(rec.find(HttpEventRecorder::Finished, id)->error) << qPrintable(client.errorString());
    EXPECT_EQ(QFileInfo(target).size(), size);
    EXPECT_EQ(fileMd5(target), fileMd5(source));
    EXPECT_LT(heapPeak - heapBefore, 16 << 20) << "the heap grew by " << (heapPeak - heapBefore) << " bytes";
}

// Aborts a transfer with a second request waiting behind it. At 64 KiB a second the 4 MiB body
// needs about 64 seconds, so the first request is certain to be still running when progress is
// first seen.
TEST_F(NginxClientTest, AbortEndsTransferAtOnceAndDropsQueue)
{
    startNginx(QStringLiteral("location /slow/ { limit_rate 64k; }"));
    nginx.makeFile(QStringLiteral("slow/f.bin"), 4 << 20);
    CHttpClient client;
    HttpEventRecorder rec(client);
    QFile file(dir.filePath(QStringLiteral("f.bin")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    client.setHost(QStringLiteral("127.0.0.1"), nginx.port());
    const int id = client.get(QStringLiteral("/slow/f.bin"), &file);
    const int queuedId = client.get(QStringLiteral("/slow/f.bin"), &file);
    ASSERT_TRUE(SpinUntil([&] { return rec.lastProgress() != nullptr; }));
    EXPECT_EQ(client.state(), CHttpClient::Reading);
    EXPECT_TRUE(client.hasPendingRequests());

    client.abort();
    // Looked up without running the event loop in between: the completion must already have been
    // delivered when abort() returns.
    const auto* finished = rec.find(HttpEventRecorder::Finished, id);
    ASSERT_NE(finished, nullptr) << "the aborted request's completion comes inside abort()";
    EXPECT_TRUE(finished->error);
    EXPECT_EQ(client.error(), CHttpClient::Aborted);
    EXPECT_EQ(client.state(), CHttpClient::Unconnected);
    EXPECT_FALSE(client.hasPendingRequests());
    const size_t count = rec.events.size();
    // Runs the event loop for 300 ms with a condition that is never met, so that a late signal
    // would have time to arrive and change the count.
    SpinUntil([] { return false; }, 300);
    EXPECT_EQ(rec.events.size(), count) << "nothing may follow an abort";
    EXPECT_EQ(rec.find(HttpEventRecorder::Started, queuedId), nullptr);
    EXPECT_LT(file.size(), 4 << 20);
}

// A server that ignores the range answers 200 with the whole file. The client passes this on as a
// success and writes all 5000 bytes, so a caller that resumes has to look for 206 before it takes
// the body as the missing part.
TEST(HttpClientPeerTest, PythonServerIgnoresRangeAndClosesConnection)
{
    QTemporaryDir dir;
    QFile source(dir.filePath(QStringLiteral("f.bin")));
    ASSERT_TRUE(source.open(QIODevice::WriteOnly));
    source.write(QByteArray(5000, 'p'));
    source.close();
    PythonHttpServer server(dir.path());
    ASSERT_TRUE(server.start());

    CHttpClient client;
    HttpEventRecorder rec(client);
    QFile file(dir.filePath(QStringLiteral("out")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    client.setHost(QStringLiteral("127.0.0.1"), server.port());
    const int id = client.request(
        requestFor(QStringLiteral("GET"), QStringLiteral("/f.bin"), QStringLiteral("127.0.0.1"), QStringLiteral("bytes=1000-4999")),
        nullptr, &file);
    ASSERT_TRUE(rec.waitFinished(id));
    file.close();
    EXPECT_FALSE(rec.find(HttpEventRecorder::Finished, id)->error);
    EXPECT_EQ(client.lastResponse().statusCode(), 200);
    EXPECT_EQ(QFileInfo(file.fileName()).size(), 5000);
    // This is the state noted when Finished came, so the client must have known of the close by
    // then.
    EXPECT_EQ(rec.find(HttpEventRecorder::Finished, id)->state, CHttpClient::Unconnected)
        << "an HTTP/1.0 server closes after its answer";
}

// Fields go out as given but for empty ones; a Host field that names no port gets the server's
// when it is not the default, as the update controller's HEAD and GET give the URL's host alone.
TEST(HttpClientPeerTest, FieldsReachTheWireAsGiven)
{
    // Answers every request on the same connection until readRequest() returns nothing.
    RawHttpPeer peer([](RawHttpPeer::Connection& c) {
        while (!c.readRequest().isEmpty())
            c.send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    });
    const QByteArray port = QByteArray::number(peer.port());
    const struct {
        const char* given;
        QByteArray sent;
    } rows[] = {
        {"127.0.0.1", "127.0.0.1:" + port},
        {"updates.example", "updates.example:" + port},
        {"updates.example:8443", "updates.example:8443"},
        {"[::1]", "[::1]:" + port},
    };
    CHttpClient client;
    HttpEventRecorder rec(client);
    client.setHost(QStringLiteral("127.0.0.1"), peer.port());
    for (const auto& row : rows) {
        CHttpRequestHeader head = requestFor(QStringLiteral("HEAD"), QStringLiteral("/a/b%20c.bin"),
                                             QString::fromLatin1(row.given), QStringLiteral("bytes=0-"));
        head.setValue(QStringLiteral("If-Range"), QString());
        const int id = client.request(head);
        ASSERT_TRUE(rec.waitFinished(id));
        ASSERT_FALSE(rec.find(HttpEventRecorder::Finished, id)->error);
    }
    const QList<QByteArray> requests = peer.requests();
    // One request for each row, in the order of the rows, which lets the loop below pair them by
    // index.
    ASSERT_EQ(requests.size(), int(sizeof rows / sizeof rows[0]));
    for (int i = 0; i < requests.size(); ++i) {
        const QByteArray& wire = requests[i];
        EXPECT_TRUE(wire.startsWith("HEAD /a/b%20c.bin HTTP/1.1\r\n")) << wire.constData();
        EXPECT_TRUE(wire.contains("\r\nHost: " + rows[i].sent + "\r\n")) << wire.constData();
        // The caller's Host field has to take the place of the client's own, not stand beside it.
        EXPECT_EQ(wire.count("Host:"), 1) << wire.constData();
        EXPECT_TRUE(wire.contains("\r\nrange: bytes=0-\r\n")) << wire.constData();
        EXPECT_FALSE(wire.contains("If-Range")) << wire.constData();
        EXPECT_TRUE(wire.contains("\r\nAccept-Encoding: identity\r\n")) << wire.constData();
        EXPECT_FALSE(wire.contains("Cookie")) << wire.constData();
    }
}

// Goes through the ways an answer can leave its connection: kept open, closed as announced, closed
// by an HTTP/1.0 server, and closed to mark the end of the body. The body is complete in all four
// rows; only the state at the end differs.
TEST(HttpClientPeerTest, StateAfterAnswerTellsWhetherServerClosed)
{
    struct Row {
        const char* name;
        QByteArray answer;
        bool keepOpen;
        CHttpClient::State expected;
    };
    const Row rows[] = {
        {"keep-alive", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", true, CHttpClient::Connected},
        {"connection close", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 5\r\n\r\nhello", false,
         CHttpClient::Unconnected},
        {"HTTP/1.0 then close", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, CHttpClient::Unconnected},
        {"body ended by close", "HTTP/1.1 200 OK\r\n\r\nhello", false, CHttpClient::Unconnected},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RawHttpPeer peer([&](RawHttpPeer::Connection& c) {
            if (c.readRequest().isEmpty())
                return;
            c.send(row.answer);
            // Returning would let the connection go; stalling holds it open so that the client can
            // find it usable.
            if (row.keepOpen)
                c.stall();
        });
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("out")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        CHttpClient client;
        HttpEventRecorder rec(client);
        client.setHost(QStringLiteral("127.0.0.1"), peer.port());
        const int id = client.get(QStringLiteral("/f"), &file);
        ASSERT_TRUE(rec.waitFinished(id));
        file.close();
        EXPECT_FALSE(rec.find(HttpEventRecorder::Finished, id)->error) << qPrintable(client.errorString());
        EXPECT_EQ(readFile(file.fileName()), QByteArray("hello"));
        EXPECT_EQ(rec.find(HttpEventRecorder::Finished, id)->state, row.expected);
    }
}

// The connection of an answer carries the next request; one the server closed with the next
// request in flight is replaced once for a request that may go twice (GET, HEAD), not for a POST.
TEST(HttpClientPeerTest, KeptConnectionCarriesTheNextRequestOrIsReplacedOnce)
{
    struct Row {
        const char* name;
        bool dropSecond;  // the first connection closes on reading the second request
        QString secondMethod;
        int connections;
        bool secondFails;
    };
    const Row rows[] = {
        {"kept", false, "GET", 1, false},
        {"closed under a GET", true, "GET", 2, false},
        {"closed under a HEAD", true, "HEAD", 2, false},
        {"closed under a POST", true, "POST", 1, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::atomic<int> connection{0};
        RawHttpPeer peer([&](RawHttpPeer::Connection& c) {
            // The counter tells connections apart, so only the first one drops a request. For the
            // GET row it answers /a, reads /b and returns; the replacement is connection two,
            // where /b is answered.
            const bool first = connection++ == 0;
            for (int answered = 0; !c.readRequest().isEmpty(); ++answered) {
                if (first && answered == 1 && row.dropSecond)
                    return;
                c.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
            }
        });
        CHttpClient client;
        HttpEventRecorder rec(client);
        client.setHost(QStringLiteral("127.0.0.1"), peer.port());
        const int first = client.get(QStringLiteral("/a"));
        CHttpRequestHeader second(row.secondMethod, QStringLiteral("/b"));
        // The POST carries a body and may have taken effect before the connection broke, so it
        // must fail with UnexpectedClose instead of being sent again.
        const int secondId = row.secondMethod == QLatin1String("POST") ? client.request(second, QByteArray("x"))
                                                                       : client.request(second);
        ASSERT_TRUE(rec.waitFinished(secondId));
        EXPECT_FALSE(rec.find(HttpEventRecorder::Finished, first)->error);
        EXPECT_EQ(rec.find(HttpEventRecorder::Finished, secondId)->error, row.secondFails)
            << qPrintable(client.errorString());
        if (row.secondFails) {
            EXPECT_EQ(client.error(), CHttpClient::UnexpectedClose);
        }
        // For the POST row a count of 1 proves that no second attempt was made; for the dropped
        // GET and HEAD, 2 proves that there was exactly one.
        EXPECT_EQ(peer.connectionCount(), row.connections);
    }
}

// The peer announces 100000 bytes and closes after 40000. The request must fail, yet the bytes
// that came stay in the file, unaltered.
TEST(HttpClientPeerTest, BodyCutShortFailsAndKeepsBytesReceived)
{
    const QByteArray body(100000, 'c');
    RawHttpPeer peer([&](RawHttpPeer::Connection& c) {
        if (!c.readRequest().isEmpty())
            c.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + body.left(40000));
    });
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("out")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    CHttpClient client;
    HttpEventRecorder rec(client);
    client.setHost(QStringLiteral("127.0.0.1"), peer.port());
    const int id = client.get(QStringLiteral("/f"), &file);
    ASSERT_TRUE(rec.waitFinished(id));
    file.close();

    const auto* finished = rec.find(HttpEventRecorder::Finished, id);
    EXPECT_TRUE(finished->error);
    EXPECT_EQ(client.error(), CHttpClient::WrongContentLength);
    // The recorded state names the stage in which the request failed. By the time the test asks
    // the client itself, the connection has been dropped and the state is Unconnected.
    EXPECT_EQ(finished->state, CHttpClient::Reading);
    EXPECT_EQ(client.state(), CHttpClient::Unconnected);
    EXPECT_EQ(readFile(file.fileName()), body.left(40000));
}

// The peer sends 1000 of 5000 bytes and then falls silent with the connection open. The request
// has to stay pending, and abort() is what ends it; a caller that wants a limit on silence needs
// its own timer.
TEST(HttpClientPeerTest, StalledBodyWaitsUntilAborted)
{
    RawHttpPeer peer([](RawHttpPeer::Connection& c) {
        if (c.readRequest().isEmpty())
            return;
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + QByteArray(1000, 's'));
        c.stall();
    });
    CHttpClient client;
    HttpEventRecorder rec(client);
    client.setHost(QStringLiteral("127.0.0.1"), peer.port());
    const int id = client.get(QStringLiteral("/f"));
    // Waits until all the bytes sent have been counted, so that the 300 ms below measure silence
    // alone.
    ASSERT_TRUE(SpinUntil([&] { return rec.lastProgress() && rec.lastProgress()->done == 1000; }));
    EXPECT_FALSE(rec.waitFinished(id, 300)) << "a stalled body is not an end";
    client.abort();
    ASSERT_NE(rec.find(HttpEventRecorder::Finished, id), nullptr);
    EXPECT_EQ(client.error(), CHttpClient::Aborted);
}

TEST(HttpClientPeerTest, ConnectFailuresCarryTheirErrorNumbers)
{
    quint16 closedPort;
    {
        // Port 0 makes the system choose a free port. The probe is closed at the end of this
        // scope, which leaves a port number where nobody listens and a connection is refused.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    struct Row {
        QString host;
        quint16 port;
        CHttpClient::Error error;
    };
    const Row rows[] = {
        {QStringLiteral("127.0.0.1"), closedPort, CHttpClient::ConnectionRefused},
        {QStringLiteral("no-such-host.invalid"), 80, CHttpClient::HostNotFound},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(qPrintable(row.host));
        CHttpClient client;
        HttpEventRecorder rec(client);
        client.setHost(row.host, row.port);
        const int id = client.get(QStringLiteral("/f"));
        ASSERT_TRUE(rec.waitFinished(id));
        EXPECT_TRUE(rec.find(HttpEventRecorder::Finished, id)->error);
        EXPECT_EQ(client.error(), row.error) << qPrintable(client.errorString());
        // Both failures come before a request is sent, so the state recorded is Connecting and no
        // answer header exists, not even an empty valid one.
        EXPECT_EQ(rec.find(HttpEventRecorder::Finished, id)->state, CHttpClient::Connecting);
        EXPECT_FALSE(client.lastResponse().isValid());
    }
}

// Lets a proxy refuse requests until the right pair arrives and counts how often the caller is
// asked. A challenge the caller answers stays invisible apart from the signal: one Finished, and
// only the header of the final 200. One left unanswered ends in an error without any header.
TEST(HttpClientPeerTest, ProxyChallengeGoesToTheCaller)
{
    // Replies per challenge: "user:password" to offer, "" to leave the authenticator as it is,
    // "abort" to abort the client from inside the signal.
    struct Row {
        const char* name;
        QString presetUser;
        QString presetPassword;
        QStringList replies;
        int challenges;
        CHttpClient::Error error;
    };
    // The row that repeats "pxuser:wrong" needs answerChallenge(): the same pair given again has
    // to count as a new answer, so three challenges come. A preset pair is sent from the start and
    // raises none.
    const Row rows[] = {
        {"answered", {}, {}, {"pxuser:pxpass"}, 1, CHttpClient::NoError},
        {"preset on the proxy", "pxuser", "pxpass", {}, 0, CHttpClient::NoError},
        {"refused pair comes back", {}, {}, {"pxuser:wrong", "pxuser:pxpass"}, 2, CHttpClient::NoError},
        {"refused pair answered again", {}, {}, {"pxuser:wrong", "pxuser:wrong", "pxuser:pxpass"}, 3,
         CHttpClient::NoError},
        {"declined", {}, {}, {""}, 1, CHttpClient::ProxyAuthenticationRequiredError},
        {"aborted", {}, {}, {"abort"}, 1, CHttpClient::Aborted},
    };
    const QByteArray expected = "Proxy-Authorization: Basic " + QByteArray("pxuser:pxpass").toBase64();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RawHttpPeer proxy([&](RawHttpPeer::Connection& c) {
            // The loop keeps the connection open after a 407, so the repeated request can arrive
            // on it.
            for (QByteArray head = c.readRequest(); !head.isEmpty(); head = c.readRequest()) {
                if (head.contains(expected))
                    c.send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody");
                else
                    c.send("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"px\"\r\n"
                           "Content-Length: 6\r\n\r\ndenied");
            }
        });
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("out")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        CHttpClient client;
        HttpEventRecorder rec(client);
        QStringList offered;  // what the authenticator held when each challenge came
        QObject::connect(&client, &CHttpClient::proxyAuthenticationRequired,
                         [&](const QNetworkProxy& p, QAuthenticator* auth) {
                             EXPECT_EQ(p.port(), proxy.port());
                             offered.append(auth->user() + QLatin1Char(':') + auth->password());
                             // The list was extended just before, so the first challenge reads
                             // index 0. Beyond the end value() gives an empty string, so an
                             // unexpected extra challenge is declined and then shows in the count.
                             const QString reply = row.replies.value(offered.size() - 1);
                             if (reply == QLatin1String("abort")) {
                                 client.abort();
                             } else if (!reply.isEmpty()) {
                                 // The user is the part before the first colon and the password
                                 // everything after it, so a password may itself contain colons.
                                 CHttpClient::answerChallenge(auth, reply.section(QLatin1Char(':'), 0, 0),
                                                              reply.section(QLatin1Char(':'), 1));
                             }
                         });
        client.setProxy(QStringLiteral("127.0.0.1"), proxy.port(), row.presetUser, row.presetPassword);
        // Nothing resolves this name: the client connects to the proxy and hands it the name
        // inside the absolute request target. Port 80 is the default and therefore missing from
        // that target.
        client.setHost(QStringLiteral("updates.example"), 80);
        const int id = client.request(requestFor(QStringLiteral("GET"), QStringLiteral("/f.bin"), QStringLiteral("updates.example")),
                                      nullptr, &file);
        ASSERT_TRUE(rec.waitFinished(id));
        // Gives a second completion 100 ms to show up before the Finished events are counted.
        SpinUntil([] { return false; }, 100);
        file.close();

        EXPECT_EQ(offered.size(), row.challenges);
        if (row.challenges >= 2) {
            EXPECT_EQ(offered[1], QStringLiteral("pxuser:wrong")) << "a refused pair is shown to the caller again";
        }
        EXPECT_EQ(client.error(), row.error) << qPrintable(client.errorString());
        int finishes = 0;
        for (const auto& e : rec.events)
            finishes += e.kind == HttpEventRecorder::Finished && e.id == id;
        EXPECT_EQ(finishes, 1);
        const auto* header = rec.find(HttpEventRecorder::Header);
        if (row.error == CHttpClient::NoError) {
            ASSERT_NE(header, nullptr);
            EXPECT_EQ(header->status, 200) << "the challenge is handled before any answer is shown";
        } else {
            EXPECT_EQ(header, nullptr) << "a failed challenge is a failure, not an answer";
        }
        EXPECT_EQ(readFile(file.fileName()), row.error == CHttpClient::NoError ? QByteArray("body") : QByteArray())
            << "a 407 body must not reach the file";
        const auto requests = proxy.requests();
        ASSERT_FALSE(requests.isEmpty());
        EXPECT_TRUE(requests[0].startsWith("GET http://updates.example/f.bin HTTP/1.1\r\n")) << requests[0].constData();
    }
}

// A 401 that cannot be answered is an error, unlike the 404 or 416 above, which count as answers.
// The pair given by setUser() is tried once: with "u" and "x" the server sees at most the first
// request and one repeat.
TEST(HttpClientPeerTest, ServerChallengeIsAnsweredOnceWithTheUser)
{
    struct Row {
        const char* name;
        QString user;
        QString password;
        CHttpClient::Error error;
    };
    const Row rows[] = {
        {"right pair", "u", "p", CHttpClient::NoError},
        {"wrong pair", "u", "x", CHttpClient::AuthenticationRequiredError},
        {"no user", {}, {}, CHttpClient::AuthenticationRequiredError},
    };
    const QByteArray expected = "Authorization: Basic " + QByteArray("u:p").toBase64();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RawHttpPeer server([&](RawHttpPeer::Connection& c) {
            for (QByteArray head = c.readRequest(); !head.isEmpty(); head = c.readRequest()) {
                if (head.contains(expected))
                    c.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
                else
                    c.send("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"u\"\r\nContent-Length: 0\r\n\r\n");
            }
        });
        CHttpClient client;
        HttpEventRecorder rec(client);
        client.setHost(QStringLiteral("127.0.0.1"), server.port());
        // With no user the client has nothing to offer, so the first 401 is final.
        if (!row.user.isEmpty())
            client.setUser(row.user, row.password);
        const int id = client.get(QStringLiteral("/f"));
        ASSERT_TRUE(rec.waitFinished(id));
        EXPECT_EQ(client.error(), row.error) << qPrintable(client.errorString());
        EXPECT_LE(server.requests().size(), 2) << "refused credentials are not offered again";
    }
}

// Calls abort() from within the client's own signals, where the code that emitted them is still on
// the stack. The request must complete exactly as after an outside abort: Finished, then Done, and
// the queued request never starts.
TEST(HttpClientPeerTest, AbortFromInsideSignalsEndsRequestOnce)
{
    enum Where { InHeader, InProgress };
    for (Where where : {InHeader, InProgress}) {
        SCOPED_TRACE(int(where));
        RawHttpPeer peer([](RawHttpPeer::Connection& c) {
            if (c.readRequest().isEmpty())
                return;
            // Only 1000 of the 3000 announced bytes are sent and the peer then stalls, so the
            // transfer cannot end by itself before or after the abort.
            c.send("HTTP/1.1 206 Partial Content\r\nContent-Length: 3000\r\n\r\n");
            c.send(QByteArray(1000, 'a'));
            c.stall();
        });
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("out")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        CHttpClient client;
        HttpEventRecorder rec(client);
        if (where == InHeader)
            rec.onHeader = [&](const CHttpResponseHeader&) { client.abort(); };
        else
            rec.onProgress = [&](qint64, qint64) { client.abort(); };
        client.setHost(QStringLiteral("127.0.0.1"), peer.port());
        const int id = client.get(QStringLiteral("/f"), &file);
        const int queuedId = client.get(QStringLiteral("/g"), &file);
        ASSERT_TRUE(rec.waitFinished(id));
        SpinUntil([] { return false; }, 200);
        file.close();

        EXPECT_EQ(client.error(), CHttpClient::Aborted);
        EXPECT_EQ(client.state(), CHttpClient::Unconnected);
        const auto kinds = rec.kinds();
        // Keeps the index size() - 2 below from running past the start of the list.
        ASSERT_GE(kinds.size(), 3u);
        EXPECT_EQ(kinds[kinds.size() - 2], HttpEventRecorder::Finished) << "only done() may follow the completion";
        EXPECT_EQ(kinds.back(), HttpEventRecorder::Done);
        EXPECT_EQ(rec.find(HttpEventRecorder::Started, queuedId), nullptr);
        // The header is signalled before any of the body is written, so an abort there must leave
        // an empty file. An abort in the first progress signal may leave up to the 1000 bytes
        // sent.
        EXPECT_LE(QFileInfo(file.fileName()).size(), where == InHeader ? 0 : 1000);
    }
}

TEST(HttpClientPeerTest, DeviceThatRefusesBytesEndsRequest)
{
    // Large blocks fail at once; a small body fails only when the file's buffer goes out.
    for (int size : {300000, 1000}) {
        SCOPED_TRACE(size);
        RawHttpPeer peer([size](RawHttpPeer::Connection& c) {
            if (!c.readRequest().isEmpty())
                c.send("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(size) + "\r\n\r\n" + QByteArray(size, 'f'));
        });
        // Linux accepts opening /dev/full but fails every write to it with "No space left on
        // device", the text that the last check looks for. QFile holds 1000 bytes in its buffer
        // and accepts them, so the client notices the loss only if it flushes before it reports
        // success.
        QFile full(QStringLiteral("/dev/full"));
        ASSERT_TRUE(full.open(QIODevice::WriteOnly));
        CHttpClient client;
        HttpEventRecorder rec(client);
        client.setHost(QStringLiteral("127.0.0.1"), peer.port());
        const int id = client.get(QStringLiteral("/f"), &full);
        ASSERT_TRUE(rec.waitFinished(id));
        EXPECT_TRUE(rec.find(HttpEventRecorder::Finished, id)->error) << "a lost write must not pass as success";
        EXPECT_EQ(client.error(), CHttpClient::UnknownError);
        EXPECT_TRUE(client.errorString().contains(QStringLiteral("space"))) << qPrintable(client.errorString());
    }
}

// The host value holds a line break that would put a field of its own into the request. The
// request has to fail before a connection is opened, which the peer's count of 0 confirms.
TEST(HttpClientPeerTest, LineBreakInHeaderIsRefusedBeforeSending)
{
    RawHttpPeer peer([](RawHttpPeer::Connection& c) { c.readRequest(1000); });
    CHttpClient client;
    HttpEventRecorder rec(client);
    client.setHost(QStringLiteral("127.0.0.1"), peer.port());
    const int id = client.request(
        requestFor(QStringLiteral("GET"), QStringLiteral("/f"), QStringLiteral("a\r\nX-Injected: 1")));
    ASSERT_TRUE(rec.waitFinished(id));
    EXPECT_TRUE(rec.find(HttpEventRecorder::Finished, id)->error);
    // A connection attempt started by mistake would need a moment to reach the peer; without this
    // wait the count could be 0 too early.
    SpinUntil([] { return false; }, 100);
    EXPECT_EQ(peer.connectionCount(), 0);
}

// The default TLS configuration belongs to the whole process, so a certificate accepted here would
// reach later tests. It is copied when the fixture is built, before the test changes it, and put
// back in TearDown(), which runs after a failed ASSERT too.
class HttpsClientTest : public ::testing::Test {
protected:
    void TearDown() override { QSslConfiguration::setDefaultConfiguration(m_saved); }
    const QSslConfiguration m_saved = QSslConfiguration::defaultConfiguration();
};

// Tries combinations of certificate name, peer-verify name and known issuer. For a success the
// issuer must be known and the certificate must hold the name checked, which is the peer-verify
// name when given and the address otherwise. In the other cases no request may reach the server
// and no byte the file.
TEST_F(HttpsClientTest, ServerCertificateIsVerified)
{
    QTemporaryDir dir;
    struct Row {
        const char* name;
        const char* certificateFor;
        const char* peerVerifyName;
        bool trusted;
        bool succeeds;
    };
    // The client always connects to 127.0.0.1; a peer-verify name replaces it in the check only.
    const Row rows[] = {
        {"trusted", "127.0.0.1", "", true, true},
        {"unknown issuer", "127.0.0.1", "", false, false},
        {"other host name", "other.invalid", "", true, false},
        {"address verified by name", "report.invalid", "report.invalid", true, true},
        {"address with another name", "report.invalid", "other.invalid", true, false},
        {"name verified, not the address", "127.0.0.1", "report.invalid", true, false},
        {"untrusted under its name", "report.invalid", "report.invalid", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QString certificate, key;
        ASSERT_TRUE(NginxServer::makeCertificate(dir.path(), QString::fromLatin1(row.certificateFor), &certificate, &key));
        NginxServer nginx;
        ASSERT_TRUE(nginx.start(QString(), certificate, key)) << qPrintable(nginx.diagnostics());
        nginx.writeFile(QStringLiteral("f.bin"), "secret body");
        // Each row starts again from the saved configuration; starting from the current default
        // would keep the certificates of earlier rows accepted.
        QSslConfiguration config = m_saved;
        // The server's own certificate is added to the authorities, which makes it acceptable as
        // its own issuer. Without this the handshake fails even when the name fits.
        if (row.trusted)
            config.setCaCertificates(config.caCertificates() + QSslCertificate::fromPath(certificate));
        QSslConfiguration::setDefaultConfiguration(config);

        QFile file(dir.filePath(QStringLiteral("out")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        CHttpClient client;
        HttpEventRecorder rec(client);
        client.setHost(QStringLiteral("127.0.0.1"), CHttpClient::ConnectionModeHttps, nginx.port(),
                       QString::fromLatin1(row.peerVerifyName));
        const int id = client.get(QStringLiteral("/f.bin"), &file);
        ASSERT_TRUE(rec.waitFinished(id));
        file.close();
        EXPECT_EQ(rec.find(HttpEventRecorder::Finished, id)->error, !row.succeeds) << qPrintable(client.errorString());
        EXPECT_EQ(readFile(file.fileName()), row.succeeds ? QByteArray("secret body") : QByteArray());
        // The log has a line only if the request passed the handshake. A success is given up to 5
        // seconds to be logged; for a refusal 200 ms without an entry is taken as proof that none
        // was sent.
        EXPECT_EQ(nginx.waitForAccessLog(1, row.succeeds ? 5000 : 200).size(), row.succeeds ? 1 : 0);
    }
}
