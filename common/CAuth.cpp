/*
 * Authenticates local users through PAM and tells what a user may do with a file from its owner,
 * group and mode bits. AuthUser starts PAM, authenticates, checks the account and ends PAM in that
 * order, with PamConversation supplying the password, and then looks the name up in the user
 * database. The uid and gid found there, or by AuthUserByUid, stay in the object for getUserId(),
 * getGroupId() and Clone(). CheckFile and the two static permission methods need no earlier login,
 * as they start from stat() on the path each time.
 */
#include "common/CAclHelper.h"
#include "common/CAuthHelper.h"
#include "common/Logger.h"
#include "common/PeerLines.h"
#include "common/UserDb.h"

#include <QFile>

#include <security/pam_appl.h>

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define AUTH_TAG "CAuth"

const char* const CAuth::s_defaultPamService = "rng_gvgk_cgdmzng";

namespace {

// explicit_bzero is used because a plain memset just before the memory is released may be
// optimized away.
void wipe(char* p, size_t n)
{
    if (p && n)
        explicit_bzero(p, n);
}

void wipeAndFree(char* p)
{
    if (p) {
        wipe(p, strlen(p));
        free(p);
    }
}

// Takes the place of the failure delay that PAM would otherwise sleep.
void noFailDelay(int, unsigned, void*) {}

// Accepts a partly filled array: entries not reached yet are null from calloc, and wipeAndFree
// skips them. A null array is fine too, which covers a failure before the first prompt was
// answered.
void freeResponses(pam_response* responses, int count)
{
    if (!responses)
        return;
    for (int i = 0; i < count; ++i)
        wipeAndFree(responses[i].resp);
    free(responses);
}

// Maps one permission triple, chosen by the three masks, to ZLV_SIMPLE_ bits: mode 0640 with the
// group masks gives 0x02. These bits have the same values as ZLV_FILE_ACCESS_READ, WRITE and
// EXECUTE, so CheckFile can OR the result straight into its mask.
unsigned int tripleToSimple(mode_t mode, mode_t r, mode_t w, mode_t x)
{
    return ((mode & r) ? ZLV_SIMPLE_READ : 0) | ((mode & w) ? ZLV_SIMPLE_WRITE : 0) |
           ((mode & x) ? ZLV_SIMPLE_EXECUTE : 0);
}

} // namespace

CAuth::CAuth(QString const& service) : m_service(service) {}

CAuth::~CAuth() = default;

int CAuth::PamConversation(int count, const pam_message** messages, pam_response** responses, void* appdata)
{
    if (count <= 0 || !messages || !responses)
        return PAM_CONV_ERR;
    const char* password = static_cast<const char*>(appdata);

    pam_response* reply = nullptr;
    for (int i = 0; i < count; ++i) {
        if (messages[i]->msg_style != PAM_PROMPT_ECHO_OFF) {
            ZLV_LOG(0, AUTH_TAG, "Unknown message style: %d", messages[i]->msg_style);
            freeResponses(reply, count);
            return PAM_CONV_ERR;
        }
        if (!reply) {
            reply = static_cast<pam_response*>(calloc(size_t(count), sizeof(pam_response)));
            if (!reply) {
                ZLV_LOG(0, AUTH_TAG, "Can't allocate memory for PAM responses");
                return PAM_CONV_ERR;
            }
        }
        // Each answer is a heap copy because on success the array and its strings pass to the PAM
        // side, which releases them with free(). On an error path they are still ours and must be
        // wiped and freed here.
        reply[i].resp = strdup(password ? password : "");
        reply[i].resp_retcode = 0;
        if (!reply[i].resp) {
            freeResponses(reply, count);
            return PAM_CONV_ERR;
        }
    }
    *responses = reply;
    return PAM_SUCCESS;
}

namespace {

int RefuseEveryPrompt(int, const pam_message**, pam_response**, void*)
{
    return PAM_CONV_ERR;
}

} // namespace

bool CAuth::ProbeAuthModule()
{
    const QByteArray service = m_service.toUtf8();
    struct pam_conv conv = {&RefuseEveryPrompt, nullptr};
    pam_handle_t* handle = nullptr;
    // The user name is given up front so that no module has to prompt for it.
    int rc = pam_start(service.constData(), "root", &conv, &handle);
    if (rc != PAM_SUCCESS) {
        m_moduleAvailable = false;
        ZLV_LOG(0, AUTH_TAG, "Can't init PAM library: %s", pam_strerror(nullptr, rc));
        return false;
    }
    pam_set_item(handle, PAM_FAIL_DELAY, reinterpret_cast<const void*>(&noFailDelay));
    // A module that did not load answers this before any prompt; the others stop at the prompt.
    rc = pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    // Success is not expected here: a result such as PAM_CONV_ERR or PAM_AUTH_ERR still shows that
    // a module ran, so only PAM_MODULE_UNKNOWN counts as unavailable.
    m_moduleAvailable = rc != PAM_MODULE_UNKNOWN;
    ZLV_LOG(2, AUTH_TAG, "PAM service %s probed: %s [%d]", service.constData(), pam_strerror(handle, rc), rc);
    pam_end(handle, rc);
    return m_moduleAvailable;
}

bool CAuth::AuthUser(QString const& user, QString const& password, QString const& /*domain*/)
{
    // Availability is assumed until PAM says otherwise: a failed pam_start or PAM_MODULE_UNKNOWN
    // clears it, while a wrong password or a name refused below leaves it true.
    m_moduleAvailable = true;

    // UTF-8 so that non-ASCII passwords match what the system stored; wiped before it is released.
    QByteArray secret = password.toUtf8();
    // Declared after secret, so it is destroyed first and wipes the bytes while the buffer still
    // exists, on every return path below.
    struct Wiper {
        QByteArray& bytes;
        ~Wiper() { wipe(bytes.data(), size_t(bytes.size())); }
    } wiper{secret};

    const QByteArray service = m_service.toUtf8();
    const QByteArray userName = user.toUtf8();
    // What no account can have is refused before PAM and the user database see it: a name above
    // the system's bound, a password longer than a PAM answer, a zero byte that would cut either.
    if (userName.isEmpty() || userName.size() > UserDb::maxNameBytes() || userName.contains('\0')
        || secret.size() > PAM_MAX_RESP_SIZE || secret.contains('\0')) {
        ZLV_PEER_LOG(PeerLineKind::Refusal, 0, AUTH_TAG,
                     "Auth failed: no account has such a user name (%d bytes) or password", userName.size());
        return false;
    }
    // PAM keeps this raw pointer into secret's buffer, so secret must be neither changed nor
    // released before pam_end.
    struct pam_conv conv = {&CAuth::PamConversation, secret.data()};

    pam_handle_t* handle = nullptr;
    int rc = pam_start(service.constData(), userName.constData(), &conv, &handle);
    if (rc != PAM_SUCCESS) {
        m_moduleAvailable = false;
        ZLV_LOG(0, AUTH_TAG, "Can't init PAM library: %s", pam_strerror(nullptr, rc));
        return false;
    }

    if (!m_failDelay)
        pam_set_item(handle, PAM_FAIL_DELAY, reinterpret_cast<const void*>(&noFailDelay));
    // An account with an empty password is never admitted, whatever the service's modules allow.
    rc = pam_authenticate(handle, PAM_DISALLOW_NULL_AUTHTOK);
    if (rc != PAM_SUCCESS) {
        m_moduleAvailable = rc != PAM_MODULE_UNKNOWN;
    } else {
        // A right password on an expired or locked account must not admit anybody.
        rc = pam_acct_mgmt(handle, 0);
    }
    // Handles both a failed authentication and a failed account check. The message is read before
    // pam_end, since the handle is dead afterwards; that is why the later messages pass a null
    // handle.
    if (rc != PAM_SUCCESS) {
        ZLV_PEER_LOG(PeerLineKind::Refusal, 0, AUTH_TAG, "Auth failed: %s [%d]", pam_strerror(handle, rc), rc);
        int endRc = pam_end(handle, rc);
        if (endRc != PAM_SUCCESS)
            ZLV_LOG(0, AUTH_TAG, "Can't deinit PAM library ? : %s", pam_strerror(nullptr, endRc));
        return false;
    }

    rc = pam_end(handle, PAM_SUCCESS);
    if (rc != PAM_SUCCESS) {
        ZLV_LOG(0, AUTH_TAG, "Can't deinit PAM library ? : %s", pam_strerror(nullptr, rc));
        return false;
    }

    // The stored identity changes only after PAM and this lookup have both succeeded, so a failed
    // call leaves the uid and gid of an earlier user in place.
    UserDb::User entry;
    int error = 0;
    if (!UserDb::userByName(userName, entry, &error)) {
        ZLV_LOG(0, AUTH_TAG, "Couldn't identify user. getpwnam() call returned error code: %d", error);
        return false;
    }
    m_uid = int(entry.uid);
    m_gid = int(entry.gid);
    return true;
}

// Identifies without authenticating: no password is involved and PAM is not called. The domain
// argument is left untouched, and name is set only on success.
bool CAuth::AuthUserByUid(int uid, QString& name, QString& /*domain*/)
{
    UserDb::User entry;
    int error = 0;
    if (!UserDb::userById(uid_t(uid), entry, &error)) {
        ZLV_LOG(0, AUTH_TAG, "Couldn't to find user with id %d, err = %d", uid, error);
        return false;
    }
    name = QString::fromUtf8(entry.name);
    m_uid = int(entry.uid);
    m_gid = int(entry.gid);
    return true;
}

// Uid 0 is enough whatever the account is called. Otherwise one of the three groups must list the
// user, and a group that the host lacks is passed over.
bool CAuth::isLocalAdministrator(QString const& user) const
{
    const QByteArray name = user.toUtf8();
    UserDb::User entry;
    if (!UserDb::userByName(name, entry))
        return false;
    if (entry.uid == 0)
        return true;
    // Only explicit membership counts; a primary group alone does not make an administrator.
    for (const char* groupName : {"root", "admin", "wheel"}) {
        UserDb::Group group;
        if (UserDb::groupByName(groupName, group) && group.members.contains(name))
            return true;
    }
    return false;
}

// Looks only at the group's member list, so a user who has gid just as primary group gets false.
// CheckFile therefore compares the primary gid itself before it asks here.
bool CAuth::isUserInGroup(QString const& user, unsigned int gid)
{
    setgrent();
    UserDb::Group group;
    bool found = UserDb::groupById(gid_t(gid), group);
    endgrent();
    return found && group.members.contains(user.toUtf8());
}

unsigned int CAuth::CheckFile(CAuthHelper const& helper, QString const& path) const
{
    const QString user = helper.isDefaultAppUser() ? QStringLiteral("root") : helper.getUserName();
    const QByteArray nativePath = QFile::encodeName(path);

    struct stat st;
    // stat() runs under the process's identity, so ZLV_FILE_ACCESS_REFUSED means that the process,
    // not the user, was kept out. errno is saved first because the later calls may change it.
    if (stat(nativePath.constData(), &st) != 0) {
        int err = errno;
        unsigned int mask = ZLV_FILE_ACCESS_OTHER_ERROR;
        if (err == EACCES)
            mask = ZLV_FILE_ACCESS_REFUSED;
        else if (err == ENOENT || err == EFAULT || err == ENOTDIR)
            mask = ZLV_FILE_ACCESS_NOT_FOUND;
        ZLV_LOG(0, AUTH_TAG, "stat64() has returned error: %s, %s", strerror(err), nativePath.constData());
        return mask;
    }

    unsigned int mask = 0;
    if (Zolvane::CAclHelper::isAclSupported())
        mask = Zolvane::CAclHelper::getUserAccessMask(path, user);

    UserDb::User entry;
    int error = 0;
    if (!UserDb::userByName(user.toUtf8(), entry, &error)) {
        ZLV_LOG(0, AUTH_TAG, "CAuthCheckFile %s failed to get the user %s password record status=%d errno=%d",
                nativePath.constData(), user.toUtf8().constData(), error, errno);
        return ZLV_FILE_ACCESS_USER_UNKNOWN;
    }

    if (S_ISDIR(st.st_mode))
        mask |= ZLV_FILE_ACCESS_DIRECTORY;
    if (entry.uid == 0)
        return mask | ZLV_FILE_ACCESS_READ | ZLV_FILE_ACCESS_WRITE | ZLV_FILE_ACCESS_EXECUTE;

    // The first class that fits decides alone, as in the kernel's own check. The owner of a file
    // with mode 0044 gets no read right here, although group and world have it.
    if (st.st_uid == entry.uid)
        mask |= tripleToSimple(st.st_mode, S_IRUSR, S_IWUSR, S_IXUSR);
    else if (st.st_gid == entry.gid || isUserInGroup(user, st.st_gid))
        mask |= tripleToSimple(st.st_mode, S_IRGRP, S_IWGRP, S_IXGRP);
    else
        mask |= tripleToSimple(st.st_mode, S_IROTH, S_IWOTH, S_IXOTH);
    return mask;
}

// Shifting the mode left by three lays the world bits over the group bits, so the AND keeps a
// group bit only where world has it too. For mode 0754, 0754 & 07540 is 0540, whose group digit 4
// makes others ZLV_SIMPLE_READ, while owner gets 0x0E. If stat() fails, the outputs stay zero and
// false.
bool CAuth::GetSimplePermissionsToFile(QString const& path, unsigned int& owner, unsigned int& others,
                                       bool& groupDiffers)
{
    owner = others = 0;
    groupDiffers = false;
    const QByteArray nativePath = QFile::encodeName(path);
    struct stat st;
    if (stat(nativePath.constData(), &st) != 0) {
        int err = errno;
        ZLV_LOG(0, AUTH_TAG, "GetSimplePermissionsToFile(): stat( '%s' ) return error %ld (%s)",
                nativePath.constData(), long(err), strerror(err));
        return false;
    }
    owner = tripleToSimple(st.st_mode, S_IRUSR, S_IWUSR, S_IXUSR);
    // "Others" means group and world together: a right counts only when both have it.
    others = tripleToSimple(st.st_mode & (st.st_mode << 3), S_IRGRP, S_IWGRP, S_IXGRP);
    // Compares the two digits themselves: 5 and 4 in mode 0754 differ, so this is true.
    groupDiffers = ((st.st_mode >> 3) & 07) != (st.st_mode & 07);
    return true;
}

bool CAuth::SetUserPermissionsToFile(unsigned int flags, QString const& user, QString const& path)
{
    const QByteArray nativePath = QFile::encodeName(path);
    struct stat st;
    if (stat(nativePath.constData(), &st) != 0) {
        ZLV_LOG(0, AUTH_TAG, "stat64() return error: %s", strerror(errno));
        return false;
    }
    UserDb::User entry;
    int error = 0;
    if (!UserDb::userByName(user.toUtf8(), entry, &error)) {
        ZLV_LOG(0, AUTH_TAG, "An error %d occured on extracting info for user '%s'", error,
                user.toUtf8().constData());
        return false;
    }
    if (entry.uid == 0)
        return true;

    // Turns the ZLV_SIMPLE_ flags into mode bits of one class: 0x06 becomes 0600 with the owner
    // masks and 0060 with the group masks.
    auto bits = [flags](mode_t r, mode_t w, mode_t x) {
        return mode_t(((flags & ZLV_SIMPLE_READ) ? r : 0) | ((flags & ZLV_SIMPLE_WRITE) ? w : 0) |
                      ((flags & ZLV_SIMPLE_EXECUTE) ? x : 0));
    };
    mode_t mode;
    if (st.st_uid == entry.uid)
        mode = bits(S_IRUSR, S_IWUSR, S_IXUSR);
    else if (st.st_gid == entry.gid)
        mode = bits(S_IRGRP, S_IWGRP, S_IXGRP);
    else
        return false;
    // O_NONBLOCK keeps a FIFO without a writer from blocking the open, O_NOCTTY keeps a terminal
    // from becoming the controlling one, and O_NOFOLLOW makes the open fail on a symbolic link as
    // last component. fchmod then acts on exactly the file that was opened.
    int fd = open(nativePath.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        (void)fchmod(fd, mode);
        close(fd);
    }
    return true;
}

// The uid and gid are copied, while the failure delay and the availability flag start again at
// their defaults. The caller owns the result.
CAuth* CAuth::Clone() const
{
    CAuth* copy = new CAuth(QString::fromLatin1(s_defaultPamService));
    copy->m_uid = m_uid;
    copy->m_gid = m_gid;
    return copy;
}
