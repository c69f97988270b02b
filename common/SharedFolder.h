#pragma once
// Folders that root writes into or reads from under a shared temporary directory. Any local user
// can make a name there first: such a folder is used only when nobody but root or the effective
// user can have made it or can change what lies in it.

#include <sys/stat.h>
#include <sys/types.h>

// `st` comes from lstat, or from fstat of a descriptor opened without following a link. True for
// a real directory of root or of `euid` that is sticky when others may write to it. Calls nothing,
// so it serves a crashed process too.
inline bool isTrustedFolder(const struct stat& st, uid_t euid)
{
    if (!S_ISDIR(st.st_mode) || (st.st_uid != 0 && st.st_uid != euid))
        return false;
    const bool othersWrite = st.st_mode & (S_IWGRP | S_IWOTH);
    return !othersWrite || (st.st_mode & S_ISVTX);
}
