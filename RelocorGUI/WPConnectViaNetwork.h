#pragma once
// The client's page that connects the wizard to an agent on the local network: agents found by
// the who-is-here plug-in, a passcode offered through the passcode plug-in (the agent side asks for
// it and the page connects with the proof it is given), or an address chosen or typed with user
// credentials asked in CClientAuthDlg. It follows the migration's notifications until the source
// computer is ready.

#include "RelocorGUI/WPConnectToAgent.h"
#include "RelocorGUI/ZRVCallUtils.h"

#include <QHostAddress>
#include <QList>
#include <QPointer>

class QQuickItem;

Q_DECLARE_METATYPE(ZRV_UDP_PACKET_TYPE)

// One discovered agent, as the view lists it.
class CAgentData : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QString ip READ ip CONSTANT)
    Q_PROPERTY(bool enabled READ enabled CONSTANT)
public:
    CAgentData(const QString& name, const QString& ip, bool enabled, QObject* parent)
        : QObject(parent), m_name(name), m_ip(ip), m_enabled(enabled)
    {
    }
    QString name() const { return m_name; }
    QString ip() const { return m_ip; }
    // The agent speaks the current protocol.
    bool enabled() const { return m_enabled; }

private:
    const QString m_name;
    const QString m_ip;
    const bool m_enabled;
};

class CWPConnectViaNetwork : public IWPConnectToAgent {
    Q_OBJECT
public:
    CWPConnectViaNetwork(CAbstractWizardModel& model, int pageId, QObject* parent);
    ~CWPConnectViaNetwork() override;

    int getHelpTopicId() override;
    QUrl pageQml() const override;
    // The QML view: this page shows no widget.
    CContentInfo* createContentInfo(CDeclarativeWizardContentProvider* provider, const QVariantMap& properties) override;
    void processPageContentChange(QQuickItem* item) override;
    void OnClientNotification(MigrationNotification type, err_status_t error) override;
    bool IsPresentInTOC(QString& name) override;
    bool IsDataValid() const override;
    void Initialize() override;
    bool Commit() override;
    bool Revert() override;

    // Handler of both UDP plug-ins; the user data is the page. Runs on the library's thread: it
    // only reads the event and queues the matching slot.
    static ZLV_INT32 ZRV_UDP_EVENT_CALLBACK(void* hEvent, void* pUserData);

    // The discovered agents, in the order first heard.
    const QList<QObject*>& agentList() const { return m_agentList; }

public slots:
    void onStateChanged(QString state);
    void onAgentChanged(QString address);
    void onAgentSubmitted(QString address);
    void OnPasscodeChanged(QByteArray passcode);
    void OnWhoIsHereInfo(ZRV_UDP_PACKET_TYPE type, ZrvHandleWrap hWhoIsHereInfo);
    void OnPasscodeConnectRequest(ZrvHandleWrap hSenderInfo, ZrvHandleWrap hPasscodeData);
    // The passcode on offer answered all the asks it may: the view says so and offers a new one.
    void OnPasscodeSpent();
    // The view asks for a new passcode.
    void onNewPasscodeRequested();

private:
    void connectByPasscode(const QString& listenAddr, quint32 listenPort, const QString& digest, const QString& salt);
    void connectByIp(const QHostAddress& ip);
    void configureAgent(const QString& host, quint32 port);
    // Clears the authentication info and sets its type; the info stays held in `hAuth`.
    bool resetAuthInfo(ZrvHandleWrap& hAuth, ZLV_INT32 type);
    void startConnecting();
    void setConnecting(bool value);
    void giveUp();
    bool requestLoginPassword();
    void showCredentialsMessage(err_status_t error);

    void processConnectNotify(err_status_t error);
    void processDisconnectNotify(err_status_t error);
    void processHandshakeNotify(err_status_t error);
    void processInitNotify(err_status_t error);
    void processDocItemsTreeNotify(err_status_t error);
    // In PS_REVERTING: finishes the revert when Revert() can.
    void continueRevert();

    CAgentData* findAgent(const QString& ip) const;
    void publishAgentList();
    bool getPasscodePlugin(ZrvHandleWrap& hPasscode);

    QList<QObject*> m_agentList;
    QHostAddress m_agentAddress;
    bool m_bUdpHandlersRegistered = false;
    bool m_bConnecting = false;
    // The plug-ins the handler is registered on, unregistered when the page goes.
    ZrvHandleWrap m_hWhoIsHere;
    ZrvHandleWrap m_hPasscode;
    QPointer<QQuickItem> m_view;
};
