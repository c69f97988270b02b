#pragma once
// Folders named by others, reached one name at a time so that no other user can steer where a
// path leads: a symbolic link on the way is followed only when root or this process's user owns
// it. Root runs patchwarden; a user's link in the middle of a path it is handed (a folder flipped
// to a link into root's own folders) must not make it read, write or delete there.

#include <QByteArray>

#include <sys/types.h>

struct FolderWalk {
    enum class Stop {
        None,          // fd is the folder
        ForeignLink,   // a link that another user owns; where holds its path
        ForeignFolder, // (checked walks only) a folder that another user owns or may change
        Failed,        // error holds the errno
    };
    Stop stop = Stop::Failed;
    int fd = -1;     // O_PATH descriptor of the folder, owned by the caller
    QByteArray where; // the path walked up to the place that stopped the walk
    int error = 0;
};

// The folder a path names, relative paths from the current folder.
FolderWalk WalkToFolder(const QByteArray& path);

// The folder a path names when nobody but root and the user may change it or any folder or link
// on the way, as OwnsWholePath checks for this process's user: the user's links are followed as
// root's are, and another user's folder or one open to others stops the walk. Whose the folder
// itself is, the caller checks.
FolderWalk WalkToFolderOfUser(const QByteArray& path, uid_t user);

// Why a walk stopped, in words ("<path> is a link of another user").
QByteArray DescribeStop(const FolderWalk& walk);

// True when the folder and every folder and link on the way to it belong to root or this user
// and nobody else may change them: no other user can put a file or a link into the folder, nor
// replace it or a folder above it (a folder that others may write must have the sticky bit, as
// /tmp has, and the folder itself nobody else may write). *why tells what fails, in words.
bool OwnsWholePath(const QByteArray& path, QByteArray* why = nullptr);

// As OwnsWholePath, but the folder itself may be open to others when its sticky bit keeps them
// from renaming or removing what root or this user put there (/tmp): what this process makes
// in it stays its own.
bool KeepsOwnEntries(const QByteArray& path, QByteArray* why = nullptr);
