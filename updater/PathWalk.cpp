/*
 * Resolves a path to a folder one name at a time, holding an O_PATH descriptor of the place
 * reached, so what is checked is the very object the next step starts from. Walk does the work for
 * all the public calls: the two WalkTo functions hand its result to the caller, while
 * OwnsWholePath and KeepsOwnEntries keep only the verdict and close the descriptor. Links are
 * expanded by hand into the queue of names still to go, which lets their owner be checked before
 * they are followed.
 */
#include "updater/PathWalk.h"

#include <QList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const int MAX_LINKS = 40; // as the kernel allows

// Root, and the one user besides it whose folders and links a walk trusts.
bool Trusted(uid_t owner, uid_t user)
{
    return owner == 0 || owner == user;
}

// What a walk checks of the folders on its way.
enum class Check {
    None,
    WholePath,   // nobody else may change a folder on the way, nor put anything into the last
    SharedLast,  // the last may be open to others as /tmp is
};

// A folder others may write lets them replace what stands in it, unless the sticky bit keeps
// their hands off the entries of its owner.
bool OthersMayChange(const struct stat& st, bool last, Check check, uid_t user)
{
    // Behind a sticky bit others cannot replace the entry the walk goes on through, but they can
    // still add new ones, so for the last folder it counts under SharedLast only. Root's folder of
    // mode 1777 passes in mid-path; as the last folder it fails WholePath.
    const bool stickyCounts = !last || check == Check::SharedLast;
    return !Trusted(st.st_uid, user) ||
           ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(stickyCounts && (st.st_mode & S_ISVTX)));
}

// Doubled slashes and "." vanish, but ".." stays and is opened like another name, from the folder
// really reached: "/a//b/../c/" gives a, b, .., c.
QList<QByteArray> Names(const QByteArray& path)
{
    QList<QByteArray> names;
    for (const QByteArray& name : path.split('/'))
        if (!name.isEmpty() && name != ".")
            names << name;
    return names;
}

FolderWalk Walk(const QByteArray& path, Check check, uid_t user)
{
    FolderWalk walk;
    if (path.isEmpty()) {
        walk.error = ENOENT;
        return walk;
    }
    const bool absolute = path.startsWith('/');
    int current = open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    // Empty for an absolute path, so that adding '/' and a name gives "/usr" and not "//usr".
    QByteArray walked = absolute ? QByteArray() : QByteArray(".");
    QList<QByteArray> pending = Names(path);
    int links = 0;
    struct stat st;
    if (current < 0 || fstat(current, &st) != 0) {
        walk.error = errno;
        if (current >= 0)
            close(current);
        return walk;
    }
    // Closes current, so it ends the walk; a caller that still holds next closes that first. The
    // errno is passed as an argument and so is read before close can change it.
    const auto stopAt = [&](FolderWalk::Stop stop, const QByteArray& where, int error) {
        close(current);
        walk.stop = stop;
        walk.where = where;
        walk.error = error;
        return walk;
    };
    if (check != Check::None && OthersMayChange(st, pending.isEmpty(), check, user))
        return stopAt(FolderWalk::Stop::ForeignFolder, absolute ? QByteArray("/") : walked, 0);

    while (!pending.isEmpty()) {
        const QByteArray name = pending.takeFirst();
        const QByteArray here = walked + '/' + name;
        // With O_PATH, O_NOFOLLOW opens a link itself instead of failing, so fstat reports the
        // link's own owner.
        const int next = openat(current, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 || fstat(next, &st) != 0) {
            const int error = errno;
            if (next >= 0)
                close(next);
            return stopAt(FolderWalk::Stop::Failed, here, error);
        }
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            // The empty name reads the link already open as next, so the target comes from the
            // same link whose owner is checked. A result that fills the buffer may be cut short
            // and is refused.
            const ssize_t n = readlinkat(next, "", target, sizeof target);
            const int error = n < 0 ? errno : ENAMETOOLONG;
            close(next);
            if (!Trusted(st.st_uid, user))
                return stopAt(FolderWalk::Stop::ForeignLink, here, 0);
            if (n <= 0 || size_t(n) >= sizeof target)
                return stopAt(FolderWalk::Stop::Failed, here, error);
            // The 40th link is still followed, the 41st ends the walk; this also ends links that
            // form a loop.
            if (++links > MAX_LINKS)
                return stopAt(FolderWalk::Stop::Failed, here, ELOOP);
            const QByteArray to(target, int(n));
            // The target's names go before those left. With b/c as the target and x still to come,
            // the queue becomes b, c, x, taken from the folder that holds the link, as current has
            // not moved.
            pending = Names(to) + pending;
            if (to.startsWith('/')) {
                const int top = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
                if (top < 0)
                    return stopAt(FolderWalk::Stop::Failed, here, errno);
                close(current);
                current = top;
                walked.clear();
            }
            continue;
        }
        // O_DIRECTORY could not be asked for when opening, since it would have refused links too.
        if (!S_ISDIR(st.st_mode)) {
            close(next);
            return stopAt(FolderWalk::Stop::Failed, here, ENOTDIR);
        }
        close(current);
        current = next;
        walked = here;
        if (check != Check::None && OthersMayChange(st, pending.isEmpty(), check, user))
            return stopAt(FolderWalk::Stop::ForeignFolder, walked, 0);
    }
    // A FolderWalk starts out as Failed, so success has to be set; the open descriptor now passes
    // to the caller.
    walk.stop = FolderWalk::Stop::None;
    walk.fd = current;
    walk.where = walked;
    return walk;
}

// *why is written only when the walk stops; after a success it keeps its old content.
bool WalkChecked(const QByteArray& path, Check check, QByteArray* why)
{
    FolderWalk walk = Walk(path, check, geteuid());
    if (walk.fd >= 0)
        close(walk.fd);
    if (why && walk.stop != FolderWalk::Stop::None)
        *why = DescribeStop(walk);
    return walk.stop == FolderWalk::Stop::None;
}

} // namespace

// Even without folder checks, a link owned by neither root nor the effective user stops the walk.
FolderWalk WalkToFolder(const QByteArray& path)
{
    return Walk(path, Check::None, geteuid());
}

FolderWalk WalkToFolderOfUser(const QByteArray& path, uid_t user)
{
    return Walk(path, Check::WholePath, user);
}

QByteArray DescribeStop(const FolderWalk& walk)
{
    switch (walk.stop) {
    case FolderWalk::Stop::None:
        break;
    case FolderWalk::Stop::ForeignLink:
        return walk.where + " is a link of another user";
    case FolderWalk::Stop::ForeignFolder:
        return walk.where + " is another user's or open to others";
    case FolderWalk::Stop::Failed:
        return walk.where + ": " + QByteArray(std::strerror(walk.error));
    }
    return QByteArray();
}

bool OwnsWholePath(const QByteArray& path, QByteArray* why)
{
    return WalkChecked(path, Check::WholePath, why);
}

// For a /tmp owned by root with mode 1777 this is true, where OwnsWholePath is false.
bool KeepsOwnEntries(const QByteArray& path, QByteArray* why)
{
    return WalkChecked(path, Check::SharedLast, why);
}
