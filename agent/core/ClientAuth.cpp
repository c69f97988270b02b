#include "agent/core/ClientAuth.h"

#include "agent/core/LoginFields.h"

#include "common/CAuthHelper.h"
#include "common/Logger.h"
#include "common/PeerLines.h"
#include "common/UserDb.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

const char* const kAgentPamService = "zragent";

namespace {

const char kLog[] = "AgentCore";

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// A new check file that `user` alone may write: made by us (never an entry that exists), mode 0600,
// then handed to the user.
bool createCheckFile(const QString& path, const UserDb::User& user)
{
    Fd fd(open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        ZLV_LOG(0, kLog, "Couldn't create authorization file '%s': %s", qUtf8Printable(path), strerror(errno));
        return false;
    }
    if (fchown(fd.get(), user.uid, user.gid) != 0 || fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0) {
        unlink(QFile::encodeName(path).constData());
        ZLV_LOG(0, kLog, "Couldn't set necessary permissions to authorization file '%s'", qUtf8Printable(path));
        return false;
    }
    return true;
}

// The check file's text when it is a regular file with one name, owned by `uid`, that nobody but
// its owner may read or write; a null array otherwise. At most `limit` bytes are read.
QByteArray readCheckFile(const QString& path, uid_t uid, qint64 limit, qint64* size)
{
    Fd fd(open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0) {
        ZLV_LOG(0, kLog, "Couldn't to open check user validity file");
        return QByteArray();
    }
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != uid || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        ZLV_LOG(0, kLog, "The check user validity file is not a private file of user %u", unsigned(uid));
        return QByteArray();
    }
    *size = st.st_size;
    if (st.st_size > limit)
        return QByteArray("");
    QByteArray data(int(st.st_size), Qt::Uninitialized);
    qint64 done = 0;
    while (done < st.st_size) {
        const ssize_t n = read(fd.get(), data.data() + done, size_t(st.st_size - done));
        if (n <= 0)
            break;
        done += n;
    }
    data.truncate(int(done));
    return data;
}

} // namespace

AgentStatus CheckUserPassword(CAuthInfo& info, CAuth* auth)
{
    std::unique_ptr<CAuth> own;
    if (!auth) {
        own.reset(new CAuth(QString::fromLatin1(kAgentPamService)));
        auth = own.get();
    }
    // The caller makes every refusal cost the same, whichever way it came.
    auth->setFailDelay(false);
    // Never asked of PAM: a service whose modules allow empty passwords would admit any account
    // that has one.
    if (info.getPassword().isEmpty() || !auth->AuthUser(info.getUserName(), info.getPassword(), QString())) {
        ZLV_PEER_LOG(PeerLineKind::Refusal, 0, kLog, "Error : Authentication for user '%s' failed.",
                     ShownUserName(info).constData());
        return agentStatus(Global::ErrAuthFailed);
    }
    return AgentStatus::Success;
}

AgentStatus CheckUserCredentials(CAuthInfo& info)
{
    ZLV_PEER_LOG(PeerLineKind::Plain, 2, kLog, "Checking credentials for user '%s' ...", ShownUserName(info).constData());
    CAuth auth{QString::fromLatin1(kAgentPamService)};
    // No name is no user: the client is asked for one (a first attempt without credentials only
    // learns the agent's certificate).
    if (info.getUserName().isEmpty()) {
        ZLV_PEER_LOG(PeerLineKind::Plain, 0, kLog, "Error : Authentication without a user name failed.");
        return agentStatus(Global::ErrAuthFailed);
    }
    // Who is an administrator is public (the group file); a password is tried for them alone, so
    // the answer never tells whether another user's password is right.
    if (!auth.isLocalAdministrator(info.getUserName())) {
        ZLV_PEER_LOG(PeerLineKind::Refusal, 0, kLog, "Error : \"Is admin\" check for user '%s' failed.",
                     ShownUserName(info).constData());
        return agentStatus(Global::ErrAuthNotAdministrator);
    }
    const AgentStatus res = CheckUserPassword(info, &auth);
    if (res != Global::ErrorSuccess)
        return res;
    ZLV_PEER_LOG(PeerLineKind::Plain, 2, kLog, "Checking credentials for user '%s' - succeeded",
                 ShownUserName(info).constData());
    return AgentStatus::Success;
}

CLocalCredentials::~CLocalCredentials()
{
    if (!m_info.getCheckFilePath().isEmpty())
        QFile::remove(m_info.getCheckFilePath());
}

AgentStatus CLocalCredentials::Check(CAuthInfo& peer)
{
    if (peer.getCheckData().isEmpty() || peer.getCheckFilePath().isEmpty())
        return PrepareStage2(peer);

    ZLV_LOG(2, kLog, "Checking local credentials ...");
    const QByteArray expected = peer.getCheckData().toUtf8();
    qint64 size = -1;
    const QByteArray data =
        m_info.getCheckFilePath().isEmpty() || m_info.getUserId() < 0
            ? QByteArray()
            : readCheckFile(m_info.getCheckFilePath(), uid_t(m_info.getUserId()), expected.size(), &size);
    if (data.isNull())
        return agentStatus(Global::ErrLocalCredentialsRefused);
    if (size != expected.size() || data != expected) {
        ZLV_LOG(0, kLog, "File data do not match necessary check data");
        return agentStatus(Global::ErrLocalCredentialsRefused);
    }
    return AgentStatus::Success;
}

AgentStatus CLocalCredentials::PrepareStage2(CAuthInfo& peer)
{
    ZLV_LOG(2, kLog, "Prepare stage2 for local credentials ...");
    CAuthHelper helper;
    UserDb::User user;
    if (peer.getUserId() < 0 || !helper.AuthUser(peer.getUserId()) || !UserDb::userById(uid_t(peer.getUserId()), user)) {
        ZLV_LOG(0, kLog, "Couldn't auth user with id %d", peer.getUserId());
        return agentStatus(Global::ErrLocalCredentialsRefused);
    }
    // Reading the computer's disks is an administrator's right, whoever proves to be the user.
    if (!CAuth(QString::fromLatin1(kAgentPamService)).isLocalAdministrator(helper.getUserName())) {
        ZLV_LOG(0, kLog, "Error : \"Is admin\" check for user '%s' failed.", qUtf8Printable(helper.getUserName()));
        return agentStatus(Global::ErrAuthNotAdministrator);
    }

    const QString path = QDir::tempPath() + QLatin1Char('/') + QUuid::createUuid().toString();
    const QString checkData = QUuid::createUuid().toString();
    // A file that could not be made is found missing by the second stage.
    createCheckFile(path, user);

    peer.setCheckData(checkData);
    peer.setCheckFilePath(path);
    if (!m_info.getCheckFilePath().isEmpty())
        QFile::remove(m_info.getCheckFilePath());
    m_info = peer;
    return agentStatus(Global::ErrLocalCredentialsStage2);
}
