/*
 * Turns the signals of the server and its passcode agent into state that can be read at any time,
 * plus change signals. The stored value is updated before the matching signal goes out, so a slot
 * that reads the model back sees the value it was told about. Wiring happens once, in the
 * constructor.
 */
#include "agent/app/CServerModel.h"

#include "agent/core/PasscodeAgent.h"
#include "agent/core/ServerController.h"
#include "common/ErrStatus.h"
#include "platform/agentmodel/AgentNotifications.h"

namespace Relocor {

CServerModel::CServerModel(ServerController* server, QObject* parent)
    : QObject(parent),
      m_networkState(ServerController::DefaultStates().value(::IOChannel::ModeNetwork)),
      m_listenFailure(Global::ErrorSuccess)
{
    if (!server)
        return;
    connect(server, &ServerController::sIOChnlHwChanged, this, &CServerModel::onStateChanged);
    connect(server, &ServerController::sIOChnlCnChanged, this, &CServerModel::onStateChanged);
    connect(server, &ServerController::sNotification, this, &CServerModel::notification);
    connect(server, &ServerController::sNotification, this, &CServerModel::onNotification);
    if (PasscodeAgent* agent = server->GetPasscodeAgent()) {
        connect(agent, &PasscodeAgent::sSeePasscode, this, &CServerModel::onSeePasscode);
        connect(agent, &PasscodeAgent::sPermitPasscodeTimeout, this, &CServerModel::passcodeTimeout);
    }
}

void CServerModel::reportPasscodeInvalid()
{
    emit passcodeInvalid();
}

void CServerModel::onStateChanged(IOChannel::StateDesc state)
{
    // Other channels, such as the USB cable, use the same state type; letting them in would
    // overwrite the network state.
    if (state.mode != ::IOChannel::ModeNetwork)
        return;
    m_networkState = {::IOChannel::ModeNetwork, state.hardwareState, state.connectionState};
    emit networkStateChanged(m_networkState);
}

void CServerModel::setListenFailure(quint32 status)
{
    // A repeat of the same status, such as ErrorSuccess after ErrorSuccess, emits nothing.
    if (status == m_listenFailure)
        return;
    m_listenFailure = status;
    emit listenFailureChanged(status);
}

void CServerModel::onNotification(NOTIFICATION_WORKING type, quint32 error)
{
    // The error is ErrorSuccess on a good start, which clears an earlier failure.
    if (toAgentNotification(type) == AgentNotification::NetListenStarted)
        setListenFailure(error);
}

void CServerModel::onSeePasscode(bool seen)
{
    m_seePasscode = seen;
    emit seePasscode(seen);
}

} // namespace Relocor
