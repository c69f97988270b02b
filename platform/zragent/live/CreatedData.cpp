#include "platform/zragent/live/CreatedData.h"

#include "common/Logger.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace zrv {

namespace {

const char kCategory[] = "ZRAgent";

void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// "/a/b/name/" → ("/a/b", "name"); a bare name lies in the current folder.
bool splitPath(std::string path, std::string& parent, std::string& name)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const size_t slash = path.rfind('/');
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    return !name.empty() && name != "." && name != "..";
}

} // namespace

CreatedData::~CreatedData()
{
    closeFd(m_folderFd);
    closeFd(m_parentFd);
}

err_status_t CreatedData::createFolder(const std::string& destination)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_folderFd >= 0 && destination == m_destination)
        return Global::ErrorSuccess;
    std::string parent, name;
    if (!splitPath(destination, parent, name)) {
        log_release("", kCategory, 0, "Error: The destination '%s' names no folder", destination.c_str());
        return Global::ErrDestinationNotCreated;
    }
    const int parentFd = ::open(parent.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
    if (parentFd < 0) {
        log_release("", kCategory, 0, "Error: Unable to open the folder '%s': %s", parent.c_str(), strerror(errno));
        return Global::ErrDestinationNotCreated;
    }
    // mkdirat never follows a link in the last name: a planted one gives EEXIST.
    int folderFd = -1;
    if (::mkdirat(parentFd, name.c_str(), 0755) != 0 ||
        (folderFd = ::openat(parentFd, name.c_str(), O_DIRECTORY | O_RDONLY | O_NOFOLLOW | O_CLOEXEC)) < 0) {
        const int error = errno;
        log_release("", kCategory, 0, "Error: Unable to create the destination folder '%s': %s", destination.c_str(),
                    strerror(error));
        ::close(parentFd);
        return Global::ErrDestinationNotCreated;
    }
    struct stat st;
    fstat(folderFd, &st);
    // A new destination before anything was migrated: the folder made for the old one goes.
    if (m_folderFd >= 0) {
        log_release("", kCategory, 1, "Warning: The destination changes from '%s' to '%s'", m_destination.c_str(),
                    destination.c_str());
        removeLocked();
    }
    m_parentFd = parentFd;
    m_folderFd = folderFd;
    m_folderName = name;
    m_folderDev = st.st_dev;
    m_folderIno = st.st_ino;
    m_destination = destination;
    log_release("", kCategory, 2, "Destination folder '%s' created", destination.c_str());
    return Global::ErrorSuccess;
}

bool CreatedData::hasFolder() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_folderFd >= 0;
}

std::string CreatedData::folder() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_destination;
}

int CreatedData::createFile(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_folderFd < 0 || name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        errno = EINVAL;
        return -1;
    }
    const int fd = ::openat(m_folderFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0)
        m_files.push_back(name);
    return fd;
}

int CreatedData::openCreated(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_folderFd < 0 || std::find(m_files.begin(), m_files.end(), name) == m_files.end()) {
        errno = ENOENT;
        return -1;
    }
    return ::openat(m_folderFd, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
}

// A removal is on the storage only once its folder is synced: a journal that aborted (its disk
// failed or ran out of space) loses what it had taken, and the next mount shows it again.
bool CreatedData::synced(int dirFd, const char* what)
{
    // EINVAL: a file system that cannot sync a folder says nothing about it either way.
    if (::fsync(dirFd) == 0 || errno == EINVAL)
        return true;
    log_release("", kCategory, 0, "Error: The removal in '%s' did not reach the storage: %s", what, strerror(errno));
    return false;
}

// Empties the folder `dirFd` (closed here), links and files unlinked, folders emptied first.
bool CreatedData::removeTree(int dirFd)
{
    DIR* dir = dirFd >= 0 ? fdopendir(dirFd) : nullptr;
    if (!dir) {
        log_release("", kCategory, 0, "Error: Unable to read a folder to remove: %s", strerror(errno));
        if (dirFd >= 0)
            ::close(dirFd);
        return false;
    }
    std::vector<std::pair<std::string, bool>> entries;
    while (const dirent* entry = readdir(dir)) {
        if (!strcmp(entry->d_name, ".") || !strcmp(entry->d_name, ".."))
            continue;
        struct stat st;
        if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
            entries.emplace_back(entry->d_name, S_ISDIR(st.st_mode));
    }
    bool ok = true;
    for (const auto& entry : entries) {
        if (entry.second) {
            const int sub = ::openat(dirfd(dir), entry.first.c_str(), O_DIRECTORY | O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            ok = sub >= 0 && removeTree(sub) && ok;
        }
        if (::unlinkat(dirfd(dir), entry.first.c_str(), entry.second ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT) {
            log_release("", kCategory, 0, "Error: Unable to remove '%s': %s", entry.first.c_str(), strerror(errno));
            ok = false;
        }
    }
    closedir(dir);
    return ok;
}

bool CreatedData::removeAll()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return removeLocked();
}

bool CreatedData::removeLocked()
{
    if (m_folderFd < 0)
        return true;
    bool ok = true;
    for (auto it = m_files.rbegin(); it != m_files.rend(); ++it) {
        if (::unlinkat(m_folderFd, it->c_str(), 0) != 0 && errno != ENOENT) {
            log_release("", kCategory, 0, "Error: Unable to remove '%s': %s", it->c_str(), strerror(errno));
            ok = false;
        }
    }
    m_files.clear();
    // Whatever else came into the folder goes with it; the folder itself only while its name
    // still leads to it.
    ok = removeTree(::dup(m_folderFd)) && ok;
    ok = synced(m_folderFd, m_destination.c_str()) && ok;
    struct stat st;
    if (fstatat(m_parentFd, m_folderName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == m_folderDev &&
        st.st_ino == m_folderIno) {
        if (::unlinkat(m_parentFd, m_folderName.c_str(), AT_REMOVEDIR) != 0) {
            log_release("", kCategory, 0, "Error: Unable to remove the folder '%s': %s", m_destination.c_str(),
                        strerror(errno));
            ok = false;
        }
    } else {
        log_release("", kCategory, 1, "Warning: '%s' is no longer the folder this migration created",
                    m_destination.c_str());
    }
    ok = synced(m_parentFd, m_destination.c_str()) && ok;
    // A file system that turned read-only after an error drops what it had not written yet.
    struct statvfs fs;
    if (fstatvfs(m_parentFd, &fs) == 0 && (fs.f_flag & ST_RDONLY)) {
        log_release("", kCategory, 0, "Error: The file system of '%s' turned read-only", m_destination.c_str());
        ok = false;
    }
    if (ok)
        log_release("", kCategory, 2, "Created data in '%s' removed", m_destination.c_str());
    else
        log_release("", kCategory, 0, "Error: Created data in '%s' may be left on the storage", m_destination.c_str());
    closeFd(m_folderFd);
    closeFd(m_parentFd);
    m_destination.clear();
    return ok;
}

} // namespace zrv
