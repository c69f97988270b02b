#pragma once
// First page of the wizard on the computer to migrate: asks for the external storage device and,
// on Next, starts the agent's own local server, connects the migration to it as its own client,
// collects this computer's description and checks its system. The page completes itself once
// that chain succeeded; any failure shows a message and rolls the page back, which may take
// several notifications (close the computer, clear it, stop the server). Back or Cancel while a
// step of the chain is under way ends its connection rather than wait for it (a slow or failing
// disk may keep a collection going for good), and the agent's collection stops with its server;
// a read of a disk that had begun, which nobody can interrupt, is named as left running.

#include "RelocorGUI/WPConnectToAgent.h"
#include "RelocorGUI/ZRVCallUtils.h"

#include <memory>

class WPAgentIntroForm;

class CWPAgentIntro : public IWPConnectToAgent {
    Q_OBJECT
public:
    CWPAgentIntro(CAbstractWizardModel& model, QObject* parent);
    ~CWPAgentIntro() override;

    int getHelpTopicId() override;
    void OnAgentNotification(NOTIFICATION_WORKING type, quint32 result) override;
    void OnClientNotification(MigrationNotification type, err_status_t error) override;
    bool IsPresentInTOC(QString& name) override;
    bool Commit() override;
    bool Revert() override;

    // The indicator spins and the text shows, or both are hidden.
    void setProgressState(bool on, const QString& text);
    // False while the page waits for the library to report on the computer it connects to.
    bool notificationsSettled() const { return m_bNotificationsSettled; }

private:
    void onListenerStarted(quint32 result);
    void showListenFailure(quint32 status);
    void onComputerInitialized(err_status_t error);
    // The collection has ended, one way or the other: the page stops waiting.
    void stopWaiting();
    void finishWork();
    void failAndRevert(const char* shortText, const char* longText, bool withProductName = false);
    void setBusy(bool busy);
    ZrvHandleWrap migration() const;
    // Stops the server's collection, deletes the server and says what was left running.
    void dropServer();

    std::unique_ptr<WPAgentIntroForm> m_form;
    bool m_bNotificationsSettled = true;
    // The library's computer was made for the chain, and its connection was ended by a revert.
    bool m_bComputerMade = false;
    bool m_bConnectionEnded = false;
};
