// The live backend's client on a network of two private namespaces joined by veth: the agent
// server (zlv-netwatch: TLS, UDP discovery, logins through Linux-PAM with a private /etc) or the
// python UDP peer as a foreign agent in the far one, the library in the near one. Discovery,
// logins with a user and password, the credentials check, passcode pairing, and what the wire
// shows of the secrets (a capture on the near end, read back whole).

#include "platform/zragent/zragent.h"

#include "testsupport/EnvGuard.h"
#include "testsupport/EventLog.h"
#include "testsupport/NetnsLink.h"
#include "testsupport/PrivateUsers.h"
#include "testsupport/Sandbox.h"
#include "testsupport/TestFiles.h"
#include "testsupport/TraceLogCapture.h"
#include "testsupport/peers/PeerProcess.h"
#include "testsupport/peers/UdpPeer.h"

#include "common/Logger.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

namespace {

// Runs the library's client against an agent across a veth link and judges it by text: one
// callback turns the library's events into lines of an EventLog, and the tests wait for, filter
// and split those lines. The fixture builds the link, sets the environment, starts the API and
// only then takes its handles; at the end the handles go before the API and the link goes last. A
// login test starts an agent, configures host, port and level, creates the computer and connects,
// and reads the status from the log. Tests about secrets start a capture before the agent runs and
// search its bytes once it has stopped.
const char kPasscode[] = "483920";
const char kFingerprintHex[] = "11223344556677889900aabbccddeeff11223344556677889900aabbccddeeff";

// Asks for the size with a null buffer first, then fetches the text. The buffer is zeroed and one
// byte longer than the reported size, so the text ends in a NUL whether or not that size counts
// one. A failed fetch gives "?" and not an empty string, which keeps the number of space-separated
// fields in an event line the same.
QString readString(ZLV_INT32 (*getter)(ZRV_HANDLE, char*, ZLV_UINT32*), ZRV_HANDLE handle)
{
    ZLV_UINT32 size = 0;
    getter(handle, nullptr, &size);
    std::vector<char> buffer(size + 1, '\0');
    if (getter(handle, buffer.data(), &size) < 0)
        return QStringLiteral("?");
    return QString::fromUtf8(buffer.data());
}

// The handle that wraps the parameter is released here, while the handle read out of it passes to
// the caller, which must free it, as onEvent does.
ZRV_HANDLE paramHandle(ZRV_HANDLE event, ZLV_UINT32 index)
{
    ZRV_HANDLE param = 0, value = 0;
    ZlvZRVEvent_GetParam(event, index, &param);
    ZlvZRVEvtPrm_ToHandle(param, &value);
    ZlvZRVHandle_Free(param);
    return value;
}

// Same path as paramHandle, but the result is a plain number, so nothing is left for the caller to
// release. It starts at 0, which is what the log shows if the read stores nothing.
ZLV_UINT32 paramNumber(ZRV_HANDLE event, ZLV_UINT32 index)
{
    ZRV_HANDLE param = 0;
    ZLV_UINT32 value = 0;
    ZlvZRVEvent_GetParam(event, index, &param);
    ZlvZRVEvtPrm_ToUint32(param, &value);
    ZlvZRVHandle_Free(param);
    return value;
}

// "addr:port type" of a who-is-here info.
QString sender(ZRV_HANDLE info)
{
    ZRV_HANDLE endpoint = 0;
    // Starts at -1 so that a type that was not delivered stands out in the log line.
    ZLV_INT32 type = -1;
    ZLV_UINT32 port = 0;
    ZlvZRVUdpWhoIsHereInfo_GetEndpointInfo(info, &endpoint);
    ZlvZRVUdpEndpointInfo_GetType(endpoint, &type);
    ZlvZRVHandle_Free(endpoint);
    // This is the port the agent says it listens on: the pairing test starts its peer with a
    // listen port of 1700 and expects exactly that here.
    ZlvZRVUdpWhoIsHereInfo_ExtractListenPort(info, &port);
    return QStringLiteral("%1:%2 %3").arg(readString(ZlvZRVUdpWhoIsHereInfo_ExtractListenAddr, info)).arg(port).arg(type);
}

// One line per event: "100 P addr:port type host proto modes", "101 addr:port type digest salt", and
// "N 0xS" for migration notifications.
ZLV_INT32 onEvent(void* hEvent, void* user)
{
    // The event handle is only borrowed: nothing here frees it, just the handles taken out of it.
    // The tests wait by sleeping and run no event loop, so lines have to be able to arrive while
    // the test's thread sleeps.
    const ZRV_HANDLE event = ZRV_EVENT_HANDLE(hEvent);
    auto* log = static_cast<EventLog*>(user);
    ZLV_INT32 type = 0;
    ZlvZRVEvent_GetType(event, &type);
    if (type == ZRV_EVENT_UDP_WHOISHERE) {
        const ZRV_HANDLE info = paramHandle(event, 1);
        ZRV_HANDLE iam = 0;
        ZLV_UINT32 proto = 0, modes = 0;
        ZlvZRVUdpWhoIsHereInfo_GetIAmInfo(info, &iam);
        ZlvZRVUdpIAmInfo_GetProtoVerUsed(iam, &proto);
        ZlvZRVUdpIAmInfo_GetModes(iam, &modes);
        // For the agent's answer to a lookup the line reads "100 2 <address>:1622 2 <host> 9 1":
        // parameter 0 is 2, the sender is address, port and type, then come host name, protocol 9
        // and modes 1.
        log->add(QStringLiteral("100 %1 %2 %3 %4 %5")
                     .arg(paramNumber(event, 0))
                     .arg(sender(info), readString(ZlvZRVUdpIAmInfo_GetHostName, iam))
                     .arg(proto)
                     .arg(modes));
        ZlvZRVHandle_Free(iam);
        ZlvZRVHandle_Free(info);
    } else if (type == ZRV_EVENT_UDP_PASSCODE_CONNECT) {
        const ZRV_HANDLE info = paramHandle(event, 0), data = paramHandle(event, 1);
        // Digest and salt are Base64 and hold no spaces, so splitting the line at spaces gives
        // five fields: the number 101, address with port, type, digest, salt.
        log->add(QStringLiteral("101 %1 %2 %3")
                     .arg(sender(info), readString(ZlvZRVUdpPasscodeData_GetDigest, data),
                          readString(ZlvZRVUdpPasscodeData_GetSalt, data)));
        ZlvZRVHandle_Free(info);
        ZlvZRVHandle_Free(data);
    } else if (type == ZRV_EVENT_UDP_PASSCODE_SPENT) {
        log->add(QStringLiteral("102"));
    } else if (type == ZRV_EVENT_MIGRATION_NOTIFY) {
        // The status is printed without leading zeros, and only its digits are put in upper case:
        // 0x08b1a002 becomes "0x8B1A002". The expected strings in the tests depend on this form.
        log->add(QStringLiteral("%1 0x%2").arg(paramNumber(event, 0)).arg(QString::number(paramNumber(event, 1), 16).toUpper()));
    }
    return 0;
}

// Users and PAM of the agent.
PrivateUsers* const g_users = privateUsers();

class ZrAgentLiveNetworkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZLV_SKIP_UNLESS_SANDBOX();
        // The users are prepared once, when the program's globals are initialised. A failure there
        // can only be reported here, as a skip with its reason.
        if (!g_users->failure.isEmpty())
            GTEST_SKIP() << g_users->failure.toStdString();
        m_link = std::make_unique<NetnsLink>();
        ASSERT_TRUE(m_link->error().isEmpty()) << qPrintable(m_link->error());
        // Both variables are in place before ZlvZRVApi_Init, so the library finds them from its
        // first call on. The journal lies in the test's own directory, where the password test
        // reads it back.
        m_env.set("ZLV_ZRAGENT_BACKEND", "live");
        m_env.set("ZLV_ZRAGENT_JOURNAL", QFile::encodeName(m_dir.filePath("journal.jsonl")));
        ASSERT_GE(ZlvZRVApi_Init(0, 0, nullptr), 0);
        // A failed assertion ends SetUp early, yet TearDown still runs. This flag and the
        // zero-initialised handles tell it how far the setup came.
        m_initialised = true;
        ASSERT_GE(ZlvZRAgent_Create(&m_agent), 0);
        ASSERT_GE(ZlvZRVMigration_Create(m_agent, 0, ZRV_SIDE_CLIENT, &m_migration), 0);
        ASSERT_GE(ZlvZRVMigration_RegHandler(m_migration, &onEvent, &notes), 0);
        // The two plugin constants also serve as indexes into m_plugins, so they have to stay
        // within 0 and 1. Both plugins report to the same log as the migration handle.
        for (ZLV_UINT32 index : {ZLV_UINT32(ZRV_UDP_PLUGIN_WHOISHERE), ZLV_UINT32(ZRV_UDP_PLUGIN_PASSCODE)}) {
            ASSERT_GE(ZlvZRVUdp_GetPlugin(m_agent, index, &m_plugins[index]), 0);
            ASSERT_GE(ZlvZRVUdp_RegHandler(m_plugins[index], &onEvent, &notes), 0);
        }
        // Taken once and kept: the tests change user, password or digest through this handle, and
        // the next connection logs in with them.
        ASSERT_GE(ZlvZRAgent_GetAuthInfo(m_agent, &m_auth), 0);
    }
    void TearDown() override
    {
        // A test that stopped at a failed assertion may have left the capture running. If the test
        // already stopped it, this returns at once.
        stopCapture();
        for (ZRV_HANDLE& plugin : m_plugins) {
            if (plugin) {
                // The handler goes before the handle does, because it was registered with a
                // pointer to notes, which is a member of this fixture.
                ZlvZRVUdp_RegHandler(plugin, nullptr, nullptr);
                ZlvZRVHandle_Free(plugin);
            }
        }
        if (m_auth)
            ZlvZRVHandle_Free(m_auth);
        if (m_migration) {
            // The computer is cleared while the handler is still registered and its log alive, so
            // a notification caused by this still has a place to go. The handler is then removed
            // by the same function and pointer pair that registered it.
            ZlvZRVMigration_ClearComputer(m_migration);
            ZlvZRVMigration_UnregHandler(m_migration, &onEvent, &notes);
            ZlvZRVHandle_Free(m_migration);
        }
        if (m_agent)
            ZlvZRVHandle_Free(m_agent);
        if (m_initialised)
            ZlvZRVApi_Deinit();
        // The agent runs inside the far namespace, so it is stopped before the link that provides
        // the namespace is dropped.
        StopPeerProcess(m_server, 15000);
        m_link.reset();
    }

    // The agent server in the far namespace: TLS unless told other, discovery on, logins required.
    bool startAgent(const QStringList& options = QStringList())
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ZLV_CONSOLE_LOG"), QStringLiteral("1"));
        m_server.setProcessEnvironment(env);
        // farCommand returns the whole command line with the program first, while a process is
        // started with the program and its arguments apart.
        const QStringList argv = m_link->farCommand(QStringLiteral(ZLV_NETWATCH), options);
        StartTiedToTest(m_server, argv.first(), argv.mid(1));
        // A started process is not yet a ready agent: the tests go on only once it has printed
        // this line. When this returns false, m_agentLines holds what it said, for the failure
        // message.
        return m_server.waitForStarted(10000) && waitAgentLine(QStringLiteral("note 50 0x8000000"));
    }
    bool waitAgentLine(const QString& line)
    {
        // Lines are collected in m_agentLines and the whole collection is searched, so a line that
        // came during an earlier wait is found at once. This matters to callers that wait for
        // "permit 1" after startAgent has already read some output.
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            // Reading and matching come before the check of the deadline and the process state, so
            // the last lines of an agent that has just exited still count.
            while (m_server.canReadLine())
                m_agentLines << QString::fromUtf8(m_server.readLine()).trimmed();
            if (m_agentLines.contains(line))
                return true;
            if (timer.elapsed() > 30000 || m_server.state() != QProcess::Running) {
                // The error output joins the collected lines because the tests print these lines
                // when the wait fails.
                m_agentLines << QString::fromLocal8Bit(m_server.readAllStandardError());
                return false;
            }
            // Wakes early when output arrives, and otherwise after 100 ms, so that the deadline
            // and the state of the process are looked at again.
            m_server.waitForReadyRead(100);
        }
    }
    // Every frame on the near end, until stopCapture.
    bool startCapture()
    {
        m_capturePath = m_dir.filePath(QStringLiteral("wire.pcap"));
        StartTiedToTest(m_capture, QStringLiteral("dumpcap"),
                        {"-q", "-i", NetnsLink::nearInterface(), "-w", m_capturePath});
        m_capture.waitForStarted(10000);
        QElapsedTimer timer;
        timer.start();
        // Waits until the file has content, the sign that dumpcap has opened the interface and is
        // writing. Traffic sent earlier would be missing from the capture, and the absence of a
        // secret would then say less.
        while (timer.elapsed() < 20000 && m_capture.state() == QProcess::Running) {
            if (QFileInfo(m_capturePath).size() > 0)
                return true;
            QThread::msleep(50);
        }
        ADD_FAILURE() << m_capture.readAllStandardError().constData();
        return false;
    }
    // Returns the captured bytes to the first caller only. When no capture runs, because none was
    // started or it was stopped before, the result is empty, so a test has to keep what it gets
    // and TearDown can call this again.
    QByteArray stopCapture()
    {
        if (m_capture.state() == QProcess::NotRunning)
            return QByteArray();
        QThread::msleep(300);   // the last frames reach the file
        StopPeerProcess(m_capture, 10000);
        return readFile(m_capturePath);
    }
    void setAuth(ZLV_INT32 type, const char* user, const char* password)
    {
        // Clearing first keeps the user and password of one attempt from reaching the next. A null
        // argument leaves its field unset, which is how the attempt that names nobody is made.
        ZlvZRAuthInfo_Clear(m_auth);
        ZlvZRAuthInfo_SetAuthType(m_auth, type);
        if (user)
            ZlvZRAuthInfo_SetUser(m_auth, user);
        if (password)
            ZlvZRAuthInfo_SetPassword(m_auth, password);
    }
    void configure(const QHostAddress& host, ZLV_UINT32 port)
    {
        const QByteArray text = host.toString().toLatin1();
        // Level 2 goes with the agent's TLS default. The test without TLS needs level 0 on both
        // sides and so makes these settings itself.
        const ZLV_UINT32 level = 2;
        ZlvZRAgent_Configure(m_agent, ZRV_AGENT_PARAM_HOST, text.constData(), 0, 0);
        ZlvZRAgent_Configure(m_agent, ZRV_AGENT_PARAM_PORT, &port, sizeof port, 0);
        ZlvZRAgent_Configure(m_agent, ZRV_AGENT_PARAM_SEC_LEVEL, &level, sizeof level, 0);
        // The reset comes after the settings and before CreateComputer in the callers. It drops
        // what the previous session knew, such as a system configuration.
        ZlvZRAgent_ResetSession(m_agent);
    }
    // Connects and waits for the handshake's status. The agent serves one client at a time: a
    // connection made while it still lets the previous one go ends before the preamble, and is made
    // again, as the user would after the dialog.
    QString connectOnce()
    {
        QString result;
        for (int attempt = 0; attempt < 10; ++attempt) {
            result = connectStep();
            // Only this status is tried again, up to ten times with 300 ms between tries. A
            // handshake status, a refusal, a timeout or another connection failure is returned at
            // once, and if the tenth try ends the same way the caller sees this status.
            if (result != QStringLiteral("connect 0x8B01017"))
                break;
            QThread::msleep(300);
        }
        return result;
    }
    QString connectStep()
    {
        // The log keeps the lines of earlier attempts, so the lines already there are counted
        // before connecting and only an increase is taken as this attempt's result.
        const int before = notes.lines().filter(QRegularExpression("^3 ")).size();
        // Matches connection results other than success: "1 0x8B01017" counts, "1 0x8000000" does
        // not, since after a good connection the handshake's line is still to come. The $ inside
        // the lookahead restricts the exclusion to exactly that code.
        const int failedBefore = notes.lines().filter(QRegularExpression("^1 0x(?!8000000$)")).size();
        if (ZlvZRVMigration_ConnectComputer(m_migration) < 0)
            return QStringLiteral("refused");
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 30000) {
            const QStringList lines = notes.lines();
            const QStringList handshakes = lines.filter(QRegularExpression("^3 "));
            if (handshakes.size() > before)
                return handshakes.last().mid(2);
            const QStringList connects = lines.filter(QRegularExpression("^1 0x(?!8000000$)"));
            if (connects.size() > failedBefore)
                return QStringLiteral("connect ") + connects.last().mid(2);
            QThread::msleep(20);
        }
        return QStringLiteral("timeout");
    }

    QTemporaryDir m_dir;
    // Held by pointer because the link is made only after SetUp's skip checks, and has to go at a
    // chosen point of TearDown.
    std::unique_ptr<NetnsLink> m_link;
    EnvGuard m_env;
    QProcess m_server;
    QProcess m_capture;
    QString m_capturePath;
    QStringList m_agentLines;
    // The registered handlers hold this object's address, so it has to outlive their registration.
    EventLog notes;
    bool m_initialised = false;
    ZRV_HANDLE m_agent = 0;
    ZRV_HANDLE m_migration = 0;
    ZRV_HANDLE m_auth = 0;
    // Indexed by the plugin constants. Zero means the plugin was never obtained, and TearDown
    // passes over it.
    ZRV_HANDLE m_plugins[2] = {0, 0};
};

TEST_F(ZrAgentLiveNetworkTest, FindsTheAgentAndLogsInWithAPasswordOverPinnedTls)
{
    // Starts collecting before the first action of the test, so the search for secrets at the end
    // covers the log of the whole run.
    TraceLogCapture trace;
    ASSERT_TRUE(startCapture());
    ASSERT_TRUE(startAgent()) << qPrintable(m_agentLines.join('\n'));
    // The agent answers the lookup (2) and announces itself (0) from its own address.
    ASSERT_GE(ZlvZRVUdpWhoIsHere_Lookup(m_plugins[ZRV_UDP_PLUGIN_WHOISHERE]), 0);
    const QString far = NetnsLink::farAddress().toString();
    // The agent runs on this same machine, so the host name it reports is the one this process
    // sees. The numbers after it are protocol and modes.
    const QString answer = QStringLiteral("100 2 %1:1622 2 %2 9 1").arg(far, QSysInfo::machineHostName());
    ASSERT_TRUE(notes.waitFor(answer)) << qPrintable(notes.lines().join('\n'));

    configure(NetnsLink::farAddress(), 1622);
    setAuth(ZRV_AUTH_TYPE_PASSWORD, nullptr, nullptr);
    // The computer is created once, and each attempt below connects that same one with new
    // credentials.
    ASSERT_GE(ZlvZRVMigration_CreateComputer(m_migration), 0);
    struct Attempt {
        const char* user;
        const char* password;
        // The string connectOnce should return, in the log's form without leading zeros.
        const char* status;
    };
    // The first attempt names nobody; the next ones go over the certificate the first one pinned.
    const Attempt attempts[] = {{nullptr, nullptr, "0x8B1A002"},
                                {"alice", "not-her-password", "0x8B1A002"},
                                {"carol", TestUser::kNonAsciiPassword, "0x8B1A004"},
                                {"alice", TestUser::kPassword, "0x8000000"}};
    // The refused attempts come first, so the last one also shows that they do not bar a good
    // login. carol gets a different status than a wrong password does: it is the one the
    // local-user test expects for somebody who is not an administrator.
    for (const Attempt& a : attempts) {
        setAuth(ZRV_AUTH_TYPE_PASSWORD, a.user, a.password);
        EXPECT_EQ(connectOnce(), a.status) << (a.user ? a.user : "nobody") << "\n" << qPrintable(notes.lines().join('\n'));
    }
    // The check uses the login of the last attempt above, the only one that succeeded. Its result
    // arrives as event 17.
    ASSERT_GE(ZlvZRVMigration_CheckCredentials(m_migration), 0);
    EXPECT_TRUE(notes.waitFor(QStringLiteral("17 0x8000000"))) << qPrintable(notes.lines().join('\n'));

    const QByteArray wire = stopCapture();
    // An empty capture would pass the searches below without proving anything.
    ASSERT_FALSE(wire.isEmpty());
    // Each password, the wrong one included, is looked for in three places it could leak to: the
    // wire, the library's log and its journal.
    for (const char* secret : {TestUser::kPassword, "not-her-password", TestUser::kNonAsciiPassword}) {
        EXPECT_FALSE(wire.contains(secret)) << secret;
        EXPECT_FALSE(trace.contains(QString::fromUtf8(secret))) << secret;
        EXPECT_FALSE(readFile(m_dir.filePath("journal.jsonl")).contains(secret)) << secret;
    }
}

TEST_F(ZrAgentLiveNetworkTest, PasswordStaysHomeWithoutTls)
{
    ASSERT_TRUE(startCapture());
    ASSERT_TRUE(startAgent({"--level", "0"})) << qPrintable(m_agentLines.join('\n'));
    const QByteArray text = NetnsLink::farAddress().toString().toLatin1();
    // Level 0 matches the agent's option, and 1622 is the port the agent also serves with TLS.
    const ZLV_UINT32 port = 1622, level = 0;
    ZlvZRAgent_Configure(m_agent, ZRV_AGENT_PARAM_HOST, text.constData(), 0, 0);
    ZlvZRAgent_Configure(m_agent, ZRV_AGENT_PARAM_PORT, &port, sizeof port, 0);
    ZlvZRAgent_Configure(m_agent, ZRV_AGENT_PARAM_SEC_LEVEL, &level, sizeof level, 0);
    ASSERT_GE(ZlvZRVMigration_CreateComputer(m_migration), 0);
    // The agent takes the name alone and refuses it; the user is asked again.
    setAuth(ZRV_AUTH_TYPE_PASSWORD, "alice", TestUser::kPassword);
    EXPECT_EQ(connectOnce(), "0x8B1A002");
    // The status above came from a handshake, so there was an exchange in which the password could
    // have shown.
    EXPECT_FALSE(stopCapture().contains(TestUser::kPassword));
}

TEST_F(ZrAgentLiveNetworkTest, AgentStoppedFailsTheConnection)
{
    configure(NetnsLink::farAddress(), 1622);
    setAuth(ZRV_AUTH_TYPE_PASSWORD, nullptr, nullptr);
    ASSERT_GE(ZlvZRVMigration_CreateComputer(m_migration), 0);
    // No agent was started, so the far end has nothing to connect to. Only the prefix is compared:
    // it shows that the attempt failed at the connection, was not refused by the call and did not
    // time out, whatever the code.
    EXPECT_TRUE(connectOnce().startsWith(QStringLiteral("connect 0x"))) << qPrintable(notes.lines().join('\n'));
}

TEST_F(ZrAgentLiveNetworkTest, PairsWithTheAgentThatHoldsThePasscode)
{
    TraceLogCapture trace;
    ASSERT_TRUE(startCapture());
    // The offer stands before the peer starts, so that the peer's ask finds it.
    ASSERT_GE(ZlvZRVUdpPasscode_Set(m_plugins[ZRV_UDP_PLUGIN_PASSCODE], kPasscode), 0);
    UdpPeer agent;
    agent.start({"agent", "--host-name", "SRC", "--listen-port", "1700", "--fingerprint", kFingerprintHex, "--permit",
                 kPasscode, "--until", "have-the", "--timeout", "20"},
                m_link->farPrefix());
    const QJsonObject paired = agent.waitFor(QStringLiteral("have-the"), 20000);
    ASSERT_TRUE(paired.value("valid").toBool()) << agent.errors().constData();
    // The peer announces itself too (100): wait for the request itself.
    QElapsedTimer timer;
    timer.start();
    // The digest and salt differ from run to run, so there is no full line to wait for, and the
    // log is polled for the line's start.
    while (notes.lines().filter(QRegularExpression("^101 ")).isEmpty() && timer.elapsed() < 20000)
        QThread::msleep(20);
    // Leaves time for a second request to show up, since exactly one is expected.
    QThread::msleep(300);
    const QStringList requests = notes.lines().filter(QRegularExpression("^101 "));
    ASSERT_EQ(requests.size(), 1) << qPrintable(notes.lines().join('\n'));
    const QStringList fields = requests.first().split(' ');
    ASSERT_EQ(fields.size(), 5);
    EXPECT_EQ(fields[1], NetnsLink::farAddress().toString() + ":1700");
    EXPECT_EQ(fields[2], "2");
    // The proof is the one the agent's key store checks: HMAC-SHA256(Ke, salt | fingerprint).
    const QByteArray salt = QByteArray::fromBase64(fields[4].toLatin1());
    EXPECT_EQ(salt.size(), 16);
    const QByteArray ke = QByteArray::fromHex(paired.value("ke").toString().toLatin1());
    // The test computes the proof itself from the key the peer reports. The message is 48 bytes,
    // 16 of salt and then the 32 of the fingerprint, and swapping the two would give another
    // digest. In this call the message comes first and the key second.
    const QByteArray mac =
        QMessageAuthenticationCode::hash(salt + QByteArray::fromHex(kFingerprintHex), ke, QCryptographicHash::Sha256);
    EXPECT_EQ(fields[3], QString::fromLatin1(mac.toBase64()));

    const QByteArray wire = stopCapture();
    // The passcode is searched as typed, ke as raw bytes, and digest and salt in the Base64 form
    // the event delivers. Messages show hex because ke need not be printable.
    for (const QByteArray& secret : {QByteArray(kPasscode), ke, fields[3].toLatin1(), fields[4].toLatin1()}) {
        EXPECT_FALSE(wire.contains(secret)) << secret.toHex().constData();
        EXPECT_FALSE(trace.contains(QString::fromLatin1(secret))) << secret.toHex().constData();
    }
}

// The passcode typed on the agent: the pairing's proof logs in by itself, once.
TEST_F(ZrAgentLiveNetworkTest, PasscodeTypedOnTheAgentLogsIn)
{
    ASSERT_GE(ZlvZRVUdpPasscode_Set(m_plugins[ZRV_UDP_PLUGIN_PASSCODE], kPasscode), 0);
    ASSERT_TRUE(startAgent({"--permit-passcode", kPasscode})) << qPrintable(m_agentLines.join('\n'));
    // The passcode reached the agent as a start option, and this line confirms that the agent took
    // it up before the wait for a request begins.
    ASSERT_TRUE(waitAgentLine(QStringLiteral("permit 1"))) << qPrintable(m_agentLines.join('\n'));
    QElapsedTimer timer;
    timer.start();
    QStringList requests;
    while (requests.isEmpty() && timer.elapsed() < 20000) {
        requests = notes.lines().filter(QRegularExpression("^101 "));
        QThread::msleep(20);
    }
    // Also catches the wait above running out, which leaves the list empty.
    ASSERT_EQ(requests.size(), 1) << qPrintable(notes.lines().join('\n'));
    const QStringList fields = requests.first().split(' ');
    ASSERT_EQ(fields.size(), 5);
    EXPECT_EQ(fields[1], NetnsLink::farAddress().toString() + ":1622");

    configure(NetnsLink::farAddress(), 1622);
    // setAuth knows only users and passwords, so the login is put together here. Digest and salt
    // go back to the library exactly as the event delivered them, still in Base64.
    ZlvZRAuthInfo_Clear(m_auth);
    ZlvZRAuthInfo_SetAuthType(m_auth, ZRV_AUTH_TYPE_PASSCODE);
    ZlvZRAuthInfo_SetDigest(m_auth, fields[3].toLatin1().constData());
    ZlvZRAuthInfo_SetSalt(m_auth, fields[4].toLatin1().constData());
    ASSERT_GE(ZlvZRVMigration_CreateComputer(m_migration), 0);
    EXPECT_EQ(connectOnce(), "0x8000000") << qPrintable(notes.lines().join('\n'));
}

// A rogue agent asks for the passcode again and again, each answer a guess it can test offline:
// the offer answers five asks, then pairs no more and says so, until a new passcode is offered.
TEST_F(ZrAgentLiveNetworkTest, PasscodeOfferAnswersFiveAsks)
{
    TraceLogCapture trace;
    // Plays the far agent for a number of asks and returns how many were answered. Each ask uses
    // another passcode, 100000, 100001 and so on, none of them the one on offer, so an answer does
    // not depend on a right guess. An ask waits at most 1.5 seconds, so twelve need some 18
    // seconds at worst, well inside the limit below. A script that fails gives -1, which no
    // expectation accepts.
    const auto rogue = [&](int asks) {
        const QString script = QStringLiteral(
            "import json, sys, time; sys.path.insert(0, %1); import udp_peer as u\n"
            "a = u.UdpAgent(fingerprint=bytes.fromhex('%2'))\n"
            "answered = 0\n"
            "for i in range(%3):\n"
            "    a.start_permit(str(100000 + i).encode())\n"
            "    deadline = time.monotonic() + 1.5\n"
            "    while True:\n"
            "        d = a.receive(deadline)\n"
            "        if d is None: break\n"
            "        if d.plugin == u.PLUGIN_PASSCODE and d.type == u.HAVE_THE:\n"
            "            answered += 1\n"
            "            break\n"
            "print(answered)\n")
                                   .arg(QStringLiteral("'%1'").arg(QFileInfo(UdpPeer::scriptPath()).path()),
                                        QString::fromLatin1(kFingerprintHex))
                                   .arg(asks);
        const QStringList argv = m_link->farCommand(QStringLiteral("python3"), {"-c", script});
        QProcess process;
        process.start(argv.first(), argv.mid(1));
        if (!process.waitForFinished(120000) || process.exitCode() != 0) {
            ADD_FAILURE() << process.readAllStandardError().constData();
            return -1;
        }
        return process.readAllStandardOutput().trimmed().toInt();
    };
    ASSERT_GE(ZlvZRVUdpPasscode_Set(m_plugins[ZRV_UDP_PLUGIN_PASSCODE], kPasscode), 0);
    // Five of the twelve asks are answered. The other seven each run into their deadline, which
    // adds about ten seconds.
    EXPECT_EQ(rogue(12), 5);
    EXPECT_TRUE(notes.waitFor(QStringLiteral("102")));
    // The rogue has finished by now with seven asks past the limit, so a notice for each of them
    // would show up as a higher count.
    EXPECT_EQ(notes.count(QStringLiteral("102")), 1) << qPrintable(notes.lines().join('\n'));
    EXPECT_TRUE(trace.contains(QStringLiteral("The passcode on offer answered 5 asks of agents: it pairs no more")));
    // A new offer answers again.
    ASSERT_GE(ZlvZRVUdpPasscode_Set(m_plugins[ZRV_UDP_PLUGIN_PASSCODE], "192837"), 0);
    EXPECT_EQ(rogue(1), 1);
}

TEST_F(ZrAgentLiveNetworkTest, NoRequestWithoutAnOfferOrAPairing)
{
    // Offer withdrawn: the agent's ask gets no answer and nothing reaches the callback.
    ASSERT_GE(ZlvZRVUdpPasscode_Set(m_plugins[ZRV_UDP_PLUGIN_PASSCODE], kPasscode), 0);
    ASSERT_GE(ZlvZRVUdpPasscode_Set(m_plugins[ZRV_UDP_PLUGIN_PASSCODE], ""), 0);
    {
        UdpPeer agent;
        agent.start({"agent", "--fingerprint", kFingerprintHex, "--permit", kPasscode, "--timeout", "2"}, m_link->farPrefix());
        // The peer has to run to its end first, so that the search below covers all it received.
        EXPECT_TRUE(agent.finish(20000));
        for (const QJsonObject& e : agent.events())
            EXPECT_NE(e.value("event").toString(), "have-the");
    }
    // A connect-me of the right form from an agent that never paired: dropped.
    ASSERT_GE(ZlvZRVUdpPasscode_Set(m_plugins[ZRV_UDP_PLUGIN_PASSCODE], kPasscode), 0);
    // The items have the sizes and form of a real message: a 16-byte nonce, a 32-byte
    // confirmation, a true point of the curve and a 32-byte fingerprint. What is wrong is that no
    // pairing preceded it.
    const QString forge = QStringLiteral(
        "import os, sys; sys.path.insert(0, %1); import udp_peer as u\n"
        "a = u.UdpAgent(port=0, broadcasts=[])\n"
        "items = {u.ITEM_NONCE: os.urandom(16), u.ITEM_CONFIRMATION: os.urandom(32),\n"
        "         u.ITEM_SHARE: u.encode_point(u.point_mul(5, u.G)), u.ITEM_FINGERPRINT: bytes(32)}\n"
        "a.send_to(a.make(u.PLUGIN_PASSCODE, u.CONNECT_ME, items), (%2, 1620))\n")
                              .arg(QStringLiteral("'%1'").arg(QFileInfo(UdpPeer::scriptPath()).path()),
                                   QStringLiteral("'%1'").arg(NetnsLink::nearAddress().toString()));
    const QStringList argv = m_link->farCommand(QStringLiteral("python3"), {"-c", forge});
    QProcess forger;
    forger.start(argv.first(), argv.mid(1));
    ASSERT_TRUE(forger.waitForFinished(20000));
    EXPECT_EQ(forger.exitCode(), 0) << forger.readAllStandardError().constData();
    // The sender's exit does not mean that the datagram has been handled, so the library gets half
    // a second before the log is read. That one look covers both parts of the test.
    QThread::msleep(500);
    EXPECT_TRUE(notes.lines().filter(QRegularExpression("^101 ")).isEmpty()) << qPrintable(notes.lines().join('\n'));
}

} // namespace
