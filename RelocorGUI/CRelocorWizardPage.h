#pragma once
// Base of every page of the migration wizard: a proxy page whose source page is an adapter widget
// styled by the wizard, and the services every page uses (model, logic, flow, message-box parent
// and title, help topic) with two empty hooks for the session's notifications.

#include "common/ErrStatus.h"
#include "platform/communication/IOChannelTypes.h"
#include "platform/zlvgui/CDeclarativeWizardProxyPage.h"
#include "platform/zragent/zragent.h"

#include <QWizardPage>

class CAbstractWizardPageFlow;
class CRelocorWizardLogic;
class CRelocorWizardModel;
class QWidget;

class CRelocorWizardPage : public CDeclarativeWizardProxyPage {
    Q_OBJECT
public:
    CRelocorWizardPage(CAbstractWizardModel& model, int pageId, QObject* parent);

    // The page's help topic; 0: no help.
    virtual int getHelpTopicId();
    // A notification of the agent's own server, handed on by the logic.
    virtual void OnAgentNotification(NOTIFICATION_WORKING type, quint32 data);
    // A migration notification of the migration-agent library, handed on by the logic.
    virtual void OnClientNotification(MigrationNotification type, err_status_t error);

    CRelocorWizardModel* getZRModel() const;
    CRelocorWizardLogic* getZRLogic() const;
    CAbstractWizardPageFlow* getPageFlow() const;
    // Message boxes of a page have no parent: each is a window of its own.
    static QWidget* getDialogParent() { return nullptr; }
    // The title of every message box of a page.
    static QString getApplicationName();
    // The help topic of the wizard's situation: edition, side and migration type.
    int getWizardHelpTopic() const;
};

// The widget that stands for a wizard page in a widget wizard; its title follows the page's.
class CRelocorWizardPageAdapter : public QWizardPage {
    Q_OBJECT
public:
    CRelocorWizardPageAdapter(CRelocorWizardPage* page, QWidget* parent);
    CRelocorWizardPage* page() const { return m_page; }

public slots:
    void onSourcePageTitleChanged(QString title);

private:
    CRelocorWizardPage* m_page;
};
