// Commands in a guest through the QEMU guest agent: the SDK's call against the real qemu-ga on the
// channel socket of a domain of libvirt's test driver, the guests that count as not ready, and the
// reply reader's bounds with the saved inputs of its fuzzer.

#include "platform/sdk/GuestAgentReply.h"
#include "platform/sdk/ZlvSdkVm.h"
#include "platform/sdk/fuzz/GuestAgentReplyFuzzInput.h"

#include "testsupport/FuzzRegressions.h"
#include "testsupport/peers/GuestAgentPeer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <memory>

using namespace sdk;

namespace {

// runstate 1 is running, 5 shut off.
QString domain(const QString& name, int runstate, const QString& socket)
{
    // The two-string arg fills %1 and %2 in one pass, which leaves %3 for the runstate. An empty
    // socket path gives an empty devices element, hence a domain without a channel.
    return QStringLiteral("<domain type='test' xmlns:test='http://libvirt.org/schemas/domain/test/1.0'>"
                          "<name>%1</name><memory>1048576</memory><os><type>hvm</type></os><devices>%2</devices>"
                          "<test:runstate>%3</test:runstate></domain>")
        .arg(name, socket.isEmpty() ? QString() : GuestAgentPeer::channelXml(socket))
        .arg(runstate);
}

// A socket that takes connections into its backlog and never answers.
class DeafSocket {
public:
    // Nothing here calls accept, yet the kernel completes connections up to the backlog. A client
    // therefore connects and can send its sync, and only its own deadline ends the wait for an
    // answer.
    explicit DeafSocket(const QString& path)
    {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray local = QFile::encodeName(path);
        memcpy(address.sun_path, local.constData(), size_t(local.size()));
        m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        m_ok = m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
            && listen(m_fd, 4) == 0;
    }
    ~DeafSocket()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    bool ok() const { return m_ok; }

private:
    // Stays negative when socket() fails, which keeps the destructor from closing a descriptor it
    // does not own.
    int m_fd = -1;
    bool m_ok = false;
};

// Each test gets its own node file with five domains, a guest agent peer and a deaf socket. The
// domains differ only in runstate and channel socket, so a test picks its situation by the
// domain's name.
class GuestAgent : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        agent = std::make_unique<GuestAgentPeer>(dir.path());
        deaf = std::make_unique<DeafSocket>(dir.filePath("deaf.sock"));
        ASSERT_TRUE(deaf->ok());
        QFile node(dir.filePath("node.xml"));
        ASSERT_TRUE(node.open(QIODevice::WriteOnly));
        // "stopped" has the same agent socket as "guest", so only its runstate can make it not
        // ready. "gone" names a socket path that nobody creates.
        node.write(QStringLiteral("<node>%1%2%3%4%5</node>")
                       .arg(domain("guest", 1, agent->socketPath()), domain("stopped", 5, agent->socketPath()),
                            domain("nochannel", 1, QString()), domain("deaf", 1, dir.filePath("deaf.sock")),
                            domain("gone", 1, dir.filePath("nothing.sock")))
                       .toUtf8());
        // Flushes the buffered XML to disk, since libvirt's test driver reads the file by its
        // path.
        node.close();
        ZlvSdk_SetConnectionUri((QStringLiteral("test://") + node.fileName()).toUtf8().constData());
    }
    // Runs before the fixture's members are destroyed, so the handles go while the agent, the
    // sockets and the node file still exist.
    void TearDown() override
    {
        for (ZLV_HANDLE vm : vms)
            ZlvHandle_Free(vm);
    }

    // The fixture keeps the handle and frees it in TearDown, so tests must not free it themselves.
    ZLV_HANDLE find(const char* name)
    {
        ZLV_HANDLE vm = 0;
        EXPECT_EQ(ZlvVm_Find(name, &vm), ZLV_S_OK);
        vms.append(vm);
        return vm;
    }

    // Declared first and so destroyed last: the directory outlives the agent and the deaf socket
    // that have their files in it.
    QTemporaryDir dir;
    std::unique_ptr<GuestAgentPeer> agent;
    std::unique_ptr<DeafSocket> deaf;
    QList<ZLV_HANDLE> vms;
};

TEST_F(GuestAgent, CommandsRunWithTheirExitCodesAndOutputs)
{
    if (!agent->error().isEmpty())
        GTEST_SKIP() << agent->error().toStdString();
    // The doubled backslashes leave the escapes to the guest's printf. The octal bytes 303 251 are
    // the UTF-8 form of U+00E9, so that row also checks how the error output is decoded.
    const struct {
        QStringList argv;
        SdkResult rc;
        int exitCode;
        QString out;
        QString err;
    } rows[] = {
        {{"/bin/true"}, SdkResult::Ok, 0, "", ""},
        {{"sh", "-c", "printf 'one\\ntwo'; printf 'caf\\303\\251' >&2; exit 3"}, SdkResult::Ok, 3, "one\ntwo",
         QStringLiteral("caf\u00e9")},
        // Killed by a signal: counted as a shell counts it, never as success.
        {{"sh", "-c", "kill -KILL $$"}, SdkResult::Ok, 128 + 9, "", ""},
        // An output of several reads.
        {{"sh", "-c", "head -c 300000 /dev/zero | tr '\\0' x"}, SdkResult::Ok, 0, QString(300000, 'x'), ""},
        {{"/no/such/program"}, SdkResult::GuestCommandFailed, 0, "", ""},
    };
    const ZLV_HANDLE vm = find("guest");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.argv.join(' ').left(60).toStdString());
        // Starts with values that no row expects, so the call has to overwrite all three, even for
        // the program that cannot be started: that row wants 0 and two empty texts.
        int exitCode = -1;
        QString out = "stale";
        QString err = "stale";
        EXPECT_EQ(ZlvSdk::ExecInGuest(vm, row.argv, &exitCode, &out, &err), row.rc);
        EXPECT_EQ(exitCode, row.exitCode);
        EXPECT_EQ(out, row.out);
        EXPECT_EQ(err, row.err);
    }
}

// Nothing is run while no agent can answer: the VM is off, has no channel, nothing listens on the
// channel's socket, or what listens never answers the sync.
TEST_F(GuestAgent, GuestsWithoutAnAnsweringAgentAreNotReady)
{
    // Only "deaf" accepts the connection, so it is the case that has to run into the sync's
    // deadline.
    for (const char* name : {"stopped", "nochannel", "gone", "deaf"}) {
        SCOPED_TRACE(name);
        QElapsedTimer clock;
        clock.start();
        int exitCode = -1;
        EXPECT_EQ(ZlvSdk::ExecInGuest(find(name), {"/bin/true"}, &exitCode, nullptr, nullptr),
                  SdkResult::GuestToolsNotReady);
        EXPECT_EQ(exitCode, 0);
        EXPECT_LT(clock.elapsed(), 60000) << "a sync that goes unanswered has a deadline";
    }
    EXPECT_EQ(ZlvSdk::ExecInGuest(0, {"/bin/true"}, nullptr, nullptr, nullptr), SdkResult::InvalidHandle);
    // This test is not skipped when the agent peer reports an error, so an empty argument list has
    // to be refused whether or not an agent answers.
    EXPECT_EQ(ZlvSdk::ExecInGuest(find("guest"), {}, nullptr, nullptr, nullptr), SdkResult::InvalidArgs);
}

TEST(GuestAgentReply, LinesArePiecedTogetherAndStaleOnesDropped)
{
    const QByteArray stream = QByteArray("{\"error\": {\"class\": \"GenericError\", \"desc\": \"JSON parse error\"}}\n"
                                         "\xff{\"return\": 41}\n\n\xff{\"return\": 42}\n"
                                         "{\"return\": {\"exited\": true, \"exitcode\": 0, \"out-data\": \"aGk=\"}}\n");
    // One byte at a time splits every token, 7 cuts lines at arbitrary places, and 1000 exceeds
    // the stream, so a single add then delivers all the replies.
    for (int piece : {1, 7, 1000}) {
        SCOPED_TRACE(piece);
        GuestAgentReader reader;
        reader.dropToDelimiter();
        QList<QJsonObject> replies;
        for (int at = 0; at < stream.size(); at += piece) {
            ASSERT_TRUE(reader.add(stream.constData() + at, qMin(piece, stream.size() - at)));
            QJsonObject reply;
            QString why;
            // Drains the reader after each add, because one piece can complete several replies.
            // The error line ahead of the first 0xff byte never shows up here, as dropToDelimiter
            // was called before any input.
            while (reader.next(&reply, &why) == GuestAgentReader::Reply) {
                replies.append(reply);
                // The first reply after the delimiter is a stale sync's: wait for the next delimiter.
                if (replies.size() == 1)
                    reader.dropToDelimiter();
            }
        }
        // Fatal on a mismatch, since the lines below index the list. The three are 41, 42 and the
        // exec status, which follows its predecessor without a delimiter of its own.
        ASSERT_EQ(replies.size(), 3);
        EXPECT_TRUE(isGuestSyncReply(replies[0], 41));
        EXPECT_TRUE(isGuestSyncReply(replies[1], 42));
        GuestExecStatus status;
        QString why;
        ASSERT_TRUE(parseGuestExecStatus(replies[2], &status, &why)) << why.toStdString();
        // "aGk=" is the base64 form of "hi", so the parser hands out decoded bytes.
        EXPECT_EQ(status.out, QByteArray("hi"));
    }
}

TEST(GuestAgentReply, SizesAndValuesAreBounded)
{
    // A reply line may not outgrow the bound, whether it is still open or already ended.
    const QByteArray big(kMaxGuestReplyBytes + 1, 'x');
    // Both inputs hold one byte more than the bound before any newline; ending the line does not
    // make it acceptable.
    for (const QByteArray& bytes : {big, big + '\n'}) {
        GuestAgentReader reader;
        EXPECT_FALSE(reader.add(bytes.constData(), bytes.size()));
    }
    GuestAgentReader atBound;
    EXPECT_TRUE(atBound.add(big.constData(), kMaxGuestReplyBytes));
    // Nor may the bytes dropped while waiting for the delimiter.
    GuestAgentReader dropping;
    // The input holds no 0xff, so dropping never ends. The count runs across calls: the first add
    // uses up the whole bound and a single further byte is refused.
    dropping.dropToDelimiter();
    EXPECT_TRUE(dropping.add(big.constData(), kMaxGuestReplyBytes));
    EXPECT_FALSE(dropping.add(big.constData(), 1));

    // The refused rows each break one rule: 4294967296 is 2^32 and too large for 32 bits, 1.5 is
    // no integer, an ended command needs an exit code or a signal, "$" is not in the base64
    // alphabet, and "exited" itself is required.
    const struct {
        const char* reply;
        bool valid;
    } statuses[] = {
        {R"({"return": {"exited": false}})", true},
        {R"({"return": {"exited": true, "exitcode": -1073741819}})", true},   // a Windows guest's code
        {R"({"return": {"exited": true, "exitcode": 4294967296}})", false},
        {R"({"return": {"exited": true, "exitcode": 1.5}})", false},
        {R"({"return": {"exited": true, "signal": 200}})", false},
        {R"({"return": {"exited": true}})", false},
        {R"({"return": {"exited": true, "exitcode": 0, "err-data": "a$b="}})", false},
        {R"({"return": {"exitcode": 0}})", false},
        {R"({"error": {"class": "GenericError", "desc": "Invalid parameter 'pid'"}})", false},
    };
    for (const auto& row : statuses) {
        SCOPED_TRACE(row.reply);
        GuestExecStatus status;
        QString why;
        EXPECT_EQ(parseGuestExecStatus(QJsonDocument::fromJson(row.reply).object(), &status, &why), row.valid);
        // A reason is given exactly when the reply is refused; why is fresh for each row, so no
        // earlier text can satisfy this.
        EXPECT_EQ(why.isEmpty(), row.valid);
    }
    qint64 pid = 0;
    QString why;
    // Zero is well-formed JSON but no valid process id, so the parser has to check the value as
    // well as its type.
    EXPECT_FALSE(parseGuestExecReply(QJsonDocument::fromJson(R"({"return": {"pid": 0}})").object(), &pid, &why));
    EXPECT_TRUE(parseGuestExecReply(QJsonDocument::fromJson(R"({"return": {"pid": 1472}})").object(), &pid, &why));
    EXPECT_EQ(pid, 1472);
}

TEST(GuestAgentReply, FuzzRegressions)
{
    // The fuzz entry returns nothing, so a bad input shows up as a crash or a hang and not as a
    // failed expectation. ZLV_SOURCE_DIR must be a string literal, because it is joined to the
    // path at compile time.
    ReplayFuzzRegressions(QStringLiteral(ZLV_SOURCE_DIR "/platform/sdk/fuzz/regressions"), fuzzGuestAgentReplyInput);
}

} // namespace
