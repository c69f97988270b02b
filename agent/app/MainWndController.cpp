/*
 * Builds and wires one server, model and content provider per start() and turns window events into
 * server calls. Closing runs in two steps: a window handler records the reason and asks the server
 * to stop, and only the server's Stopped state leads to its deletion and to mainWndClosed. A typed
 * passcode goes from the provider through permitPasscode() to the passcode agent on that agent's
 * thread, and rejections return to the pages through the model. The QPointer members let late
 * calls find null rather than a deleted object.
 */
#include "agent/app/MainWndController.h"

#include "agent/app/CAgentApplication.h"
#include "agent/app/CMainWndContentProvider.h"
#include "agent/app/CServerModel.h"
#include "agent/core/PasscodeAgent.h"
#include "common/Logger.h"
#include "platform/agentmodel/AgentNotifications.h"
#include "platform/communication/PasscodeCrypto.h"

#include <QHostAddress>
#include <QThread>

namespace Relocor {

namespace {

const char kLog[] = "hostshifter";
// The IOChannel modes UDP discovery announces (bit 0: network).
constexpr quint32 kPeerModesNetwork = 0x1;

// The passcode agent lives on its UDP endpoint's thread and is called there.
template <typename Call>
auto callOnAgentThread(PasscodeAgent* agent, Call call)
{
    // A blocking queued call to the current thread would deadlock, so the call is made directly
    // there.
    if (agent->thread() == QThread::currentThread())
        return call();
    // Value-initialised, so a bool reads false if the call could not be delivered. Capturing by
    // reference works because this frame waits until the call has run.
    decltype(call()) result{};
    QMetaObject::invokeMethod(agent, [&] { result = call(); }, Qt::BlockingQueuedConnection);
    return result;
}

} // namespace

MainWndController::MainWndController(QObject* application) : QObject(application), m_application(application)
{
    qRegisterMetaType<CloseReason>("MainWndController::CloseReason");
}

CServerModel* MainWndController::model() const
{
    return m_model;
}

CMainWndContentProvider* MainWndController::contentProvider() const
{
    return m_provider;
}

ServerController* MainWndController::createServer()
{
    // Created without a parent: onServerStateChanged() schedules its deletion once it has stopped.
    auto* server = new ServerController;
    server->SetAuthRequired(::IOChannel::ModeNetwork, true);
    server->SetAuthRequired(::IOChannel::ModeUsbCable, false);
    // A null address: the server listens on every address.
    server->SetListenAddress(QHostAddress(QString()), kListenPort);
    server->SetRmdiPort(kRmdiPort);
    server->SetSecurityLevel(ZLV_SECURITY_LEVEL_TLS_HIGH);
    server->SetUdpAgentEnabled(true);
    server->SetPeerModes(kPeerModesNetwork);
    connect(server, &ServerController::sStateChanged, this, &MainWndController::onServerStateChanged);
    connect(server, &ServerController::sNotification, this, &MainWndController::onServerNotification);
    return server;
}

QObject* MainWndController::start(CContentArea* area, const QVariantMap& contextProperties,
                                  GUI::ContentAnimationType animation)
{
    // The previous run's model and provider served a frame that is gone.
    if (m_provider)
        m_provider->deleteLater();
    // Deferred, since start() may be running inside a slot called by one of these objects.
    if (m_model)
        m_model->deleteLater();
    m_server = createServer();
    m_model = new CServerModel(m_server, this);
    m_provider = new CMainWndContentProvider(area, m_model, this);
    // Queued, so permitPasscode(), which may block on the agent's thread, runs from the event loop
    // after the emitting code has returned.
    connect(m_provider, &CMainWndContentProvider::passcodeSubmitted, this, &MainWndController::permitPasscode,
            Qt::QueuedConnection);
    connect(m_provider, &CMainWndContentProvider::mainWndClosed, this, &MainWndController::onMainWndClosed);
    connect(m_provider, &CMainWndContentProvider::mainWndContentUnloaded, this,
            &MainWndController::onMainWndContentUnloaded);
    connect(m_provider, &CMainWndContentProvider::useExternalStorageSelected, this,
            &MainWndController::useExternalStorageSelected);
    connect(m_provider, &CMainWndContentProvider::helpClicked, this, &MainWndController::onHelpClicked);
    // A failure is the server's to log.
    m_server->Start({::IOChannel::ModeNetwork});
    return m_provider->loadMainWindow(contextProperties, animation);
}

void MainWndController::stopServer()
{
    if (m_server)
        m_server->Stop();
}

void MainWndController::onMainWndClosed()
{
    ZLV_LOG(0, kLog, "Main window was closed, stop the server");
    // Recorded before the stop, so it is in place however soon Stopped is reported.
    m_closeReason = WindowClosed;
    stopServer();
}

void MainWndController::onMainWndContentUnloaded()
{
    ZLV_LOG(0, kLog, "Main window content was unloaded, stop the server");
    m_closeReason = ContentUnloaded;
    stopServer();
}

void MainWndController::onServerStateChanged(ServerController::State state)
{
    ZLV_LOG(0, kLog, "Server state changed to %d.", int(state));
    if (state != ServerController::Stopped)
        return;
    // The server may still be emitting its signal here, so it is not deleted directly.
    if (m_server)
        m_server->deleteLater();
    emit mainWndClosed(CloseReason(m_closeReason));
}

void MainWndController::onServerNotification(NOTIFICATION_WORKING type, quint32 result)
{
    // Only a successful handshake goes on; a failed one leaves the passcode's permission as it is.
    if (toAgentNotification(type) != AgentNotification::HandshakeProcessed || result != Global::ErrorSuccess || !m_server)
        return;
    if (PasscodeAgent* agent = m_server->GetPasscodeAgent())
        callOnAgentThread(agent, [agent] {
            // The lambda returns true because callOnAgentThread() keeps a result, and a void one
            // cannot be declared.
            agent->BlockPasscode();
            return true;
        });
}

void MainWndController::permitPasscode(const QString& passcode)
{
    ZLV_LOG(2, kLog, "Server side passcode entered.");
    QByteArray bytes;
    if (!Passcode::Pin6::FromString(passcode, bytes)) {
        if (m_model)
            m_model->reportPasscodeInvalid();
        return;
    }
    PasscodeAgent* agent = m_server ? m_server->GetPasscodeAgent() : nullptr;
    // Without a server or agent the && ends at false, which is reported to the pages like a
    // refusal.
    const bool permitted =
        agent && callOnAgentThread(agent, [&] { return agent->PermitPasscode(bytes, kPasscodePermitSeconds); });
    if (!permitted) {
        ZLV_LOG(0, kLog, "Error : Unable to permit passcode on server side.");
        if (m_model)
            m_model->reportPasscodeInvalid();
    }
}

void MainWndController::onHelpClicked()
{
    // Null, and so no help, when the application object is gone or of another class.
    if (auto* app = qobject_cast<CAgentApplication*>(m_application))
        app->showHelp(kHelpTopic, nullptr);
}

} // namespace Relocor
