#pragma once
// Everything behind the agent's main window: the agent's server, the model the pages read, and
// the content provider that shows them. A passcode typed here is offered on the server's passcode
// agent; the server stops when the window goes away.

#include "agent/core/ServerController.h"
#include "platform/communication/IOChannelTypes.h"
#include "platform/zlvgui/GuiTypes.h"

#include <QObject>
#include <QPointer>
#include <QVariantMap>

class CContentArea;

namespace Relocor {

class CMainWndContentProvider;
class CServerModel;

class MainWndController : public QObject {
    Q_OBJECT
public:
    enum CloseReason : int {
        NoReason = -1,
        WindowClosed = 0,
        ContentUnloaded = 1,
    };
    Q_ENUM(CloseReason)

    static constexpr quint16 kListenPort = 1622;
    static constexpr quint16 kRmdiPort = 1623;
    // How long a typed passcode is offered to the clients on the network.
    static constexpr int kPasscodePermitSeconds = 15;
    static constexpr unsigned kHelpTopic = 23385;

    explicit MainWndController(QObject* application);

    // A new server, model and provider, and the main window's frame in `area`: the content object,
    // which announces contentLoaded once shown.
    QObject* start(CContentArea* area, const QVariantMap& contextProperties, GUI::ContentAnimationType animation);

    ServerController* server() const { return m_server; }
    CServerModel* model() const;
    CMainWndContentProvider* contentProvider() const;

signals:
    // After the server has stopped.
    void mainWndClosed(MainWndController::CloseReason reason);
    void useExternalStorageSelected();

private slots:
    void onMainWndClosed();
    void onMainWndContentUnloaded();
    void onServerStateChanged(ServerController::State state);
    void onServerNotification(NOTIFICATION_WORKING type, quint32 result);
    void permitPasscode(const QString& passcode);
    void onHelpClicked();

private:
    ServerController* createServer();
    void stopServer();

    QPointer<QObject> m_application;
    QPointer<ServerController> m_server;
    QPointer<CServerModel> m_model;
    QPointer<CMainWndContentProvider> m_provider;
    int m_closeReason = NoReason;
};

} // namespace Relocor
