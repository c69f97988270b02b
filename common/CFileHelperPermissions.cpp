// Permissions, owners and file operations on behalf of a user.
#include "common/CAuthHelper.h"
#include "common/CFileHelper.h"
#include "common/Logger.h"
#include "common/UserDb.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define UTILS_TAG "cmn_utils"

namespace {

// Never follow a final symbolic link; never block on or take over a terminal that was swapped in.
constexpr int kChangeOpenFlags = O_RDONLY | O_NOFOLLOW | O_LARGEFILE | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Converts to the byte form the system calls take. Keep the returned array in a variable wherever
// its pointer is needed beyond one statement.
QByteArray native(const QString& path) { return QFile::encodeName(path); }

// Children of a walked directory: regular files and directories, hidden ones too, never symbolic links.
template <typename Fn>
ZlvResult walkChildren(const QFileInfo& dir, Fn visit)
{
    // Compared with each entry below, so a listing that names the directory itself cannot send the
    // recursion round for ever.
    const QString self = dir.absoluteFilePath();
    const QFileInfoList entries =
        QDir(self).entryInfoList(QDir::Files | QDir::AllDirs | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot,
                                 QDir::DirsLast);
    // Files come before subdirectories. The first real failure ends the walk, and entries visited
    // before it keep their changes; nothing is rolled back.
    for (const QFileInfo& entry : entries) {
        if (entry.absoluteFilePath() == self)
            continue;
        ZlvResult r = visit(entry);
        // An entry that vanished meanwhile is no error.
        if (failed(r) && r != ZlvResult::PathNotFound)
            return r;
    }
    return ZlvResult::Ok;
}

// Tells whether a file has further names. Directories are left out because their link count
// normally exceeds one through "." and the ".." of subdirectories. links is written only when the
// result is true, and a failing fstat() counts as a single link.
bool hasSeveralLinks(int fd, bool isDir, unsigned long* links)
{
    struct stat st;
    if (isDir || fstat(fd, &st) != 0 || st.st_nlink < 2)
        return false;
    *links = (unsigned long)st.st_nlink;
    return true;
}

struct UserIds {
    // Separates "user not found" from uid 0. The ids default to 0, so using them without this flag
    // would mean root.
    bool known = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

// The helper must not be null; the callers test it first.
UserIds idsOf(const CAuthHelper* helper)
{
    UserIds ids;
    UserDb::User entry;
    if (UserDb::userByName(helper->getUserName().toUtf8(), entry)) {
        ids.known = true;
        ids.uid = entry.uid;
        ids.gid = entry.gid;
    }
    return ids;
}

bool maskHas(const QString& path, CAuthHelper* helper, unsigned int bit)
{
    // An empty path or a null helper means no access, and the FileCan functions rely on this
    // instead of testing for themselves.
    if (path.isEmpty() || !helper)
        return false;
    return (helper->CheckFile(path) & bit) != 0;
}

} // namespace

bool CFileHelper::RawFilePermissions::getPermission(Subject subject, unsigned int& value) const
{
    auto it = m_perms.constFind(subject);
    // Absent is not the same as zero: value is left untouched here, and callers then keep the bits
    // the file already has.
    if (it == m_perms.constEnd())
        return false;
    value = it.value();
    return true;
}

// Read and write for the owner become 0600; read for others becomes 044, since group and world are
// handled as one subject. An absent argument leaves the subject out, whereas a zero argument
// stores an empty mask that takes the rights away.
CFileHelper::RawFilePermissions CFileHelper::RawFilePermissions::fromSimplePermissions(
    std::optional<unsigned int> owner, std::optional<unsigned int> others)
{
    auto raw = [](unsigned int simple, unsigned int r, unsigned int w, unsigned int x) {
        return ((simple & ZLV_SIMPLE_READ) ? r : 0) | ((simple & ZLV_SIMPLE_WRITE) ? w : 0) |
               ((simple & ZLV_SIMPLE_EXECUTE) ? x : 0);
    };
    RawFilePermissions perms;
    if (owner)
        perms.setPermission(Owner, raw(*owner, 0400, 0200, 0100));
    if (others)
        perms.setPermission(Others, raw(*others, 044, 022, 011));
    return perms;
}

ZlvResult CFileHelper::GetSimplePermissionsToFile(QString const& path, unsigned int& owner, unsigned int& others,
                                                   bool& groupDiffers, CAuthHelper*)
{
    return CAuth::GetSimplePermissionsToFile(path, owner, others, groupDiffers) ? ZlvResult::Ok
                                                                               : ZlvResult::PermissionsUnreadable;
}

ZlvResult CFileHelper::SetSimplePermissionsToFile(QString const& path, CAuthHelper* helper,
                                                   std::optional<unsigned int> owner,
                                                   std::optional<unsigned int> others, bool recursive)
{
    QFileInfo fi(path);
    if (!fi.exists()) {
        ZLV_LOG(0, UTILS_TAG, "%s: file does not exists (path=%s)", "SetSimplePermissionsToFile",
                native(path).constData());
        return ZlvResult::PathNotFound;
    }
    return setRawPermission(fi, helper, RawFilePermissions::fromSimplePermissions(owner, others), recursive);
}

ZlvResult CFileHelper::setRawPermission(QFileInfo const& fi, CAuthHelper* helper, RawFilePermissions const& perms,
                                         bool recursive)
{
    // QFileInfo may answer from cached data, so an entry that passes here can already be gone. The
    // later steps therefore look at the file system again.
    if (!fi.exists()) {
        ZLV_LOG(0, UTILS_TAG, "%s: file does not exists (path=%s)", "setRawPermission",
                native(fi.filePath()).constData());
        return ZlvResult::PathNotFound;
    }
    if (!fi.isFile() && !fi.isDir()) {
        // A fresh query separates an entry that vanished, which is fine, from one that exists but
        // is neither file nor directory, such as a device, which is refused.
        if (!QFileInfo(fi.filePath()).exists())
            return ZlvResult::Ok;
        ZLV_ASSERT(fi.isFile() || fi.isDir() || !QFileInfo( fi.filePath() ).exists(), UTILS_TAG);
        return ZlvResult::InvalidParam;
    }
    const bool isDir = fi.isDir();
    // A link to a directory is not a way into it.
    if (isDir && recursive && !fi.isSymLink()) {
        // The children are done before the directory itself. The other way round, a mask without
        // read or search rights could shut the walk out of its own directory.
        ZlvResult r = walkChildren(fi, [&](const QFileInfo& child) {
            return setRawPermission(child, helper, perms, true);
        });
        if (failed(r))
            return r;
    }

    const QString path = fi.absoluteFilePath();
    const QByteArray nativePath = native(path);
    unsigned int owner = 0, others = 0;
    bool groupDiffers = false;
    ZlvResult r = GetSimplePermissionsToFile(path, owner, others, groupDiffers, helper);
    // A vanished file is reported as PathNotFound because walkChildren() tolerates just that
    // result; another code would stop the whole walk.
    if (failed(r))
        return QFileInfo::exists(path) ? r : ZlvResult::PathNotFound;

    unsigned int value = 0;
    const bool hasOwner = perms.getPermission(RawFilePermissions::Owner, value);
    const bool hasOthers = perms.getPermission(RawFilePermissions::Others, value);
    // Compares only the subjects the caller named. If just an owner mask of 0600 is asked for and
    // the owner has read and write, both sides hold 0600 and the file is not touched, whatever the
    // others may do.
    if (RawFilePermissions::fromSimplePermissions(hasOwner ? std::optional<unsigned int>(owner) : std::nullopt,
                                                  hasOthers ? std::optional<unsigned int>(others) : std::nullopt) ==
        perms)
        return ZlvResult::Ok;

    // Whoever may read a directory may also search it.
    RawFilePermissions wanted = perms;
    // The given masks of a directory gain their search bits before the mode is put together: 0600
    // becomes 0700 and 044 becomes 055.
    if (isDir) {
        if (wanted.getPermission(RawFilePermissions::Owner, value))
            wanted.setPermission(RawFilePermissions::Owner, value | 0100);
        if (wanted.getPermission(RawFilePermissions::Others, value))
            wanted.setPermission(RawFilePermissions::Others, value | 011);
    }

    struct stat st;
    // The present mode is needed to fill in the subjects the caller left out.
    if (stat(nativePath.constData(), &st) != 0) {
        int err = errno;
        ZLV_LOG(0, UTILS_TAG, "setRawPermission(): stat( '%s' ) return error %ld (%s)", nativePath.constData(),
                long(err), strerror(err));
        return err == ENOENT ? ZlvResult::PathNotFound : ZlvResult::PermissionChange;
    }
    // Each half comes from the request or, if absent there, from the file. With a file at 0754 and
    // only an owner mask of 0600, the halves are 0600 and 054, so the new mode is 0654. Only the
    // nine permission bits are assembled.
    mode_t mode = st.st_mode & 0700;
    if (wanted.getPermission(RawFilePermissions::Owner, value))
        mode = value & 0700;
    mode |= wanted.getPermission(RawFilePermissions::Others, value) ? (value & 077) : (st.st_mode & 077);
    mode_t dirExtra = 0;
    // Works on the finished mode, so it also reaches a subject that kept its old bits: a directory
    // at 0744 with only an owner mask of 0700 becomes 0755.
    if (isDir) {
        if (mode & 0400)
            dirExtra |= 0100;
        if (mode & 044)
            dirExtra |= 011;
    }

    // From here on the descriptor is used and not the path, so the link count and the mode change
    // concern the same object even if the path is replaced in between.
    int fd = open(nativePath.constData(), kChangeOpenFlags);
    if (fd < 0)
        return ZlvResult::Ok;
    unsigned long links = 0;
    // All names of a file share one mode, so a change here would also show under names outside the
    // tree. Such a file is skipped and counts as success, which lets a recursive walk go on.
    if (hasSeveralLinks(fd, isDir, &links)) {
        ZLV_LOG(3, UTILS_TAG, "Change perms: skipping file '%s' due it has %lu of hard links", nativePath.constData(),
                links);
        close(fd);
        return ZlvResult::Ok;
    }
    r = ZlvResult::Ok;
    if (fchmod(fd, mode | dirExtra) != 0) {
        int err = errno;
        if (err == ENOENT) {
            r = ZlvResult::PathNotFound;
        } else if (!(err == EPERM && getuid() == 0)) {
            // Root's EPERM comes from file systems without owners or modes; nothing to do there.
            ZLV_LOG(0, UTILS_TAG, "Can't change permissions (mode %0#4o, dir_mode %0#4o) to file '%s' by error %d ('%s')",
                    unsigned(mode), unsigned(dirExtra), nativePath.constData(), err, strerror(err));
            r = ZlvResult::PermissionChange;
        }
    }
    close(fd);
    return r;
}

// Takes the same course as setRawPermission(): children first, then a check for needless work,
// then the change through a descriptor. A recursive call stops at the first real failure and
// leaves the entries already changed with their new owner.
ZlvResult CFileHelper::setRawFileOwner(QFileInfo const& fi, unsigned int uid, unsigned int gid, bool recursive)
{
    if (!fi.exists()) {
        ZLV_LOG(0, UTILS_TAG, "%s: file does not exists (path=%s)", "setRawFileOwner",
                native(fi.filePath()).constData());
        return ZlvResult::PathNotFound;
    }
    if (!fi.isFile() && !fi.isDir()) {
        if (!QFileInfo(fi.filePath()).exists())
            return ZlvResult::Ok;
        ZLV_ASSERT(fi.isFile() || fi.isDir() || !QFileInfo( fi.filePath() ).exists(), UTILS_TAG);
        return ZlvResult::InvalidParam;
    }
    const bool isDir = fi.isDir();
    if (isDir && recursive && !fi.isSymLink()) {
        // Each child gets the same two ids. PathNotFound from a child that has gone is swallowed
        // by walkChildren().
        ZlvResult r = walkChildren(fi, [&](const QFileInfo& child) { return setRawFileOwner(child, uid, gid, true); });
        if (failed(r))
            return r;
    }

    const QString path = fi.absoluteFilePath();
    const QByteArray nativePath = native(path);
    struct stat st;
    if (stat(nativePath.constData(), &st) != 0) {
        ZLV_LOG(0, UTILS_TAG, "%s: stat() failed with errno = %d for file (path=%s)", "setRawFileOwner", errno,
                nativePath.constData());
        return QFileInfo::exists(path) ? ZlvResult::OwnerChange : ZlvResult::PathNotFound;
    }
    // Both ids must match for the entry to be skipped; a right owner with a wrong group still goes
    // through fchown().
    if (st.st_uid == uid && st.st_gid == gid)
        return ZlvResult::Ok;

    int fd = open(nativePath.constData(), kChangeOpenFlags);
    if (fd < 0) {
        int err = errno;
        ZLV_LOG(0, UTILS_TAG, "Couldn't to open file '%s' due error %d", nativePath.constData(), err);
        // Separates a file that has just disappeared from one that could not be opened, so that
        // only the latter ends a recursive walk.
        return err == ENOENT ? ZlvResult::PathNotFound : ZlvResult::OwnerChange;
    }
    unsigned long links = 0;
    // Ownership belongs to the file and not to the name, so a file with further names is left as
    // it is and reported as success.
    if (hasSeveralLinks(fd, isDir, &links)) {
        ZLV_LOG(3, UTILS_TAG, "Change owner: skipping file '%s' due it has %lu of hard links", nativePath.constData(),
                links);
        close(fd);
        return ZlvResult::Ok;
    }
    ZlvResult r = ZlvResult::Ok;
    if (fchown(fd, uid, gid) != 0) {
        int err = errno;
        if (err == ENOENT) {
            // For root an EPERM leaves the result at Ok; for another user the same error is logged
            // and becomes OwnerChange.
            r = ZlvResult::PathNotFound;
        } else if (!(err == EPERM && getuid() == 0)) {
            ZLV_LOG(0, UTILS_TAG, "Change owner failed for '%s' by error %d", nativePath.constData(), err);
            r = ZlvResult::OwnerChange;
        }
    }
    close(fd);
    return r;
}

bool CFileHelper::setOwner(QString const& path, CAuthHelper* helper, bool recursive)
{
    // False here means that no change was attempted. Callers cannot tell it from a failed change,
    // so for the default application user ChangeFilePermissions() reports an error.
    if (!helper || helper->isDefaultAppUser())
        return false;
    QFileInfo fi(path);
    if (!fi.exists()) {
        ZLV_LOG(0, UTILS_TAG, "%s: file does not exists (path=%s)", "setOwner", native(path).constData());
        return false;
    }
    UserDb::User entry;
    int error = 0;
    // Resolved once, before the walk; the same user and primary group are then applied to every
    // entry reached.
    if (!UserDb::userByName(helper->getUserName().toUtf8(), entry, &error)) {
        ZLV_LOG(0, UTILS_TAG, "getpwnam() failed for user '%s' with error code %d",
                helper->getUserName().toUtf8().constData(), error);
        return false;
    }
    return !failed(setRawFileOwner(fi, entry.uid, entry.gid, recursive));
}

bool CFileHelper::setOwnerByTemplate(QString const& path, QString const& templatePath, CAuthHelper*, bool recursive)
{
    QFileInfo fi(path);
    if (!fi.exists()) {
        ZLV_LOG(0, UTILS_TAG, "%s: file does not exists (path=%s)", "setOwnerByTemplate", native(path).constData());
        return false;
    }
    const QByteArray nativeTemplate = native(templatePath);
    if (!QFileInfo::exists(templatePath)) {
        ZLV_LOG(0, UTILS_TAG, "%s: template file does not exists (path=%s)", "setOwnerByTemplate",
                nativeTemplate.constData());
        return false;
    }
    struct stat st;
    // stat() follows links, so a template that is a link lends the ids of its target.
    if (stat(nativeTemplate.constData(), &st) != 0) {
        ZLV_LOG(0, UTILS_TAG, "%s: stat() failed with errno = %d for template file (path=%s)", "setOwnerByTemplate",
                errno, nativeTemplate.constData());
        return false;
    }
    return !failed(setRawFileOwner(fi, st.st_uid, st.st_gid, recursive));
}

ZlvResult CFileHelper::ChangeFilePermissions(QString const&, QString const& destination, CAuthHelper* helper)
{
    // All causes of failure, from an unknown user to a refused change, become the same code. The
    // recursion flag is false, so a directory given here changes alone.
    return setOwner(destination, helper, false) ? ZlvResult::Ok : ZlvResult::PermissionChange;
}

// Hands over the directory itself, then its files and subfolders, recursing by itself and not
// through setOwner(). If the directory cannot be changed, its contents are not tried.
ZlvResult CFileHelper::ChangeDirectoryPermissions(QString const& source, QString const& qsDest, CAuthHelper* helper)
{
    if (qsDest.isEmpty()) {
        ZLV_ASSERT(! qsDest.isEmpty(), UTILS_TAG);
        return ZlvResult::OwnerChange;
    }
    ZlvResult r = ChangeFilePermissions(source, qsDest, helper);
    if (failed(r))
        return r;
    // Links are left alone: following one would hand over whatever it points at.
    const QString self = QFileInfo(qsDest).absoluteFilePath();
    const QFileInfoList entries =
        QDir(qsDest).entryInfoList(QDir::Files | QDir::AllDirs | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (entry.isDir()) {
            // A subfolder that cannot be handed over does not stop the rest of the tree; it logs its own failure.
            if (entry.absoluteFilePath() != self)
                static_cast<void>(ChangeDirectoryPermissions(source, entry.absoluteFilePath(), helper));
            continue;
        }
        r = ChangeFilePermissions(source, entry.absoluteFilePath(), helper);
        // A file that fails ends the work in its own folder. Within a subfolder that result is
        // dropped by the caller above, so only failures at the top level reach the outside.
        if (failed(r))
            return r;
    }
    return ZlvResult::Ok;
}

bool CFileHelper::FileCanRead(QString const& path, CAuthHelper* helper)
{
    return maskHas(path, helper, ZLV_FILE_ACCESS_READ);
}

bool CFileHelper::FileCanWrite(QString const& path, CAuthHelper* helper)
{
    return maskHas(path, helper, ZLV_FILE_ACCESS_WRITE);
}

bool CFileHelper::FileCanExecute(QString const& path, CAuthHelper* helper)
{
    return maskHas(path, helper, ZLV_FILE_ACCESS_EXECUTE);
}

bool CFileHelper::FileExists(QString const& path, CAuthHelper* helper)
{
    // Tested here because the result below is inverted: existence is the absence of three bits, so
    // a missing helper must not fall through to a yes.
    if (path.isEmpty() || !helper)
        return false;
    // A user missing from the database still sees what exists.
    return (helper->CheckFile(path) &
            (ZLV_FILE_ACCESS_REFUSED | ZLV_FILE_ACCESS_NOT_FOUND | ZLV_FILE_ACCESS_OTHER_ERROR)) == 0;
}

bool CFileHelper::DirectoryExists(QString const& path, CAuthHelper* helper)
{
    // Asks the helper twice: first to rule out a refused or missing path, then for the directory
    // bit.
    return FileExists(path, helper) && maskHas(path, helper, ZLV_FILE_ACCESS_DIRECTORY);
}

bool CFileHelper::DirectoryCanRead(QString const& path, CAuthHelper* helper)
{
    // Listing the names takes the read right and reaching the entries takes the execute right, so
    // both are required.
    return FileCanExecute(path, helper) && FileCanRead(path, helper);
}

// Climbs from the path to the root and wants the read right at each level below "/". For "/a/b/c"
// it asks about "/a/b/c", "/a/b" and "/a", then reaches "/" and returns true without asking about
// it.
bool CFileHelper::CanReadPathToRoot(QString const& path, CAuthHelper* helper)
{
    if (path.isEmpty() || !helper)
        return false;
    // The path is made absolute and cleaned first, as the loop can succeed only by arriving at
    // exactly "/".
    QString current = QDir::cleanPath(QDir(path).absolutePath());
    for (;;) {
        if (current == QLatin1String("/"))
            return true;
        if (!FileCanRead(current, helper))
            return false;
        const QString parent = QFileInfo(current).path();
        // Ends the climb if there is no further parent; otherwise the loop would repeat the same
        // path for ever.
        if (parent == current || parent.isEmpty())
            return false;
        current = parent;
    }
}

// Creates a single level; the parent must already exist. CreateDirectoryTree() calls it once for
// each missing level, from the top down.
bool CFileHelper::CreateDirectoryPath(QString const& path, CAuthHelper* helper)
{
    if (!helper)
        return false;
    UserIds ids;
    // The default application user needs no change of owner, so ids stays unknown. For others an
    // unknown name ends the call before anything is created.
    if (!helper->isDefaultAppUser()) {
        ids = idsOf(helper);
        if (!ids.known)
            return false;
    }
    const QString parent = QFileInfo(path).dir().absolutePath();
    // A new entry needs write and search rights on the parent, so both are asked for on behalf of
    // the user.
    if (!DirectoryExists(parent, helper) || !FileCanWrite(parent, helper) || !FileCanExecute(parent, helper))
        return false;

    // Stays in scope until the function returns, so the directory is made and handed over while it
    // exists.
    CAuthHelperImpersonateWrapper _wrapper(helper);
    if (!_wrapper.wasImpersonated()) {
        ZLV_ASSERT(_wrapper.wasImpersonated(), UTILS_TAG);
        return false;
    }
    if (!QDir().mkdir(path))
        return false;
    // The outcome of the handover is discarded, so true means that the directory was created.
    // lchown() changes a link itself and not its target, should one stand at the path by now.
    if (ids.known)
        (void)lchown(native(path).constData(), ids.uid, ids.gid);
    return true;
}

// Creates the missing levels one by one and, if one fails, takes back those it made. With "/a"
// present, "/a/b" created and "/a/b/c" failing, "/a/b" is removed again and "/a" stays.
bool CFileHelper::CreateDirectoryTree(QString const& path, CAuthHelper* helper)
{
    if (!helper)
        return false;
    const QString absolute = QDir(path).absolutePath();
    QStringList chain;
    QString prefix;
    // Builds the chain from the top: "/a/b/c" gives "/a", "/a/b" and "/a/b/c". For "/" the chain
    // is empty and the call succeeds at once.
    for (const QString& part : absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        prefix += QLatin1Char('/') + part;
        chain.append(prefix);
    }

    QStringList created;
    unsigned int mask = 0;
    // This name hides the failed() result check inside this function.
    QString failed;
    for (const QString& element : chain) {
        if (DirectoryExists(element, helper))
            continue;
        mask = helper->CheckFile(element);
        // Only a level reported as not found is created. One that is refused, or taken by
        // something other than a directory, ends the loop, and mask keeps its value for the log
        // below.
        if (!(mask & ZLV_FILE_ACCESS_NOT_FOUND) || !CreateDirectoryPath(element, helper)) {
            failed = element;
            break;
        }
        created.append(element);
    }
    if (failed.isEmpty())
        return true;

    const QByteArray nativeFailed = native(failed);
    if (mask & (ZLV_FILE_ACCESS_REFUSED | ZLV_FILE_ACCESS_OTHER_ERROR))
        ZLV_LOG(0, UTILS_TAG, "Unable to create directory by invalid mask =%d(err: perm=%d, other=%d ), path='%s'",
                int(mask), int(mask & ZLV_FILE_ACCESS_REFUSED), int(mask & ZLV_FILE_ACCESS_OTHER_ERROR),
                nativeFailed.constData());
    else
        ZLV_LOG(0, UTILS_TAG, "CreateDirectoryPath() return error for path='%s'", nativeFailed.constData());
    // Backwards, so the deepest goes first, since rmdir() removes only empty directories. One that
    // has been filled in the meantime therefore survives.
    for (int i = created.size() - 1; i >= 0; --i)
        QDir().rmdir(created.at(i));
    return false;
}

bool CFileHelper::CreateBlankFile(QString path, CAuthHelper* helper)
{
    if (!helper)
        return false;
    const QByteArray nativePath = native(path);
    UserIds ids;
    if (!helper->isDefaultAppUser()) {
        ids = idsOf(helper);
        if (!ids.known) {
            ZLV_LOG(0, UTILS_TAG, "Can't create blank file '%s', user not found: %s", nativePath.constData(),
                    helper->getUserName().toUtf8().constData());
            return false;
        }
    }
    // Begins before the tree is built, and CreateDirectoryPath() sets up its own wrapper for the
    // same helper, so the two must be able to nest.
    CAuthHelperImpersonateWrapper _wrapper(helper);
    if (!_wrapper.wasImpersonated()) {
        ZLV_ASSERT(_wrapper.wasImpersonated(), UTILS_TAG);
        return false;
    }
    const QString parent = QFileInfo(path).absolutePath();
    if (!CreateDirectoryTree(parent, helper))
        return false;
    // Asked after the tree has been built, because before that the parent may not have existed.
    if (!FileCanWrite(parent, helper) || !FileCanExecute(parent, helper))
        return false;

    // The file is handed to the user afterwards, so nothing planted at the path may be taken over:
    // only a fresh file, or a plain file of root or of that user with a single name, is accepted.
    int fd = open(nativePath.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Only an existing entry leads to the second open. That one neither creates nor truncates, so
    // an accepted file keeps its contents, and O_NONBLOCK prevents a wait on a pipe.
    if (fd < 0 && errno == EEXIST)
        fd = open(nativePath.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    // With a known uid of 1000, an entry owned by 0 or 1000 and having one link is accepted; one
    // owned by 1001, or with two links, is refused. For the default user the effective uid takes
    // the place of 1000.
    const uid_t expected = ids.known ? ids.uid : geteuid();
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
        (st.st_uid != 0 && st.st_uid != expected)) {
        ZLV_LOG(0, UTILS_TAG, "Can't create blank file '%s', the existing entry is not a plain file of the user",
                nativePath.constData());
        close(fd);
        return false;
    }
    // A failed handover is logged but does not change the result: the file exists, though its
    // owner may be the old one.
    if (ids.known && fchown(fd, ids.uid, ids.gid) != 0)
        ZLV_LOG(0, UTILS_TAG, "chown call was failed for file '%s' with error code %d", nativePath.constData(), errno);
    close(fd);
    return true;
}

// The helper only answers questions about rights here; the removal runs without impersonation, so
// these checks must all come before it.
bool CFileHelper::RemoveEntry(QString const& path, CAuthHelper* helper)
{
    if (!helper || !FileExists(path, helper))
        return false;
    const QFileInfo fi(path);
    const QString parent = fi.absolutePath();
    // Unix itself asks only for rights on the parent directory; the write right on the entry is an
    // additional condition.
    if (!FileCanWrite(parent, helper) || !FileCanExecute(parent, helper) || !FileCanWrite(path, helper))
        return false;
    // Only a real directory goes to rmdir(), which fails if it is not empty. A link to a directory
    // is removed as a link and its target stays.
    if (fi.isDir() && !fi.isSymLink())
        return QDir().rmdir(path);
    return QFile::remove(path);
}

bool CFileHelper::RenameEntry(QString const& from, QString const& to, CAuthHelper* helper)
{
    // An existing target is refused and not replaced, unlike in MoveFile().
    if (!helper || !FileExists(from, helper) || FileExists(to, helper))
        return false;
    const QString toDir = QFileInfo(to).absolutePath();
    const QString fromDir = QFileInfo(from).absolutePath();
    if (!FileCanWrite(toDir, helper) || !FileCanExecute(toDir, helper) || !FileCanWrite(from, helper))
        return false;
    // Moving between directories also removes a name from the old one, so that one must be
    // writable too. Within one directory the check above has already covered it.
    if (fromDir != toDir && !FileCanWrite(fromDir, helper))
        return false;
    return QDir().rename(from, to);
}

QString CFileHelper::GetFileOwnerName(QString const& path, bool backslashForm)
{
    return CAuthHelper::GetFileOwnerFullName(path, backslashForm);
}
