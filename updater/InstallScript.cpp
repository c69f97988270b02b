/*
 * Runs one script and announces its process id through SetInstallerProcess() from its start until
 * waitForEnd() or the destructor withdraws it. The exit code and the captured outputs are complete
 * only after waitForEnd().
 */
#include "updater/InstallScript.h"

#include "updater/UpdaterProcess.h"

namespace {
const int START_TIMEOUT_MS = 30000;
}

InstallScript::InstallScript(const QStringList& arguments)
{
    m_process.start(QStringLiteral("/bin/sh"), arguments);
    m_bStarted = m_process.waitForStarted(START_TIMEOUT_MS);
    if (m_bStarted)
        SetInstallerProcess(m_process.processId());
}

InstallScript::~InstallScript()
{
    SetInstallerProcess(0);
}

void InstallScript::waitForEnd()
{
    if (m_bStarted)
        m_process.waitForFinished(-1);
    // Withdrawn once the script has ended, as the system may then give its id to another process.
    SetInstallerProcess(0);
}

bool InstallScript::endedNormally() const
{
    // exitStatus() tells about a finished process, hence the test of the state before it.
    return m_bStarted && m_process.state() == QProcess::NotRunning && m_process.exitStatus() == QProcess::NormalExit;
}

void InstallScript::reportFailure(const QString& command, int exitCode)
{
    PrintError("Install command is failed : %s", qPrintable(command));
    PrintError("ExitCode : %d", exitCode);
    PrintError("ErrorCode : %d", int(m_process.error()));
    const QByteArray err = m_process.readAllStandardError();
    const QByteArray out = m_process.readAllStandardOutput();
    if (!err.isEmpty())
        PrintError("ErrorStr : %s", err.constData());
    if (!out.isEmpty())
        PrintError("Output : %s", out.constData());
}
