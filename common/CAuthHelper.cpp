/*
 * Represents a user by name and domain and passes authentication, administrator and file questions
 * on to the CAuth object it owns. A name given to the constructor is only text: the uid that
 * isOwnerOfFile compares is set in CAuth when an AuthUser call succeeds, so that call has to come
 * first. The two small classes at the end bracket work done as a helper's user and record who is
 * to own files.
 */
#include "common/CAuthHelper.h"
#include "common/Logger.h"
#include "common/UserDb.h"

#include <QFile>
#include <QFileInfo>

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#define UTILS_TAG "cmn_utils"

const QString CAuthHelper::s_strLocalDomain = QStringLiteral(".");

CAuthHelper::CAuthHelper()
    : m_userDomain(s_strLocalDomain), m_authDomain(s_strLocalDomain),
      m_pAuth(new CAuth(QString::fromLatin1(CAuth::s_defaultPamService)))
{
}

// A slash is looked for first, then a backslash, then an at sign, and only the first kind found
// splits the name. "DOMAIN/user" has its slash at index 6, so mid(7) leaves "user", while "a/b@c"
// becomes "b@c".
CAuthHelper::CAuthHelper(QString name) : CAuthHelper()
{
    // "DOMAIN/user", "DOMAIN\user" or "user@DOMAIN"; only local accounts exist here, so the domain is dropped.
    int at = name.indexOf(QLatin1Char('/'));
    if (at < 0)
        at = name.indexOf(QLatin1Char('\\'));
    if (at >= 0) {
        m_userName = name.mid(at + 1);
    } else if ((at = name.indexOf(QLatin1Char('@'))) >= 0) {
        m_userName = name.left(at);
    } else {
        m_userName = name;
    }
}

CAuthHelper::~CAuthHelper() { delete m_pAuth; }

// CAuth does not fill the domain, so the empty string is replaced by the local domain. On failure
// the helper keeps its former name and domain.
bool CAuthHelper::AuthUser(int uid)
{
    QString name;
    QString domain;
    if (!m_pAuth->AuthUserByUid(uid, name, domain))
        return false;
    m_userName = name;
    m_userDomain = domain.isEmpty() ? s_strLocalDomain : domain;
    return true;
}

bool CAuthHelper::AuthUserBySelfProcess() { return AuthUser(int(getuid())); }

bool CAuthHelper::AuthUser(QString const& password)
{
    bool ok;
    if (!m_userDomain.isEmpty()) {
        ok = m_pAuth->AuthUser(m_userName, password, m_userDomain);
    } else {
        ok = m_pAuth->AuthUser(m_userName, password, m_authDomain);
        if (!ok && m_authDomain != s_strLocalDomain)
            ok = m_pAuth->AuthUser(m_userName, password, s_strLocalDomain);
    }
    if (ok)
        m_userDomain = s_strLocalDomain;
    return ok;
}

bool CAuthHelper::isLocalAdministrator()
{
    // The process's own identity has no name to look up and counts as administrator without a
    // test.
    if (isDefaultAppUser())
        return true;
    if (!Impersonate())
        return false;
    bool admin = m_pAuth->isLocalAdministrator(m_userName);
    RevertToSelf();
    return admin;
}

bool CAuthHelper::isOwnerOfFile(QString const& path) const
{
    const char* error = nullptr;
    struct stat st;
    if (isDefaultAppUser()) {
        error = "isDefaultAppUser()";
    } else if (stat(QFile::encodeName(path).constData(), &st) != 0) {
        ZLV_LOG(0, UTILS_TAG, "stat() cal returned an error: %d", errno);
        error = "stat() system call failed";
    }
    if (error) {
        ZLV_LOG(0, UTILS_TAG, "%s error: %s", "isOwnerOfFile", error);
        return false;
    }
    // getUserId() is -1 until CAuth has identified somebody, so a helper built from a name alone
    // matches no ordinary owner.
    return int(st.st_uid) == m_pAuth->getUserId();
}

unsigned int CAuthHelper::CheckFile(QString const& path) const { return m_pAuth->CheckFile(*this, path); }

QString CAuthHelper::getHomePath() const
{
    const QByteArray name = m_userName.toUtf8();
    UserDb::User entry;
    if (!UserDb::userByName(name, entry)) {
        ZLV_LOG(0, UTILS_TAG, "can't get info for user [%s]", name.constData());
        return QString();
    }
    return QString::fromUtf8(entry.home);
}

QPair<QString, QString> CAuthHelper::getUserAndHomePath() const { return qMakePair(m_userName, getHomePath()); }

QString CAuthHelper::getFullUserName() const { return m_userName + QLatin1Char('@') + m_userDomain; }

bool CAuthHelper::GetFileOwner(QString const& path, QString& owner, QString& domain)
{
    owner = QFileInfo(path).owner();
    domain = s_strLocalDomain;
    return true;
}

QString CAuthHelper::GetFileOwnerFullName(QString const& path, bool backslashForm)
{
    QString owner;
    QString domain;
    if (!GetFileOwner(path, owner, domain))
        return QString();
    // For the owner root the two forms are ".\root" and "root@.".
    return backslashForm ? domain + QLatin1Char('\\') + owner : owner + QLatin1Char('@') + domain;
}

bool CAuthHelper::CopyFrom(CAuthHelper const& other)
{
    // Copying onto itself has to stop here: the delete below would destroy the very CAuth that
    // Clone() is then called on.
    if (&other == this)
        return false;
    m_userName = other.m_userName;
    m_userDomain = other.m_userDomain;
    m_authDomain = other.m_authDomain;
    // Pointers handed out earlier by getAuth() are dead after this.
    delete m_pAuth;
    m_pAuth = other.m_pAuth->Clone();
    return m_pAuth != nullptr;
}

CAuthHelperImpersonateWrapper::CAuthHelperImpersonateWrapper(CAuthHelper* helper) : m_helper(helper)
{
    // Dropping the pointer records the failure: wasImpersonated() turns false and the destructor
    // has nothing to revert. A null helper ends in the same state, without the log line.
    if (m_helper && !m_helper->Impersonate()) {
        ZLV_LOG(0, UTILS_TAG, "CAuthHelperImpersonateWrapper: Impersonate failed! ");
        m_helper = nullptr;
    }
}

CAuthHelperImpersonateWrapper::~CAuthHelperImpersonateWrapper()
{
    if (m_helper)
        m_helper->RevertToSelf();
}

bool CAuthHelperImpersonateWrapper::revertToSelf() { return m_helper ? m_helper->RevertToSelf() : false; }

SmartPtr<CAuthHelperImpersonateWrapper> CAuthHelperImpersonateWrapper::create(CAuthHelper* helper)
{
    return SmartPtr<CAuthHelperImpersonateWrapper>(new CAuthHelperImpersonateWrapper(helper));
}

// The helper is borrowed, not owned, and must outlive this object. The parameter hides the member
// of the same name, so the assertion tests the argument; the file name stays empty.
OwnerWrapper::OwnerWrapper(CAuthHelper* pAuthHelper) : pAuthHelper(pAuthHelper)
{
    ZLV_ASSERT(pAuthHelper, "cmn_utils");
}

// The null helper tells a reader that the owner is to be taken from the named file.
OwnerWrapper::OwnerWrapper(QString const& sOwnersFileName) : pAuthHelper(nullptr), sOwnersFileName(sOwnersFileName)
{
    ZLV_ASSERT(!sOwnersFileName.isEmpty(), "cmn_utils");
}
