/*
 * Classifies paths by the mount that holds them and offers small wrappers for free space, renames,
 * time stamps, digests and path handling. The mount questions share one path: the table is read
 * afresh for each call, sorted so that the deepest directory comes first, and the first row owning
 * the path gives its device and type. The local, remote and location answers are built on that
 * result, so an unreadable table shows up in them as "not remote". Nothing is cached between
 * calls. Failures are logged and returned as a false, empty or error result.
 */
#include "common/CFileHelper.h"

#include "common/CSimpleFileHelper.h"
#include "common/HostRoot.h"
#include "common/HostUtils.h"
#include "common/Logger.h"
#include "common/Md5Digest.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <algorithm>
#include <memory>

#include <errno.h>
#include <fcntl.h>
#include <mntent.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utime.h>

static const char kTag[] = "cmn_utils";

// ---- Mounts, file systems and free space ---------------------------------------------------------

int CFileHelper::GetMountEntries(MountEntryList& entries)
{
    // A null table returns before anything is appended, which is what keeps the caller's list as
    // it was on failure.
    FILE* table = setmntent(hostFilePath("/etc/mtab").constData(), "r");
    if (!table)
        return 1;

    MountEntryList read;
    struct mntent entry;
    char line[8192];
    // The strings in entry point into the line buffer, which the next call overwrites, so each row
    // must be copied into its own record before the loop goes on.
    while (getmntent_r(table, &entry, line, sizeof line)) {
        SmartPtr<MountEntry> record(new MountEntry);
        // Mount directories are compared with paths decoded the same way.
        record->dir = QFile::decodeName(entry.mnt_dir);
        record->device = QFile::decodeName(entry.mnt_fsname);
        record->type = QFile::decodeName(entry.mnt_type);
        read.append(record);
    }
    endmntent(table);

    // Deepest first; of two mounts on one directory the later (the visible one) comes first.
    std::reverse(read.begin(), read.end());
    entries.append(read);
    // Descending string order puts a longer path ahead of its own prefix: "/mnt/a", "/mnt", "/".
    // The sort has to be stable, because the reversal above has already put the later of two equal
    // directories first and an unstable sort could swap them back.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const SmartPtr<MountEntry>& a, const SmartPtr<MountEntry>& b) { return a->dir > b->dir; });
    return 0;
}

// A mount directory owns a path only on whole components: "/mnt/share" owns "/mnt/share/x" but not
// "/mnt/shared/x".
static bool mountOwnsPath(const QString& mountDir, const QString& path)
{
    if (mountDir.isEmpty() || !path.startsWith(mountDir))
        return false;
    // The second test covers the root mount: "/" already ends in a slash, so the character after
    // the prefix need not be one.
    if (path.size() == mountDir.size() || mountDir.endsWith(QLatin1Char('/')))
        return true;
    // The path is longer than the mount directory here, so the index is in range. For "/mnt/share"
    // and "/mnt/shared/x" it looks at index 10, finds 'd' and refuses.
    return path.at(mountDir.size()) == QLatin1Char('/');
}

// Returns the first owner, which is the innermost mount only because GetMountEntries() sorted the
// list. The pointer belongs to the list and must not outlive it.
static const MountEntry* findMount(const MountEntryList& entries, const QString& path)
{
    for (const SmartPtr<MountEntry>& entry : entries) {
        if (mountOwnsPath(entry->dir, path))
            return entry.get();
    }
    return nullptr;
}

static bool readMounts(MountEntryList& entries, const char* caller, const QString& path)
{
    if (CFileHelper::GetMountEntries(entries) == 0)
        return true;
    // Saved at once, since the logging calls may change errno.
    const int err = errno;
    ZLV_LOG(0, kTag, "[%s] setmntent '%s' error: %d (%s)", caller, qUtf8Printable(path), err, strerror(err));
    return false;
}

bool CFileHelper::isNtfsPartition(const QString& path)
{
    // The path is matched as spelled, without resolving links, while isRemotePath() resolves them
    // first.
    MountEntryList entries;
    if (!readMounts(entries, "isNtfsPartition", path))
        return false;
    const MountEntry* mount = findMount(entries, path);
    return mount && mount->type == QLatin1String("fuseblk");
}

bool CFileHelper::isRemotePath(const QString& path, const QStringList& excludedTypes)
{
    MountEntryList entries;
    if (!readMounts(entries, "isRemotePath", path))
        return false;

    QString device, type;
    // canonicalFilePath() is empty for a path that does not exist. No mount owns an empty path, so
    // device and type stay empty and the answer is false.
    if (const MountEntry* mount = findMount(entries, QFileInfo(path).canonicalFilePath())) {
        device = mount->device;
        type = mount->type;
    }
    // The exclusion comes before the device tests, so an excluded type is never remote, even with
    // a device such as "server:/export" that the next test would accept.
    if (excludedTypes.contains(type))
        return false;
    if (device.contains(QLatin1Char(':')))
        return true;
    if (device.startsWith(QLatin1String("//")) &&
        (type == QLatin1String("smbfs") || type == QLatin1String("cifs")))
        return true;
    return type == QLatin1String("afpfs") || type == QLatin1String("fuseblk");
}

bool CFileHelper::isRemotePath(const QString& path) { return isRemotePath(path, QStringList()); }

// The two device kinds of the path-location table; no such device exists on this platform.
static bool isDeviceKind1Path(const QString&) { return false; }
static bool isDeviceKind2Path(const QString&) { return false; }

bool CFileHelper::isLocalPath(const QString& path)
{
    // Local means only that no other kind matched; it includes the case of a mount table that
    // could not be read.
    return !isRemotePath(path) && !isDeviceKind1Path(path) && !isDeviceKind2Path(path);
}

int CFileHelper::GetPathLocation(const QString& path)
{
    // exists() follows links, so a dangling link is PL_UNKNOWN.
    if (!QFile::exists(path))
        return PL_UNKNOWN;
    if (isLocalPath(path))
        return PL_LOCAL;
    // Reads the mount table a second time. As both device tests are constantly false, an existing
    // path ends as local or remote unless the mounts change between the two reads.
    if (isRemotePath(path))
        return PL_REMOTE;
    if (isDeviceKind1Path(path))
        return PL_DEVICE_KIND_1;
    if (isDeviceKind2Path(path))
        return PL_DEVICE_KIND_2;
    return PL_UNKNOWN;
}

bool CFileHelper::isFsSupportPermsAndOwner(const QString& path)
{
    // With "nfs" excluded, a mount of exactly that type passes this test and is decided by the
    // file system type below; other remote mounts stop here.
    if (isRemotePath(path, QStringList(QStringLiteral("nfs"))))
        return false;
    const int type = HostUtils::GetFileSystemType(path);
    return type < 1 || type > 3;
}

bool CFileHelper::isSharedFileSystem(const QString& path)
{
    switch (HostUtils::GetFileSystemType(path)) {
    case FS_NFS:
    case FS_SMB:
    case FS_GFS2:
    case FS_FUSE:
        return true;
    default:
        return false;
    }
}

static bool statPath(const QString& path, struct stat64& st)
{
    if (stat64(QFile::encodeName(path).constData(), &st) == 0)
        return true;
    const int err = errno;
    ZLV_LOG(1, kTag, "stat64() for %s failed by error %d", qUtf8Printable(path), err);
    return false;
}

// Finds the mount point by device number instead of the mount table. For "/mnt/share/a/b.txt" on a
// mount at "/mnt/share" the candidates are "/", "/mnt", "/mnt/share" and "/mnt/share/a"; the first
// two lie on another device, so "/mnt/share" is returned.
QString CFileHelper::GetMountPoint(const QString& sFilePath)
{
    if (!QFileInfo(sFilePath).isAbsolute()) {
        ZLV_ASSERT(QFileInfo(sFilePath).isAbsolute(), kTag);
        return QString();
    }
    // Cleaning drops a trailing slash. With "/a/b/" fileName() would be empty and the climb below
    // would end before it began.
    const QString path = QDir::cleanPath(sFilePath);
    struct stat64 target;
    if (!statPath(path, target))
        return QString();

    // Candidates from "/" down to the path's own directory; the first on the path's device wins.
    QStringList candidates;
    QFileInfo current(path);
    if (!current.isDir())
        current = QFileInfo(current.absolutePath());
    while (!current.isRoot() && !current.fileName().isEmpty()) {
        const QString canonical = current.canonicalFilePath();
        if (!canonical.isEmpty())
            candidates.prepend(canonical);
        // Climbs from the resolved path, so after a link the walk goes on through the real
        // parents. The absolute path is the fallback when resolving fails, which keeps the loop
        // moving towards the root.
        current = QFileInfo(QFileInfo(canonical.isEmpty() ? current.absoluteFilePath() : canonical).absolutePath());
    }
    candidates.prepend(QStringLiteral("/"));

    for (const QString& candidate : candidates) {
        struct stat64 st;
        // One candidate that cannot be examined ends the search; going on could report a directory
        // below the real mount point.
        if (!statPath(candidate, st))
            return QString();
        if (st.st_dev == target.st_dev)
            return candidate;
    }
    ZLV_ASSERT(0, kTag);
    return QString();
}

ZlvResult CFileHelper::GetDiskAvailableSpace(const QString& path, quint64* available, quint64* total,
                                              quint64* free)
{
    ZLV_ASSERT(available, kTag);
    // Only available is mandatory. The outputs given are set to zero before the system call, so a
    // failure leaves zeros and not stale values.
    if (!available)
        return ZlvResult::InvalidParam;
    *available = 0;
    if (total)
        *total = 0;
    if (free)
        *free = 0;

    const QByteArray local = path.toUtf8();
    struct statvfs64 st;
    if (statvfs64(local.constData(), &st) != 0) {
        const int err = errno;
        ZLV_LOG(0, kTag, "CFileHelper::GetDiskAvailableSpace() : statfs() for '%s' failed. Error code = %d (%s)",
                local.constData(), err, strerror(err));
        switch (err) {
        case ENOENT:
        case ENOTDIR:
            return ZlvResult::PathMissing;
        case EINTR:
        case EAGAIN:
            return ZlvResult::Interrupted;
        case EACCES:
            return ZlvResult::AccessDenied;
        default:
            return ZlvResult::Other;
        }
    }
    // Block counts are in fragment units; f_bsize is only the preferred I/O size.
    const quint64 unit = st.f_frsize ? quint64(st.f_frsize) : quint64(st.f_bsize);
    *available = quint64(st.f_bavail) * unit;
    // With a fragment size of 4096 and 1000 available blocks the result is 4096000 bytes, whatever
    // the preferred I/O size is.
    if (total)
        *total = quint64(st.f_blocks) * unit;
    // f_bfree also counts blocks reserved for privileged users, so this may be larger than the
    // available figure.
    if (free)
        *free = quint64(st.f_bfree) * unit;
    return ZlvResult::Ok;
}

bool CFileHelper::isRootDevice(const QString&) { return false; }
bool CFileHelper::isUsbDevice(const QString&) { return false; }
bool CFileHelper::isFireWireDevice(const QString&) { return false; }
bool CFileHelper::isThunderboltDevice(const QString&) { return false; }

// ---- Moving, time stamps, digests ----------------------------------------------------------------

bool CFileHelper::MoveFile(const QString& from, const QString& to)
{
    const QByteArray source = from.toUtf8();
    const QByteArray target = to.toUtf8();
    // rename() replaces an existing target file. Across file systems it fails with EXDEV and the
    // caller gets false.
    if (rename(source.constData(), target.constData()) == 0)
        return true;
    ZLV_LOG(0, kTag, "Unable to move file by error %#x. sFrom==>sTo:'%s' ==>'%s'", unsigned(errno),
            source.constData(), target.constData());
    return false;
}

bool CFileHelper::SetModificationTime(const QString& path, const QDateTime& time)
{
    struct utimbuf times;
    // utime() sets both stamps together, so the present access time is read and handed back. Both
    // are cut to whole seconds.
    times.actime = time_t(QFileInfo(path).lastRead().toSecsSinceEpoch());
    times.modtime = time_t(time.toSecsSinceEpoch());
    if (utime(QFile::encodeName(path).constData(), &times) == 0)
        return true;
    ZLV_LOG(0, kTag, "Failed to change modification time of file '%s' with error: %d", qUtf8Printable(path), errno);
    return false;
}

QString CFileHelper::GetStringMD5(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

namespace {
// Closes its descriptor on every way out of the scope. A copy would close the same descriptor
// twice, so keep a single object.
struct FdCloser {
    int fd;
    ~FdCloser()
    {
        if (fd >= 0)
            ::close(fd);
    }
};
} // namespace

bool CFileHelper::GetFileMD5(const QString& path, QString& digest, int (*callback)(void*), void* userData)
{
    FdCloser file{::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0)
        return false;
    struct stat64 st;
    // The size comes from the open descriptor, not from the path, so it belongs to the file being
    // read even if the path is replaced meanwhile.
    if (fstat64(file.fd, &st) != 0)
        return false;
    // Only a read-ahead hint for the whole file; its result does not matter.
    posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    Md5Digest md5;
    if (!md5.addFile(file.fd, 0, quint64(st.st_size), callback, userData))
        return false;
    digest = md5.hexResult();
    // An empty result counts as failure. On the earlier returns digest keeps its old value.
    return !digest.isEmpty();
}

// ---- Paths and names -----------------------------------------------------------------------------

QString CFileHelper::GetBaseName(const QString& path) { return QFileInfo(path).baseName(); }

QString CFileHelper::GetFileName(const QString& path) { return QFileInfo(path).fileName(); }

// "/a/b/c.txt" gives "/a/b", but "/a/b/" gives "/a/b" too, because the part after the last slash
// is empty.
QString CFileHelper::GetParentDir(const QString& path) { return QFileInfo(path).dir().absolutePath(); }

QString CFileHelper::GetCanonicalPath(const QString& path)
{
    const QFileInfo info(path);
    if (info.exists()) {
        const QString canonical = info.canonicalFilePath();
        if (!canonical.isEmpty())
            return canonical;
    }
    return info.absoluteFilePath();
}

bool CFileHelper::IsEqualPaths(const QString& first, const QString& second)
{
    if (first.isEmpty() || second.isEmpty())
        return false;
    const QString a = GetCanonicalPath(first);
    const QString b = GetCanonicalPath(second);
    // A cheap filter that ignores case. Two existing entries are then compared by QFileInfo, while
    // missing ones must match exactly: "/x/Doc" and "/x/doc" differ if neither exists.
    if (a.toLower() != b.toLower())
        return false;
    const QFileInfo infoA(a), infoB(b);
    if (infoA.exists() && infoB.exists())
        return infoA == infoB;
    return a == b;
}

QString CFileHelper::GetHomeDirectory()
{
    // HOME wins whenever it is set, even to an empty value; the user database is asked only when
    // it is absent.
    if (qEnvironmentVariableIsSet("HOME"))
        return QFile::decodeName(qgetenv("HOME"));

    struct passwd pw;
    struct passwd* found = nullptr;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    QByteArray buffer(int(size > 0 ? size : 16384), '\0');
    // ERANGE means the buffer was too small, so it doubles up to 1 MiB. The result points into
    // this buffer, which must live until the directory has been decoded.
    while (getpwuid_r(getuid(), &pw, buffer.data(), size_t(buffer.size()), &found) == ERANGE &&
           buffer.size() < (1 << 20))
        buffer.resize(buffer.size() * 2);
    if (found && found->pw_dir)
        return QFile::decodeName(found->pw_dir);
    return QStringLiteral("/");
}

QString CFileHelper::RemoveInvalidFileNameChars(const QString& text)
{
    static const QString kInvalid = QStringLiteral("\\/:*?\"<>|%");
    QString result = text;
    for (const QChar c : kInvalid)
        result.remove(c);
    // Trimming comes last, because a removal can expose a space: "name ?" becomes "name " and then
    // "name". Text made only of removed characters ends up empty.
    return result.trimmed();
}

// ---- Files and directories -----------------------------------------------------------------------

bool CFileHelper::isFileUnreadable(const QString& path)
{
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        file.close();
        return false;
    }
    // Failures of another kind, such as ResourceError, also give false, so false does not prove
    // that the file can be read.
    return file.error() == QFileDevice::OpenError;
}

// Returns the first braced text after the key, braces included. In "Id = {AB}" the key "Id" is at
// 0 and the braces at 5 and 8, so four characters are taken. A line lacking either brace is
// skipped, and value is untouched when nothing matches.
bool CFileHelper::FindBracedValueInFile(const QString& path, const QString& key, QString& value)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream stream(&file);
    QString line;
    while (stream.readLineInto(&line)) {
        const int at = line.indexOf(key);
        if (at < 0)
            continue;
        const int open = line.indexOf(QLatin1Char('{'), at);
        if (open < 0)
            continue;
        const int close = line.indexOf(QLatin1Char('}'), open + 1);
        if (close < 0)
            continue;
        value = line.mid(open, close - open + 1);
        return true;
    }
    return false;
}

bool CFileHelper::DeleteEntries(const QStringList& paths)
{
    // Files and links go first so that listed directories may be empty by the second pass. That
    // pass keeps the list order and rmdir() takes only empty directories, so nested ones must be
    // listed child before parent. Single failures are not reported.
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (!info.isDir() || info.isSymLink())
            QFile::remove(path);
    }
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (info.isDir() && !info.isSymLink())
            QDir().rmdir(path);
    }
    return true;
}

bool CFileHelper::DirTreeHasFiles(const QString& directory)
{
    const QFileInfoList entries = QDir(directory).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::DirsFirst);
    for (const QFileInfo& entry : entries) {
        // The link test must come before isDir(), which follows links. A link counts as content
        // and is never entered, so a link cycle cannot trap the recursion.
        if (entry.isSymLink() || entry.isFile())
            return true;
        if (entry.isDir() && DirTreeHasFiles(entry.filePath()))
            return true;
    }
    return false;
}

bool CFileHelper::ClearAndDeleteDir(const QString& path) { return CSimpleFileHelper::ClearAndDeleteDir(path, 3); }

ZlvResult CFileHelper::GetDirSize(const QString& path, quint64* size) { return CSimpleFileHelper::GetDirSize(path, size); }
