#include "agent/app/KeyFile.h"

#include "agent/app/AgentExitCode.h"
#include "agent/core/AuthKeyFile.h"

#include "common/FdIo.h"
#include "common/Logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kLog[] = "hostshifter";

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// The key file for reading and writing, never through a link, and only one the superuser owns
// and alone may write; with `create`, a missing one is made (mode 0600).
int openKeyFile(const QByteArray& path, bool create)
{
    const int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | (create ? O_APPEND : 0);
    for (int attempt = 0; attempt < 3; ++attempt) {
        Fd fd(open(path.constData(), flags));
        if (fd.get() >= 0) {
            return isTrustedKeyFile(fd.get()) ? fd.release() : -1;
        }
        if (errno != ENOENT || !create)
            return -1;
        const int made = open(path.constData(), flags | O_CREAT | O_EXCL, 0600);
        if (made >= 0 || errno != EEXIST)
            return made;
        // Made by someone else meanwhile: look at it like any existing file.
    }
    return -1;
}

// Every line that is the key goes, a last line without its line feed included; other lines stay
// as they are, even where the key is a part of them.
QByteArray withoutKey(const QByteArray& text, const QByteArray& key)
{
    QByteArray out;
    int start = 0;
    while (start < text.size()) {
        int end = text.indexOf('\n', start);
        const int next = end < 0 ? text.size() : end + 1;
        if (end < 0)
            end = text.size();
        if (QByteArray::fromRawData(text.constData() + start, end - start) != key)
            out.append(text.constData() + start, next - start);
        start = next;
    }
    return out;
}

// Replaces the key file with `text`: a new root-only file beside it, renamed over it, so that an
// interrupted run leaves the old keys or the new ones.
bool replaceKeyFile(const QByteArray& path, const QByteArray& text)
{
    QByteArray temp = path + ".XXXXXX";
    Fd fd(mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0)
        return false;
    const bool written = (text.isEmpty() || fdWriteAll(fd.get(), text)) && fchmod(fd.get(), 0600) == 0 &&
                         fsync(fd.get()) == 0;
    if (!written || rename(temp.constData(), path.constData()) != 0) {
        ZLV_LOG(0, kLog, "Can't write data to key file");
        unlink(temp.constData());
        return false;
    }
    Fd dir(open(QFile::encodeName(QFileInfo(QFile::decodeName(path)).absolutePath()).constData(),
                O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        fsync(dir.get());
    return true;
}

bool mayChangeKeyFile()
{
    if (geteuid() == 0)
        return true;
    ZLV_LOG(0, kLog, "Only root can change the key file");
    return false;
}

} // namespace

int registerAuthKey(const QString& key)
{
    ZLV_LOG(2, kLog, "Try to reg key");
    if (!mayChangeKeyFile())
        return AGENT_EXIT_FAILURE;
    const QString folder = QFileInfo(authKeyFilePath()).absolutePath();
    if (!QDir().mkpath(folder))
        ZLV_LOG(0, kLog, "Can't create the folder '%s' of the key file", qUtf8Printable(folder));
    Fd fd(openKeyFile(QFile::encodeName(authKeyFilePath()), true));
    if (fd.get() < 0) {
        ZLV_LOG(0, kLog, "Can't open key file for read/write access");
        return AGENT_EXIT_FAILURE;
    }
    if (!fdWriteAll(fd.get(), key.toUtf8() + '\n')) {
        ZLV_LOG(0, kLog, "Error on write key");
        return AGENT_EXIT_FAILURE;
    }
    return AGENT_EXIT_SUCCESS;
}

int unregisterAuthKey(const QString& key)
{
    ZLV_LOG(2, kLog, "Try to unreg key");
    if (!mayChangeKeyFile())
        return AGENT_EXIT_FAILURE;
    const QByteArray path = QFile::encodeName(authKeyFilePath());
    Fd fd(openKeyFile(path, false));
    if (fd.get() < 0) {
        ZLV_LOG(0, kLog, "Can't open key file for read/write access");
        return AGENT_EXIT_FAILURE;
    }
    QByteArray text;
    if (!fdReadAll(fd.get(), text)) {
        ZLV_LOG(0, kLog, "Can't open key file for read/write access");
        return AGENT_EXIT_FAILURE;
    }
    return replaceKeyFile(path, withoutKey(text, key.toUtf8())) ? AGENT_EXIT_SUCCESS : AGENT_EXIT_FAILURE;
}
