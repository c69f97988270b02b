/*
 * Lists installed packages by running the package manager commands, either blocking or with a
 * signal at the end. The blocking way runs one command after the other, stops one that overruns
 * and takes the first output that is not empty. The signalling way leaves one QProcess running
 * under the private object, whose finish handler stores the text, clears m_running and emits
 * finished. The public object passes that on as a queued signal, so its thread needs an event
 * loop.
 */
#include "problemreport/CInstalledSoftwareCollector.h"

#include "common/HostUtils.h"
#include "common/Logger.h"
#include "problemreport/CInstalledSoftwareCollector_p.h"
#include "problemreport/CProblemReportUtils.h"

#include <QTimer>

namespace {

const char* const kTag = kProblemReportLogTag;

// Without a zero byte indexOf gives -1 and the whole array is converted; "ab\0cd" gives "ab".
QString untilNul(const QByteArray& bytes)
{
    const int nul = bytes.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
}

} // namespace

const QStringList& CInstalledSoftwareCollector::commands()
{
    static const QStringList list = {QStringLiteral("rpm -qa"), QStringLiteral("dpkg --get-selections")};
    return list;
}

// The constructor reads collectorMs, so a change to it must come before the collector is made; the
// other limits are read when a command is run or waited for.
SoftwareCommandTimeouts& CInstalledSoftwareCollector::timeouts()
{
    static SoftwareCommandTimeouts values;
    return values;
}

bool CProblemReportUtils::executeShellCommandSync(const QString& commandLine, QString& output)
{
    const SoftwareCommandTimeouts& limits = CInstalledSoftwareCollector::timeouts();
    QProcess process;
    // A command that succeeds but prints nothing counts as a failure, so that the caller goes on
    // to the next one.
    if (HostUtils::RunCmdLineUtility(commandLine, output, limits.finishMs, &process, nullptr))
        return !output.isEmpty();
    // The process object is ours, so its state tells a command that ended or never started from
    // one that ran out of time and must still be stopped.
    if (process.state() == QProcess::NotRunning)
        return false;
    const QByteArray command = commandLine.toLocal8Bit();
    ZLV_LOG(0, kTag, "Command '%s' not finished in time, will be terminated", command.constData());
    process.terminate();
    if (!process.waitForFinished(limits.terminateMs)) {
        ZLV_LOG(0, kTag, "Command '%s' not finished in time, will be killed", command.constData());
        process.kill();
        // No limit is needed after a kill, which a process cannot ignore. With the default limits
        // the kill comes 180 + 60 = 240 seconds after the start.
        process.waitForFinished(-1);
    }
    return false;
}

QString CInstalledSoftwareCollector::getInstalledSoftwareListSync()
{
    for (const QString& command : commands()) {
        QString output;
        if (CProblemReportUtils::executeShellCommandSync(command, output))
            return output;
    }
    return QString();
}

CInstalledSoftwareCollector::CInstalledSoftwareCollector(QObject* parent)
    : QObject(parent), d(new CInstalledSoftwareCollectorPrivate(this))
{
    // The time limit counts from here, not from start().
    QTimer::singleShot(timeouts().collectorMs, d, &CInstalledSoftwareCollectorPrivate::cancel);
    // Queued, so receivers run from the event loop and never inside start() or cancel().
    const bool connected = connect(d, &CInstalledSoftwareCollectorPrivate::finished, this,
                                   &CInstalledSoftwareCollector::collected, Qt::QueuedConnection);
    ZLV_ASSERT(connected, kTag);
}

CInstalledSoftwareCollector::~CInstalledSoftwareCollector() { delete d; }

bool CInstalledSoftwareCollector::start()
{
    if (d->m_running)
        return false;
    if (d->m_deleteOnComplete) {
        // Connected after the constructor's queued connection, so collected is posted first and
        // the deletion behind it; the other order could drop the result.
        const bool connected = connect(d, &CInstalledSoftwareCollectorPrivate::finished, this, &QObject::deleteLater,
                                       Qt::DirectConnection);
        ZLV_ASSERT(connected, kTag);
    }
    d->m_running = d->startCollection();
    return d->m_running;
}

void CInstalledSoftwareCollector::cancel() { d->cancel(); }

bool CInstalledSoftwareCollector::isRunning() const { return d->m_running; }

void CInstalledSoftwareCollector::setDeletionOnComplete(bool deleteOnComplete)
{
    d->m_deleteOnComplete = deleteOnComplete;
}

CInstalledSoftwareCollectorPrivate::~CInstalledSoftwareCollectorPrivate()
{
    // A command still running goes with its process object, without reporting its end here.
    for (QProcess* process : findChildren<QProcess*>(QString(), Qt::FindDirectChildrenOnly)) {
        // Must precede the kill: waitForFinished emits finished, which would run the slot on an
        // object being destroyed.
        disconnect(process, nullptr, this, nullptr);
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(-1);
        }
    }
}

bool CInstalledSoftwareCollectorPrivate::startCollection()
{
    for (const QString& command : CInstalledSoftwareCollector::commands()) {
        auto* process = new QProcess(this);
        QStringList arguments = QProcess::splitCommand(command);
        const QString program = arguments.takeFirst();
        process->start(program, arguments, QIODevice::ReadWrite);
        // Blocks the caller for up to startMs per command, 60 seconds for two at the default. A
        // process that failed to start stays a child until the destructor.
        if (!process->waitForStarted(CInstalledSoftwareCollector::timeouts().startMs)) {
            m_shelProcess.clear();
            continue;
        }
        m_shelProcess = process;
        const bool connected = connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
                                       &CInstalledSoftwareCollectorPrivate::onShellCommandProcessFinished);
        ZLV_ASSERT(connected, kTag);
        return connected;
    }
    return false;
}

void CInstalledSoftwareCollectorPrivate::onInstalledSoftwareCollected()
{
    // Cleared before the signal, so that whoever reacts to it can start the next collection.
    m_running = false;
    emit finished(m_result);
}

void CInstalledSoftwareCollectorPrivate::cancel()
{
    QProcess* process = m_shelProcess.data();
    if (!process || process->state() == QProcess::NotRunning)
        return;
    process->kill();
    // The wait itself delivers the process's finished signal, so the end of the collection is
    // normally reported before cancel() returns.
    process->waitForFinished(CInstalledSoftwareCollector::timeouts().killWaitMs);
}

void CInstalledSoftwareCollectorPrivate::onShellCommandProcessFinished(int, QProcess::ExitStatus status)
{
    ZLV_ASSERT(m_shelProcess.data(), kTag);
    // The exit code is not looked at here. A killed command ends as CrashExit and leaves m_result
    // as it was.
    if (status == QProcess::NormalExit && m_shelProcess)
        m_result = untilNul(m_shelProcess->readAllStandardOutput());
    onInstalledSoftwareCollected();
}
