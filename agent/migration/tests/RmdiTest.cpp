// The remote-disk-image acceptor and its client objects against the python client written from the
// protocol document (testsupport/peers/rdi_peer.py): identification, the requests and every check
// of their replies, the end of a connection, admission and several clients at once.
#include "agent/migration/RmdiAcceptor.h"

#include "testsupport/TraceLogCapture.h"
#include "testsupport/peers/PeerProcess.h"
#include "testsupport/peers/RdiPeer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace {

using Rmdi::Client::DiBuilder;
using Rmdi::Client::DiReader;

// Upper bound in milliseconds for a peer process to end by itself. It only limits how long a
// broken run can hang, so no test's outcome depends on its exact size.
constexpr int kPeerMs = 60000;
const QString kImageUuid = QStringLiteral("6a1c3e0f-5b2d-4c8e-9f7a-1d2e3f405162");

// Statuses are compared as text through this, so that a mismatch prints both sides in hexadecimal,
// the form used in the logged lines. Only the digits are upper-cased and the prefix keeps its
// small x, as in 0x8B15001.
QString hex(err_status_t status)
{
    return QStringLiteral("0x") + QString::number(status, 16).toUpper();
}

// The acceptor's signals in the order they came (direct connections, on the server's thread).
class Events {
public:
    // One signal of the acceptor. Exactly one of the two pointers is set, the one that fits the
    // kind, and the other stays null.
    struct Event {
        QString kind;   // "reader connected", "builder disconnected" ...
        SmartPtr<DiReader> reader;
        SmartPtr<DiBuilder> builder;
    };

    // Runs on the server's thread while the test thread may be waiting or reading, hence the lock.
    // It is released before the notification, so that a woken waiter does not run straight into a
    // mutex that is still held.
    void add(const Event& e)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_events.append(e);
        }
        m_cv.notify_all();
    }
    // Waits until the total number of events of this kind since the start of the test reaches
    // `count`. Events that came before the call count too, so a caller waiting for one more must
    // pass the earlier count plus one. Returns false when the time runs out.
    bool waitFor(const QString& kind, int count = 1, int timeoutMs = 30000)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return countLocked(kind) >= count; });
    }
    int count(const QString& kind)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return countLocked(kind);
    }
    // Hands out a copy taken under the lock, so callers can walk through it while the server's
    // thread goes on adding events.
    QList<Event> all()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

private:
    // The caller must hold m_mutex. It is not recursive, so the predicate in waitFor() has to use
    // this and not count(), which would lock it a second time.
    int countLocked(const QString& kind) const
    {
        return int(std::count_if(m_events.begin(), m_events.end(), [&](const Event& e) { return e.kind == kind; }));
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    QList<Event> m_events;
};

class RmdiTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running without a directory for its images.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // An acceptor listening on 127.0.0.1, admitting `allowed` only when given.
    void listen(const QHostAddress& allowed = QHostAddress())
    {
        // A port found free can be taken by another process before the acceptor listens on it.
        // Each attempt therefore picks a new port and builds a new acceptor, the old one being
        // destroyed by the reset, for at most five attempts.
        for (int attempt = 0; attempt < 5; ++attempt) {
            m_port = FreeLoopbackPort();
            IOService::IORoutingTable table =
                IOService::IORoutingTableHelper::GetServerRoutingTable(ZLV_SECURITY_LEVEL_PLAIN);
            table.allowedPeer = allowed;
            m_acceptor.reset(new Rmdi::Acceptor(table, IOService::IOSender::RemoteDiskImageServer,
                                                QStringLiteral("127.0.0.1"), m_port));
            // Connected before Listen(), so that no client can be announced before the slots are
            // in place. It has to be repeated in each attempt because the connections belong to
            // the acceptor object that has just been replaced.
            record();
            if (m_acceptor->Listen() == IOService::IOSender::Connected)
                return;
        }
        FAIL() << "no port to listen on";
    }

    void record()
    {
        using A = Rmdi::Acceptor;
        // Both signals are overloaded on the client type, so each overload must be named. The
        // lambdas have no context object, which makes Qt call them directly on the emitting
        // thread; they need no event loop in the test, but what they touch has to be locked, as
        // Events does.
        QObject::connect(m_acceptor.get(), qOverload<SmartPtr<DiReader>>(&A::sClientConnected),
                         [this](SmartPtr<DiReader> r) { m_events.add({QStringLiteral("reader connected"), r, {}}); });
        QObject::connect(m_acceptor.get(), qOverload<SmartPtr<DiBuilder>>(&A::sClientConnected),
                         [this](SmartPtr<DiBuilder> b) { m_events.add({QStringLiteral("builder connected"), {}, b}); });
        QObject::connect(m_acceptor.get(), qOverload<SmartPtr<DiReader>>(&A::sClientDisconnected), [this](SmartPtr<DiReader> r) {
            m_events.add({QStringLiteral("reader disconnected"), r, {}});
        });
        QObject::connect(m_acceptor.get(), qOverload<SmartPtr<DiBuilder>>(&A::sClientDisconnected), [this](SmartPtr<DiBuilder> b) {
            m_events.add({QStringLiteral("builder disconnected"), {}, b});
        });
    }

    // Gives only the path inside the temporary directory and creates nothing. A test that needs an
    // existing image has to write it before its peer starts.
    QString image(const QString& name = QStringLiteral("image.bin")) const { return m_dir.filePath(name); }

    // The command line common to the peers, with the options that select a special behaviour
    // placed last. An empty `file` stands for the default image, so peers running at the same time
    // should be given files of their own.
    QStringList peerArgs(int type, const QStringList& extra = {}, const QString& uuid = kImageUuid,
                         const QString& file = QString()) const
    {
        return QStringList{QStringLiteral("--type"), QString::number(type), QStringLiteral("--uuid"), uuid,
                           QStringLiteral("--image"), file.isEmpty() ? image() : file}
            + extra;
    }

    // A builder peer started and identified.
    SmartPtr<DiBuilder> connectBuilder(RdiPeer& peer, const QStringList& extra = {})
    {
        // The count is taken before the peer starts, because waitFor() counts from the beginning
        // of the test: with one builder already announced it has to wait for the second.
        const int before = m_events.count(QStringLiteral("builder connected"));
        peer.start(m_port, peerArgs(Rmdi::ClientBuilder, extra));
        if (!m_events.waitFor(QStringLiteral("builder connected"), before + 1)) {
            ADD_FAILURE() << "no builder identified: " << peer.errors().constData();
            return SmartPtr<DiBuilder>();
        }
        // Takes the newest event of all, so no other client may connect or leave during this call.
        // On the failure path above the pointer is null, which is why callers assert the result
        // before using it.
        return m_events.all().last().builder;
    }

    // Lets the peer go (the client is dropped) and waits for its report.
    QJsonObject drop(RdiPeer& peer, const SmartPtr<DiBuilder>& builder)
    {
        // The order matters: a peer that is still serving ends only when its connection goes, and
        // its report is read after the process has finished.
        m_acceptor->DisconnectClient(builder);
        EXPECT_TRUE(peer.finish(kPeerMs)) << peer.errors().constData();
        return peer.report();
    }

    // Declared first and so destroyed last, which lets it outlive the acceptor and whatever that
    // still logs while it is taken down.
    TraceLogCapture m_log;
    QTemporaryDir m_dir;
    Events m_events;
    quint16 m_port = 0;
    std::unique_ptr<Rmdi::Acceptor> m_acceptor;   // goes first: its slots record into m_events
};

// Identification.

struct RefusalRow {
    // Also becomes the suffix of the test's name, so it must be unique among the rows and consist
    // of letters and digits only.
    const char* name;
    QStringList peer;
    const char* line;   // logged with the client's handle after it
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in its messages.
// Without it the parameter would appear as a dump of raw bytes.
void PrintTo(const RefusalRow& row, std::ostream* os)
{
    *os << row.name;
}

class IdentificationRefused : public RmdiTest, public ::testing::WithParamInterface<RefusalRow> {};

TEST_P(IdentificationRefused, DropsTheClientWithItsReasonAndNoSignal)
{
    listen();
    RdiPeer peer;
    // A row that brings its own --uuid, such as NullUuid, must not get the default one as well, so
    // that exactly one is passed. The other rows receive a valid uuid and fail only for the fault
    // they name.
    const QString uuid = GetParam().peer.contains(QStringLiteral("--uuid")) ? QString() : kImageUuid;
    QStringList args{QStringLiteral("--image"), image()};
    if (!uuid.isEmpty())
        args << QStringLiteral("--uuid") << uuid;
    peer.start(m_port, args + GetParam().peer);
    // Nothing here drops the client: the peer can finish because the acceptor refuses it and ends
    // the connection.
    ASSERT_TRUE(peer.finish(kPeerMs)) << peer.errors().constData();
    EXPECT_FALSE(peer.report().value(QStringLiteral("identified")).toBool());
    m_acceptor->StopListening();   // every signal of the connection has come

    const QString log = m_log.text();
    // The fixed text is escaped since it may hold characters with a meaning in a pattern. The
    // handle differs in each run, so only its shape is matched: quotes and braces around 36
    // characters, which are 32 hexadecimal digits and 4 hyphens.
    const QRegularExpression refusal(QRegularExpression::escape(QString::fromUtf8(GetParam().line)) + "'\\{[-0-9a-f]{36}\\}'");
    EXPECT_EQ(log.count(refusal), 1) << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("perform identification")), 1);
    // The end of the connection is still logged for a refused client, but neither the connected
    // nor the disconnected signal is raised, as the empty event list below shows.
    EXPECT_EQ(log.count(QStringLiteral("OnClientDisconnected '")), 1);
    EXPECT_TRUE(m_events.all().isEmpty());
    EXPECT_TRUE(m_acceptor->GetBuilders().isEmpty());
    EXPECT_TRUE(m_acceptor->GetReaders().isEmpty());
}

// Shared by the rows whose package fails on its request code or on its header, which all log the
// same line. It is compared letter for letter, spelling included, so it has to change together
// with the acceptor's message.
const char kInvalid[] = "ERROR: Invalid identifaication package - disconnect client ";
// Each row breaks one thing and leaves the rest valid, so the line found in the log belongs to
// that check. The types 0 and 3 lie directly on either side of the accepted values 1 and 2.
INSTANTIATE_TEST_SUITE_P(
    Rows, IdentificationRefused,
    ::testing::Values(
        RefusalRow{"RequestCode2", {"--type", "2", "--ident-code", "2"}, kInvalid},
        RefusalRow{"NoHeader", {"--type", "2", "--ident-buffers", "0"}, kInvalid},
        RefusalRow{"ShortHeader", {"--type", "2", "--ident-size", "23"}, kInvalid},
        RefusalRow{"TwoBuffers", {"--type", "2", "--ident-buffers", "2"},
                   "ERROR: Invalid identifaication package, buffers count is 2 - disconnect client "},
        RefusalRow{"NullUuid", {"--type", "2", "--uuid", "00000000-0000-0000-0000-000000000000"},
                   "ERROR: Invalid identifaication package, invalid client Uuid - disconnect client "},
        RefusalRow{"Type0", {"--type", "0"}, "ERROR: Invalid identifaication package, unknown client type 0x0 - disconnect client "},
        RefusalRow{"Type3", {"--type", "3"}, "ERROR: Invalid identifaication package, unknown client type 0x3 - disconnect client "}),
    [](const ::testing::TestParamInfo<RefusalRow>& info) { return std::string(info.param.name); });

TEST_F(RmdiTest, IdentifiedClientsAreAnnouncedOnceAndTheirDisconnectionWithTheSameObject)
{
    listen();
    QFile readerImage(image(QStringLiteral("reader.bin")));
    // The reader's peer serves an existing image, so the file is made before it starts: 512 bytes,
    // a single sector.
    ASSERT_TRUE(readerImage.open(QIODevice::WriteOnly) && readerImage.resize(512));
    readerImage.close();
    RdiPeer reader, builder, pending;
    reader.start(m_port, peerArgs(Rmdi::ClientReader, {}, kImageUuid, image(QStringLiteral("reader.bin"))));
    // This builder sends its identification package a second time. The checks at the end expect
    // that to be logged once and to cause no further signal.
    builder.start(m_port, peerArgs(Rmdi::ClientBuilder, {QStringLiteral("--ident-twice")},
                                   QStringLiteral("{0f0e0d0c-0b0a-0908-0706-050403020100}")));
    pending.start(m_port, peerArgs(Rmdi::ClientBuilder, {QStringLiteral("--no-ident")}));
    ASSERT_TRUE(m_events.waitFor(QStringLiteral("reader connected")));
    ASSERT_TRUE(m_events.waitFor(QStringLiteral("builder connected")));
    ASSERT_TRUE(pending.finish(kPeerMs));

    // value(0) gives a null pointer for an empty list where at() would assert, so a missing client
    // becomes an ordinary test failure in the next check.
    const SmartPtr<DiReader> r = m_acceptor->GetReaders().value(0);
    const SmartPtr<DiBuilder> b = m_acceptor->GetBuilders().value(0);
    ASSERT_TRUE(r && b);
    // The types are written as numbers and not with the enumerators, which pins the values that
    // travel in the protocol.
    EXPECT_EQ(r->GetClientType(), 1u);
    EXPECT_EQ(b->GetClientType(), 2u);
    EXPECT_EQ(r->GetClientUuid(), QUuid(kImageUuid));
    EXPECT_EQ(b->GetClientUuid(), QUuid(QStringLiteral("{0f0e0d0c-0b0a-0908-0706-050403020100}")));
    EXPECT_EQ(m_log.count(QStringLiteral("Identification complete - client '%1' - DiskImageReader").arg(r->GetClientHandle())), 1);
    EXPECT_EQ(m_log.count(QStringLiteral("Identification complete - client '%1' - DiskImageBuilder").arg(b->GetClientHandle())), 1);

    // The reader leaves: announced with the object that was announced on connecting.
    EXPECT_EQ(r->Open(), Global::ErrorSuccess);
    EXPECT_EQ(r->Close(), Global::ErrorSuccess);
    ASSERT_TRUE(reader.finish(kPeerMs));
    ASSERT_TRUE(m_events.waitFor(QStringLiteral("reader disconnected")));
    // The builder opened no image and would stay connected, so it is dropped from this side, while
    // the reader left by itself after its close.
    EXPECT_TRUE(m_acceptor->DisconnectClient(b));
    ASSERT_TRUE(m_events.waitFor(QStringLiteral("builder disconnected")));
    ASSERT_TRUE(builder.finish(kPeerMs));
    // Stopping first makes the list of events final before it is examined.
    m_acceptor->StopListening();

    QStringList kinds;
    for (const Events::Event& e : m_events.all()) {
        kinds << e.kind;
        if (e.kind == QStringLiteral("reader disconnected")) {
            EXPECT_TRUE(e.reader == r);
        }
        if (e.kind == QStringLiteral("builder disconnected")) {
            EXPECT_TRUE(e.builder == b);
        }
    }
    // The order of events between two independent clients is not fixed, so the kinds are sorted.
    // Comparing the whole list also proves that none of the four came twice.
    kinds.sort();
    // The second identification package and the client that never identified: nothing.
    EXPECT_EQ(kinds, QStringList({"builder connected", "builder disconnected", "reader connected", "reader disconnected"}));
    EXPECT_EQ(m_log.count(QStringLiteral("pending client '%1' received package").arg(b->GetClientHandle())), 1);
    // Three connections ended: the reader, the builder and the client that never identified. The
    // last one is logged here although it raised no signal.
    EXPECT_EQ(m_log.count(QStringLiteral("OnClientDisconnected '")), 3);
    EXPECT_TRUE(m_acceptor->GetReaders().isEmpty());
    EXPECT_TRUE(m_acceptor->GetBuilders().isEmpty());
}

// The open state of a client.

TEST_F(RmdiTest, OpenStateMisusesSendNothing)
{
    listen();
    RdiPeer peer;
    const SmartPtr<DiBuilder> b = connectBuilder(peer);
    ASSERT_TRUE(b);
    // Without an opened image there is nothing to hand out: CreateIo() gives null, and Close()
    // fails with a line of its own.
    EXPECT_EQ(b->CreateIo(), nullptr);
    EXPECT_EQ(b->Close(), Global::ErrorFailed);
    EXPECT_EQ(m_log.count(QStringLiteral("ERROR: Failed to close remote hard disk image, disk is not opened!")), 1);

    ASSERT_EQ(b->Create(64), Global::ErrorSuccess);
    // The second call is refused and the image made by the first stays open, which the CreateIo()
    // below relies on.
    EXPECT_EQ(b->Create(64), Global::ErrRmdiImageOpened);
    EXPECT_EQ(m_log.count(QStringLiteral("ERROR: Failed to create remote hard disk image, disk is already opened!")), 1);
    // A transfer whose size does not fit in 32 bits is refused before it is sent.
    const std::unique_ptr<DiskImageFile::CIoDiskImage> io = b->CreateIo();
    ASSERT_TRUE(io);
    // One byte is enough as a buffer, because both calls must return before touching it. 0x800000
    // sectors are 8388608, and times 512 bytes that is 4294967296, one more than the largest
    // 32-bit number.
    char never = 0;
    EXPECT_EQ(io->Write(0, &never, 0x800000), Global::ErrRmdiReplyBuffers);
    EXPECT_EQ(io->Read(0, &never, 0x800000), Global::ErrRmdiReplyBuffers);
    EXPECT_TRUE(m_log.contains(QStringLiteral(
        "ERROR: Failed to write remote hard disk image, transfer of 8388608 sectors of 512 bytes exceeds 32 bits!")));
    EXPECT_EQ(b->Close(), Global::ErrorSuccess);
    EXPECT_EQ(b->CreateIo(), nullptr);
    ASSERT_TRUE(peer.finish(kPeerMs)) << peer.errors().constData();
    // Create and close: the refused calls sent nothing.
    EXPECT_EQ(peer.report().value(QStringLiteral("requests")).toInt(), 2);
    EXPECT_TRUE(peer.report().value(QStringLiteral("closed")).toBool());
}

TEST_F(RmdiTest, ReaderOpensOnceAndReadsWhatTheImageHolds)
{
    listen();
    QByteArray content(8 * 512, Qt::Uninitialized);
    // i * 7 alone repeats every 256 bytes and would make all sectors equal. Adding i / 512 shifts
    // each sector by one: sector 0 starts with 0 and sector 5 with 2560 * 7 + 5, which is 5 as a
    // byte. Data from a wrong sector is therefore noticed.
    for (int i = 0; i < content.size(); ++i)
        content[i] = char(i * 7 + i / 512);
    QFile file(image());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
    file.close();

    RdiPeer peer;
    peer.start(m_port, peerArgs(Rmdi::ClientReader));
    ASSERT_TRUE(m_events.waitFor(QStringLiteral("reader connected")));
    const SmartPtr<DiReader> r = m_events.all().last().reader;
    ASSERT_EQ(r->Open(), Global::ErrorSuccess);
    EXPECT_EQ(r->Open(), Global::ErrRmdiImageOpened);
    EXPECT_EQ(m_log.count(QStringLiteral("ERROR: Failed to open remote hard disk image, disk is already opened!")), 1);
    const std::unique_ptr<DiskImageFile::CIoDiskImage> io = r->CreateIo();
    ASSERT_TRUE(io);
    EXPECT_EQ(io->GetSectorSize(), 512u);
    // The index of the last sector, not their number: 8 sectors give 7.
    EXPECT_EQ(io->GetLastSector(), 7u);
    QByteArray read(3 * 512, '\0');
    // Sectors 5 to 7 are the end of the image, so the expected bytes are everything from offset
    // 2560 on, 1536 in all.
    ASSERT_EQ(io->Read(5, read.data(), 3), Global::ErrorSuccess);
    EXPECT_EQ(read, content.mid(5 * 512));
    EXPECT_EQ(io->IoControl(1, nullptr), Global::ErrorNotImplemented);
    EXPECT_EQ(r->Close(), Global::ErrorSuccess);
    ASSERT_TRUE(peer.finish(kPeerMs));
    // Open, read and close. The refused second Open() and the unsupported IoControl() were
    // answered on this side without a request.
    EXPECT_EQ(peer.report().value(QStringLiteral("requests")).toInt(), 3);
}

// Every check of a reply, one peer fault each.

struct ReplyRow {
    const char* name;
    QStringList peer;
    // After a successful create of 16 sectors when `created`; gives the status (true: success, false: 0).
    bool created;
    // The second argument is null in rows that are not `created`, so their call may use only the
    // builder.
    std::function<err_status_t(DiBuilder&, DiskImageFile::CIoDiskImage*)> call;
    err_status_t expected;
    // When null, the test expects no line mentioning the remote image at all, not merely the
    // absence of one message.
    const char* line;   // null: no line of the operation
};

void PrintTo(const ReplyRow& row, std::ostream* os)
{
    *os << row.name;
}

class ReplyChecks : public RmdiTest, public ::testing::WithParamInterface<ReplyRow> {};

TEST_P(ReplyChecks, GiveTheirStatusAndLine)
{
    const ReplyRow& row = GetParam();
    listen();
    RdiPeer peer;
    const SmartPtr<DiBuilder> b = connectBuilder(peer, row.peer);
    ASSERT_TRUE(b);
    std::unique_ptr<DiskImageFile::CIoDiskImage> io;
    // Rows about reads, writes, flushes and parameters need an open image first. The faults they
    // ask of the peer leave this create untouched, so it has to succeed.
    if (row.created) {
        ASSERT_EQ(b->Create(16), Global::ErrorSuccess);
        io = b->CreateIo();
    }
    m_log.mark();
    // The status is compared in hexadecimal form, so a wrong one can be looked up directly from
    // the failure message.
    EXPECT_EQ(hex(row.call(*b, io.get())), hex(row.expected));
    if (row.line)
        EXPECT_EQ(m_log.count(QString::fromUtf8(row.line)), 1) << m_log.text().toStdString();
    else
        EXPECT_EQ(m_log.count(QStringLiteral("remote hard disk image")), 0) << m_log.text().toStdString();
    EXPECT_EQ(b->CreateIo() != nullptr, row.created);   // a failure leaves the state as it was
    drop(peer, b);
}

// Brings calls that only return a bool into the status column of the table: a 0 expected there
// means that Flush() or GetParams() returned false.
err_status_t boolStatus(bool ok)
{
    return ok ? err_status_t(Global::ErrorSuccess) : 0;
}

// Two sectors, 1024 bytes, shared by several tests. They only read it, so it must stay unchanged
// for the later comparisons to hold.
QByteArray g_sectors(2 * 512, 'w');

// The rows take the reply apart step by step: its header, the parameters in it, the number of
// buffers, the status sent by the peer and the size of the data. The create rows run without an
// image, as the create itself is what must fail.
INSTANTIATE_TEST_SUITE_P(
    Rows, ReplyChecks,
    ::testing::Values(
        ReplyRow{"CreateReplyCode3", {"--reply-code-create", "3"}, false,
                 [](DiBuilder& b, DiskImageFile::CIoDiskImage*) { return toErrStatus(b.Create(16)); },
                 Global::ErrRmdiReplyHeader,
                 "ERROR: Failed to create remote hard disk image, invalid reply header received!"},
        ReplyRow{"CreateBadParams", {"--bad-params"}, false,
                 [](DiBuilder& b, DiskImageFile::CIoDiskImage*) { return toErrStatus(b.Create(16)); },
                 Global::ErrRmdiReplyHeader,
                 "ERROR: Failed to create remote hard disk image, reply has invalid parameters (sector size 513, 16 sectors)!"},
        ReplyRow{"WriteTwoBuffers", {"--extra-buffer", "write"}, true,
                 [](DiBuilder&, DiskImageFile::CIoDiskImage* io) { return toErrStatus(io->Write(3, g_sectors.constData(), 2)); },
                 Global::ErrRmdiReplyBuffers,
                 "ERROR: Failed to write remote hard disk image, reply has invalid buffers count 2!"},
        ReplyRow{"FlushTwoBuffers", {"--extra-buffer", "flush"}, true,
                 [](DiBuilder&, DiskImageFile::CIoDiskImage* io) { return boolStatus(io->Flush()); }, 0,
                 "ERROR: Failed to flush remote hard disk image, reply has invalid buffers count 2!"},
        ReplyRow{"ParamsTwoBuffers", {"--extra-buffer", "params"}, true,
                 [](DiBuilder&, DiskImageFile::CIoDiskImage* io) {
                     DiskImageFile::DiskParameters p;
                     return boolStatus(io->GetParams(p));
                 },
                 0, "ERROR: Failed to get remote hard disk image parameters, reply has invalid buffers count 2!"},
        ReplyRow{"ReadFailedWithOneBuffer", {"--fail-read", "0x8123456"}, true,
                 [](DiBuilder&, DiskImageFile::CIoDiskImage* io) {
                     // The peer reports a failure of its own here. Its status has to reach the
                     // caller unchanged, and since the reply itself is well formed no line about
                     // it is logged.
                     char data[1024];
                     return toErrStatus(io->Read(0, data, 2));
                 },
                 0x8123456, nullptr},
        ReplyRow{"ReadOneByteMore", {"--read-size-delta", "1"}, true,
                 [](DiBuilder&, DiskImageFile::CIoDiskImage* io) {
                     // Exactly the two sectors asked for. The peer sends 1024 + 1 bytes, which
                     // would run past this buffer if they were copied, so the reply has to be
                     // refused on its size.
                     char data[1024];
                     return toErrStatus(io->Read(0, data, 2));
                 },
                 Global::ErrRmdiReplyBuffers, "ERROR: Failed to read remote hard disk image, reply has invalid buffer size 1025!"},
        ReplyRow{"ReadOneByteLess", {"--read-size-delta", "-1"}, true,
                 [](DiBuilder&, DiskImageFile::CIoDiskImage* io) {
                     // The size must match exactly and not merely fit: 1023 bytes would leave the
                     // last one unset, so a short reply is refused as well.
                     char data[1024];
                     return toErrStatus(io->Read(0, data, 2));
                 },
                 Global::ErrRmdiReplyBuffers, "ERROR: Failed to read remote hard disk image, reply has invalid buffer size 1023!"}),
    [](const ::testing::TestParamInfo<ReplyRow>& info) { return std::string(info.param.name); });

// The end of a connection ends what waits on it.

TEST_F(RmdiTest, PeerDroppingMidRequestEndsIt)
{
    listen();
    RdiPeer peer;
    // The peer answers one request, the create, and closes the connection on the next one, so the
    // write is left without a reply.
    const SmartPtr<DiBuilder> b = connectBuilder(peer, {QStringLiteral("--drop-after"), QStringLiteral("1")});
    ASSERT_TRUE(b);
    ASSERT_EQ(b->Create(16), Global::ErrorSuccess);
    const std::unique_ptr<DiskImageFile::CIoDiskImage> io = b->CreateIo();
    EXPECT_EQ(io->Write(0, g_sectors.constData(), 2), Global::ErrRmdiNoAnswer);
    EXPECT_TRUE(m_log.contains(QStringLiteral("ERROR: Failed to write remote hard disk image, request error 0x8B15001!")));
    // Waits until the acceptor has noticed the end, so that the flush below meets a connection
    // already gone and not one still closing.
    ASSERT_TRUE(m_events.waitFor(QStringLiteral("builder disconnected")));
    // Requests on a connection that is gone fail at once too.
    EXPECT_FALSE(io->Flush());
    ASSERT_TRUE(peer.finish(kPeerMs));
    // The create and the unanswered write. The flush never reached the peer.
    EXPECT_EQ(peer.report().value(QStringLiteral("requests")).toInt(), 2);
}

// A stalled peer: requests under way end once the client is dropped or the listener stops (the
// peer itself would keep them waiting for ever), whether they wait synchronously or as posted jobs.
class StalledPeer : public RmdiTest, public ::testing::WithParamInterface<bool> {};

TEST_P(StalledPeer, DropEndsOutstandingRequestsAtOnce)
{
    const bool stopListening = GetParam();
    listen();
    RdiPeer peer;
    const SmartPtr<DiBuilder> b = connectBuilder(peer, {QStringLiteral("--stall")});
    ASSERT_TRUE(b);
    // Create() blocks until the reply, which never comes, so it runs on another thread. The future
    // of std::async waits for that thread in its destructor, so the test cannot return before the
    // request has ended.
    auto create = std::async(std::launch::async, [&] { return b->Create(16); });

    // A posted job on the same connection, as the volume pipeline makes them.
    Rmdi::Client::DiIo io(std::make_shared<Rmdi::ClientRoute>(b->GetListener(), b->GetClientHandle()),
                          Rmdi::ImageParams{{16, 63, 1, 512, 4096}, {63, 15, 0}});
    QByteArray block(64 * 512, 'j');
    SmartPtr<Rmdi::ImageIo::Job> job;
    // The DiIo is built by hand because Create() has not returned and CreateIo() would still give
    // null. After WaitSent() the job has left this side and lacks only its reply, so both kinds of
    // waiting are under way when the connection ends.
    ASSERT_EQ(io.WriteAsync(0, 64, block.constData(), job), Global::ErrorSuccess);
    EXPECT_EQ(io.WaitSent(job), Global::ErrorSuccess);
    // Running into the timeout is the expected result: it shows that the peer really withholds its
    // reply and the request is still open before the drop.
    ASSERT_EQ(create.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);

    QElapsedTimer timer;
    timer.start();
    if (stopListening)
        m_acceptor->StopListening();
    else
        ASSERT_TRUE(m_acceptor->DisconnectClient(b));
    // Checked with a limit before get(), which would otherwise block without end if the drop
    // failed to release the request.
    ASSERT_EQ(create.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(create.get(), Global::ErrRmdiNoAnswer);
    EXPECT_EQ(io.WaitReply(job), Global::ErrRmdiNoAnswer);
    EXPECT_LT(timer.elapsed(), 60000);
    ASSERT_TRUE(peer.finish(kPeerMs));
    // Both the create and the posted write had reached the peer, so the statuses above come from
    // requests that were sent and not from ones refused beforehand.
    EXPECT_EQ(peer.report().value(QStringLiteral("requests")).toInt(), 2);
}

// The parameter selects how the connection ends: false drops this one client, true stops the whole
// listener.
INSTANTIATE_TEST_SUITE_P(Drops, StalledPeer, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("StopListening") : std::string("DisconnectClient");
                         });

// Handles and several clients.

TEST_F(RmdiTest, DetachedIoKeepsItsParametersAndOutlivesClose)
{
    listen();
    RdiPeer peer;
    // Keeps the peer answering after the close, which the transfers at the end of the test need.
    const SmartPtr<DiBuilder> b = connectBuilder(peer, {QStringLiteral("--keep-serving")});
    ASSERT_TRUE(b);
    ASSERT_EQ(b->Create(1008 * 4), Global::ErrorSuccess);
    std::unique_ptr<DiskImageFile::CIoDiskImage> early = b->CreateIo();
    ASSERT_TRUE(early);
    // 1008 sectors make one cylinder here, so 4032 sectors end at index 4031 in cylinder 3,
    // counted from 0.
    EXPECT_EQ(early->GetLastSector(), 1008u * 4 - 1);
    EXPECT_EQ(early->GetBiosMaxLocus().cylinder, 3u);

    // The image grows on the client's side; a parameters request sees it.
    ASSERT_TRUE(QFile::resize(image(), 1008 * 10 * 512));
    DiskImageFile::DiskParameters p{};
    ASSERT_TRUE(early->GetParams(p));
    EXPECT_EQ(p.sizeInSectors, 1008u * 10);
    EXPECT_EQ(p.sectorSize, 512u);
    // The io keeps the parameters it was created with, even though the request that found the new
    // size went through this very object.
    EXPECT_EQ(early->GetLastSector(), 1008u * 4 - 1);
    EXPECT_EQ(early->GetBiosMaxLocus().cylinder, 3u);
    // Created after the parameters request, this one starts from the refreshed values: 10080
    // sectors, so the last index is 10079 and the last cylinder 9.
    const std::unique_ptr<DiskImageFile::CIoDiskImage> late = b->CreateIo();
    EXPECT_EQ(late->GetLastSector(), 1008u * 10 - 1);
    EXPECT_EQ(late->GetBiosMaxLocus().cylinder, 9u);

    EXPECT_EQ(b->Close(), Global::ErrorSuccess);
    EXPECT_EQ(b->CreateIo(), nullptr);
    // Sector 9000 lies beyond the 4031 that `early` reports but inside the grown image, so the
    // transfer is not limited by the parameters the io holds. It also works although the builder
    // has been closed.
    ASSERT_EQ(early->Write(9000, g_sectors.constData(), 2), Global::ErrorSuccess);
    QByteArray back(2 * 512, '\0');
    ASSERT_EQ(early->Read(9000, back.data(), 2), Global::ErrorSuccess);
    EXPECT_EQ(back, g_sectors);
    const QJsonObject report = drop(peer, b);
    EXPECT_EQ(report.value(QStringLiteral("bytes_written")).toInt(), 1024);
}

TEST_F(RmdiTest, SeveralBuildersAtOnceEachFillTheirImage)
{
    listen();
    constexpr int kClients = 3;
    constexpr int kBlock = 256 * 512;
    RdiPeer peers[kClients];
    // Each peer gets a uuid and an image of its own. Sharing a file would let the clients
    // overwrite each other's data.
    for (int i = 0; i < kClients; ++i)
        peers[i].start(m_port, peerArgs(Rmdi::ClientBuilder, {}, QUuid::createUuid().toString(),
                                        image(QStringLiteral("image%1.bin").arg(i))));
    ASSERT_TRUE(m_events.waitFor(QStringLiteral("builder connected"), kClients));
    const QList<SmartPtr<DiBuilder>> builders = m_acceptor->GetBuilders();
    ASSERT_EQ(builders.size(), kClients);

    std::vector<std::thread> threads;
    // Counted across the threads and checked once after they have been joined. Each failed call
    // adds one, as a true comparison converts to 1.
    std::atomic<int> failures{0};
    for (const SmartPtr<DiBuilder>& b : builders) {
        // The builder is captured by value, so that each thread holds its own reference, while the
        // counter is shared and outlives the threads because they are joined below.
        threads.emplace_back([b, &failures] {
            const QByteArray fill = b->GetClientUuid().toByteArray();
            QByteArray block(kBlock, Qt::Uninitialized);
            for (int i = 0; i < block.size(); ++i)
                block[i] = fill[i % fill.size()];
            if (b->Create(1024) != Global::ErrorSuccess) {
                ++failures;
                return;
            }
            const std::unique_ptr<DiskImageFile::CIoDiskImage> io = b->CreateIo();
            // Four blocks of 256 sectors fill the 1024 sectors exactly, at 0, 256, 512 and 768.
            for (uint64_t start = 0; start < 1024; start += 256)
                failures += io->Write(start, block.constData(), 256) != Global::ErrorSuccess;
            failures += !io->Flush();
            failures += b->Close() != Global::ErrorSuccess;
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures, 0);
    for (int i = 0; i < kClients; ++i)
        ASSERT_TRUE(peers[i].finish(kPeerMs)) << peers[i].errors().constData();
    for (const SmartPtr<DiBuilder>& b : builders) {
        const QByteArray fill = b->GetClientUuid().toByteArray();
        bool found = false;
        for (int i = 0; i < kClients; ++i) {
            QFile f(image(QStringLiteral("image%1.bin").arg(i)));
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            const QByteArray bytes = f.readAll();
            // The builders may be listed in another order than the peers were started, so the file
            // belonging to a builder is found by its content, which begins with the builder's
            // uuid.
            if (!bytes.startsWith(fill))
                continue;
            found = true;
            ASSERT_EQ(bytes.size(), 1024 * 512);
            // Samples every 4093rd byte, 129 in all, to keep the check short. The pattern starts
            // anew in each block, hence j % kBlock first: at offset 131072 the file holds fill[0],
            // while 131072 % 38 would wrongly give index 10.
            for (int j = 0; j < bytes.size(); j += 4093)
                ASSERT_EQ(bytes[j], fill[j % kBlock % fill.size()]) << "offset " << j;
        }
        EXPECT_TRUE(found) << qPrintable(b->GetClientUuid().toString());
    }
}

TEST_F(RmdiTest, OnlyTheAdmittedAddressIsServed)
{
    listen(QHostAddress(QStringLiteral("127.0.0.1")));
    RdiPeer stranger;
    stranger.start(m_port, peerArgs(Rmdi::ClientBuilder, {QStringLiteral("--source"), QStringLiteral("127.0.0.2")}));
    stranger.finish(kPeerMs);
    EXPECT_EQ(stranger.process().exitCode(), 1) << stranger.errors().constData();
    EXPECT_TRUE(m_log.contains(QStringLiteral("Connection 127.0.0.2:")));
    EXPECT_TRUE(m_log.contains(QStringLiteral("refused: not the admitted peer")));
    // Refused before a client object is set up for it. This has to be checked before the admitted
    // peer starts, whose own connection may log that text.
    EXPECT_FALSE(m_log.contains(QStringLiteral("OnClientConnected")));

    RdiPeer admitted;
    // The same acceptor still serves the admitted address afterwards: a refusal ends one
    // connection, not the listening.
    const SmartPtr<DiBuilder> b = connectBuilder(admitted, {QStringLiteral("--source"), QStringLiteral("127.0.0.1")});
    ASSERT_TRUE(b);
    EXPECT_EQ(b->Create(8), Global::ErrorSuccess);
    EXPECT_EQ(b->Close(), Global::ErrorSuccess);
    ASSERT_TRUE(admitted.finish(kPeerMs));
    EXPECT_TRUE(admitted.report().value(QStringLiteral("closed")).toBool());
}

} // namespace
