/*
 * Offers to sign the user in automatically after the migration and adds the account as an action
 * with its data to the reconfiguration parameters. Initialize works out the account name to show
 * and whether the agent's connection already uses that account's password. If it does, Commit adds
 * the action at once; otherwise it stores the typed password in the agent's auth info, starts a
 * credentials check and returns false. The answer comes through OnClientNotification, and on
 * success the account is read back from the auth info, the action is added and the page completes
 * itself. m_bPasswordKnown, set by Initialize, decides between the two ways, so Initialize has to
 * run before Commit.
 */
#include "RelocorGUI/WPEnableAutoLogon.h"

#include "RelocorGUI/CRelocorWizardLogic.h"
#include "RelocorGUI/CRelocorWizardModel.h"
#include "RelocorGUI/WizardPageId.h"
#include "RelocorGUI/WizardRouting.h"
#include "RelocorGUI/ZRVCallUtils.h"

#include "agent/app/kit/UiConstants.h"
#include "common/Logger.h"
#include "platform/zlvgui/CContentInfo.h"
#include "platform/zlvgui/CDeclarativeWizardContentProvider.h"

#include <QQuickItem>
#include <QUrl>

#include <string.h>

namespace {

const char kCategory[] = "RelocorWizardModel";
const char kPageQml[] = "qrc:/qml/WPEnableAutoLogon.qml";

// A password leaves no copy of ours behind once the library has it.
void wipe(QByteArray& bytes)
{
    // explicit_bzero is used because a plain memset of a buffer about to be released may be
    // optimised away. It has to come before clear(), which lets go of the buffer.
    if (!bytes.isEmpty())
        explicit_bzero(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

void wipe(QString& text)
{
    // size() counts 16-bit QChars, not bytes: a password of 8 characters needs 16 bytes
    // overwritten.
    if (!text.isEmpty())
        explicit_bzero(text.data(), size_t(text.size()) * sizeof(QChar));
    text.clear();
}

// A domain that is only the computer's own name is no domain.
void clearDomain(QString& domain, const QString& computerName)
{
    // The comparison ignores case: on a computer named DESK1 the domain "desk1" is dropped. Both
    // the source account and the login account go through this, so that they are compared in the
    // same form.
    if (!domain.isNull() && domain.compare(computerName, Qt::CaseInsensitive) == 0)
        domain = QString();
}

QString qualifiedName(const QString& domain, const QString& user)
{
    // "CORP" and "ann" give "CORP\ann", an empty domain gives just "ann", and two empty strings
    // give an empty one. The three-argument arg() replaces all places in one pass, so a percent
    // sign in a name is not taken for a placeholder.
    return QStringLiteral("%1%2%3").arg(domain, domain.isEmpty() ? QString() : QStringLiteral("\\"), user);
}

} // namespace

CWPEnableAutoLogon::CWPEnableAutoLogon(CAbstractWizardModel& model, int pageId, QObject* parent)
    : CRelocorWizardPageLogicWrap(model, pageId, parent)
{
    setTitle(QObject::tr(ID_TEXT_ENABLE_AUTOLOGIN_TITLE));
}

int CWPEnableAutoLogon::getHelpTopicId()
{
    return getWizardHelpTopic();
}

QUrl CWPEnableAutoLogon::pageQml() const
{
    return QUrl(QLatin1String(kPageQml));
}

CContentInfo* CWPEnableAutoLogon::createContentInfo(CDeclarativeWizardContentProvider* provider,
                                                    const QVariantMap& properties)
{
    return new CQmlContentInfo(pageQml(), provider, properties, nullptr);
}

void CWPEnableAutoLogon::processPageContentChange(QQuickItem* item)
{
    CRelocorWizardPageLogicWrap::processPageContentChange(item);
    m_view = item;
    if (!item)
        return;
    // Initialize sets the same two properties. Doing it in both places means the content gets the
    // right values whether it appears before or after Initialize has run.
    item->setProperty("passwordRequired", !m_bPasswordKnown);
    item->setProperty("userName", m_userName);
}

QQuickItem* CWPEnableAutoLogon::view() const
{
    // Before processPageContentChange has stored an item, or once it was reset to null, the base
    // class is asked for the content; callers must still be ready for null.
    return m_view ? m_view.data() : pageContentItem();
}

void CWPEnableAutoLogon::setPasswordState(const char* state)
{
    if (QQuickItem* item = view())
        item->setProperty("passwordState", QString::fromLatin1(state));
}

int CWPEnableAutoLogon::GetNextPageId()
{
    return WizardRouting::documentsOrLaterPage(*getZRLogic());
}

int CWPEnableAutoLogon::GetDefNextPageId()
{
    return WP_EXCLUDE_DOCS_MIGRATION;
}

void CWPEnableAutoLogon::Initialize()
{
    // Reset on each entry, so an answer from an earlier visit cannot survive a change of
    // connection or account. It turns true only in the network branch below.
    m_bPasswordKnown = false;
    CRelocorWizardLogic* logic = getZRLogic();
    ZrvHandleWrap hMigration = logic->GetMigrationHandle();
    QString computerName;
    ZRV_CHECKED_CALL_ASSERT(ZlvZRV::GetQStr, (ZlvZRVMigration_GetComputerName, hMigration, computerName));

    ZrvHandleWrap hUserInfo;
    QString userName, userDomain, displayName, principalName;
    ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_GetUserInfo, (hMigration, &hUserInfo.GetHandle()));
    ZRV_CHECKED_CALL_ASSERT(ZlvZRV::GetQStr, (ZlvZRVUserInfo_GetName, hUserInfo, userName));
    ZRV_CHECKED_CALL_ASSERT(ZlvZRV::GetQStr, (ZlvZRVUserInfo_GetDomain, hUserInfo, userDomain));
    ZRV_CHECKED_CALL_ASSERT(ZlvZRV::GetQStr, (ZlvZRVUserInfo_GetDisplayName, hUserInfo, displayName));
    ZRV_CHECKED_CALL_ASSERT(ZlvZRV::GetQStr, (ZlvZRVUserInfo_GetInetPrincipalName, hUserInfo, principalName));
    clearDomain(userDomain, computerName);
    const QString qualifiedUser = qualifiedName(userDomain, userName);

    if (logic->isNetMigration()) {
        ZrvHandleWrap hAgent = logic->GetAgentHandle();
        ZrvHandleWrap hAuthInfo;
        ZLV_INT32 authType = ZRV_AUTH_TYPE_NONE;
        ZRV_CHECKED_CALL_ASSERT(ZlvZRAgent_GetAuthInfo, (hAgent, &hAuthInfo.GetHandle()));
        ZRV_CHECKED_CALL_ASSERT(ZlvZRAuthInfo_GetAuthType, (hAuthInfo, &authType));
        // With another kind of authentication there is no login password to reuse, so the user
        // will have to type one.
        if (authType == ZRV_AUTH_TYPE_PASSWORD) {
            QString authUserName, authUserDomain;
            ZRV_CHECKED_CALL_ASSERT(ZlvZRV::GetQStr, (ZlvZRAuthInfo_GetUser, hAuthInfo, authUserName));
            ZRV_CHECKED_CALL_ASSERT(ZlvZRV::GetQStr, (ZlvZRAuthInfo_GetDomain, hAuthInfo, authUserDomain));
            clearDomain(authUserDomain, computerName);
            const QString qualifiedAuth = qualifiedName(authUserDomain, authUserName);
            // Without this test an empty login name would match an empty principal name, and the
            // password would wrongly count as known. The login may match either form of the
            // account, domain with user or principal name, and case is ignored in both.
            if (!qualifiedAuth.isEmpty())
                m_bPasswordKnown = qualifiedAuth.compare(qualifiedUser, Qt::CaseInsensitive) == 0 ||
                                   qualifiedAuth.compare(principalName, Qt::CaseInsensitive) == 0;
        }
    }

    m_userName = principalName.isEmpty() ? qualifiedUser : principalName;
    // Gives for example "Ann Lee (CORP\ann)". A display name identical to the account name is left
    // out, so "ann" does not become "ann (ann)".
    if (!displayName.isEmpty() && displayName.compare(m_userName, Qt::CaseSensitive) != 0)
        m_userName = QStringLiteral("%1 (%2)").arg(displayName, m_userName);
    if (QQuickItem* item = view()) {
        item->setProperty("passwordRequired", !m_bPasswordKnown);
        item->setProperty("userName", m_userName);
    }
}

// True lets the wizard go on, which happens when the option is off or the action was added. False
// keeps the page, either after an error or because a credentials check is now running and
// ProcessCheckCredentialsNotify will finish the step.
bool CWPEnableAutoLogon::Commit()
{
    QQuickItem* item = view();
    if (!item || !item->property("autoLogonChecked").toBool())
        return true;

    CRelocorWizardLogic* logic = getZRLogic();
    ZrvHandleWrap hAgent = logic->GetAgentHandle();
    ZrvHandleWrap hAuthInfo;
    ZLV_INT32 rc = ZlvZRAgent_GetAuthInfo(hAgent, &hAuthInfo.GetHandle());
    if (rc < 0) {
        log_release("", kCategory, 0, "Error: Unable to get auth info. error 0x%X", unsigned(rc));
        return false;
    }
    ZLV_INT32 authType = ZRV_AUTH_TYPE_NONE;
    rc = ZlvZRAuthInfo_GetAuthType(hAuthInfo, &authType);
    if (rc < 0) {
        log_release("", kCategory, 0, "Error: Unable to get auth type. error 0x%X", unsigned(rc));
        return false;
    }
    // Initialize found that the agent was logged in with this very account, so the name and
    // password already in its auth info are used and no check is started.
    if (m_bPasswordKnown)
        return EnableAutologon(hAuthInfo);

    ZrvHandleWrap hMigration = logic->GetMigrationHandle();
    QString computerName;
    ZRV_CHECKED_CALL_ASSERT(ZlvZRV::GetQStr, (ZlvZRVMigration_GetComputerName, hMigration, computerName));
    ZrvHandleWrap hUserInfo;
    QString userName, userDomain, principalName;
    ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_GetUserInfo, (hMigration, &hUserInfo.GetHandle()));
    ZRV_CHECKED_CALL_ASSERT(ZlvZRV::GetQStr, (ZlvZRVUserInfo_GetName, hUserInfo, userName));
    ZRV_CHECKED_CALL_ASSERT(ZlvZRV::GetQStr, (ZlvZRVUserInfo_GetDomain, hUserInfo, userDomain));
    ZRV_CHECKED_CALL_ASSERT(ZlvZRV::GetQStr, (ZlvZRVUserInfo_GetInetPrincipalName, hUserInfo, principalName));
    clearDomain(userDomain, computerName);
    // The principal name identifies the account by itself, so it takes the user's place and the
    // domain is emptied. This agrees with Initialize, which prefers the principal name for display
    // and compares it with the login name.
    if (!principalName.isEmpty()) {
        userName = principalName;
        userDomain = QString();
    }

    QString password = item->property("password").toString();
    // Converted into a named array, not a temporary, so that the bytes handed to the library can
    // be wiped afterwards.
    QByteArray passwordUtf8 = password.toUtf8();
    wipe(password);
    ZRV_CHECKED_CALL_ASSERT(ZlvZRAuthInfo_SetUser, (hAuthInfo, QSTR2UTF8(userName)));
    ZRV_CHECKED_CALL_ASSERT(ZlvZRAuthInfo_SetDomain, (hAuthInfo, QSTR2UTF8(userDomain)));
    // Logged as the other setters are, without the password.
    if (ZlvZRAuthInfo_SetPassword(hAuthInfo, passwordUtf8.constData()) < 0)
        ZrvLogFailedCall("ZlvZRAuthInfo_SetPassword", "(hAuthInfo, QSTR2UTF8(password))", __FILE__, __LINE__,
                         __FUNCTION__);
    wipe(passwordUtf8);

    // The check comes after the setters, so that the auth info already holds the typed account.
    // Its result arrives later as MN_CHECK_CREDENTIALS; until then the view shows
    // "checkingPassword" and the page stays.
    ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_CheckCredentials, (hMigration));
    setPasswordState("checkingPassword");
    return false;
}

void CWPEnableAutoLogon::OnClientNotification(MigrationNotification type, err_status_t error)
{
    ZLV_LOG(L_INFO, kCategory, "Client computer notification, type = %u, error = 0x%x", unsigned(type),
            unsigned(error));
    if (type == MN_DISCONNECT)
        ProcessDisconnectNotify();
    else if (type == MN_CHECK_CREDENTIALS)
        ProcessCheckCredentialsNotify(error);
}

void CWPEnableAutoLogon::ProcessCheckCredentialsNotify(err_status_t error)
{
    // Any status but success is shown as a wrong password, and the actual code goes to the log.
    // The page remains, so the user can type again and start another Commit.
    if (error != ZRV_STATUS_SUCCESS) {
        log_release("", kCategory, 0, "Checking credentials for enabling autologon failed, errCode %X", unsigned(error));
        setPasswordState("wrongPassword");
        return;
    }
    // Commit's handles were local to it, so the auth info is fetched from the agent again; it is
    // expected to hold the account Commit stored there.
    ZrvHandleWrap hAgent = getZRLogic()->GetAgentHandle();
    ZrvHandleWrap hAuthInfo;
    ZRV_CHECKED_CALL_ASSERT(ZlvZRAgent_GetAuthInfo, (hAgent, &hAuthInfo.GetHandle()));
    // Commit returned false when it started the check, so the page has to report its completion
    // itself. If adding the action fails, it stays open.
    if (EnableAutologon(hAuthInfo))
        ExecutionCompleted();
}

void CWPEnableAutoLogon::ProcessDisconnectNotify()
{
    handleConnectionLost();
}

// Shared by both ways: called directly by Commit for a known password, and after a successful
// check for a typed one. It takes the account from the auth info and not from the view, so both
// cases read the same source.
bool CWPEnableAutoLogon::EnableAutologon(ZRV_HANDLE hAuthInfo)
{
    ZrvHandleWrap hMigration = getZRLogic()->GetMigrationHandle();
    QString computerName;
    ZRV_CHECKED_CALL_ASSERT(ZlvZRV::GetQStr, (ZlvZRVMigration_GetComputerName, hMigration, computerName));
    QString userName, userDomain, password;
    int rc = ZlvZRV::GetQStr(ZlvZRAuthInfo_GetUser, hAuthInfo, userName);
    if (rc < 0) {
        log_release("", kCategory, 0, "Error : Unable to get auth info user name error 0x%X", unsigned(rc));
        return false;
    }
    rc = ZlvZRV::GetQStr(ZlvZRAuthInfo_GetDomain, hAuthInfo, userDomain);
    if (rc < 0) {
        log_release("", kCategory, 0, "Error : Unable to get auth info user domain error 0x%X", unsigned(rc));
        return false;
    }
    rc = ZlvZRV::GetQStr(ZlvZRAuthInfo_GetPassword, hAuthInfo, password);
    if (rc < 0) {
        log_release("", kCategory, 0, "Error : Unable to get auth info user password error 0x%X", unsigned(rc));
        return false;
    }
    // The auth info may hold the computer's own name as the domain, notably when it comes from the
    // agent's login, so it is normalised here as well.
    clearDomain(userDomain, computerName);
    const bool added = AddEnableAutologonForAHC(userName, userDomain, password);
    // Done before returning and whatever the outcome, so a refused account does not leave the
    // password in this string.
    wipe(password);
    return added;
}

bool CWPEnableAutoLogon::AddEnableAutologonForAHC(const QString& userName, const QString& userDomain,
                                                  const QString& password)
{
    // An empty user would still produce a well-formed block, just one starting with a zero byte,
    // so it is rejected before anything is added to the parameters.
    if (userName.isEmpty()) {
        log_release("", kCategory, 0, "Internal error: can't enable autologon for empty user");
        return false;
    }
    ZrvHandleWrap hMigration = getZRLogic()->GetMigrationHandle();
    ZrvHandleWrap hReconfigParams;
    ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_GetReconfigParams, (hMigration, &hReconfigParams.GetHandle()));

    // user \0 domain \0 password, no terminator after the password; built in place so that the
    // password is copied once, into bytes wiped below.
    const QByteArray user = userName.toUtf8();
    const QByteArray domain = userDomain.toUtf8();
    QByteArray secret = password.toUtf8();
    QByteArray ba;
    // The 2 stands for the two separators: "ann", "CORP" and a password of 6 bytes need 3 + 4 + 6
    // + 2 = 15. With the room reserved, the appends do not reallocate and leave no older buffer
    // with part of the data behind.
    ba.reserve(user.size() + domain.size() + secret.size() + 2);
    ba.append(user).append('\0').append(domain).append('\0').append(secret);
    wipe(secret);

    ZLV_LOG(L_INFO, kCategory, "Add autologon info: user - '%s', domain - '%s'.", user.constData(), domain.constData());
    ZRV_CHECKED_CALL_ASSERT(ZlvZRVReconfigParams_AddReconfigAction, (hReconfigParams, (ZLV_INT32)OA_ENABLE_AUTOLOGON));
    // The size is passed along because the block contains zero bytes: read as a C string it would
    // end after the user name.
    ZRV_CHECKED_CALL_ASSERT(ZlvZRVReconfigParams_AddReconfigResource,
                            (hReconfigParams, (ZLV_INT32)OA_RSRC_AUTOLOGON_USER_INFO, ZRVFD_STRING_LIST,
                             ba.constData(), (ZLV_UINT32)ba.size()));
    wipe(ba);
    return true;
}
