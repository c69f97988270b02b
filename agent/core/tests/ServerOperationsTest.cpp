// The server computer's requests that need no PAM: the simple ones (power, documents tree, user
// data size), the handshake's refusals and sessions over a real connection, the disk capture's
// clone acceptor against the python remote-disk-image client, and the Xen source operation with
// a provider the test hands it, alone and beside an abort over a connection.

#include "agent/core/tests/OperationsHarness.h"

#include "platform/agentmodel/CSystem.h"
#include "platform/agentmodel/CVmConfiguration.h"
#include "testsupport/peers/RdiPeer.h"

#include <QDir>
#include <QTcpServer>

#include <condition_variable>
#include <mutex>

namespace {

using namespace HandlerTesting;

TEST_F(OperationsTest, RequestsAnsweredFromThisComputer)
{
    QTemporaryDir sys;
    ASSERT_TRUE(sys.isValid());
    const QString battery = sys.filePath(QStringLiteral("sys/class/power_supply/BAT0"));
    ASSERT_TRUE(QDir().mkpath(battery));
    ASSERT_TRUE(writeFile(battery + QStringLiteral("/type"), "Battery\n"));
    ASSERT_TRUE(writeFile(battery + QStringLiteral("/status"), "Discharging\n"));
    setHostRoot(sys.path());
    EXPECT_EQ(answer(96), QStringLiteral("97 0x8B17058"));
    EXPECT_TRUE(computer->notes.waitFor(QStringLiteral("63 0x8B17058")));

    const QString mains = sys.filePath(QStringLiteral("sys/class/power_supply/AC"));
    ASSERT_TRUE(QDir().mkpath(mains));
    ASSERT_TRUE(writeFile(mains + QStringLiteral("/type"), "Mains\n"));
    ASSERT_TRUE(writeFile(mains + QStringLiteral("/online"), "1\n"));
    EXPECT_EQ(answer(96), QStringLiteral("97 0x8000000"));
    EXPECT_TRUE(computer->notes.waitFor(QStringLiteral("63 0x8000000")));

    EXPECT_EQ(answer(117), QStringLiteral("118 0x8B17065"));
    EXPECT_TRUE(computer->notes.waitFor(QStringLiteral("90 0x8B17065")));
    EXPECT_EQ(answer(93), QStringLiteral("94 0x8000000"));
    EXPECT_EQ(m_lastText, BaseP2VCFG::packetDescription(94));
    // A handshake that arrives when its client has gone.
    EXPECT_EQ(answer(54), QStringLiteral("55 0x8B15004"));
    EXPECT_TRUE(computer->notes.waitFor(QStringLiteral("21 0x8B15004")));
}

// ---- Over a connection ----

TEST_F(ConnectedTest, SessionsOfTheHandshake)
{
    const P2VXML first = handshake(9, QUuid());
    ASSERT_EQ(first.errorCode(), Global::ErrorSuccess);
    const QUuid session = sessionOf(first);
    ASSERT_FALSE(session.isNull()) << "a new session gets its identifier";

    const P2VXML foreign = handshake(9, QUuid::createUuid());
    EXPECT_EQ(foreign.errorCode(), Global::ErrHandshakeSession);
    EXPECT_TRUE(sessionOf(foreign).isNull()) << "a refusal starts the next attempt afresh";
    const P2VXML restored = handshake(9, session);
    EXPECT_EQ(restored.errorCode(), Global::ErrorSuccess);
    EXPECT_EQ(sessionOf(restored), session);

    EXPECT_EQ(handshake(7, QUuid()).errorCode(), Global::ErrHandshakeVersion);
    // An older client is served in its version, on its connection alone.
    const P2VXML older = handshake(8, QUuid());
    EXPECT_EQ(older.errorCode(), Global::ErrorSuccess);
    EXPECT_EQ(older.packetVersion(), QStringLiteral("8"));
    EXPECT_EQ(computer->handshakeVersion(), 9u);
    EXPECT_EQ(computer->clientSession()->version(), 8u);
    EXPECT_TRUE(m_log.contains(QStringLiteral("KORD client is connected, using version 8")));
}

// An accepted handshake opens the connection's gate and a refused one shuts it again.
TEST_F(ConnectedTest, RefusedHandshakeShutsTheGate)
{
    ASSERT_EQ(handshake(9, QUuid()).errorCode(), Global::ErrorSuccess);
    computer->setAuthRequired(IOChannel::ModeNetwork, true);
    P2VXML query;
    query.setPacketVersion(QStringLiteral("9"));
    query.setPacketType(86);
    query.setPacketSubmit(PACKET_SUBMIT_REQUEST);
    ASSERT_EQ(client.xml->SendCommand(query.xmlDocumentString()), Global::ErrorSuccess);
    EXPECT_EQ(waitForPacket(87).errorCode(), Global::ErrNoMigrationContext) << "served after the login";

    ASSERT_EQ(handshake(7, QUuid()).errorCode(), Global::ErrHandshakeVersion);
    ASSERT_EQ(client.xml->SendCommand(query.xmlDocumentString()), Global::ErrorSuccess);
    EXPECT_TRUE(spinUntil([&] { return computer->notes.count(QStringLiteral("56 0x8000000")) > 0; }));
    EXPECT_TRUE(m_log.contains(QStringLiteral("before the client logged in: the connection is dropped")));
}

// The accepted session is the login's: a refused handshake after it changes neither the session
// nor what the migration engine reads of the client.
TEST_F(ConnectedTest, ARefusedHandshakeLeavesTheAcceptedSession)
{
    CompatibilityInfo gpt;
    gpt.addSupportedPacket(P2V::PT_GPT_TO_GPT);
    const P2VXML accepted = handshake(9, QUuid(), &gpt);
    ASSERT_EQ(accepted.errorCode(), Global::ErrorSuccess);
    ASSERT_TRUE(computer->peerCompatibility().IsPacketSupported(P2V::PT_GPT_TO_GPT));

    const P2VXML refused = handshake(7, QUuid());
    ASSERT_EQ(refused.errorCode(), Global::ErrHandshakeVersion);
    EXPECT_TRUE(sessionOf(refused).isNull());
    EXPECT_TRUE(computer->peerCompatibility().IsPacketSupported(P2V::PT_GPT_TO_GPT));
    EXPECT_TRUE(computer->login().sessionCompatibility().IsPacketSupported(P2V::PT_GPT_TO_GPT));
    EXPECT_EQ(computer->login().sessionHandShake().getSessionId(), sessionOf(accepted));
}

TEST_F(ConnectedTest, FifthRefusedHandshakeDropsTheConnection)
{
    for (int refusal = 1; refusal <= 4; ++refusal)
        ASSERT_EQ(handshake(7, QUuid()).errorCode(), Global::ErrHandshakeVersion) << "refusal " << refusal;
    EXPECT_EQ(computer->notes.count(QStringLiteral("56 0x8000000")), 0);
    // The fifth: no reply, the connection goes.
    P2VXML packet;
    packet.setPacketVersion(QStringLiteral("7"));
    packet.setPacketType(54);
    packet.setPacketSubmit(PACKET_SUBMIT_REQUEST);
    packet.setBodyDocument(CHandShake(7, QUuid()));
    ASSERT_EQ(client.xml->SendCommand(packet.xmlDocumentString()), Global::ErrorSuccess);
    EXPECT_TRUE(spinUntil([&] { return computer->notes.count(QStringLiteral("56 0x8000000")) > 0; }));
    EXPECT_TRUE(m_log.contains(QStringLiteral("5 logins refused on one connection: the connection is dropped")));
}

// ---- Disk capture ----

class CaptureTest : public ConnectedTest {
protected:
    void SetUp() override
    {
        ConnectedTest::SetUp();
        m_port = freePort();
        ASSERT_NE(m_port, 0);
        computer->setDiskClonePort(m_port);
    }
    void TearDown() override
    {
        computer->stopCloneThread();
        ConnectedTest::TearDown();
    }
    bool sendAbort(quint32 number) { return send(24, number); }
    // A capture request of two disks.
    void startCapture() { requestCapture(100 + ++m_captures, 2); }
    // The client's capture request of `disks` (as many disks with new UUIDs), numbered `number`.
    void requestCapture(quint32 number, int disks)
    {
        P2VXML packet;
        packet.setPacketVersion(QStringLiteral("9"));
        packet.setPacketType(34);
        packet.setPacketSubmit(PACKET_SUBMIT_REQUEST);
        packet.setPacketNumber(number);
        QString list;
        for (int k = 0; k < disks; ++k)
            list += QStringLiteral("<Disk><Uuid>%1</Uuid><Type>0</Type><Number>%2</Number></Disk>")
                        .arg(QUuid::createUuid().toString()).arg(k + 1);
        ASSERT_TRUE(packet.setBodyElementText(QStringLiteral("<DiskList>%1</DiskList>").arg(list)));
        ASSERT_EQ(client.xml->SendCommand(packet.xmlDocumentString()), Global::ErrorSuccess);
    }
    // The port that the next packet 34 names; -1 for one without parameters, 0 when none came.
    int clonePort()
    {
        const P2VXML packet = waitForPacket(34);
        if (packet.packetType() != 34)
            return 0;
        const QVariant port = packet.param(QStringLiteral("port"));
        return port.isValid() ? port.toInt() : -1;
    }
    // The python remote-disk-image client of `image` as a builder or reader, from `source`.
    QJsonObject rdiClient(int type, const QString& source)
    {
        RdiPeer peer;
        const QString image = m_config.filePath(QStringLiteral("image-%1").arg(++m_images));
        peer.start(m_port, {QStringLiteral("--level"), QStringLiteral("1"), QStringLiteral("--source"), source,
                            QStringLiteral("--type"), QString::number(type), QStringLiteral("--uuid"),
                            QUuid::createUuid().toString(QUuid::WithoutBraces), QStringLiteral("--image"), image});
        spinUntil([&] { return peer.process().state() == QProcess::NotRunning; }, 30000);
        peer.finish(1000);
        return peer.report();
    }

    quint16 m_port = 0;
    int m_images = 0;
    quint32 m_captures = 0;
};

TEST_F(CaptureTest, AcceptorAdmitsOnlyTheLoggedInClient)
{
    // Before any login there is nobody to admit: the acceptor is not opened.
    startCapture();
    EXPECT_EQ(clonePort(), -1);
    EXPECT_TRUE(m_log.contains(QStringLiteral("ERROR : CloneDiskThread failed to start listening with error 0x8B17046!")));
    computer->stopCloneThread();

    ASSERT_EQ(handshake(9, QUuid()).errorCode(), Global::ErrorSuccess);
    startCapture();
    ASSERT_EQ(clonePort(), int(m_port));
    EXPECT_EQ(computer->numberOfDisksToCapture(), 2);

    // Another address is turned away as it connects; the logged-in client's is served. A reader
    // is dropped and the acceptor keeps listening; a builder's clone fails (cloning is not built
    // in yet), which the client is told, and the thread ends.
    EXPECT_FALSE(rdiClient(2, QStringLiteral("127.0.0.2")).value(QStringLiteral("identified")).toBool());
    EXPECT_TRUE(rdiClient(1, QStringLiteral("127.0.0.1")).value(QStringLiteral("identified")).toBool());
    EXPECT_TRUE(m_log.contains(QStringLiteral("WARNING : Rmdi disk image reader client connected, not supported - disconnect.")));
    EXPECT_TRUE(rdiClient(2, QStringLiteral("127.0.0.1")).value(QStringLiteral("identified")).toBool());
    const P2VXML failed = waitForPacket(15);
    EXPECT_EQ(failed.packetType(), 15u);
    EXPECT_EQ(failed.notification(), 3u);

    // The failed clone ended the acceptor: the next start opens a new one instead of naming the
    // port of one that is gone.
    startCapture();
    ASSERT_EQ(clonePort(), int(m_port));
    EXPECT_TRUE(rdiClient(1, QStringLiteral("127.0.0.1")).value(QStringLiteral("identified")).toBool());
}

// The client's request names the disks and is answered with its own number; a second one while
// the acceptor serves gets the port again and leaves the first request's disks in place.
TEST_F(CaptureTest, ARequestNamesTheDisksAndIsAnswered)
{
    ASSERT_EQ(handshake(9, QUuid()).errorCode(), Global::ErrorSuccess);
    requestCapture(41, 3);
    P2VXML answer = waitForPacket(34);
    EXPECT_EQ(answer.packetSubmit(), PACKET_SUBMIT_ANSWER);
    EXPECT_EQ(answer.packetNumber(), 41u);
    EXPECT_EQ(answer.param(QStringLiteral("port")).toInt(), int(m_port));
    EXPECT_EQ(computer->numberOfDisksToCapture(), 3);
    // The selection is the connection's; the computer's own lists stay as they were.
    EXPECT_EQ(CBaseComputer::countListEntries(computer->clientSession()->captureSelection().disks), 3);
    EXPECT_TRUE(computer->diskListXml().isEmpty());

    requestCapture(42, 1);
    answer = waitForPacket(34);
    EXPECT_EQ(answer.packetNumber(), 42u);
    EXPECT_EQ(answer.param(QStringLiteral("port")).toInt(), int(m_port));
    EXPECT_EQ(computer->numberOfDisksToCapture(), 3) << "the capture keeps its disks";
    EXPECT_EQ(CBaseComputer::countListEntries(computer->clientSession()->captureSelection().disks), 1);
}

// An abort ends the capture (notification 24, once per capture) and its acceptor; a new request
// opens another, whose abort is reported again.
TEST_F(CaptureTest, AnAbortEndsTheCapture)
{
    ASSERT_EQ(handshake(9, QUuid()).errorCode(), Global::ErrorSuccess);
    requestCapture(7, 1);
    ASSERT_EQ(clonePort(), int(m_port));
    ASSERT_TRUE(sendAbort(8));
    EXPECT_EQ(waitForPacket(25).packetNumber(), 8u);
    EXPECT_TRUE(spinUntil([&] { return computer->notes.count(QStringLiteral("24 0x0")) > 0; }));
    EXPECT_FALSE(rdiClient(1, QStringLiteral("127.0.0.1")).value(QStringLiteral("identified")).toBool());
    EXPECT_FALSE(computer->isTerminated()) << "an abort leaves nothing behind that refuses later work";
    ASSERT_TRUE(sendAbort(9));
    EXPECT_EQ(waitForPacket(25).packetNumber(), 9u);

    requestCapture(10, 1);
    ASSERT_EQ(clonePort(), int(m_port));
    EXPECT_TRUE(rdiClient(1, QStringLiteral("127.0.0.1")).value(QStringLiteral("identified")).toBool());
    EXPECT_EQ(computer->notes.count(QStringLiteral("24 0x0")), 1) << "one report for the first capture";
    ASSERT_TRUE(sendAbort(11));
    EXPECT_EQ(waitForPacket(25).packetNumber(), 11u);
    EXPECT_TRUE(spinUntil([&] { return computer->notes.count(QStringLiteral("24 0x0")) == 2; }))
        << "the second capture's abort is reported too";
}

TEST_F(CaptureTest, AStartThatFailedIsTriedAgain)
{
    ASSERT_EQ(handshake(9, QUuid()).errorCode(), Global::ErrorSuccess);
    {
        QTcpServer holder;
        ASSERT_TRUE(holder.listen(QHostAddress::Any, m_port));
        startCapture();
        EXPECT_EQ(clonePort(), -1);
        // The port is still taken: the next start fails too instead of naming a port no one listens on.
        startCapture();
        EXPECT_EQ(clonePort(), -1);
    }
    startCapture();
    EXPECT_EQ(clonePort(), int(m_port));
}

TEST_F(CaptureTest, PortPacketsAndTheCountOfClonedDisks)
{
    ASSERT_EQ(handshake(9, QUuid()).errorCode(), Global::ErrorSuccess);
    startCapture();
    ASSERT_EQ(clonePort(), int(m_port));
    // A second start finds the thread and only repeats the port and the count.
    computer->setNumberOfDisksToCapture(7);
    startCapture();
    ASSERT_EQ(clonePort(), int(m_port));
    EXPECT_EQ(computer->numberOfDisksToCapture(), 2);

    const QUuid disk = QUuid::createUuid();
    computer->notifyDiskCloned(disk);
    EXPECT_EQ(waitForPacket(48).param(QStringLiteral("uuid")).toString(), disk.toString());
    EXPECT_EQ(computer->notes.count(QStringLiteral("22 0x0")), 0);
    computer->notifyDiskCloned(QUuid::createUuid());
    EXPECT_EQ(computer->notes.count(QStringLiteral("22 0x0")), 1);
    computer->notifyDiskCloned(QUuid::createUuid());   // already 0: reported again
    EXPECT_EQ(computer->notes.count(QStringLiteral("22 0x0")), 2);

    // An abort ends the capture, reported once.
    computer->terminate();
    computer->terminate();
    EXPECT_EQ(computer->notes.count(QStringLiteral("24 0x0")), 1);
}

TEST_F(CaptureTest, NoDiskApiComputerMeansNoAcceptor)
{
    ASSERT_EQ(handshake(9, QUuid()).errorCode(), Global::ErrorSuccess);
    m_env.set("ZLV_KESTRUNE_DISKS", QFile::encodeName(m_config.filePath(QStringLiteral("no-such-disk"))));
    startCapture();
    EXPECT_EQ(clonePort(), -1);
    EXPECT_TRUE(m_log.contains(QStringLiteral("failed to start listening with error 0x8B17014!")));
}

// ---- The Xen source ----

class FakeXenProvider : public IXenVmProvider {
public:
    FakeXenProvider(const QString& configuration, bool withComputer, EventLog* log)
        : m_configuration(configuration), m_withComputer(withComputer), m_log(log)
    {
    }
    ~FakeXenProvider() override { m_log->add(QStringLiteral("provider deleted")); }
    QString getVmConfiguration() override { return m_configuration; }
    bool detachDisks() override { return true; }
    Zolvane::Kestrune::IVirtualComputer* GetVirtualComputer() override
    {
        Zolvane::Kestrune::CWrapError error;
        return m_withComputer ? Zolvane::Kestrune::GetDaLocalComputer(error) : nullptr;
    }

private:
    QString m_configuration;
    bool m_withComputer;
    EventLog* m_log;
};

class XenSourceTest : public OperationsTest {
protected:
    // Operation 29 with a provider of that configuration; the status of its reply.
    err_status_t takeXenSource(bool provider, bool withComputer = true, const QString& configuration = QString())
    {
        computer->setGeneralComputerName(QStringLiteral("vm-7"));
        computer->xenProviders = [=](const QString&) -> IXenVmProvider* {
            return provider ? new FakeXenProvider(configuration, withComputer, &events) : nullptr;
        };
        return xenSourceReply();
    }
    err_status_t xenSourceReply()
    {
        CBaseXmlParser parser = request(*computer, 29);
        EXPECT_EQ(serve(*computer, parser).replyType(), 30u);
        m_lastModule = parser.replyModule();
        m_lastText = parser.replyText();
        return parser.replyStatus();
    }

    EventLog events;
    QString m_lastModule;
};

TEST_F(XenSourceTest, FailuresAreAnsweredWithTheirRecord)
{
    EXPECT_EQ(takeXenSource(false), Global::ErrXenComputerCreate);
    EXPECT_EQ(computer->xenNames, QStringList{QStringLiteral("vm-7")});
    EXPECT_EQ(m_lastModule, QStringLiteral(" -- CNetServerComputer::createXenIComputer for VM"));
    EXPECT_EQ(m_lastText, QStringLiteral(" -- Failed to create Xen Ccomputer"));

    // A provider without a virtual computer: the same, and nothing of it is kept.
    EXPECT_EQ(takeXenSource(true, false), Global::ErrXenComputerCreate);
    EXPECT_EQ(events.count(QStringLiteral("provider deleted")), 1);
    EXPECT_EQ(computer->getIComputer(), nullptr);

    // Built, then cancelled: the source was released before the operation failed.
    EXPECT_EQ(takeXenSource(true), Global::ErrorSuccess);
    EXPECT_EQ(m_lastModule, QString());
    EXPECT_EQ(m_lastText, QString());
    EXPECT_EQ(events.count(QStringLiteral("provider deleted")), 2);
    computer->terminate();
    EXPECT_EQ(takeXenSource(true), Global::ErrCancelled);
    EXPECT_EQ(m_lastText, QStringLiteral("Cancel was pressed"));
    EXPECT_EQ(m_lastModule, QStringLiteral("LocalComputer"));
    EXPECT_EQ(events.count(QStringLiteral("provider deleted")), 3);
    EXPECT_EQ(computer->getIComputer(), nullptr);
    EXPECT_TRUE(m_log.contains(QStringLiteral("Volumes integrity is OK")));
}

// The real sources: a shut-off domain of libvirt's test driver (the real libvirt.so.0) on the
// test's disk image is taken as the Xen source, laid out and released again.
TEST_F(XenSourceTest, AShutOffLibvirtDomainIsTakenAndReleased)
{
    const QString node = m_config.filePath(QStringLiteral("node.xml"));
    ASSERT_TRUE(writeFile(node, QStringLiteral(
        "<node><domain type='test' xmlns:test='http://libvirt.org/schemas/domain/test/1.0'><name>sles-vm</name>"
        "<memory>2097152</memory><vcpu>2</vcpu><os><type>hvm</type></os><devices><disk type='file' device='disk'>"
        "<source file='%1'/><target dev='xvda'/></disk></devices><test:runstate>5</test:runstate></domain></node>")
        .arg(m_config.filePath(QStringLiteral("disk.img"))).toUtf8()));
    m_env.set("LIBVIRT_DEFAULT_URI", "test://" + QFile::encodeName(node));
    computer->setGeneralComputerName(QStringLiteral("sles-vm"));
    EXPECT_EQ(xenSourceReply(), Global::ErrorSuccess);
    EXPECT_TRUE(m_log.contains(QStringLiteral("The computer has 1 disks")));
    EXPECT_TRUE(m_log.contains(QStringLiteral("Volumes integrity is OK")));
    CVmConfiguration configuration;
    ASSERT_EQ(configuration.fromString(computer->vmConfiguration()), ZLV_S_OK);
    EXPECT_EQ(configuration.getVmHardwareList()->getMemory()->getRamSize(), 2048u);
    EXPECT_EQ(computer->getIComputer(), nullptr);   // released with its provider
}

// A provider's creation that throws (a library loader missing a symbol) is a failure of the
// operation, answered as such, not as a success.
TEST_F(XenSourceTest, AThrowingProviderRecordsTheFailure)
{
    computer->setGeneralComputerName(QStringLiteral("vm-7"));
    computer->xenProviders = [](const QString&) -> IXenVmProvider* { throw 2; };
    EXPECT_EQ(xenSourceReply(), Global::ErrXenComputerCreate);
    EXPECT_EQ(m_lastText, QStringLiteral(" -- Failed to create Xen Ccomputer"));
    EXPECT_EQ(computer->getIComputer(), nullptr);
}

// The systems of a Xen virtual machine: active only with a root layout; a paravirtualised one
// (no system flags in the configuration) is changed to boot on its own.
TEST_F(XenSourceTest, SystemsOfAVirtualMachine)
{
    const struct {
        const char* name;
        bool provider;
        quint32 layoutFlags;
        const char* systemFlags;
        bool active;
        quint32 osFlags;
        bool changed;
        quint32 newLayoutFlags;
    } rows[] = {
        {"physical computer", false, 0x2, "", true, 0x3, false, 0x2},
        {"no root layout", true, 0x2, "", false, 0x3, false, 0x2},
        {"hardware-virtualised", true, 0x12, "HVM", true, 0x3, false, 0x12},
        {"paravirtualised", true, 0x12, "", true, 0x2, true, 0x1A},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CSystem system;
        system.setName(QStringLiteral("linux"));
        system.setActive(true);
        auto* os = new COsInfo;
        os->setFlags(0x3);
        system.setOsInfo(os);
        auto* layout = new CSystemLayout;
        layout->setFlags(row.layoutFlags);
        system.m_lstLayout.append(layout);
        computer->setSystemListXml(QStringLiteral("<SystemList>%1</SystemList>").arg(system.toString(false, true)));

        CVmConfiguration configuration;
        auto* settings = new CVmSettings;
        auto* options = new CVmRunTimeOptions;
        options->setSystemFlags(QString::fromLatin1(row.systemFlags));
        settings->setVmRuntimeOptions(options);
        configuration.setVmSettings(settings);
        if (row.provider) {
            ASSERT_EQ(takeXenSource(true, true, configuration.toString(false, false)), Global::ErrorSuccess);
        } else {
            computer->CorrectActiveOsFlag(&system);
            computer->setSystemListXml(QStringLiteral("<SystemList>%1</SystemList>").arg(system.toString(false, true)));
        }

        QDomDocument list;
        ASSERT_TRUE(list.setContent(computer->systemListXml()));
        QDomElement element = list.documentElement().firstChildElement(QStringLiteral("System"));
        CSystem result;
        ASSERT_EQ(result.readXml(&element, QString(), false), ZLV_S_OK);
        EXPECT_EQ(result.isActive(), row.active);
        ASSERT_TRUE(result.getOsInfo());
        EXPECT_EQ(result.getOsInfo()->getFlags(), row.osFlags);
        EXPECT_EQ(result.isReconfigureBoot(), row.changed);
        EXPECT_EQ(result.isInstallHostDrivers(), row.changed);
        ASSERT_EQ(result.m_lstLayout.size(), 1);
        EXPECT_EQ(result.m_lstLayout.first()->getFlags(), row.newLayoutFlags);
    }
}

// Holds the virtual computer back until the test lets it come: the source is being taken meanwhile.
struct HeldSource {
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false;
    bool released = false;
};

class HeldXenProvider : public FakeXenProvider {
public:
    HeldXenProvider(HeldSource& held, EventLog* log) : FakeXenProvider(QString(), true, log), m_held(held) {}
    Zolvane::Kestrune::IVirtualComputer* GetVirtualComputer() override
    {
        std::unique_lock<std::mutex> lock(m_held.mutex);
        m_held.entered = true;
        m_held.cv.notify_all();
        m_held.cv.wait(lock, [this] { return m_held.released; });
        lock.unlock();
        return FakeXenProvider::GetVirtualComputer();
    }

private:
    HeldSource& m_held;
};

// An abort cancels what its connection has running then, and nothing later: a Xen source being
// taken as it comes is cancelled; one asked for after an abort that came while a capture's clone
// was at work is taken.
TEST_F(ConnectedTest, AnAbortCancelsWhatRunsThenOnly)
{
    ASSERT_EQ(handshake(9, QUuid()).errorCode(), Global::ErrorSuccess);
    EventLog events;
    HeldSource held;
    computer->xenProviders = [&](const QString&) -> IXenVmProvider* { return new HeldXenProvider(held, &events); };
    ASSERT_TRUE(send(29, 1));
    ASSERT_TRUE(spinUntil([&] {
        std::lock_guard<std::mutex> lock(held.mutex);
        return held.entered;
    }));
    ASSERT_TRUE(send(24, 2));
    EXPECT_EQ(waitForPacket(25).packetNumber(), 2u);
    {
        std::lock_guard<std::mutex> lock(held.mutex);
        held.released = true;
    }
    held.cv.notify_all();
    EXPECT_EQ(waitForPacket(30).errorCode(), Global::ErrCancelled);

    // The abort's answer finds a clone at work, which ends afterwards.
    computer->addRunningTask(P2V::PT_DISK_CLONED);
    ASSERT_TRUE(send(24, 3));
    EXPECT_EQ(waitForPacket(25).packetNumber(), 3u);
    computer->removeRunningTask(P2V::PT_DISK_CLONED);
    computer->xenProviders = [&](const QString&) -> IXenVmProvider* { return new FakeXenProvider(QString(), true, &events); };
    ASSERT_TRUE(send(29, 4));
    EXPECT_EQ(waitForPacket(30).errorCode(), Global::ErrorSuccess);
}

// An abort and a Xen source at once each get the answer of their own work: here the Xen source
// fails while the abort waits for a migration step that holds through its interrupt.
TEST_F(ConnectedTest, AnAbortBesideAXenSourceGetsItsOwnAnswer)
{
    ASSERT_EQ(handshake(9, QUuid()).errorCode(), Global::ErrorSuccess);
    const auto step = std::make_shared<LatchItem>(nullptr, true);
    computer->xenProviders = [](const QString&) -> IXenVmProvider* { return nullptr; };
    ASSERT_TRUE(startStep(step));
    ASSERT_TRUE(ask(24));
    ASSERT_TRUE(spinUntil([&] { return step->waitInterrupted(0); })) << "the abort reached the running step";

    ASSERT_TRUE(ask(29));
    const P2VXML xen = waitForPacket(30);
    step->release(Global::ErrorSuccess);
    const P2VXML abort = waitForPacket(25);

    EXPECT_EQ(xen.errorCode(), Global::ErrXenComputerCreate);
    EXPECT_EQ(xen.errorModule(), QStringLiteral(" -- CNetServerComputer::createXenIComputer for VM"));
    EXPECT_EQ(xen.errorDescription(), QStringLiteral(" -- Failed to create Xen Ccomputer"));
    EXPECT_EQ(abort.errorCode(), Global::ErrorSuccess);
    EXPECT_EQ(abort.errorModule(), QString());
    EXPECT_EQ(abort.errorDescription(), QString());
    EXPECT_EQ(computer->migrationState(), ServerMigration::MigNone);
}

} // namespace
