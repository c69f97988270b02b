#pragma once
// What the main window's pages see of the agent's server: the network's hardware and connection
// state, whether a client on the network offers a passcode, and the server's notifications.

#include "platform/communication/IOChannelTypes.h"

#include <QObject>

namespace Relocor {

class ServerController;

class CServerModel : public QObject {
    Q_OBJECT
public:
    // Without a server the model only holds its initial state.
    CServerModel(ServerController* server, QObject* parent = nullptr);

    IOChannel::StateDesc networkState() const { return m_networkState; }
    bool passcodeSeen() const { return m_seePasscode; }
    void reportPasscodeInvalid();
    // The status with which the network listener last failed to start (notification 50), such as
    // ErrListenAddressInUse; ErrorSuccess before its first start and once it listens.
    quint32 listenFailure() const { return m_listenFailure; }
    void setListenFailure(quint32 status);

signals:
    void networkStateChanged(IOChannel::StateDesc state);
    void notification(NOTIFICATION_WORKING type, quint32 error);
    void seePasscode(bool seen);
    // The typed passcode's permission ran out before a client used it.
    void passcodeTimeout();
    void passcodeInvalid();
    void listenFailureChanged(quint32 status);

protected slots:
    void onStateChanged(IOChannel::StateDesc state);
    void onSeePasscode(bool seen);
    void onNotification(NOTIFICATION_WORKING type, quint32 error);

private:
    IOChannel::StateDesc m_networkState;
    bool m_seePasscode = false;
    quint32 m_listenFailure;
};

} // namespace Relocor
