/*
 * Takes a VM's name and guest system version out of a configuration file and stores them on a
 * migration. The handle is checked first, then the path; the file is read whole into memory,
 * parsed, and searched for a name before anything is stored. Whatever is wrong with the file is
 * logged with its reason, while the caller gets only an argument error.
 */
#include "platform/zragent/live/VmConfigFile.h"

#include "platform/zragent/Library.h"
#include "platform/zragent/Model.h"

#include "platform/agentmodel/CVmCommonOptions.h"
#include "platform/agentmodel/CVmConfiguration.h"
#include "platform/agentmodel/CVmSettings.h"

#include "common/Logger.h"

#include <QByteArray>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zrv {

namespace {

const char kCategory[] = "ZRAgent";
// A VM configuration is a few kilobytes; anything far larger is not one.
const qint64 kMaxConfigBytes = 1 << 20;

// The result is false in every case, so a caller can log and fail in one expression.
bool refuse(const char* path, const char* why)
{
    log_release("", kCategory, 0, "Error: '%s' is no VM configuration file: %s", path, why);
    return false;
}

// The whole file, when it is a regular one within the bound. Opened without blocking, so that a
// pipe or a device named by the path is refused rather than waited on.
bool readBounded(const char* path, QByteArray& out)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return refuse(path, strerror(errno));
    struct stat st;
    // Asked of the open descriptor, not the path, so the file checked is the very one read.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!ok)
        refuse(path, "not a regular file");
    else if (st.st_size > kMaxConfigBytes)
        ok = refuse(path, "larger than 1 MiB");
    if (ok) {
        out.resize(int(st.st_size));
        qint64 done = 0;
        // One read may return less than asked, so the loop goes on from done; 0 here means the
        // file ended before the size fstat gave. An empty file skips the loop and reaches the
        // parser as empty text.
        while (ok && done < st.st_size) {
            const ssize_t n = ::read(fd, out.data() + done, size_t(st.st_size - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                ok = refuse(path, n < 0 ? strerror(errno) : "shorter than its size");
            else
                done += n;
        }
    }
    ::close(fd);
    return ok;
}

} // namespace

ZLV_INT32 setVmConfigFile(ZRV_HANDLE hMigration, const char* path)
{
    const auto migration = library().handles().as<SMigration>(hMigration, Kind::Migration);
    if (!migration)
        return ZRV_E_INVALID_HANDLE;
    if (!path || !*path)
        return ZRV_E_INVALID_ARG;
    QByteArray bytes;
    if (!readBounded(path, bytes))
        return ZRV_E_INVALID_ARG;
    CVmConfiguration config;
    QString error;
    if (config.fromString(QString::fromUtf8(bytes), false, &error) != ZLV_S_OK) {
        refuse(path, qUtf8Printable(error));
        return ZRV_E_INVALID_ARG;
    }
    const CVmCommonOptions* general = config.getVmSettings() ? config.getVmSettings()->getVmCommonOptions() : nullptr;
    if (!general || general->getName().isEmpty()) {
        refuse(path, "no VM name");
        return ZRV_E_INVALID_ARG;
    }
    // Stored last, so a refused file changes none of the three.
    migration->props["zlvConfigFile"] = Prop::of(std::string(path));
    migration->props["vmConfigOsType"] = Prop::of(uint64_t(general->getOsVersion()));
    migration->props["vmName"] = Prop::of(general->getName().toStdString());
    return ZRV_S_OK;
}

} // namespace zrv
