/*
 * Builds the image in one pass, each step relying on the one before: sfdisk writes the table, its
 * JSON listing gives the places, two folder trees become ext4 images of exactly those sizes, and
 * their bytes are copied to those places. The first step that fails puts its reason in m_error and
 * ends the build. Offsets and sizes are read back from the tools, so they follow what sfdisk and
 * mkfs.ext4 really did.
 */
#include "testsupport/LinuxDiskImage.h"

#include "testsupport/TestFiles.h"
#include "testsupport/Tool.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <sstream>

const char LinuxDiskImage::kRootSystem[] = "Debian GNU/Linux 12 (bookworm)";
const char LinuxDiskImage::kDataSystem[] = "Tiny Linux 3.1";

namespace {

// What an x86-64 ELF program starts with, up to its machine field.
const char kElfX64[20] = {'\x7f', 'E', 'L', 'F', 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 62, 0};

// The streamed result carries the tool's own account of the run into the error text.
QString failure(const QString& what, const SandboxResult& r)
{
    std::ostringstream os;
    os << r;
    return what + ": " + QString::fromStdString(os.str());
}

quint64 dumpe2fsField(const QString& text, const char* name)
{
    // Anchored to whole lines, so that "Block count" does not match inside "Reserved block count".
    // A field that is not found gives 0, which build() rejects for the block size and the total.
    const QRegularExpression re(QStringLiteral("^%1:\\s+(\\d+)$").arg(QLatin1String(name)),
                                QRegularExpression::MultilineOption);
    return re.match(text).captured(1).toULongLong();
}

} // namespace

LinuxDiskImage::LinuxDiskImage(const QString& dir)
{
    // A build that stops halfway may have filled some entries; callers see either both partitions
    // or none.
    if (!build(dir))
        m_partitions.clear();
}

bool LinuxDiskImage::build(const QString& dir)
{
    m_path = QDir(dir).filePath(QStringLiteral("linux-disk.img"));
    QFile image(m_path);
    // Only the length is set, 64 MiB; sfdisk needs it to know where the disk ends.
    if (!image.open(QIODevice::WriteOnly | QIODevice::Truncate) || !image.resize(qint64(kSize))) {
        m_error = QStringLiteral("cannot make ") + m_path;
        return false;
    }
    image.close();
    // One line per partition: a bootable primary of 24 MiB, an extended one over the rest, and a
    // logical one of 16 MiB inside it. Logical partitions of a DOS table are numbered from 5,
    // whatever primary numbers stay free.
    const SandboxResult table =
        runTool(QStringLiteral("sfdisk"), {QStringLiteral("-q"), m_path}, "label: dos\n,24M,L,*\n,,E\n,16M,L\n");
    if (!table.ok()) {
        m_error = failure(QStringLiteral("sfdisk"), table);
        return false;
    }
    const SandboxResult listed = runTool(QStringLiteral("sfdisk"), {QStringLiteral("-J"), m_path});
    const QJsonObject parted = QJsonDocument::fromJson(listed.out).object().value(QStringLiteral("partitiontable")).toObject();
    const quint64 sector = quint64(parted.value(QStringLiteral("sectorsize")).toInt(512));
    for (const QJsonValue& value : parted.value(QStringLiteral("partitions")).toArray()) {
        const QJsonObject entry = value.toObject();
        Partition p;
        // The last run of digits in the node name: "/x/linux-disk.img5" gives 5, and digits
        // earlier in the path do no harm.
        p.number = entry.value(QStringLiteral("node")).toString().section(QRegularExpression(QStringLiteral("\\D+")), -1).toUInt();
        // sfdisk counts in sectors: a start of 2048 with 512-byte sectors is byte 1048576.
        p.start = quint64(entry.value(QStringLiteral("start")).toDouble()) * sector;
        p.size = quint64(entry.value(QStringLiteral("size")).toDouble()) * sector;
        // The extended partition is only a container for the logical one and gets no file system.
        if (p.number == 1 || p.number == 5)
            m_partitions.append(p);
    }
    if (m_partitions.size() != 2) {
        m_error = QStringLiteral("sfdisk -J lists no partitions 1 and 5: ") + QString::fromUtf8(listed.out);
        return false;
    }

    // The trees: a system with a boot loader on 1 (its os-release a link, as distributions have
    // it), one without on 5.
    const QDir root(QDir(dir).filePath(QStringLiteral("tree-root")));
    // The folder should be a fresh one: QFile::link does not replace an existing link, so a second
    // build in the same place ends here.
    const QDir data(QDir(dir).filePath(QStringLiteral("tree-data")));
    const bool trees =
        QDir().mkpath(root.filePath(QStringLiteral("usr/lib"))) && QDir().mkpath(root.filePath(QStringLiteral("etc"))) &&
        QDir().mkpath(root.filePath(QStringLiteral("bin"))) && QDir().mkpath(root.filePath(QStringLiteral("boot/grub"))) &&
        QDir().mkpath(data.filePath(QStringLiteral("etc"))) &&
        writeFile(root.filePath(QStringLiteral("usr/lib/os-release")),
                  QByteArray("NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"") + kRootSystem + "\"\nVERSION_ID=\"12\"\nID=debian\n") &&
        QFile::link(QStringLiteral("../usr/lib/os-release"), root.filePath(QStringLiteral("etc/os-release"))) &&
        writeFile(root.filePath(QStringLiteral("bin/sh")), QByteArray(kElfX64, sizeof kElfX64)) &&
        writeFile(root.filePath(QStringLiteral("boot/grub/grub.cfg")), "set timeout=5\n") &&
        writeFile(root.filePath(QStringLiteral("filler")), QByteArray(3 << 20, 'x')) &&
        writeFile(data.filePath(QStringLiteral("etc/os-release")), "NAME='Tiny Linux'\nVERSION=\"3.1\"\n");
    if (!trees) {
        m_error = QStringLiteral("cannot write the file-system trees");
        return false;
    }

    const QDir* trees2[] = {&root, &data};
    const char* labels[] = {"root", "data"};
    for (int i = 0; i < 2; ++i) {
        // Pairs by position: the first listed partition gets the root tree, the second the data
        // tree.
        Partition& p = m_partitions[i];
        const QString fs = QDir(dir).filePath(QStringLiteral("fs%1.img").arg(p.number));
        QFile file(fs);
        // mkfs.ext4 is given no size and fills the file it finds, so the file must be as long as
        // the partition.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || !file.resize(qint64(p.size))) {
            m_error = QStringLiteral("cannot make ") + fs;
            return false;
        }
        file.close();
        const SandboxResult made = runTool(QStringLiteral("mkfs.ext4"),
                                           {"-q", "-F", "-L", labels[i], "-d", trees2[i]->path(), fs});
        if (!made.ok()) {
            m_error = failure(QStringLiteral("mkfs.ext4"), made);
            return false;
        }
        const SandboxResult header = runTool(QStringLiteral("dumpe2fs"), {QStringLiteral("-h"), fs});
        const QString text = QString::fromUtf8(header.out);
        const quint64 block = dumpe2fsField(text, "Block size");
        // dumpe2fs counts in blocks: 24576 blocks of 1024 bytes are 25165824 bytes, or 24 MiB.
        p.fsTotal = dumpe2fsField(text, "Block count") * block;
        p.fsFree = dumpe2fsField(text, "Free blocks") * block;
        if (!header.ok() || block == 0 || p.fsTotal == 0) {
            m_error = failure(QStringLiteral("dumpe2fs -h"), header);
            return false;
        }
        const QByteArray bytes = readFile(fs);
        QFile disk(m_path);
        // ReadWrite, as WriteOnly alone would truncate the image and lose the table and the
        // partition written before. The size check catches a short read of the file system and
        // keeps the copy within its partition.
        if (qint64(bytes.size()) != qint64(p.size) || !disk.open(QIODevice::ReadWrite) || !disk.seek(qint64(p.start)) ||
            disk.write(bytes) != bytes.size()) {
            m_error = QStringLiteral("cannot write partition %1 into the image").arg(p.number);
            return false;
        }
    }
    return true;
}
