#pragma once
// Disks in memory for the disk API's tests: a reader that opens a memory disk for a virtual
// computer, a builder that makes clone destinations; and disks laid out by the real
// partitioning and file-system tools in a temporary file.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>
#include <string.h>
#include <vector>

#include "platform/kestrune/Computer.h"
#include "platform/kestrune/fuzz/MemoryDisk.h"
#include "testsupport/TestFiles.h"
#include "testsupport/Tool.h"

namespace KestruneTest {

using namespace Zolvane::Kestrune;

// Counts what the disk API does with it; the test keeps the counters after the reader is freed.
struct ReaderLog {
    int opened = 0;
    int closed = 0;
    int released = 0;
};

class MemoryReader : public IAbstractDiskImageReader {
public:
    MemoryReader(std::shared_ptr<MemoryDisk> disk, std::shared_ptr<ReaderLog> log) : m_Disk(std::move(disk)), m_Log(std::move(log)) {}
    IAbstractDiskImage* OpenDisk() override
    {
        ++m_Log->opened;
        return m_Disk.get();
    }
    void CloseDisk() override { ++m_Log->closed; }
    void Release() override
    {
        ++m_Log->released;
        delete this;
    }

private:
    std::shared_ptr<MemoryDisk> m_Disk;
    std::shared_ptr<ReaderLog> m_Log;
};

struct BuilderLog {
    int created = 0;
    int closed = 0;
    int released = 0;
    std::shared_ptr<MemoryDisk> disk;   // the last disk made
};

class MemoryBuilder : public IAbstractDiskImageBuilder {
public:
    MemoryBuilder(std::shared_ptr<BuilderLog> log, uint32_t sectorSize, bool refuse = false)
        : m_Log(std::move(log)), m_uiSectorSize(sectorSize), m_bRefuse(refuse)
    {
    }
    IAbstractDiskImage* CreateDisk(uint64_t size) override
    {
        if (m_bRefuse)
            return nullptr;
        ++m_Log->created;
        m_Log->disk = std::make_shared<MemoryDisk>(QByteArray((int)(size * m_uiSectorSize), '\0'), m_uiSectorSize);
        return m_Log->disk.get();
    }
    void CloseDisk() override { ++m_Log->closed; }
    void Release() override
    {
        ++m_Log->released;
        delete this;
    }

private:
    std::shared_ptr<BuilderLog> m_Log;
    uint32_t m_uiSectorSize;
    bool m_bRefuse;
};

struct ComputerReleaser {
    void operator()(IComputer* computer) const { computer->Release(); }
};
typedef std::unique_ptr<IComputer, ComputerReleaser> ComputerPtr;

struct SnapshotReleaser {
    void operator()(ISnapshot* snapshot) const { snapshot->Release(); }
};
typedef std::unique_ptr<ISnapshot, SnapshotReleaser> SnapshotPtr;

// A virtual computer with one memory disk per entry.
inline ComputerPtr VirtualComputer(const std::vector<std::shared_ptr<MemoryDisk>>& disks,
                                   std::shared_ptr<ReaderLog> log = std::make_shared<ReaderLog>())
{
    std::vector<VirtualDiskParameters> records(disks.size());
    for (size_t i = 0; i < disks.size(); ++i) {
        memset(&records[i], 0, sizeof(records[i]));
        records[i].reader = new MemoryReader(disks[i], log);
        records[i].diskNumber = (uint32_t)i + 1;
        strcpy(records[i].name, "test disk");
    }
    CWrapError error;
    ComputerPtr computer(GetVirtualComputer(records.data(), (unsigned)records.size(), error));
    EXPECT_TRUE(computer) << std::hex << error.GetCode();
    return computer;
}

// A scratch folder with disks made by the real tools.
class Workshop {
public:
    QString Path(const char* name) const { return m_Dir.filePath(QString::fromLatin1(name)); }

    // A sparse file of the size, partitioned by sfdisk from the script.
    QString Sfdisk(const char* name, qint64 bytes, const QByteArray& script) const
    {
        const QString path = Sized(name, bytes);
        EXPECT_TRUE(toolSucceeds("sfdisk", {"-q", path}, script));
        return path;
    }
    // sfdisk takes the sector size of a file as 512 bytes; fdisk is told another.
    QString Fdisk(const char* name, qint64 bytes, uint32_t sectorSize, const QByteArray& commands) const
    {
        const QString path = Sized(name, bytes);
        EXPECT_TRUE(toolSucceeds("fdisk", {"-b", QString::number(sectorSize), path}, commands));
        return path;
    }
    QString Sgdisk(const char* name, qint64 bytes, const QStringList& arguments) const
    {
        const QString path = Sized(name, bytes);
        EXPECT_TRUE(toolSucceeds("sgdisk", QStringList(arguments) << path));
        return path;
    }
    QString Sized(const char* name, qint64 bytes) const
    {
        QFile file(Path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.resize(bytes));
        return file.fileName();
    }
    // An ext4 image of the size with a few files in it.
    QString Ext4(const char* name, qint64 bytes, int blockSize) const
    {
        const QString tree = Path("tree");
        QDir().mkpath(tree + "/sub");
        writeFile(tree + "/a", QByteArray("hello\n"));
        writeFile(tree + "/sub/b", QByteArray(300000, 'b'));
        const QString path = Sized(name, bytes);
        EXPECT_TRUE(toolSucceeds("mkfs.ext4", {"-q", "-F", "-b", QString::number(blockSize), "-d", tree, path}));
        return path;
    }

private:
    QTemporaryDir m_Dir;
};

inline std::shared_ptr<MemoryDisk> LoadDisk(const QString& path, uint32_t sectorSize = 512)
{
    return std::make_shared<MemoryDisk>(readFile(path), sectorSize);
}

}   // namespace KestruneTest
