#pragma once
// Local users of the host: PAM authentication, administrator test, file access of a user.

#include <QPair>
#include <QString>

#include "common/SmartPtr.h"

struct pam_message;
struct pam_response;
class CAuthHelper;

// File-access mask of CAuth::CheckFile; bits combine.
constexpr unsigned int ZLV_FILE_ACCESS_READ = 0x02;
constexpr unsigned int ZLV_FILE_ACCESS_WRITE = 0x04;
constexpr unsigned int ZLV_FILE_ACCESS_EXECUTE = 0x08;
constexpr unsigned int ZLV_FILE_ACCESS_DIRECTORY = 0x10;
constexpr unsigned int ZLV_FILE_ACCESS_REFUSED = 0x20;      // EACCES from the status query
constexpr unsigned int ZLV_FILE_ACCESS_NOT_FOUND = 0x40;    // ENOENT, ENOTDIR or EFAULT
constexpr unsigned int ZLV_FILE_ACCESS_USER_UNKNOWN = 0x80;
constexpr unsigned int ZLV_FILE_ACCESS_OTHER_ERROR = 0x10000;

// Simple permissions: one of these triples for the owner and one for everybody else.
constexpr unsigned int ZLV_SIMPLE_READ = 0x02;
constexpr unsigned int ZLV_SIMPLE_WRITE = 0x04;
constexpr unsigned int ZLV_SIMPLE_EXECUTE = 0x08;

// One PAM service and the identity of the last user it identified.
class CAuth {
public:
    static const char* const s_defaultPamService;

    explicit CAuth(QString const& service);
    virtual ~CAuth();

    // The domain is accepted for callers that pass one; local accounts have none.
    bool AuthUser(QString const& user, QString const& password, QString const& domain);
    // Whether a refused AuthUser waits the delay that the PAM modules ask for (on by default).
    // Off only for probes whose outcome nobody reads.
    void setFailDelay(bool enabled) { m_failDelay = enabled; }
    bool AuthUserByUid(int uid, QString& name, QString& domain);
    bool isAuthModuleAvailable() const { return m_moduleAvailable; }
    // Whether the service's modules can authenticate at all, with no login attempted: its
    // conversation answers no prompt, so no password is checked, no failed login is counted or
    // logged by any module, and no "Auth failed" line is written. Sets isAuthModuleAvailable().
    bool ProbeAuthModule();
    bool isLocalAdministrator(QString const& user) const;

    int getUserId() const { return m_uid; }
    int getGroupId() const { return m_gid; }
    const QString& getServiceName() const { return m_service; }

    unsigned int CheckFile(CAuthHelper const& helper, QString const& path) const;

    static bool GetSimplePermissionsToFile(QString const& path, unsigned int& owner, unsigned int& others,
                                           bool& groupDiffers);
    static bool SetUserPermissionsToFile(unsigned int flags, QString const& user, QString const& path);
    static bool isUserInGroup(QString const& user, unsigned int gid);

    // The clone speaks for the same user through the default service.
    CAuth* Clone() const;

    // appdata is the NUL-terminated password; every echo-off prompt is answered with it.
    static int PamConversation(int count, const struct pam_message** messages, struct pam_response** responses,
                               void* appdata);

private:
    CAuth(const CAuth&) = delete;
    CAuth& operator=(const CAuth&) = delete;

    int m_uid = -1;
    int m_gid = -1;
    QString m_service;
    bool m_moduleAvailable = false;
    bool m_failDelay = true;
};

// A user as the rest of the system names it; an empty name is the process's own identity.
class CAuthHelper {
public:
    static const QString s_strLocalDomain;

    CAuthHelper();
    explicit CAuthHelper(QString name);
    ~CAuthHelper();

    const QString& getUserName() const { return m_userName; }
    const QString& getUserDomain() const { return m_userDomain; }

    bool AuthUser(int uid);
    bool AuthUserBySelfProcess();
    bool AuthUser(QString const& password);

    bool isDefaultAppUser() const { return m_userName.isEmpty(); }
    bool isLocalAdministrator();
    bool isOwnerOfFile(QString const& path) const;
    unsigned int CheckFile(QString const& path) const;

    QString getHomePath() const;
    QPair<QString, QString> getUserAndHomePath() const;
    QString getFullUserName() const;

    static bool GetFileOwner(QString const& path, QString& owner, QString& domain);
    static QString GetFileOwnerFullName(QString const& path, bool backslashForm);

    bool CopyFrom(CAuthHelper const& other);

    // The process keeps its own identity on this platform; callers hand results over by owner changes.
    bool Impersonate() { return true; }
    bool RevertToSelf() { return true; }

    CAuth* getAuth() const { return m_pAuth; }

private:
    CAuthHelper(const CAuthHelper&) = delete;
    CAuthHelper& operator=(const CAuthHelper&) = delete;

    QString m_userName;
    QString m_userDomain;
    QString m_authDomain;
    CAuth* m_pAuth;
};

// Brackets work done as the helper's user.
class CAuthHelperImpersonateWrapper {
public:
    explicit CAuthHelperImpersonateWrapper(CAuthHelper* helper);
    ~CAuthHelperImpersonateWrapper();

    bool wasImpersonated() const { return m_helper != nullptr; }
    bool revertToSelf();

    static SmartPtr<CAuthHelperImpersonateWrapper> create(CAuthHelper* helper);

private:
    CAuthHelperImpersonateWrapper(const CAuthHelperImpersonateWrapper&) = delete;
    CAuthHelperImpersonateWrapper& operator=(const CAuthHelperImpersonateWrapper&) = delete;

    CAuthHelper* m_helper;
};

// Who is to own files: the user of a helper, or whoever owns a given file.
class OwnerWrapper {
public:
    explicit OwnerWrapper(CAuthHelper* helper);
    explicit OwnerWrapper(QString const& ownersFileName);

    CAuthHelper* authHelper() const { return pAuthHelper; }
    const QString& ownersFileName() const { return sOwnersFileName; }

private:
    CAuthHelper* pAuthHelper;
    QString sOwnersFileName;
};
