#pragma once
// What one migration session created on the destination storage: its folder (the ".zvm" bundle
// or the ".zmigrated" folder) and the files in it, and their removal. Everything is reached
// through descriptors of the folder and of its parent opened once, so that no symbolic link that
// appears later leads the session elsewhere, and removal touches nothing it did not make.
// Thread-safe.

#include "common/ErrStatus.h"

#include <mutex>
#include <string>
#include <vector>

#include <sys/types.h>

namespace zrv {

class CreatedData {
public:
    CreatedData() = default;
    ~CreatedData();
    CreatedData(const CreatedData&) = delete;
    CreatedData& operator=(const CreatedData&) = delete;

    // Creates the destination folder, its last name made new under the parent: 0x8B52003 when
    // the folder exists already (a link included), the parent is not writable, on read-only or
    // full storage. Again for the folder the session made itself: ErrorSuccess. Another folder
    // replaces the one made before, which is removed.
    err_status_t createFolder(const std::string& destination);
    bool hasFolder() const;
    std::string folder() const;

    // A new file in the folder (no name it holds already, no link followed), open for reading and
    // writing; -1 with errno set. The caller owns the descriptor.
    int createFile(const std::string& name);
    // A file this session created, opened again; -1 for any other name.
    int openCreated(const std::string& name);

    // Removes what the session created, newest first, and inside its folder whatever was put there
    // meanwhile (links removed, never followed); keeps the folder when it is no longer the one the
    // session made. True only once the removal is on the storage: its folders synced, their file
    // system still writable. False when something could not be removed or may come back (logged).
    bool removeAll();

private:
    bool removeLocked();
    bool removeTree(int dirFd);
    static bool synced(int dirFd, const char* what);

    mutable std::mutex m_mutex;
    std::string m_destination;
    int m_parentFd = -1;
    int m_folderFd = -1;
    std::string m_folderName;
    dev_t m_folderDev = 0;
    ino_t m_folderIno = 0;
    std::vector<std::string> m_files;   // in the order they were made
};

} // namespace zrv
