/*
 * Copies a folder tree by descending through it, recreating each entry by its type and stopping at
 * the first failure. copyInstallFiles checks both folders and hands over to copyDir, which calls
 * itself for subfolders and copyFile or copyLink for the rest. File data goes through copyBytes,
 * which falls back to copyBytesByReadWrite. The helpers report by bool and log the cause through
 * fail(). What was copied before a failure stays in the destination, as do entries there that the
 * source lacks.
 */
#include "platform/zragent/InstallFilesCopy.h"

#include "common/Logger.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace zrv {

namespace {

const char kCategory[] = "ZRAgent";
const size_t kChunk = size_t(1) << 20;

// Owns one descriptor and closes it on every way out of a function. It cannot be copied, since two
// owners would close the same number twice.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    // The close's own result: a write error can show only there.
    int release()
    {
        // The field becomes -1 even when close fails, so the destructor does not close a number
        // that may already belong to another file.
        const int rc = ::close(m_fd);
        m_fd = -1;
        return rc;
    }

private:
    int m_fd;
};

// Reads errno, so it must follow the failed call directly. The constant false lets callers write
// `return fail(...)` or `ok && (call == 0 || fail(...))`.
bool fail(const char* what, const std::string& path)
{
    log_release("", kCategory, 0, "Copy of installation files: %s '%s' failed: %s", what, path.c_str(),
                strerror(errno));
    return false;
}

bool copyBytesByReadWrite(int in, int out, const std::string& path)
{
    std::unique_ptr<char[]> buffer(new char[kChunk]);
    for (;;) {
        const ssize_t got = ::read(in, buffer.get(), kChunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return fail("read", path);
        if (got == 0)
            return true;
        // A write may take less than it is given: of 1048576 bytes read, a first write of 400000
        // leaves 648576, sent from offset 400000 on the next pass.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out, buffer.get() + done, size_t(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0)
                return fail("write", path);
            done += put;
        }
    }
}

// In the kernel where the two file systems allow it, else through a buffer.
bool copyBytes(int in, int out, const std::string& path)
{
    for (;;) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kChunk * 64, 0);
        if (n > 0)
            continue;
        if (n == 0)
            return true;
        // An interrupted call has moved nothing, so it is simply repeated.
        if (errno == EINTR)
            continue;
        const bool unsupported = errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
                                 errno == EBADF;
        // Both file offsets moved together, so the buffered copy carries on where the kernel stopped.
        if (unsupported)
            return copyBytesByReadWrite(in, out, path);
        return fail("copy", path);
    }
}

// Sets access and modification time to the nanosecond. With AT_SYMLINK_NOFOLLOW in the flags, the
// times go to a link itself and not to its target.
bool keepTimes(int dirFd, const char* name, const struct stat& st, int flags)
{
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    return ::utimensat(dirFd, name, times, flags) == 0;
}

bool copyFile(const std::string& from, const std::string& to, const struct stat& st)
{
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (in.get() < 0)
        return fail("open", from);
    // A read-only copy of an earlier run is replaced, not opened for writing.
    if (::unlink(to.c_str()) != 0 && errno != ENOENT)
        return fail("replace", to);
    // Mode 0600 keeps the file private to its owner while it fills; the source's mode is set only
    // once the data is complete.
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (out.get() < 0)
        return fail("create", to);
    bool ok = copyBytes(in.get(), out.get(), from);
    ok = ok && (::fchmod(out.get(), st.st_mode & 07777) == 0 || fail("chmod", to));
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    // Times are set after the data, because each write moves the modification time.
    ok = ok && (::futimens(out.get(), times) == 0 || fail("set times of", to));
    // Stands before `&& ok` so that the file is closed even when an earlier step failed, and so
    // that a failed close also leads to the unlink below.
    ok = (out.release() == 0 || fail("close", to)) && ok;
    if (!ok)
        ::unlink(to.c_str());
    return ok;
}

bool copyLink(const std::string& from, const std::string& to, const struct stat& st)
{
    // One byte more than the link's length, for the terminator. With st_size 11 the buffer has 12
    // bytes and readlink gives 11; a result of 12 means the link grew meanwhile and may be cut, so
    // it is refused.
    std::vector<char> target(size_t(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    const ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
    if (n < 0 || size_t(n) >= target.size())
        return fail("read link", from);
    target[size_t(n)] = '\0';
    ::unlink(to.c_str());
    if (::symlink(target.data(), to.c_str()) != 0)
        return fail("create link", to);
    // The result is ignored: a link whose times cannot be set still counts as copied.
    keepTimes(AT_FDCWD, to.c_str(), st, AT_SYMLINK_NOFOLLOW);
    return true;
}

// `top`: the destination folder itself, which keeps its own mode and times.
bool copyDir(const std::string& from, const std::string& to, const struct stat& dirStat, bool top)
{
    // Makes one level only, so the parent of the destination must exist. A folder that is already
    // there is filled further.
    if (::mkdir(to.c_str(), 0700) != 0 && errno != EEXIST)
        return fail("create folder", to);
    // Writable while it is filled: read-only media give read-only folders.
    if (!top && ::chmod(to.c_str(), 0700) != 0)
        return fail("chmod", to);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(from.c_str()), ::closedir);
    if (!dir)
        return fail("open folder", from);
    for (;;) {
        // readdir returns null both at the end and on an error; only an errno cleared beforehand
        // tells the two apart.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry) {
            if (errno != 0)
                return fail("read folder", from);
            break;
        }
        const char* name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
            continue;
        const std::string childFrom = from + '/' + name;
        const std::string childTo = to + '/' + name;
        struct stat st;
        // lstat, not stat: a link must be seen as a link, or its target would be copied in its
        // place.
        if (::lstat(childFrom.c_str(), &st) != 0)
            return fail("stat", childFrom);
        bool ok = true;
        if (S_ISDIR(st.st_mode))
            ok = copyDir(childFrom, childTo, st, false);
        else if (S_ISREG(st.st_mode))
            ok = copyFile(childFrom, childTo, st);
        else if (S_ISLNK(st.st_mode))
            ok = copyLink(childFrom, childTo, st);
        else
            log_release("", kCategory, 1, "Copy of installation files: '%s' skipped, not a file", childFrom.c_str());
        if (!ok)
            return false;
    }
    if (top)
        return true;
    // The folder's own times last: filling it moved them.
    if (::chmod(to.c_str(), dirStat.st_mode & 07777) != 0)
        return fail("chmod", to);
    if (!keepTimes(AT_FDCWD, to.c_str(), dirStat, 0))
        return fail("set times of", to);
    return true;
}

} // namespace

ZRV_STATUS copyInstallFiles(const std::string& source, const std::string& dest)
{
    struct stat st;
    // stat follows links, so the source may itself be a link to a folder.
    if (source.empty() || ::stat(source.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        log_release("", kCategory, 0, "Installation files not found in '%s'", source.c_str());
        return InstallFilesNotFound;
    }
    if (dest.empty()) {
        log_release("", kCategory, 0, "Copy of installation files: no destination folder");
        return InstallFilesCopyFailed;
    }
    log_release("", kCategory, 2, "Copying installation files from '%s' to '%s'", source.c_str(), dest.c_str());
    return copyDir(source, dest, st, true) ? InstallFilesCopied : InstallFilesCopyFailed;
}

} // namespace zrv
