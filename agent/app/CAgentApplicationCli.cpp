#include "agent/app/CAgentApplicationCli.h"

#include "agent/app/AgentExitCode.h"
#include "agent/app/AgentOptions.h"
#include "agent/app/Daemon.h"

#include "agent/core/CNetServerComputer.h"
#include "common/FrozenFs.h"
#include "common/Logger.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

const char kLog[] = "hostshifter";
const int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

// Notifications of the server computer that the console reports.
enum : NOTIFICATION_WORKING {
    kMigrationStarted = 15,
    kLastDiskCloned = 22,
    kCloneAborted = 24,
    kNetListenStarted = 50,
    kNetListenStopped = 52,
    kNetClientAccepted = 54,
    kNetClientDisconnected = 56,
};

// The server that a stop signal stops; set while the console server runs.
std::atomic<CNetServerComputer*> g_signalTarget{nullptr};
// The handler only records the signal here; the event loop reads it.
int g_signalPipe[2] = {-1, -1};
// The last stop signal and how many file systems its handler thawed, for the event loop's line.
std::atomic<int> g_stopSignal{0};
std::atomic<int> g_thawedOnSignal{0};

// Why a copy's file systems were thawed, in the words of its failure: strings that live as long
// as the program, as the handler may not build one.
const char* stopWords(int signalNumber)
{
    switch (signalNumber) {
    case SIGTERM:
        return "the agent was stopped by SIGTERM";
    case SIGINT:
        return "the agent was stopped by SIGINT";
    case SIGHUP:
        return "the agent was stopped by SIGHUP";
    case SIGQUIT:
        return "the agent was stopped by SIGQUIT";
    default:
        return "the agent was stopped by a signal";
    }
}

extern "C" void onConsoleSignal(int signalNumber)
{
    const int saved = errno;
    // A copy that runs holds the source frozen: its writers go on now, before the server stops.
    g_thawedOnSignal += frozen_fs_thaw_all(stopWords(signalNumber));
    g_stopSignal = signalNumber;
    const char byte = 1;
    ssize_t ignored = write(g_signalPipe[1], &byte, 1);
    (void)ignored;
    errno = saved;
}

void setStopSignalsTo(void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signalNumber : kStopSignals)
        sigaction(signalNumber, &action, nullptr);
}

void printLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void printLine(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    vprintf(format, ap);
    va_end(ap);
    putchar('\n');
}

} // namespace

CAgentApplicationCli::CAgentApplicationCli(int& argc, char** argv) : QCoreApplication(argc, argv) {}

CAgentApplicationCli::~CAgentApplicationCli()
{
    stopConsoleServer();
}

bool CAgentApplicationCli::startConsoleServer()
{
    // Nothing may end the process while the server is being built.
    setStopSignalsTo(SIG_IGN);

    m_pServer = new CNetServerComputer;
    PeerInfo peer = m_pServer->peerInfo();
    peer.setModes(1);
    m_pServer->setPeerInfo(peer);
    m_pServer->setListenAddress(QHostAddress(QString()));
    m_pServer->setListenPort(CNetServerComputer::kAgentPort);
    m_pServer->setDiskClonePort(CNetServerComputer::kDiskClonePort);
    m_pServer->setSecurityLevel(ZLV_SECURITY_LEVEL_TLS_HIGH);
    g_signalTarget = m_pServer;
    connect(m_pServer, &CBaseComputer::sNotification, this, &CAgentApplicationCli::OnOperation, Qt::QueuedConnection);
    connect(m_pServer, &CBaseComputer::sMigrationRefused, this, &CAgentApplicationCli::OnMigrationRefused,
            Qt::QueuedConnection);
    connect(m_pServer, &CNetServerComputer::sCaptureFailed, this, &CAgentApplicationCli::OnCaptureFailed,
            Qt::QueuedConnection);
    connect(m_pServer, &CNetServerComputer::sConnectionClosed, this, &CAgentApplicationCli::OnConnectionClosed,
            Qt::QueuedConnection);
    m_pServer->startListen(IOChannel::ModeNetwork);

    if (g_signalPipe[0] < 0 && pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        ZLV_LOG(0, kLog, "Stop signals cannot be handled: %s", strerror(errno));
        return g_signalTarget != nullptr;
    }
    if (!m_pSignalNotifier) {
        m_pSignalNotifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, this);
        connect(m_pSignalNotifier, &QSocketNotifier::activated, this, &CAgentApplicationCli::onSignalPipe);
    }
    setStopSignalsTo(onConsoleSignal);
    return g_signalTarget != nullptr;
}

void CAgentApplicationCli::stopConsoleServer()
{
    g_signalTarget = nullptr;
    delete m_pServer;
    m_pServer = nullptr;
}

void CAgentApplicationCli::onSignalPipe()
{
    char bytes[16];
    while (read(g_signalPipe[0], bytes, sizeof bytes) > 0) {
    }
    // Said at once: with the source thawed the log is written again, whatever the copy waits for.
    const int thawed = g_thawedOnSignal.exchange(0);
    if (thawed > 0)
        ZLV_LOG(0, kLog, "Stopping: %s; the %d file systems frozen for a copy were thawed", stopWords(g_stopSignal),
                thawed);
    else
        ZLV_LOG(0, kLog, "Stopping: %s", stopWords(g_stopSignal));
    if (CNetServerComputer* server = g_signalTarget.load())
        server->stopListen(IOChannel::ModeNetwork);
}

void CAgentApplicationCli::OnCrashItCommand()
{
    abort();
}

void CAgentApplicationCli::OnMigrationRefused(quint32 status, const QString& reason)
{
    if (reason.isEmpty())
        printLine("Migration refused (error 0x%X)", status);
    else
        printLine("Migration refused (error 0x%X): %s", status, qUtf8Printable(reason));
    fflush(stdout);
}

void CAgentApplicationCli::OnCaptureFailed(quint32 status, const QString& reason)
{
    printLine("Disk capture failed (error 0x%X): %s", status, qUtf8Printable(reason));
    fflush(stdout);
}

void CAgentApplicationCli::OnConnectionClosed(const QString& peer, const QString& reason)
{
    printLine("Connection from %s closed: %s", qUtf8Printable(peer),
              reason.isEmpty() ? "the server ended it" : qUtf8Printable(reason));
    fflush(stdout);
}

void CAgentApplicationCli::OnOperation(NOTIFICATION_WORKING type, quint32 datum)
{
    switch (type) {
    case kMigrationStarted:
        printLine("Migration in progress");
        break;
    case kLastDiskCloned:
        printLine("Migration completed");
        break;
    case kCloneAborted:
        printLine("Migration cancelled");
        break;
    case kNetListenStarted:
        if (datum == Global::ErrorSuccess) {
            notifyDaemonParent(true);
            printLine("Ready to migrate");
        } else {
            notifyDaemonParent(false);
            printLine("Failed to start the %s.", kAgentName);
            printLine("Another instance of the %s may be already running on the server.", kAgentName);
            stopConsoleServer();
            // A server that never listened is a failed run.
            QCoreApplication::exit(AGENT_EXIT_FAILURE);
        }
        break;
    case kNetListenStopped:
        printLine("%s quits", kAgentName);
        stopConsoleServer();
        QCoreApplication::quit();
        break;
    case kNetClientAccepted:
        printLine("Connected to Zolvane Relocor");
        break;
    case kNetClientDisconnected:
        printLine("Connection closed. Ready to migrate");
        break;
    default:
        return;
    }
    fflush(stdout);
}
