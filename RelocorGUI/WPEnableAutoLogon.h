#pragma once
// Automatic logon in the new VM: a box to tick and, unless the connection to the source was made
// as its current user, that user's password, checked on the source before the wizard goes on.
// The logon credentials go into the migration's reconfiguration as action and resource.

#include "RelocorGUI/CRelocorWizardPageLogicWrap.h"

#include <QPointer>

class CWPEnableAutoLogon : public CRelocorWizardPageLogicWrap {
    Q_OBJECT
public:
    CWPEnableAutoLogon(CAbstractWizardModel& model, int pageId, QObject* parent);

    int getHelpTopicId() override;
    QUrl pageQml() const override;
    CContentInfo* createContentInfo(CDeclarativeWizardContentProvider* provider, const QVariantMap& properties) override;
    void processPageContentChange(QQuickItem* item) override;
    int GetNextPageId() override;
    int GetDefNextPageId() override;
    void Initialize() override;
    bool Commit() override;

    QString userName() const { return m_userName; }
    bool isPasswordKnown() const { return m_bPasswordKnown; }

public slots:
    void OnClientNotification(MigrationNotification type, err_status_t error) override;
    void ProcessCheckCredentialsNotify(err_status_t error);
    void ProcessDisconnectNotify();

private:
    QQuickItem* view() const;
    void setPasswordState(const char* state);
    bool EnableAutologon(ZRV_HANDLE hAuthInfo);
    bool AddEnableAutologonForAHC(const QString& userName, const QString& userDomain, const QString& password);

    QString m_userName;
    bool m_bPasswordKnown = false;
    QPointer<QQuickItem> m_view;
};
