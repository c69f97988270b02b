#pragma once
// The application object of console and daemon operation: it runs the server computer directly,
// prints a line for each state change an operator cares about, answers the waiting daemon parent
// once the listener is up, and stops the server when SIGTERM, SIGINT, SIGHUP or SIGQUIT arrives.

#include "platform/communication/IOChannelTypes.h"

#include <QCoreApplication>

class CNetServerComputer;
class QSocketNotifier;

class CAgentApplicationCli : public QCoreApplication {
    Q_OBJECT
public:
    CAgentApplicationCli(int& argc, char** argv);
    ~CAgentApplicationCli() override;

    // Builds the server computer and asks it to listen on the network; the outcome arrives as
    // notification 50. True when the server is the signal target.
    bool startConsoleServer();
    void stopConsoleServer();

public slots:
    // Ends the process abnormally, so that the crash handling is exercised.
    void OnCrashItCommand();

protected slots:
    void OnOperation(NOTIFICATION_WORKING type, quint32 datum);
    void OnMigrationRefused(quint32 status, const QString& reason);
    void OnCaptureFailed(quint32 status, const QString& reason);
    // Why the client's connection, or one with a login not answered yet, ended.
    void OnConnectionClosed(const QString& peer, const QString& reason);

private:
    void onSignalPipe();

    CNetServerComputer* m_pServer = nullptr;
    QSocketNotifier* m_pSignalNotifier = nullptr;
};
