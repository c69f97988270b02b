/*
 * Chooses the source for a named virtual machine and provides helpers that run commands and fill
 * the configuration. A source does its search while it is constructed, so createXenVmProvider()
 * can ask isReady() straight away and go on to the next source if the answer is no. RunCommand()
 * runs a program under time limits and reports through its return value and the output buffer. The
 * configuration helpers create a record that is absent before writing to it, so they can be called
 * in any order.
 */
#include "agent/core/xen/XenVmProvider.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <stdio.h>

#include "agent/core/xen/XenServerVmProvider.h"
#include "agent/core/xen/XenSlesVmProvider.h"
#include "common/Logger.h"
#include "common/PeerLines.h"
#include "platform/agentmodel/CVmConfiguration.h"

namespace {

const char kLog[] = "AgentCore";
constexpr int kCommandTimeoutMs = 30000;
// Of a VM's name or UUID in a line.
constexpr int kNameShown = 128;

QByteArray shown(const QString& name)
{
    return peerLogText(name, kNameShown);
}

}   // namespace

CXenVmProvider::CXenVmProvider(const QString& name) : m_qsName(name) {}

CXenVmProvider::~CXenVmProvider() = default;

QByteArray CXenVmProvider::shownName() const
{
    return shown(m_qsName);
}

QString CXenVmProvider::getVmConfiguration()
{
    return m_pConfiguration ? m_pConfiguration->toString(false, false) : QString();
}

CXenVmProvider* createXenVmProvider(const QString& name)
{
    // The unique_ptr destroys the provider if a later step throws; release() hands a ready one to
    // the caller, who then owns it.
    std::unique_ptr<CXenVmProvider> provider = std::make_unique<CXenSlesVmProvider>(name);
    if (provider->isReady())
        return provider.release();
    // Destroyed before the next source is built. A plain assignment would construct the new
    // provider first and have both alive at once.
    provider.reset();
    provider = std::make_unique<CXenServerVmProvider>(name);
    if (provider->isReady())
        return provider.release();
    provider.reset();
    printf("Failed to get the configuration of the virtual machine '%s'.Please contact the Zolvane support team "
           "for assistance.\n",
           shown(name).constData());
    fflush(stdout);
    return nullptr;
}

int RunCommand(const QString& program, const QStringList& arguments, QByteArray& output, bool secretOutput)
{
    output.clear();
    // The joined line is for the log alone. The process gets the list itself, so a name with
    // spaces stays one argument although the log shows it as several words.
    const QByteArray commandLine = (QStringList(program) + arguments).join(QLatin1Char(' ')).toUtf8();
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LANG"), QStringLiteral("en_US.utf8"));
    process.setProcessEnvironment(environment);
    process.start(program, arguments, QIODevice::ReadWrite);
    // The start, the run and the wait after a kill have separate limits of 30 s, so one call can
    // block for about 90 s at worst.
    if (!process.waitForStarted(kCommandTimeoutMs)) {
        ZLV_LOG(0, kLog, "Can't run '%s'", commandLine.constData());
        return -1;
    }
    // Nothing is written to the program: it sees the end of its input at once.
    process.closeWriteChannel();
    if (!process.waitForFinished(kCommandTimeoutMs)) {
        ZLV_LOG(0, kLog, "Can't finish '%s'", commandLine.constData());
        // kill() does not wait, so the second wait collects the ended process before QProcess is
        // destroyed. The output stays empty on this path.
        process.kill();
        process.waitForFinished(kCommandTimeoutMs);
        return -1;
    }
    const QByteArray standardOutput = process.readAllStandardOutput();
    output = standardOutput.left(standardOutput.indexOf('\0') < 0 ? standardOutput.size() : standardOutput.indexOf('\0'));
    // After a crash exitCode() has no meaning, so the result is -1, as for a program that did not
    // start.
    const int exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    ZLV_LOG(0, kLog, "Exec: '%s'. return %d", commandLine.constData(), exitCode);
    // The command line has been logged by now whatever the flag says: secretOutput covers the
    // output, not the arguments.
    if (secretOutput)
        return exitCode;
    if (exitCode != 0) {
        ZLV_LOG(0, kLog, "Exec output: %s", output.constData());
        ZLV_LOG(0, kLog, "Exec error: %s", process.readAllStandardError().constData());
    } else {
        ZLV_LOG(3, kLog, "output: %s", output.constData());
    }
    return exitCode;
}

CVmHardware& vmHardware(CVmConfiguration& configuration)
{
    if (!configuration.getVmHardwareList())
        configuration.setVmHardwareList(new CVmHardware);
    return *configuration.getVmHardwareList();
}

void setVmCpuCount(CVmConfiguration& configuration, quint32 count)
{
    CVmHardware& hardware = vmHardware(configuration);
    if (!hardware.getCpu())
        hardware.setCpu(new CVmCpu);
    hardware.getCpu()->setNumber(count);
}

void setVmMemoryMb(CVmConfiguration& configuration, quint32 megabytes)
{
    CVmHardware& hardware = vmHardware(configuration);
    if (!hardware.getMemory())
        hardware.setMemory(new CVmMemory);
    hardware.getMemory()->setRamSize(megabytes);
}

void setVmHvm(CVmConfiguration& configuration)
{
    if (!configuration.getVmSettings())
        configuration.setVmSettings(new CVmSettings);
    CVmSettings* settings = configuration.getVmSettings();
    // The options hang below the settings, so both levels must exist before the flag can be set.
    if (!settings->getVmRuntimeOptions())
        settings->setVmRuntimeOptions(new CVmRunTimeOptions);
    settings->getVmRuntimeOptions()->setSystemFlags(QStringLiteral("HVM"));
}
