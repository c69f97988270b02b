// The image keeper and the record of created data on their own: the replies to the agent's
// requests, refusals of requests outside an image, and removal that touches only what the
// session made.

#include "platform/zragent/fuzz/ImageKeeperFuzzInput.h"
#include "platform/zragent/live/CreatedData.h"
#include "platform/zragent/live/ImageKeeper.h"

#include "testsupport/FuzzRegressions.h"
#include "testsupport/PrivateMounts.h"
#include "testsupport/Sandbox.h"
#include "testsupport/TestFiles.h"
#include "testsupport/TraceLogCapture.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <QtEndian>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QUuid kImage = QUuid::fromString(QStringLiteral("{11111111-2222-3333-4444-555555555555}"));

template <typename T>
void put(QByteArray& out, T value)
{
    uchar bytes[sizeof(T)];
    qToLittleEndian<T>(value, bytes);
    out.append(reinterpret_cast<const char*>(bytes), int(sizeof(T)));
}

QByteArray header(quint32 code, const QUuid& uuid = kImage)
{
    QByteArray out;
    put<quint32>(out, code);
    put<quint32>(out, uuid.data1);
    put<quint16>(out, uuid.data2);
    put<quint16>(out, uuid.data3);
    out.append(reinterpret_cast<const char*>(uuid.data4), 8);
    return out;
}

QByteArray range(quint32 code, quint64 start, quint64 count)
{
    QByteArray out = header(code);
    put<quint64>(out, start);
    put<quint64>(out, count);
    return out;
}

struct Reply {
    quint32 code = 0;
    bool failed = true;
    quint32 error = 0;
    QByteArray payload;
    QVector<QByteArray> buffers;
};

Reply parse(const QVector<QByteArray>& buffers)
{
    Reply r;
    r.buffers = buffers;
    if (buffers.isEmpty() || buffers[0].size() < 9)
        return r;
    const auto* b = reinterpret_cast<const uchar*>(buffers[0].constData());
    r.code = qFromLittleEndian<quint32>(b);
    r.failed = b[4] != 0;
    r.error = qFromLittleEndian<quint32>(b + 5);
    r.payload = buffers[0].mid(9);
    return r;
}

class ImageKeeperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_EQ(m_created.createFolder(folder().toStdString()), 0x8000000u);
        m_keeper.announce(kImage, "Disk1-1.hdd", 4096);
    }
    QString folder() const { return m_dir.filePath("Disk1.zmigrated"); }
    Reply ask(const QVector<QByteArray>& request) { return parse(m_keeper.answer(request)); }
    Reply create(quint64 sectors)
    {
        QByteArray request = header(2);
        put<quint64>(request, sectors);
        return ask({request});
    }

    QTemporaryDir m_dir;
    zrv::CreatedData m_created;
    zrv::ImageKeeper m_keeper{m_created};
};

TEST_F(ImageKeeperTest, KeepsASparseImageThatReadsBackWhatWasWritten)
{
    const Reply created = create(262144);   // 1 GiB of 4 KiB sectors
    ASSERT_FALSE(created.failed);
    EXPECT_EQ(created.code, 2u);
    ASSERT_EQ(created.payload.size(), 38);
    const auto* p = reinterpret_cast<const uchar*>(created.payload.constData());
    EXPECT_EQ(qFromLittleEndian<quint64>(p), 262144u);
    EXPECT_EQ(qFromLittleEndian<quint32>(p + 8), 4096u);

    const QByteArray data(2 * 4096, 'z');
    const Reply written = ask({range(5, 100, 2), data});
    EXPECT_FALSE(written.failed);
    EXPECT_EQ(written.code, 6u);
    const Reply read = ask({range(4, 99, 4)});
    ASSERT_FALSE(read.failed);
    ASSERT_EQ(read.buffers.size(), 2);
    EXPECT_EQ(read.buffers[1], QByteArray(4096, '\0') + data + QByteArray(4096, '\0'));
    EXPECT_FALSE(ask({header(7)}).failed);
    EXPECT_EQ(ask({header(8)}).code, 9u);
    // Opened again after its close, with its size.
    const Reply opened = ask({header(3)});
    ASSERT_FALSE(opened.failed);
    EXPECT_EQ(opened.code, 4u);
    EXPECT_EQ(qFromLittleEndian<quint64>(reinterpret_cast<const uchar*>(opened.payload.constData())), 262144u);

    struct stat st;
    ASSERT_EQ(stat(qPrintable(folder() + "/Disk1-1.hdd"), &st), 0);
    EXPECT_EQ(st.st_size, 1ll << 30);
    EXPECT_LT(st.st_blocks * 512, 1 << 20);
}

// Requests that do not fit the image are answered failed, with nothing but the header.
TEST_F(ImageKeeperTest, RefusesRequestsOutsideTheImage)
{
    ASSERT_FALSE(create(16).failed);
    const QUuid other = QUuid::createUuid();
    const struct {
        const char* what;
        QVector<QByteArray> request;
    } rows[] = {
        {"past the end", {range(4, 15, 2)}},
        {"start overflows", {range(4, ~0ull, 2)}},
        {"count overflows", {range(4, 1, ~0ull)}},
        {"write without data", {range(5, 0, 1)}},
        {"write of other length", {range(5, 0, 2), QByteArray(4096, 'a')}},
        {"range missing", {header(4)}},
        {"another image", {header(6, other)}},
        {"unknown request", {header(9)}},
        {"short header", {header(4).left(10)}},
        {"create without size", {header(2)}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const Reply r = ask(row.request);
        EXPECT_TRUE(r.failed);
        EXPECT_EQ(r.buffers.size(), 1);
        EXPECT_EQ(r.payload.size(), 0);
        EXPECT_NE(r.error, 0x8000000u);
    }
}

// The keeper makes its files new: a file planted under an image's name is not written through.
TEST_F(ImageKeeperTest, NeverWritesThroughAPlantedName)
{
    ASSERT_TRUE(writeFile(m_dir.filePath("target"), "keep me"));
    ASSERT_EQ(symlink(qPrintable(m_dir.filePath("target")), qPrintable(folder() + "/Disk1-1.hdd")), 0);
    const Reply r = create(16);
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(readFile(m_dir.filePath("target")), QByteArray("keep me"));
    // Open names only files the session made.
    EXPECT_TRUE(ask({header(3)}).failed);
}

// Removal takes what the session made and whatever came into its folder, follows no link, and
// leaves the folder's neighbours.
TEST_F(ImageKeeperTest, RemovalTakesOnlyTheSessionsFolder)
{
    ASSERT_FALSE(create(16).failed);
    ASSERT_TRUE(writeFile(m_dir.filePath("neighbour"), "stay"));
    ASSERT_TRUE(QDir(folder()).mkpath("planted/deeper"));
    ASSERT_EQ(symlink(qPrintable(m_dir.filePath("neighbour")), qPrintable(folder() + "/planted/link")), 0);
    ASSERT_EQ(symlink(qPrintable(m_dir.path()), qPrintable(folder() + "/up")), 0);
    m_keeper.clear();
    EXPECT_TRUE(m_created.removeAll());
    EXPECT_FALSE(QFileInfo::exists(folder()));
    EXPECT_EQ(readFile(m_dir.filePath("neighbour")), QByteArray("stay"));
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"neighbour"});
}

// A new destination before the migration replaces the folder made for the old one.
TEST_F(ImageKeeperTest, AnotherDestinationReplacesTheFolderMadeBefore)
{
    EXPECT_EQ(m_created.createFolder(m_dir.filePath("Other.zmigrated").toStdString()), 0x8000000u);
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"Other.zmigrated"});
    EXPECT_EQ(m_created.folder(), m_dir.filePath("Other.zmigrated").toStdString());
}

// A folder swapped for another under the same name after it was made is not removed.
TEST_F(ImageKeeperTest, RemovalKeepsAFolderThatReplacedTheSessionsOwn)
{
    ASSERT_EQ(rename(qPrintable(folder()), qPrintable(m_dir.filePath("moved"))), 0);
    ASSERT_TRUE(QDir(m_dir.path()).mkpath("Disk1.zmigrated"));
    ASSERT_TRUE(writeFile(folder() + "/theirs", "x"));
    m_created.removeAll();
    EXPECT_TRUE(QFileInfo::exists(folder() + "/theirs"));
}

// The keeper over a storage that the test mounts on "storage" in its private mount namespace.
class ImageKeeperLostWrites : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZLV_SKIP_UNLESS_SANDBOX();
        const QString mounts = enterPrivateMountNamespace();
        if (!mounts.isEmpty())
            GTEST_SKIP() << qPrintable(mounts);
        ASSERT_TRUE(QDir(m_dir.path()).mkpath("storage"));
    }
    QString path(const char* name) const { return m_dir.filePath(QLatin1String(name)); }
    // The session's folder in the storage, with an image of `sectors` 4096-byte sectors.
    void createImage(quint64 sectors)
    {
        ASSERT_EQ(m_created.createFolder(path("storage/Disk1.zmigrated").toStdString()), 0x8000000u);
        m_keeper.announce(kImage, "Disk1-1.hdd", 4096);
        QByteArray size = header(2);
        put<quint64>(size, sectors);
        ASSERT_FALSE(ask({size}).failed);
    }
    Reply ask(const QVector<QByteArray>& request) { return parse(m_keeper.answer(request)); }
    // A migration over the same keeper after this one's failure starts with no failure of its own.
    void expectClearForgetsTheFailure()
    {
        m_keeper.clear();
        EXPECT_FALSE(m_keeper.ranOutOfSpace()) << "a full destination kept from an earlier migration";
        EXPECT_EQ(m_keeper.storageError(), 0) << "a storage error kept from an earlier migration";
    }

    QTemporaryDir m_dir;
    zrv::CreatedData m_created;
    zrv::ImageKeeper m_keeper{m_created};
};

// The file system under the image fills: that is a full destination, not a failing storage.
TEST_F(ImageKeeperLostWrites, AFullFileSystemRunsOutOfSpace)
{
    PrivateTmpfs storage(QFile::encodeName(path("storage")), "size=8m");
    ASSERT_TRUE(storage.error().isEmpty()) << qPrintable(storage.error());
    createImage(16384);   // 64 MiB

    const QByteArray data(4 << 20, 'd');
    quint64 at = 0;
    for (; at < 16384; at += 1024) {
        if (ask({range(5, at, 1024), data}).failed)
            break;
    }
    ASSERT_LT(at, 16384u) << "the storage took it all";
    EXPECT_TRUE(m_keeper.ranOutOfSpace());
    EXPECT_EQ(m_keeper.storageError(), 0);
    expectClearForgetsTheFailure();
}

// The storage under the image is a disk that cannot hold all that is written to it (an ext2 on a
// loop device over a file on a smaller tmpfs): writes are taken, and write-back loses them. The
// flush that finds it fails, and so does every later request on the data, the close included,
// although a sync of the file no longer reports what an earlier one did. The device said it had
// no space while its file system had plenty: a failure of the storage, not a full file system.
TEST_F(ImageKeeperLostWrites, AFailedFlushFailsEveryLaterRequestOnTheData)
{
    PrivateShortDeviceMount storage(path("backing"), QFile::encodeName(path("storage")));
    ASSERT_TRUE(storage.error().isEmpty()) << qPrintable(storage.error());
    createImage(16384);   // 64 MiB

    // 4 MiB at a time, each flushed, until a flush fails: the writes before it were all taken.
    const QByteArray data(4 << 20, 'd');
    quint64 at = 0;
    for (; at < 16384; at += 1024) {
        ASSERT_FALSE(ask({range(5, at, 1024), data}).failed) << "write at sector " << at;
        if (ask({header(7)}).failed)
            break;
    }
    ASSERT_LT(at, 16384u) << "no flush failed";
    EXPECT_FALSE(m_keeper.ranOutOfSpace());
    EXPECT_EQ(m_keeper.storageError(), ENOSPC);
    EXPECT_TRUE(ask({range(5, at + 1024, 1), QByteArray(4096, 'e')}).failed);
    EXPECT_TRUE(ask({header(7)}).failed);
    EXPECT_TRUE(ask({range(4, 0, 1)}).failed);
    EXPECT_TRUE(ask({header(8)}).failed);
    // Opened again, it still has lost data.
    EXPECT_FALSE(ask({header(3)}).failed);
    EXPECT_TRUE(ask({header(8)}).failed);
    expectClearForgetsTheFailure();
}

// The disk under the file system keeps only its first megabytes, as a device that fails does: the
// request that meets it fails with an I/O error, which the keeper keeps apart from a full storage.
TEST_F(ImageKeeperLostWrites, AFailingDiskIsAnIoErrorNotAFullStorage)
{
    // Without a journal the file system neither turns read-only nor takes its lost writes for a
    // full disk: its data writes meet the missing end.
    PrivateLoopMount storage(path("disk.img"), QFile::encodeName(path("storage")), 64, "ext4", false,
                             {"-O", "^has_journal"});
    ASSERT_TRUE(storage.error().isEmpty()) << qPrintable(storage.error());
    createImage(12288);   // 48 MiB
    ASSERT_TRUE(storage.shrinkDisk(path("disk.img"), 12));

    const QByteArray data(4 << 20, 'd');
    quint64 at = 0;
    for (; at < 12288; at += 1024) {
        if (ask({range(5, at, 1024), data}).failed || ask({header(7)}).failed)
            break;
    }
    ASSERT_LT(at, 12288u) << "the storage took it all";
    EXPECT_EQ(m_keeper.storageError(), EIO);
    EXPECT_FALSE(m_keeper.ranOutOfSpace());
    expectClearForgetsTheFailure();
}

// A session's data on a journaled ext4 whose device may fill below it (a loop over a smaller
// tmpfs): the removal is told done only when a new mount of the file system shows it done. Once
// the device is full the removal is taken, but the journal that would carry it to the disk
// aborts; a file system already read-only refuses it.
TEST_F(ImageKeeperLostWrites, RemovalIsToldDoneOnlyWhenTheDiskHasIt)
{
    const struct {
        const char* name;
        bool fill;       // the device is left no room before the removal
        bool readOnly;   // the file system is read-only before the removal
        bool removed;
    } cases[] = {{"room", false, false, true}, {"device full", true, false, false}, {"read-only", false, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TraceLogCapture log;
        zrv::CreatedData created;
        PrivateShortDeviceMount device(path("backing"), QFile::encodeName(path("storage")), 128, 16, "ext4");
        ASSERT_TRUE(device.error().isEmpty()) << qPrintable(device.error());
        const QString folder = path("storage/Disk1.zmigrated");
        ASSERT_EQ(created.createFolder(folder.toStdString()), 0x8000000u);
        const int fd = created.createFile("Disk1-1.hdd");
        ASSERT_GE(fd, 0);
        const QByteArray data(1 << 20, 'd');
        const bool written = write(fd, data.constData(), size_t(data.size())) == data.size() && syncfs(fd) == 0;
        close(fd);
        ASSERT_TRUE(written) << "the disk does not hold the data to remove";
        if (c.fill) {
            ASSERT_TRUE(device.fillDevice());
        }
        if (c.readOnly) {
            ASSERT_EQ(mount(nullptr, qPrintable(path("storage")), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
        }

        EXPECT_EQ(created.removeAll(), c.removed);
        EXPECT_EQ(log.contains("Created data in '" + folder + "' removed"), c.removed) << qPrintable(log.text());
        EXPECT_EQ(log.contains("Created data in '" + folder + "' may be left on the storage"), !c.removed);
        ASSERT_TRUE(device.remountWithRoom());
        EXPECT_EQ(QFileInfo::exists(folder + "/Disk1-1.hdd"), !c.removed);
    }
}

TEST(ImageKeeperFuzzRegressionTest, ReplaysSavedInputs)
{
    ReplayFuzzRegressions(QStringLiteral(ZRAGENT_FUZZ_REGRESSIONS), fuzzImageKeeperInput);
}

} // namespace
