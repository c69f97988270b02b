// The disk clone thread against the python remote disk image client: its start and stop handshake,
// the terminate signal, readers, and the clone procedure's refusals (the clones themselves run over
// loop disks in capture_test.sh).
#include "agent/migration/CloneDiskThread.h"

#include "platform/agentmodel/CLocalComputer.h"
#include "testsupport/EnvGuard.h"
#include "testsupport/TraceLogCapture.h"
#include "testsupport/peers/PeerProcess.h"
#include "testsupport/peers/RdiPeer.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QSslCertificate>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>

namespace {

// An upper bound for a single wait. The waits return as soon as their condition holds, so a large
// value costs time only when a test fails.
constexpr int kWaitMs = 60000;
// Written in the form QUuid::toString() gives, braces and lower case, because a test compares this
// text with the recorded one.
const QString kDiskUuid = QStringLiteral("{6a1c3e0f-5b2d-4c8e-9f7a-1d2e3f405162}");

// A server computer without a disk API computer that records what it would send the client.
class TestComputer : public CLocalComputer, public ICloneHost {
public:
    void notifyDiskCloned(const QUuid& disk) override
    {
        // Reports can come in from the clone thread while the test polls sent(), so the list is
        // touched only under the lock.
        std::lock_guard<std::mutex> lock(m_lock);
        m_sent.append(QStringLiteral("packet 48 ") + disk.toString());
    }
    void notifyCloneFailed(AgentStatus, const QString& reason) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The status argument is dropped here; tests read the status from cloneResult(). An empty
        // reason leaves the bare text without a colon.
        m_sent.append(reason.isEmpty() ? QStringLiteral("clone failed") : QStringLiteral("clone failed: ") + reason);
    }
    QHostAddress cloneClientAddress() const override { return QHostAddress(QHostAddress::LocalHost); }

    QStringList sent()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The copy is made while the lock is held, so the caller can look through it without
        // locking.
        return m_sent;
    }

private:
    std::mutex m_lock;
    QStringList m_sent;
};

// Polls on the calling thread. The condition is tested before the deadline, so one that already
// holds returns true at once, and false means that the full wait has passed.
bool waitUntil(const std::function<bool()>& done)
{
    QDeadlineTimer deadline(kWaitMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

class CloneThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Has to be set before a thread starts, since connectPeer() later looks for the acceptor's
        // certificate in this directory.
        m_env.set("ZOLVANE_CONFIG_DIR", QFile::encodeName(m_dir.path()));
        m_computer.setListenAddress(QHostAddress(QHostAddress::LocalHost));
    }

    // A thread of the computer's lists, reporting to the computer.
    CCloneDiskThread* newThread()
    {
        return new CCloneDiskThread(&m_computer, m_computer, {m_computer.diskList(), m_computer.volumeList()});
    }

    // Starts a thread (made after the disk list is set) on a free port.
    AgentStatus start()
    {
        // Seeded with the one status the loop retries on, so that the first attempt runs.
        AgentStatus result = agentStatus(CloneStatus::ErrListenFailed);
        // Another process can take the port between FreeLoopbackPort() and the bind in Start(). A
        // failed listen therefore gets a new port and a new thread object, up to five times, and
        // any other result ends the loop.
        for (int attempt = 0; attempt < 5 && result == CloneStatus::ErrListenFailed; ++attempt) {
            m_computer.setDiskClonePort(FreeLoopbackPort());
            m_thread.reset(newThread());
            result = m_thread->Start();
        }
        return result;
    }

    // A client of the thread's acceptor over TLS, the certificate pinned.
    void connectPeer(RdiPeer& peer, int type, const QString& uuid)
    {
        // The certificate file is there only once the acceptor has been started, so start() must
        // come first. A failed ASSERT leaves just this helper; the calling test goes on and fails
        // at its own checks.
        const QList<QSslCertificate> certs = QSslCertificate::fromPath(m_dir.filePath(QStringLiteral("hostshifter-tls.pem")));
        ASSERT_FALSE(certs.isEmpty());
        // The pin is the SHA-256 digest of the certificate as upper-case hex pairs joined by
        // colons.
        const QString pin = QString::fromLatin1(certs.first().digest(QCryptographicHash::Sha256).toHex(':').toUpper());
        peer.start(m_computer.diskClonePort(),
                   {QStringLiteral("--level"), QStringLiteral("1"), QStringLiteral("--pin"), pin, QStringLiteral("--type"),
                    QString::number(type), QStringLiteral("--uuid"), uuid, QStringLiteral("--image"),
                    m_dir.filePath(QStringLiteral("image.bin"))});
    }

    void TearDown() override
    {
        // The result is ignored because several tests end with the thread already stopped, where
        // Stop() gives ErrNotRunning.
        if (m_thread)
            static_cast<void>(m_thread->Stop());
    }

    TraceLogCapture m_log;
    QTemporaryDir m_dir;
    EnvGuard m_env;
    TestComputer m_computer;
    // Declared last so that it is destroyed first, while the computer it points to still exists.
    std::unique_ptr<CCloneDiskThread> m_thread;
};

TEST_F(CloneThreadTest, StartAndStopTwice)
{
    ASSERT_EQ(start(), Global::ErrorSuccess);
    EXPECT_TRUE(m_log.contains(QStringLiteral("Rmdi Acceptor started listening ...")));
    EXPECT_TRUE(m_thread->isRunning());
    EXPECT_EQ(m_thread->Start(), CloneStatus::ErrAlreadyRunning);
    EXPECT_EQ(m_thread->Stop(), Global::ErrorSuccess);
    // Stop() returns only after the thread has ended, so no wait is needed before this check.
    EXPECT_TRUE(m_thread->isFinished());
    EXPECT_TRUE(m_log.contains(QStringLiteral("Rmdi Acceptor will stop listening ...")));
    EXPECT_EQ(m_thread->Stop(), CloneStatus::ErrNotRunning);
    // The thread object serves a second capture.
    EXPECT_EQ(m_thread->Start(), Global::ErrorSuccess);
}

TEST_F(CloneThreadTest, TakenPortEndsTheThreadBeforeStartReturns)
{
    // Holds the port for the whole test. The start() helper is not used here, because it would
    // answer the failed listen by moving to another port.
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost));
    m_computer.setDiskClonePort(holder.serverPort());
    m_thread.reset(newThread());
    EXPECT_EQ(m_thread->Start(), CloneStatus::ErrListenFailed);
    EXPECT_FALSE(m_thread->isRunning());
    EXPECT_TRUE(m_log.contains(QStringLiteral("ERROR : Rmdi Acceptor failed to start listening")));
    EXPECT_EQ(m_thread->Stop(), CloneStatus::ErrNotRunning);
}

TEST_F(CloneThreadTest, TerminateSignalEndsTheLoopWithoutClients)
{
    ASSERT_EQ(start(), Global::ErrorSuccess);
    // The computer and the thread object both belong to the test's thread, so the slot is called
    // directly inside terminate() and needs no event loop.
    QObject::connect(&m_computer, &CBaseComputer::signalTerminate, m_thread.get(), &CCloneDiskThread::setCancel);
    m_computer.terminate();
    EXPECT_TRUE(m_thread->wait(kWaitMs));
    // The loop has ended by itself, so there is nothing left to stop.
    EXPECT_EQ(m_thread->Stop(), CloneStatus::ErrNotRunning);
}

TEST_F(CloneThreadTest, ReaderIsDroppedAndTheNextBuilderServed)
{
    CDiskList disks;
    // The first disk is the one both peers name. It has no partitions at all, which lets a clone
    // succeed without a disk API computer.
    disks.append(CDisk(QUuid(kDiskUuid), CDisk::TypeGpt, 1));
    disks.append(CDisk(QUuid::createUuid(), CDisk::TypeBasic, 2));
    m_computer.setDiskList(disks);
    m_computer.setNumberOfDisksToCapture(1);
    ASSERT_EQ(start(), Global::ErrorSuccess);

    RdiPeer reader;
    // Type 1 connects as a reader and type 2, further down, as a builder. The reader is
    // identified, gets no request and is disconnected, while the acceptor goes on listening.
    connectPeer(reader, 1, kDiskUuid);
    ASSERT_TRUE(reader.finish(kWaitMs)) << reader.errors().constData();
    EXPECT_TRUE(reader.report().value(QStringLiteral("identified")).toBool());
    EXPECT_EQ(reader.report().value(QStringLiteral("requests")).toInt(), 0);
    EXPECT_EQ(m_log.count(QStringLiteral("WARNING : Rmdi disk image reader client connected, not supported - disconnect.")), 1);

    // A GPT disk without marked partitions: nothing to copy, and the disk is done.
    RdiPeer builder;
    connectPeer(builder, 2, kDiskUuid);
    // The report comes from the running clone at an unknown moment, so it is polled for; on a
    // timeout the log is printed.
    ASSERT_TRUE(waitUntil([this] { return !m_computer.sent().isEmpty(); })) << m_log.text().toStdString();
    EXPECT_EQ(m_computer.sent(), QStringList{QStringLiteral("packet 48 ") + kDiskUuid});
    EXPECT_EQ(m_thread->cloneResult(), Global::ErrorSuccess);
    EXPECT_TRUE(m_log.contains(QStringLiteral("AG00002.22:")));
    EXPECT_TRUE(m_log.contains(QStringLiteral("Disk clone procedure SUCCEEDED.")));
    // A disk that is done does not end the thread, unlike the refused clones below, after which it
    // ends without a Stop().
    EXPECT_TRUE(m_thread->isRunning());
    EXPECT_EQ(m_thread->Stop(), Global::ErrorSuccess);
    EXPECT_TRUE(builder.finish(kWaitMs));
}

// A builder whose clone fails before the disk API copies anything.
struct RefusalRow {
    const char* name;
    quint32 kind;
    // One element per partition, in list order; the partitions are numbered from 1.
    std::vector<bool> marks;
    QStringList lvmVolumes;
    // When false, the builder names a freshly made UUID that matches no disk in the list.
    bool knownUuid;
    err_status_t result;
    // Text that must occur somewhere in the log, not a complete log line.
    const char* line;
    const char* sent;   // what the client is told, up to its end or to a name made for the row
};

void PrintTo(const RefusalRow& row, std::ostream* os)
{
    *os << row.name;
}

class CloneRefused : public CloneThreadTest, public ::testing::WithParamInterface<RefusalRow> {};

TEST_P(CloneRefused, DropsTheClientStopsTheThreadAndTellsTheClient)
{
    const RefusalRow& row = GetParam();
    CDisk disk(QUuid(kDiskUuid), row.kind, 1);
    quint32 number = 0;
    for (bool mark : row.marks)
        disk.GetPartitions().addPartition(++number, mark);
    CDiskList disks;
    disks.append(disk);
    m_computer.setDiskList(disks);
    CVolumeList volumes;
    for (const QString& name : row.lvmVolumes)
        volumes.addVolume(CVolumeItem::KindLvm, QUuid(), name, true);
    // Both lists have to be set before start(), which hands them to the new thread.
    m_computer.setVolumeList(volumes);
    ASSERT_EQ(start(), Global::ErrorSuccess);

    RdiPeer builder;
    connectPeer(builder, 2, row.knownUuid ? kDiskUuid : QUuid::createUuid().toString());
    // Nobody calls Stop() here: the refusal itself must end the thread, and waiting for that also
    // makes the checks below free of races.
    ASSERT_TRUE(m_thread->wait(kWaitMs)) << m_log.text().toStdString();
    EXPECT_TRUE(builder.finish(kWaitMs)) << builder.errors().constData();
    EXPECT_EQ(toErrStatus(m_thread->cloneResult()), row.result);
    const QStringList sent = m_computer.sent();
    // Exactly one message may go out, so a refusal reported twice fails as well.
    ASSERT_EQ(sent.size(), 1);
    EXPECT_TRUE(sent.front().startsWith(QString::fromUtf8(row.sent))) << sent.front().toStdString();
    const QString log = m_log.text();
    EXPECT_TRUE(log.contains(QString::fromUtf8(row.line))) << log.toStdString();
    // Only the digits are put in upper case, so the prefix stays a lower-case "0x".
    const QString failed = QStringLiteral("ERROR : Disk clone procedure failed with error 0x%1!")
                               .arg(QString::number(row.result, 16).toUpper());
    EXPECT_TRUE(log.contains(failed)) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("SUCCEEDED")));
    EXPECT_EQ(m_thread->Stop(), CloneStatus::ErrNotRunning);
}

// The checks fall in the order of the rows: first the UUID lookup, then the disk kind, then the
// disk API computer, which TestComputer does not have. The expected texts for an unknown UUID stop
// at "{" because the UUID is random. The Mixed rows add an LVM volume to a basic disk and expect
// the same statuses.
INSTANTIATE_TEST_SUITE_P(
    Rows, CloneRefused,
    ::testing::Values(
        RefusalRow{"UnknownUuid", CDisk::TypeGpt, {true}, {}, false, CloneStatus::ErrNoDisk,
                   "ERROR : Failed to find corresponding disk for clone!",
                   "clone failed: no disk of the capture is named by the image {"},
        RefusalRow{"DynamicDisk", CDisk::TypeDynamic, {true}, {}, true, CloneStatus::ErrDiskKind,
                   "ERROR : Not supported disk type 0x1 for clone!",
                   "clone failed: disk 1 is of a kind that is not copied (1)"},
        RefusalRow{"NoDiskApiComputer", CDisk::TypeBasic, {false, true}, {}, true, Global::ErrNoDiskApiComputer,
                   "Process disk clone failed with error 145846292(0.20)", "clone failed"},
        RefusalRow{"MixedUnknownUuid", CDisk::TypeBasic, {true}, {QStringLiteral("vg0/lv1")}, false,
                   CloneStatus::ErrNoDisk, "ERROR : Failed to find corresponding disk for clone!",
                   "clone failed: no disk of the capture is named by the image {"},
        RefusalRow{"MixedWithoutDiskApiComputer", CDisk::TypeBasic, {true}, {QStringLiteral("vg0/lv1")}, true,
                   Global::ErrNoDiskApiComputer, "AG00002.28:", "clone failed"}),
    [](const ::testing::TestParamInfo<RefusalRow>& info) { return std::string(info.param.name); });

}   // namespace
