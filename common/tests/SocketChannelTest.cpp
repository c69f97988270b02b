// The one TLS policy of every end the programs open: which certificate names a peer, which suites
// either end takes from openssl's own client and server, and how the end of a stream is told.
#include "common/SocketChannel.h"

#include "testsupport/Tool.h"
#include "testsupport/peers/PeerProcess.h"
#include "testsupport/peers/RawHttpPeer.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Limit in milliseconds for one wait, so that a peer that hangs gives a failed check instead of a
// stalled run. It bounds each wait, not a whole test: handshake() starts a new one at every turn.
constexpr int kWaitMs = 15000;

// A self-signed certificate with that common name and, when given, those alternative names.
QString makeCertificate(const QTemporaryDir& dir, const QString& name, const QString& commonName,
                        const QString& altNames = QString())
{
    const QString certificate = dir.filePath(name + QStringLiteral(".pem"));
    // The key is left unencrypted by -nodes, so it can be read without a passphrase. It lands
    // beside the certificate under the same base name, and the stream-end test relies on that when
    // it passes "peer.key" to its peer.
    QStringList arguments{"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "1",
                          "-subj", "/CN=" + commonName, "-keyout", dir.filePath(name + QStringLiteral(".key")),
                          "-out", certificate};
    if (!altNames.isEmpty())
        arguments << "-addext" << "subjectAltName=" + altNames;
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a function
    // that returns one. The file name is returned even when openssl failed.
    EXPECT_TRUE(toolSucceeds(QStringLiteral("openssl"), arguments));
    return certificate;
}

// Gives an empty array when the file is missing or holds no certificate. The caller asserts
// against that, since otherwise a failed openssl run would look like a refused name.
QByteArray derOf(const QString& pem)
{
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(pem);
    return certificates.isEmpty() ? QByteArray() : certificates.first().toDer();
}

// Returns a connected descriptor, or -1 with nothing left open. The connect runs while the socket
// still blocks, so there is no half-finished connection to wait for.
int connectTo(quint16 port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    // Non-blocking only from here on: the channel can then answer WantRead or WantWrite instead of
    // sleeping in a call. The flags are read first so that the others stay as they are.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// Waits in the direction the channel asked for; any status but WantWrite waits for input. Errors
// and hang-ups wake poll as well, so true means "try again", not that data is there. False is a
// timeout or a failed poll.
bool waitFor(int fd, SocketChannel::Status status)
{
    pollfd p{fd, short(status == SocketChannel::WantWrite ? POLLOUT : POLLIN), 0};
    return poll(&p, 1, kWaitMs) > 0;
}

// Runs the handshake to its end: Done, or how it failed.
SocketChannel::Status handshake(SocketChannel& channel)
{
    for (;;) {
        const SocketChannel::Status status = channel.Handshake();
        // Done and real failures leave at once. If the wait runs out, the pending WantRead or
        // WantWrite is returned, which the callers count as not Done.
        if ((status != SocketChannel::WantRead && status != SocketChannel::WantWrite) || !waitFor(channel.Fd(), status))
            return status;
    }
}

// The setup stays at its defaults, and no peer name is given here. The handshake then completes
// against the self-signed certificates of these tests; whether a certificate names its peer is
// checked apart, through CertificateNames(). A failure gives a null pointer, so callers assert the
// result before they use it.
std::unique_ptr<SocketChannel> tlsClient(int fd)
{
    SocketChannel::TlsSetup setup;
    QString error;
    auto channel = SocketChannel::Tls(fd, QByteArray(), setup, &error);
    EXPECT_TRUE(channel) << qPrintable(error);
    return channel;
}

TEST(SocketChannelNames, CertificateNamesItsPeerOnlyWhereItSaysSo)
{
    QTemporaryDir dir;
    struct Row {
        const char* what;
        const char* commonName;
        const char* altNames;
        const char* peer;
        bool named;
    };
    // Rows that test an alternative name carry the common name "x", so a match can come only from
    // the alternative name. A "*" stands for exactly one whole label: "*.zolvane.example" names
    // "updates.zolvane.example" but not "a.updates.zolvane.example". The common name counts only
    // when there are no alternative names, and not for an address. An address needs an IP entry;
    // its text is not matched against DNS entries.
    const Row rows[] = {
        {"name entry", "x", "DNS:updates.example", "updates.example", true},
        {"name entry in another case", "x", "DNS:Updates.Example", "updates.example", true},
        {"whole-label wildcard", "x", "DNS:*.zolvane.example", "updates.zolvane.example", true},
        {"wildcard for one label only", "x", "DNS:*.zolvane.example", "a.updates.zolvane.example", false},
        {"partial wildcard", "x", "DNS:u*.zolvane.example", "updates.zolvane.example", false},
        {"other name", "x", "DNS:other.example", "updates.example", false},
        {"right common name beside other names", "updates.example", "DNS:other.example", "updates.example", false},
        {"right common name beside an address", "updates.example", "IP:10.0.0.1", "updates.example", false},
        {"common name, no alternative names", "updates.example", "", "updates.example", true},
        {"address entry", "x", "IP:127.0.0.1", "127.0.0.1", true},
        {"other address", "x", "IP:127.0.0.2", "127.0.0.1", false},
        {"wildcard over the address's text", "x", "DNS:*.0.0.1", "127.0.0.1", false},
        {"address as a name entry", "x", "DNS:127.0.0.1", "127.0.0.1", false},
        {"address as the common name", "127.0.0.1", "", "127.0.0.1", false},
        {"IPv6 address entry", "x", "IP:::1", "::1", true},
        {"name asked, address entry", "x", "IP:127.0.0.1", "localhost", false},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The counter gives each row its own files, "0.pem", "1.pem" and so on, so no row can read
        // the certificate of the one before.
        const QString pem = makeCertificate(dir, QString::number(n++), QString::fromLatin1(row.commonName),
                                            QString::fromLatin1(row.altNames));
        const QByteArray der = derOf(pem);
        ASSERT_FALSE(der.isEmpty());
        EXPECT_EQ(SocketChannel::CertificateNames(der, QString::fromLatin1(row.peer)), row.named);
    }
    // Bytes that do not parse as a certificate name nobody: the answer is a plain false.
    EXPECT_FALSE(SocketChannel::CertificateNames(QByteArray("not a certificate"), QStringLiteral("updates.example")));
}

// openssl's server and client limited to one suite or version; each end of ours takes only the
// suites with forward secrecy and authenticated encryption (no CBC, no SHA-1).
class SocketChannelSuites : public ::testing::Test {
protected:
    // The arguments are appended to either s_server or s_client, so one table drives both
    // directions.
    struct Row {
        QStringList opensslArguments;
        bool accepted;
    };
    // Each refused suite lacks at least one property: AES128-SHA has neither, the two ECDHE suites
    // ending in SHA and SHA384 use CBC, and AES128-GCM-SHA256 has a static RSA key exchange and so
    // no forward secrecy. TLS 1.3 needs no suite named, as its suites all have authenticated
    // encryption.
    static std::vector<Row> rows()
    {
        return {
            {{"-tls1_2", "-cipher", "AES128-SHA"}, false},
            {{"-tls1_2", "-cipher", "ECDHE-RSA-AES128-SHA"}, false},
            {{"-tls1_2", "-cipher", "ECDHE-RSA-AES256-SHA384"}, false},
            {{"-tls1_2", "-cipher", "AES128-GCM-SHA256"}, false},
            {{"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256"}, true},
            {{"-tls1_2", "-cipher", "ECDHE-RSA-CHACHA20-POLY1305"}, true},
            {{"-tls1_3"}, true},
        };
    }
    void SetUp() override
    {
        // The key must be RSA: the TLS 1.2 suites in rows() authenticate with RSA, so the P-256
        // key of makeCertificate() would make even the accepted ones fail.
        ASSERT_TRUE(toolSucceeds(QStringLiteral("openssl"),
                                 {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                                  "-keyout", m_dir.filePath("key.pem"), "-out", m_dir.filePath("cert.pem")}));
    }
    QTemporaryDir m_dir;
};

TEST_F(SocketChannelSuites, ClientEndAgainstOpensslServer)
{
    for (const Row& row : rows()) {
        SCOPED_TRACE(qPrintable(row.opensslArguments.join(' ')));
        QProcess server;
        const quint16 port = FreeLoopbackPort();
        StartTiedToTest(server, QStringLiteral("openssl"),
                        QStringList{"s_server", "-accept", QStringLiteral("127.0.0.1:%1").arg(port), "-cert",
                                    m_dir.filePath("cert.pem"), "-key", m_dir.filePath("key.pem")} +
                            row.opensslArguments);
        // The port must be listening before connectTo() runs, or the connection would be refused
        // and the row would say nothing about suites.
        ASSERT_TRUE(server.waitForStarted(kWaitMs) && WaitForLoopbackPort(server, port, kWaitMs))
            << server.readAllStandardError().constData();
        const int fd = connectTo(port);
        ASSERT_GE(fd, 0);
        auto channel = tlsClient(fd);
        ASSERT_TRUE(channel);
        const SocketChannel::Status status = handshake(*channel);
        EXPECT_EQ(status == SocketChannel::Done, row.accepted) << int(status) << qPrintable(channel->ErrorText());
        channel.reset();
        StopPeerProcess(server, 2000);
    }
}

TEST_F(SocketChannelSuites, ServerEndAgainstOpensslClient)
{
    SocketChannel::TlsSetup setup;
    setup.server = true;
    QFile keyFile(m_dir.filePath("key.pem"));
    ASSERT_TRUE(keyFile.open(QIODevice::ReadOnly));
    // The algorithm has to be named to QSslKey and must agree with the "rsa:2048" of SetUp();
    // another one gives a null key, which the check below catches.
    setup.key = QSslKey(keyFile.readAll(), QSsl::Rsa);
    setup.certificate = QSslCertificate::fromPath(m_dir.filePath("cert.pem")).value(0);
    ASSERT_FALSE(setup.key.isNull());

    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port in the zeroed address is 0, so the kernel picks a free one and getsockname() reads
    // it back. One listener serves all rows, and it listens before the first client starts, so a
    // client's connection waits in the queue until it is accepted.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const quint16 port = ntohs(address.sin_port);

    for (const Row& row : rows()) {
        SCOPED_TRACE(qPrintable(row.opensslArguments.join(' ')));
        QProcess client;
        StartTiedToTest(client, QStringLiteral("openssl"),
                        QStringList{"s_client", "-connect", QStringLiteral("127.0.0.1:%1").arg(port)} +
                            row.opensslArguments);
        // s_client reads its standard input and leaves at its end. With the input left open it
        // would stay connected after a good handshake and the wait for its exit would run out.
        client.closeWriteChannel();
        pollfd incoming{listener, POLLIN, 0};
        ASSERT_EQ(poll(&incoming, 1, kWaitMs), 1);
        // On Linux an accepted socket does not inherit the non-blocking flag, so it is asked for
        // here; handshake() depends on it.
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        ASSERT_GE(fd, 0);
        QString error;
        auto channel = SocketChannel::Tls(fd, QByteArray(), setup, &error);
        ASSERT_TRUE(channel) << qPrintable(error);
        const SocketChannel::Status status = handshake(*channel);
        ASSERT_TRUE(client.waitForFinished(kWaitMs));
        EXPECT_EQ(status == SocketChannel::Done, row.accepted) << int(status) << qPrintable(channel->ErrorText());
        // Both ends must agree: the exit code shows that the client also saw the handshake succeed
        // or fail. It is read after the process has finished, as it has no meaning before.
        EXPECT_EQ(client.exitCode() == 0, row.accepted) << client.readAllStandardOutput().constData();
    }
    close(listener);
}

// The end of the stream: only a TLS close_notify or a plain FIN is an orderly one. A TCP close in
// the middle of TLS is what an attacker on the path can forge to cut an answer short.
TEST(SocketChannelEnd, OnlyCloseNotifyOrFinEndsInOrder)
{
    QTemporaryDir dir;
    const QString certificate = makeCertificate(dir, QStringLiteral("peer"), QStringLiteral("127.0.0.1"),
                                                QStringLiteral("IP:127.0.0.1"));
    using End = RawHttpPeer::Connection::End;
    struct Row {
        const char* what;
        bool tls;
        End end;
        // What EndedCleanly() must answer. The status is PeerEnded in each row, resets included,
        // so this answer alone tells an orderly end from a cut.
        bool clean;
    };
    const Row rows[] = {
        {"TLS close_notify", true, End::CloseNotify, true},
        {"TLS cut by a TCP close", true, End::Close, false},
        {"TLS cut by a reset", true, End::Reset, false},
        {"plain close", false, End::Close, true},
        {"plain reset", false, End::Reset, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The row is captured by reference, which holds because the peer is destroyed at the end
        // of the same turn of the loop.
        const RawHttpPeer::Handler handler = [&row](RawHttpPeer::Connection& c) {
            c.send("hello");
            c.readBytes(1);
            c.end(row.end);
        };
        std::unique_ptr<RawHttpPeer> peer =
            row.tls ? std::make_unique<RawHttpPeer>(handler, certificate, dir.filePath(QStringLiteral("peer.key")))
                    : std::make_unique<RawHttpPeer>(handler);
        const int fd = connectTo(peer->port());
        ASSERT_GE(fd, 0);
        std::unique_ptr<SocketChannel> channel = row.tls ? tlsClient(fd) : SocketChannel::Plain(fd, QByteArray());
        ASSERT_TRUE(channel);
        // The plain channel goes through the same call and must answer Done too, so callers need
        // not tell the two kinds apart.
        ASSERT_EQ(handshake(*channel), SocketChannel::Done);
        QByteArray received;
        SocketChannel::Status status = SocketChannel::Done;
        QElapsedTimer clock;
        clock.start();
        bool asked = false;
        while (clock.elapsed() < kWaitMs) {
            char buffer[256];
            // The status is looked at only when no bytes came. "hello" may arrive in pieces, so
            // the parts are collected and compared as a whole.
            const qint64 n = channel->Read(buffer, sizeof buffer, &status);
            if (n > 0) {
                received.append(buffer, int(n));
            } else if (status == SocketChannel::WantRead || status == SocketChannel::WantWrite) {
                // The peer ends once it has read a byte: after its data, so nothing of it is lost to a reset.
                if (received == "hello" && !asked) {
                    SocketChannel::Status written;
                    // Stays false when the byte was not taken, so the next turn tries again; once
                    // it is written, no second one is sent.
                    asked = channel->Write("x", 1, &written) == 1;
                }
                waitFor(fd, status);
            } else {
                break;
            }
        }
        EXPECT_EQ(received, QByteArray("hello"));
        ASSERT_EQ(status, SocketChannel::PeerEnded) << qPrintable(channel->ErrorText());
        EXPECT_EQ(channel->EndedCleanly(), row.clean);
    }
}

} // namespace
