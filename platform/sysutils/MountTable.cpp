#include "platform/sysutils/MountTable.h"

#include "common/HostRoot.h"
#include "common/Logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdlib.h>
#include <sys/statvfs.h>

namespace {

const char kLog[] = "SysUtils";
// A mount table of ten thousand mounts still fits; a longer one is reported as cut.
const qint64 kMaxTableBytes = 4 << 20;
const char* const kRemovableRoots[] = {"/media", "/mnt", "/run/media"};

// mountinfo writes space, tab, newline and backslash in mount points as \ooo.
QString unescape(const QByteArray& field)
{
    QByteArray out;
    out.reserve(field.size());
    for (int i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int value = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok && value < 256) {
                out.append(char(value));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return QFile::decodeName(out);
}

bool isUnder(const QString& path, const QString& dir)
{
    if (dir == QLatin1String("/"))
        return path.startsWith(QLatin1Char('/'));
    return path == dir || path.startsWith(dir + QLatin1Char('/'));
}

QString absoluteClean(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

namespace Utils {

QList<MountEntry> ReadMountTable()
{
    QList<MountEntry> table;
    QFile file(QFile::decodeName(hostFilePath("/proc/self/mountinfo")));
    if (!file.open(QIODevice::ReadOnly)) {
        ZLV_LOG(0, kLog, "Can't read the mount table '%s'", qUtf8Printable(file.fileName()));
        return table;
    }
    const QByteArray text = file.read(kMaxTableBytes);
    if (text.size() == kMaxTableBytes)
        ZLV_LOG(1, kLog, "The mount table was cut at %lld bytes", static_cast<long long>(kMaxTableBytes));
    // id parent major:minor root mount-point options [optional fields] - type source super-options
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        const int dash = fields.indexOf("-");
        if (fields.size() < 10 || dash < 6 || dash + 3 >= fields.size())
            continue;
        const QList<QByteArray> device = fields[2].split(':');
        bool majorOk = false;
        bool minorOk = false;
        MountEntry entry;
        if (device.size() == 2) {
            entry.major = device[0].toUInt(&majorOk);
            entry.minor = device[1].toUInt(&minorOk);
        }
        if (!majorOk || !minorOk)
            continue;
        entry.mountPoint = unescape(fields[4]);
        entry.fsType = QString::fromLatin1(fields[dash + 1]);
        entry.source = unescape(fields[dash + 2]);
        // A file system that stopped writing after an error keeps its mount "rw" and says so in
        // its own options (ext4: "emergency_ro", "shutdown").
        const QList<QByteArray> super = fields[dash + 3].split(',');
        entry.readOnly = fields[5].split(',').contains("ro") || super.contains("ro") || super.contains("emergency_ro") ||
                         super.contains("shutdown");
        table.append(entry);
    }
    return table;
}

const MountEntry* FindMountOf(const QList<MountEntry>& table, const QString& path)
{
    const MountEntry* best = nullptr;
    for (const MountEntry& entry : table) {
        if (isUnder(path, entry.mountPoint) &&
            (!best || entry.mountPoint.size() >= best->mountPoint.size()))
            best = &entry;
    }
    return best;
}

quint64 GetFreeSpaceInBytes(const QString& path)
{
    struct statvfs64 st;
    if (path.isEmpty() || statvfs64(QFile::encodeName(path).constData(), &st) != 0)
        return ~quint64(0);
    return quint64(st.f_bavail) * quint64(st.f_frsize);
}

bool GetPathMountPoint(const QString& path, QString& mountPoint)
{
    mountPoint.clear();
    if (path.isEmpty())
        return false;
    char* resolved = realpath(QFile::encodeName(path).constData(), nullptr);
    if (!resolved)
        return false;
    const QString real = QFile::decodeName(resolved);
    free(resolved);
    const QList<MountEntry> table = ReadMountTable();
    const MountEntry* mount = FindMountOf(table, real);
    if (!mount)
        return false;
    mountPoint = mount->mountPoint;
    return true;
}

void FindExistingAndCreatingDirectories(const QString& path, QString& existing, QString& creating)
{
    existing.clear();
    creating.clear();
    if (path.isEmpty())
        return;
    existing = absoluteClean(path);
    while (existing != QLatin1String("/") && !QFileInfo(existing).isDir()) {
        const int slash = existing.lastIndexOf(QLatin1Char('/'));
        const QString name = existing.mid(slash + 1);
        creating = creating.isEmpty() ? name : name + QLatin1Char('/') + creating;
        existing = slash > 0 ? existing.left(slash) : QStringLiteral("/");
    }
}

bool CheckIfPathIsOnDetachedVolume(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QString clean = absoluteClean(path);
    for (const char* root : kRemovableRoots) {
        const QString removableRoot = QLatin1String(root);
        if (clean == removableRoot || !isUnder(clean, removableRoot))
            continue;
        // A volume lies on the way when a mount point sits below the removable root and above or
        // at the path; without one the path falls through to the file system of the root folder.
        const QList<MountEntry> table = ReadMountTable();
        const MountEntry* mount = FindMountOf(table, clean);
        if (!mount || !isUnder(mount->mountPoint, removableRoot))
            return true;
        // A device mounted on the removable root itself is a volume too; a tmpfs there is not.
        return mount->mountPoint == removableRoot && !mount->source.startsWith(QLatin1String("/dev/"));
    }
    return false;
}

} // namespace Utils
