// How a client logs in, against Linux-PAM with real service files: users, groups, shadow entries
// and /etc/pam.d are private to this test process (bind mounts in its own mount namespace, made
// before any thread starts). pamtester, asked the same questions of the same service, must agree
// with every password row. Check files are written as their user (setpriv); key files and check
// files live in a temporary directory of the test.

#include "agent/core/AuthKeyFile.h"
#include "agent/core/tests/OperationsHarness.h"
#include "agent/core/tests/TestComputer.h"
#include "platform/communication/PasscodeCrypto.h"
#include "platform/communication/PreLoginLineLog.h"
#include "testsupport/PrivateEtc.h"
#include "testsupport/peers/IocClientPeer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <chrono>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace HandlerTesting;

constexpr uid_t kAlice = TestUser::alice;   // in wheel: a local administrator
constexpr uid_t kCarol = TestUser::carol;   // no administrator

// Installs the private /etc (unless `files` is empty, the standard one) and a private temporary
// directory that every user may enter, as /tmp is.
class PrivateHost {
public:
    QString install(const EtcFiles& files)
    {
        const QString failure = m_etc.install(files);
        if (!failure.isEmpty())
            return failure;
        if (!m_tmp.isValid() || chmod(QFile::encodeName(m_tmp.path()).constData(), 01777) != 0)
            return QStringLiteral("no temporary directory");
        m_env.set("TMPDIR", QFile::encodeName(m_tmp.path()));
        // The agent's configuration folder, where the key file is.
        m_env.set("ZOLVANE_CONFIG_DIR", QFile::encodeName(m_tmp.path()));
        return QString();
    }
    QString tmp() const { return m_tmp.path(); }

private:
    PrivateEtc m_etc;
    QTemporaryDir m_tmp;
    EnvGuard m_env;
};

// Runs `program` with `arguments` (stdin: `input`); its exit code, or -1.
int run(const QString& program, const QStringList& arguments, const QByteArray& input = QByteArray())
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(15000))
        return -1;
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(30000))
        return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Writes `data` into `path` as the user of `uid`, through a shell of that user.
bool writeAsUser(uid_t uid, const QString& path, const QByteArray& data)
{
    const QString id = QString::number(uid);
    return run(QStringLiteral("setpriv"),
               {QStringLiteral("--reuid=") + id, QStringLiteral("--regid=") + id, QStringLiteral("--clear-groups"),
                QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("cat > \"$1\""), QStringLiteral("sh"), path},
               data) == 0;
}

class ClientAuthTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString failure = m_host.install(PrivateEtc::standardFiles());
        if (!failure.isEmpty())
            GTEST_SKIP() << failure.toStdString();
        computer.reset(new TestServerComputer);
    }
    void TearDown() override { computer.reset(); }

    QString validate(CAuthInfo& info, bool newSession = true)
    {
        return statusText(toErrStatus(computer->login().validate(info, newSession)));
    }

    TraceLogCapture m_log;
    PrivateHost m_host;
    std::unique_ptr<TestServerComputer> computer;
};

CAuthInfo userPassword(quint32 type, const char* user, const QByteArray& password)
{
    CAuthInfo info;
    info.setAuthType(type);
    info.setUserName(QString::fromUtf8(user));
    info.setPassword(QString::fromUtf8(password));
    return info;
}

// Type 1 and an unspecified type without other fields are both a user and password; pamtester
// gives the same verdict on the password for each row. Who is no administrator is refused by name
// before any password is tried, whether the password is right or the account exists.
TEST_F(ClientAuthTest, UserAndPasswordThroughPam)
{
    const struct {
        quint32 type;
        const char* user;
        QByteArray password;
        const char* status;
        bool pamAccepts;
    } rows[] = {
        {1, "alice", TestUser::kPassword, "0x8000000", true},
        {0, "alice", TestUser::kPassword, "0x8000000", true},
        {1, "alice", "wrong", "0x8B1A002", false},
        {1, "carol", TestUser::kNonAsciiPassword, "0x8B1A004", true},   // no administrator
        {1, "carol", "wrong", "0x8B1A004", false},
        {1, "erin", TestUser::kPassword, "0x8B1A004", false},           // locked, no administrator
        {1, "nobody_here", TestUser::kPassword, "0x8B1A004", false},
        {1, "alice", "", "0x8B1A002", false},
        {1, "", TestUser::kPassword, "0x8B1A002", false},   // no name: no user to tell about
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.user) + " / " + row.password.toStdString());
        CAuthInfo info = userPassword(row.type, row.user, row.password);
        EXPECT_EQ(validate(info), QString::fromLatin1(row.status));
        const int pam = run(QStringLiteral("pamtester"),
                            {QStringLiteral("zragent"), QString::fromUtf8(row.user), QStringLiteral("authenticate")},
                            row.password + '\n');
        EXPECT_EQ(pam == 0, row.pamAccepts) << "pamtester exit " << pam;
    }
    EXPECT_TRUE(m_log.contains(QStringLiteral("Error : Authentication for user 'alice' failed.")));
    EXPECT_TRUE(m_log.contains(QStringLiteral("Error : \"Is admin\" check for user 'carol' failed.")));
    EXPECT_FALSE(m_log.contains(QString::fromLatin1(TestUser::kPassword))) << "a password is never logged";

    // The credentials request checks any local user's password, administrator or not (the wizard
    // checks the automatic logon user's); a refusal is answered after its delay, which its address
    // owes until then.
    const struct {
        const char* user;
        QByteArray password;
        const char* status;
    } checks[] = {
        {"alice", TestUser::kPassword, "0x8000000"},
        {"alice", "wrong", "0x8B1A002"},
        {"carol", TestUser::kNonAsciiPassword, "0x8000000"},
        {"carol", "wrong", "0x8B1A002"},
        {"alice", "", "0x8B1A002"},
    };
    for (const auto& row : checks) {
        SCOPED_TRACE(std::string(row.user) + " / " + row.password.toStdString());
        CAuthInfo info = userPassword(1, row.user, row.password);
        CBaseXmlParser parser = request(*computer, 13, {&info});
        const auto asked = CBaseXmlParser::Clock::now();
        serve(*computer, parser);
        EXPECT_EQ(parser.replyType(), 28u);
        EXPECT_EQ(statusText(parser.replyStatus()), QString::fromLatin1(row.status));
        EXPECT_TRUE(computer->notes.waitFor(QStringLiteral("62 ") + QString::fromLatin1(row.status)));
        const bool refused = parser.replyStatus() != Global::ErrorSuccess;
        EXPECT_EQ(parser.replyHeldUntil() >= asked + std::chrono::milliseconds(ServerLogin::kRefusalDelayMs), refused);
        if (refused)
            std::this_thread::sleep_until(parser.replyHeldUntil());
    }
    EXPECT_TRUE(m_log.contains(QStringLiteral("Error : Authentication for user 'carol' failed.")));
}

CAuthInfo localCredentials(int uid, const QString& data = QString(), const QString& path = QString())
{
    CAuthInfo info;
    info.setUserId(uid);   // type 0: the user id selects the local credentials
    info.setCheckData(data);
    info.setCheckFilePath(path);
    return info;
}

// The two stages: a new private file of the user, then the user's proof that it wrote into it.
TEST_F(ClientAuthTest, LocalCredentialsInTwoStages)
{
    CAuthInfo first = localCredentials(kAlice);
    ASSERT_EQ(validate(first), QStringLiteral("0x8B2200F"));
    const QString path = first.getCheckFilePath();
    const QString data = first.getCheckData();
    ASSERT_FALSE(data.isEmpty());
    EXPECT_EQ(QFileInfo(path).absolutePath(), m_host.tmp());
    struct stat st;
    ASSERT_EQ(lstat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, kAlice);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 0);

    CAuthInfo second = localCredentials(kAlice, data, path);
    ASSERT_TRUE(writeAsUser(kAlice, path, data.toUtf8() + '\n'));
    EXPECT_EQ(validate(second), QStringLiteral("0x8B2200A")) << "a line feed more is another text";
    ASSERT_TRUE(writeAsUser(kAlice, path, data.toUtf8()));
    EXPECT_EQ(validate(second), QStringLiteral("0x8000000"));
    EXPECT_TRUE(QFile::exists(path)) << "a passed second stage keeps the file";
    CAuthInfo guessed = localCredentials(kAlice, QStringLiteral("{00000000-0000-0000-0000-000000000000}"), path);
    EXPECT_EQ(validate(guessed), QStringLiteral("0x8B2200A"));

    // A newer first stage: the old file goes and the second stage reads the new one, whatever path
    // the client names.
    CAuthInfo newer = localCredentials(kAlice);
    ASSERT_EQ(validate(newer), QStringLiteral("0x8B2200F"));
    EXPECT_FALSE(QFile::exists(path));
    ASSERT_TRUE(writeAsUser(kAlice, newer.getCheckFilePath(), newer.getCheckData().toUtf8()));
    CAuthInfo elsewhere = localCredentials(kAlice, newer.getCheckData(), path);
    EXPECT_EQ(validate(elsewhere), QStringLiteral("0x8000000"));

    // The file is the user's alone: opened to its group, or no longer the file made, refuses.
    const QByteArray newPath = QFile::encodeName(newer.getCheckFilePath());
    CAuthInfo proof = localCredentials(kAlice, newer.getCheckData(), newer.getCheckFilePath());
    ASSERT_EQ(chmod(newPath.constData(), 0640), 0);
    EXPECT_EQ(validate(proof), QStringLiteral("0x8B2200A"));
    ASSERT_EQ(chmod(newPath.constData(), 0600), 0);
    ASSERT_EQ(chown(newPath.constData(), kCarol, kCarol), 0);
    EXPECT_EQ(validate(proof), QStringLiteral("0x8B2200A"));
    // The user swaps the file for a link to a file it cannot write but that holds the text.
    const QString planted = m_host.tmp() + QStringLiteral("/planted");
    ASSERT_TRUE(writeFile(planted, newer.getCheckData().toUtf8()));
    ASSERT_EQ(chown(QFile::encodeName(planted).constData(), kAlice, kAlice), 0);
    ASSERT_EQ(chmod(QFile::encodeName(planted).constData(), 0600), 0);
    ASSERT_EQ(unlink(newPath.constData()), 0);
    ASSERT_EQ(symlink(QFile::encodeName(planted).constData(), newPath.constData()), 0);
    EXPECT_EQ(validate(proof), QStringLiteral("0x8B2200A"));

    // Only administrators may read disks; unknown ids get no file.
    CAuthInfo carol = localCredentials(kCarol);
    EXPECT_EQ(validate(carol), QStringLiteral("0x8B1A004"));
    EXPECT_TRUE(carol.getCheckFilePath().isEmpty());
    CAuthInfo ghost = localCredentials(4999);
    EXPECT_EQ(validate(ghost), QStringLiteral("0x8B2200A"));
    EXPECT_TRUE(m_log.contains(QStringLiteral("Couldn't auth user with id 4999")));
    const QStringList left = QDir(m_host.tmp()).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
    EXPECT_EQ(left.size(), 2) << left.join(QLatin1Char(' ')).toStdString();   // the link and its target
}

TEST_F(ClientAuthTest, FirstStageFileGoesWithTheComputer)
{
    CAuthInfo first = localCredentials(kAlice);
    ASSERT_EQ(validate(first), QStringLiteral("0x8B2200F"));
    ASSERT_TRUE(QFile::exists(first.getCheckFilePath()));
    computer.reset();
    EXPECT_FALSE(QFile::exists(first.getCheckFilePath()));
}

// Stored keys: whole lines of a file that only the superuser may write, in the agent's
// configuration folder (here the test's folder).
TEST_F(ClientAuthTest, StoredKeys)
{
    enum Kind { Plain, GroupWritable, Foreign, Link, Missing };
    const struct {
        const char* name;
        QByteArray content;
        Kind kind;
        const char* key;
        bool accepted;
    } rows[] = {
        {"whole line", "first-key\nsecond-key\n", Plain, "second-key", true},
        {"part of a line", "first-key\nsecond-key\n", Plain, "second", false},
        {"case matters", "first-key\n", Plain, "FIRST-KEY", false},
        {"last line without line feed", "first-key\nlast-key", Plain, "last-key", true},
        {"text ends at a zero byte", QByteArray("first-key\n\0hidden-key\n", 22), Plain, "hidden-key", false},
        {"before the zero byte", QByteArray("first-key\n\0hidden-key\n", 22), Plain, "first-key", true},
        {"empty key", "\n\n", Plain, "", false},
        {"group-writable file", "first-key\n", GroupWritable, "first-key", false},
        {"file of another user", "first-key\n", Foreign, "first-key", false},
        {"link to a key file", "first-key\n", Link, "first-key", false},
        {"no file", "", Missing, "first-key", false},
    };
    const QByteArray path = QFile::encodeName(authKeyFilePath());
    ASSERT_EQ(QFileInfo(authKeyFilePath()).absolutePath(), m_host.tmp());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        unlink(path.constData());
        if (row.kind == Link) {
            const QByteArray target = path + ".real";
            ASSERT_TRUE(writeFile(QFile::decodeName(target), row.content));
            ASSERT_EQ(chmod(target.constData(), 0600), 0);
            ASSERT_EQ(symlink(target.constData(), path.constData()), 0);
        } else if (row.kind != Missing) {
            ASSERT_TRUE(writeFile(QFile::decodeName(path), row.content));
            ASSERT_EQ(chmod(path.constData(), row.kind == GroupWritable ? 0620 : 0600), 0);
            if (row.kind == Foreign) {
                ASSERT_EQ(chown(path.constData(), kAlice, kAlice), 0);
            }
        }
        CAuthInfo typed;
        typed.setAuthType(3);
        typed.setCheckData(QString::fromLatin1(row.key));
        EXPECT_EQ(validate(typed), row.accepted ? QStringLiteral("0x8000000") : QStringLiteral("0x8B2200A"));
        if (row.key[0] != '\0') {
            CAuthInfo derived;   // type 0 with check data: a stored key
            derived.setCheckData(QString::fromLatin1(row.key));
            EXPECT_EQ(validate(derived), row.accepted ? QStringLiteral("0x8000000") : QStringLiteral("0x8B2200A"));
        }
    }
    EXPECT_TRUE(m_log.contains(QStringLiteral("Failed to open auth file (zlv_migr_agent.key) with uuid")));
    EXPECT_TRUE(m_log.contains(QStringLiteral("Error : Client tried to connect with invalid uuid.")));
}

// Passcode: a new session spends the one-time key of the pairing; a restored one presents the
// strings accepted for its session.
TEST_F(ClientAuthTest, PasscodeSessions)
{
    const QByteArray key = QByteArray(16, 'k') + QByteArray(32, '\xAB');
    QString first, second;
    ASSERT_TRUE(Passcode::Crypto::MakePasscodeAuth(key, first, second));
    CAuthInfo proof = authInfo(first, second);
    proof.setAuthType(0);   // derived from the strings
    computer->getPasscodeAuthKey().Set(key, true);
    EXPECT_EQ(validate(proof), QStringLiteral("0x8000000"));
    EXPECT_EQ(validate(proof), QStringLiteral("0x8B1A016")) << "the key is spent, which a client is not told";

    computer->login().setSession(computer->login().sessionHandShake(), proof);
    EXPECT_EQ(validate(proof, false), QStringLiteral("0x8000000"));
    QString otherFirst, otherSecond;
    ASSERT_TRUE(Passcode::Crypto::MakePasscodeAuth(QByteArray(48, 'z'), otherFirst, otherSecond));
    CAuthInfo other = authInfo(otherFirst, otherSecond);
    EXPECT_EQ(validate(other, false), QStringLiteral("0x8B1A016"));
    EXPECT_TRUE(m_log.contains(QStringLiteral("Handshake passcode info validation finished with res : 0x8B1A016")));
}

// ---- The module probe, with a service whose module is missing ----

TEST(AuthModuleTest, ProbeOfTheService)
{
    TraceLogCapture log;
    PrivateHost host;
    EtcFiles files = PrivateEtc::standardFiles();
    const QString failure = host.install(files);
    if (!failure.isEmpty())
        GTEST_SKIP() << failure.toStdString();
    {
        TestServerComputer computer;
        EXPECT_EQ(statusText(toErrStatus(ServerLogin::checkAuthModule())), QStringLiteral("0x8000000"));
    }
    EXPECT_FALSE(log.contains(QStringLiteral("Auth module is not available")));
    // The probe is no login: nothing was refused.
    EXPECT_FALSE(log.contains(QStringLiteral("Auth failed")));

    PrivateEtc broken;
    files.pamServices[QStringLiteral("zragent")] = files.pamServices.value(QStringLiteral("zragent-broken"));
    ASSERT_TRUE(broken.install(files).isEmpty());
    TestServerComputer computer;
    EXPECT_EQ(statusText(toErrStatus(ServerLogin::checkAuthModule())), QStringLiteral("0x8B1A006"));
    EXPECT_TRUE(log.contains(QStringLiteral("Warning : Auth module is not available.")));
    computer.setAuthRequired(IOChannel::ModeNetwork, true);
    EXPECT_TRUE(log.contains(QStringLiteral("Warning : Failed to check auth module for IOChannel mode")));
    EXPECT_TRUE(computer.isAuthRequired(IOChannel::ModeNetwork)) << "the flag stays set";
}

// ---- Over a connection ----

class ConnectedLoginTest : public ConnectedTest {
protected:
    void SetUp() override
    {
        const QString failure = m_host.install(PrivateEtc::standardFiles());
        if (!failure.isEmpty())
            GTEST_SKIP() << failure.toStdString();
        ConnectedTest::SetUp();
        computer->setAuthRequired(IOChannel::ModeNetwork, true);
    }
    P2VXML login(const char* user, const QByteArray& password)
    {
        P2VXML packet;
        packet.setPacketVersion(QStringLiteral("9"));
        packet.setPacketType(54);
        packet.setPacketSubmit(PACKET_SUBMIT_REQUEST);
        packet.setPacketNumber(++m_number);
        packet.setBodyDocument(CHandShake(9, QUuid()));
        packet.setBodyDocument(userPassword(1, user, password));
        EXPECT_EQ(client.xml->SendCommand(packet.xmlDocumentString()), Global::ErrorSuccess);
        return waitForPacket(55);
    }
    PrivateHost m_host;
};

TEST_F(ConnectedLoginTest, AdministratorLogsInAndIsServed)
{
    EXPECT_EQ(login("alice", "wrong").errorCode(), Global::ErrAuthFailed);
    EXPECT_EQ(login("carol", TestUser::kNonAsciiPassword).errorCode(), Global::ErrAuthNotAdministrator);
    EXPECT_TRUE(computer->notes.waitFor(QStringLiteral("21 0x8B1A004")));
    const P2VXML accepted = login("alice", TestUser::kPassword);
    EXPECT_EQ(accepted.errorCode(), Global::ErrorSuccess);
    EXPECT_FALSE(sessionOf(accepted).isNull());
    EXPECT_TRUE(computer->notes.waitFor(QStringLiteral("21 0x8000000")));

    P2VXML query;
    query.setPacketVersion(QStringLiteral("9"));
    query.setPacketType(86);
    query.setPacketSubmit(PACKET_SUBMIT_REQUEST);
    ASSERT_EQ(client.xml->SendCommand(query.xmlDocumentString()), Global::ErrorSuccess);
    EXPECT_EQ(waitForPacket(87).errorCode(), Global::ErrNoMigrationContext) << "served after the login";
}

// A wrong password is evidence against its source: its line is written although more sources than
// the log names a minute have only probed, while the source's plain lines are counted as theirs.
TEST_F(ConnectedLoginTest, AGuessIsLoggedBesideDecoys)
{
    using Relocor::IOChannel::PreLoginLineLog;
    for (int i = 0; i < PreLoginLineLog::kSourcesNamed + 4; ++i)
        PreLoginLineLog::AllowShared(QStringLiteral("10.4.%1.%2").arg(i / 250).arg(i % 250));
    m_log.mark();
    EXPECT_EQ(login("alice", "wrong").errorCode(), Global::ErrAuthFailed);
    EXPECT_TRUE(m_log.contains(QStringLiteral("Error : Authentication for user 'alice' failed.")));
    EXPECT_FALSE(m_log.contains(QStringLiteral("Checking credentials for user 'alice'")));
}

// The answers a run of logins of ioc_client.py got, in all; -1 when it failed. The agent answers
// through this thread's event loop, which runs meanwhile.
int answered(IocClientPeer& peer, int timeoutMs)
{
    spinUntil([&] { return peer.process().state() == QProcess::NotRunning; }, timeoutMs);
    if (!peer.finish(5000) || peer.exitCode() != 0)
        return -1;
    const QJsonObject result = QJsonDocument::fromJson(peer.output()).object();
    if (result.value(QStringLiteral("failed")).toInt(-1) != 0)
        return -1;
    int count = 0;
    const QJsonObject answers = result.value(QStringLiteral("answers")).toObject();
    for (auto it = answers.constBegin(); it != answers.constEnd(); ++it)
        count += it.value().toInt();
    return count;
}

// The agent as it listens for strangers: a login required from its start, so that connections
// before their login run side by side within the places of its admission.
class StrangersTest : public OperationsTest {
protected:
    void SetUp() override
    {
        const QString failure = m_host.install(PrivateEtc::standardFiles());
        if (!failure.isEmpty())
            GTEST_SKIP() << failure.toStdString();
        OperationsTest::SetUp();
        computer->setAuthRequired(IOChannel::ModeNetwork, true);
        computer->setListenAddress(QHostAddress::LocalHost);
        computer->setListenPort(0);
        computer->startListen(IOChannel::ModeNetwork);
        ASSERT_TRUE(spinUntil([&] { return computer->notes.count(QStringLiteral("50 0x8000000")) > 0; }));
    }
    PrivateHost m_host;
};

// More sources, each with one wrong login, than the log names a minute, then one source that
// guesses an administrator's password again and again: the agent's own summary of that minute,
// written once the minute is over while it goes on listening, names the guesser with the number
// of its refused logins, though none of its own lines could be written.
TEST_F(StrangersTest, AGuesserAmongDecoysIsNamedWithItsCount)
{
    using Relocor::IOChannel::PreLoginLineLog;
    // The minute starts with the decoys' first line.
    PreLoginLineLog::FlushShared(true);
    QElapsedTimer minute;
    minute.start();
    const QString port = QString::number(computer->getBoundListenPort());
    const int decoys = PreLoginLineLog::kRefusingSourcesNamed + 16;
    constexpr int kGuesses = 4;
    IocClientPeer decoyRun;
    decoyRun.start(quint16(port.toUInt()), {QStringLiteral("--timeout"), QStringLiteral("60")},
                   {QStringLiteral("logins"), QStringLiteral("--from"), QStringLiteral("127.1.0.1"), QStringLiteral("--sources"),
                    QString::number(decoys), QStringLiteral("--parallel"), QStringLiteral("240"), QStringLiteral("--user"),
                    QStringLiteral("zadm"), QStringLiteral("--password"), QStringLiteral("guess")});
    ASSERT_EQ(answered(decoyRun, 300000), decoys) << decoyRun.output().constData() << decoyRun.errors().constData();
    IocClientPeer guesser;
    guesser.start(quint16(port.toUInt()), {QStringLiteral("--timeout"), QStringLiteral("60")},
                  {QStringLiteral("logins"), QStringLiteral("--from"), QStringLiteral("127.9.9.9"), QStringLiteral("--times"),
                   QString::number(kGuesses), QStringLiteral("--user"), QStringLiteral("alice"), QStringLiteral("--password"),
                   QStringLiteral("wrong")});
    ASSERT_EQ(answered(guesser, 120000), kGuesses) << guesser.output().constData() << guesser.errors().constData();
    if (minute.elapsed() >= PreLoginLineLog::kWindowMs)
        GTEST_SKIP() << "the logins took " << minute.elapsed() << " ms here: more than the minute the summary is of";
    EXPECT_FALSE(m_log.contains(QStringLiteral("127.9.9.9"))) << "its own lines had no place left";

    // Once the minute is over the agent writes its summaries by itself, within a sixth of a
    // minute; the deadline leaves a loaded machine room.
    const QString most = QStringLiteral("Most refused logins in the last minute: 127.9.9.9 (%1), ").arg(kGuesses);
    EXPECT_TRUE(spinUntil([&] { return m_log.contains(most); }, int(3 * PreLoginLineLog::kWindowMs)))
        << qPrintable(m_log.text().right(2000));
    EXPECT_TRUE(m_log.contains(QStringLiteral("of %1 refused logins in all").arg(decoys + kGuesses)));
    EXPECT_GE(minute.elapsed(), PreLoginLineLog::kWindowMs) << "a summary before the minute's end";
    EXPECT_NE(computer->getBoundListenPort(), 0) << "written by the listening agent";
}

} // namespace
