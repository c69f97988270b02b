#include "common/Locale.h"
#include "common/Logger.h"
#include "common/QtMessageLog.h"
#include "updater/CUpdater.h"
#include "updater/CUpdaterCommandLine.h"
#include "updater/InstanceSemaphore.h"
#include "updater/UpdaterProcess.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>
#include <QTranslator>

#include <memory>

namespace {

bool NeedsRoot(const CUpdaterCommandLine& cmd)
{
    const QString& command = cmd.GetCommand();
    if (command == QLatin1String("install"))
        return true;
    return command == QLatin1String("download") && !cmd.HasOption(UpdaterOption::UpdateDuringInstallation);
}

} // namespace

int main(int argc, char** argv)
{
    installQtMessageLog();
    SetConsoleLogging(0);

    const std::unique_ptr<CUpdaterCommandLine> cmd(new CUpdaterCommandLine(argc, argv));
    if (!ParseCommandLine(*cmd))
        return int(0x80000003u);
    if (!HandleInfoAction(*cmd))
        return 0;

    // Decided before the translations load, so this message is never translated.
    if (NeedsRoot(*cmd) && !IsRunningAsRoot()) {
        PrintError("patchwarden: The updater requires authentication to %s.", cmd->GetCommand().toUtf8().constData());
        return 13;
    }

    std::unique_ptr<QCoreApplication> app(new QCoreApplication(argc, argv));
    InstallUpdaterSignalHandlers();

    setDefaultLocale();
    const QString translationDir = getLocalizedResourcesDir(QString());
    std::unique_ptr<QTranslator> translator, qtTranslator;
    translator.reset(new QTranslator);
    if (translator->load(translationDir + QStringLiteral("/zolvane.qm"))) {
        QCoreApplication::installTranslator(translator.get());
        qtTranslator.reset(new QTranslator);
        if (qtTranslator->load(translationDir + QStringLiteral("/qt.qm")))
            QCoreApplication::installTranslator(qtTranslator.get());
    }

    const bool backgroundDownload = cmd->HasOption(UpdaterOption::BackgroundDownload);
    const QString pidFilePath = BackgroundDownloadPidFilePath();
    std::unique_ptr<InstanceSemaphore> lock(new InstanceSemaphore);

    // A single-file download takes neither the lock nor the pid file.
    if (cmd->GetOptionValue(UpdaterOption::Update) != QLatin1String("file")) {
        bool waitForLock = false;
        if (!backgroundDownload && QFile::exists(pidFilePath)) {
            if (!KillBackgroundDownload(pidFilePath))
                return 15;
            waitForLock = true;
        }
        AcquireInstanceSemaphore(*lock, waitForLock);
        if (lock->bFailed && !cmd->HasOption(UpdaterOption::ForkOfUpdater)) {
            PrintError("Updater process is running already.");
            return 12;
        }
        if (backgroundDownload) {
            if (!WriteBackgroundDownloadPid(pidFilePath))
                return 14;
        } else if (QFile::exists(pidFilePath) && !QFile::remove(pidFilePath)) {
            PrintError("1.Can not delete %s", qPrintable(pidFilePath));
        }
    }

    std::unique_ptr<CUpdater> updater(new CUpdater(cmd.get()));
    QTimer::singleShot(0, updater.get(), SLOT(StateMachine()));
    const int result = QCoreApplication::exec();

    if (backgroundDownload && QFile::exists(pidFilePath) && !QFile::remove(pidFilePath))
        PrintError("2.Can not delete %s", qPrintable(pidFilePath));

    updater.reset();
    lock.reset();
    qtTranslator.reset();
    translator.reset();
    app.reset();
    return result;
}
