#include "common/Locale.h"
#include "common/Logger.h"
#include "common/QtMessageLog.h"
#include "updater/CUpdater.h"
#include "updater/CUpdaterCommandLine.h"
#include "updater/InstanceSemaphore.h"
#include "updater/Secrets.h"
#include "updater/UpdaterExitCode.h"
#include "updater/UpdaterOptions.h"
#include "updater/UpdaterProcess.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>
#include <QTranslator>

#include <memory>

#include <openssl/crypto.h>

int main(int argc, char** argv)
{
    installQtMessageLog();
    SetConsoleLogging(0);
    // The network layer's worker thread may still be on its way out when the process exits;
    // OpenSSL's clean-up at exit would then lose that thread's state instead of freeing it.
    // The process ends anyway: its memory goes with it.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);

    NoteCommandLineRoom(argc, argv);
    UpdaterOptions options;
    {
        const CUpdaterCommandLine cmd(argc, argv);
        if (!ParseCommandLine(cmd))
            return ExitStatus(UpdaterExitCode::BadCommandLine);
        if (!HandleInfoAction(cmd))
            return ExitStatus(UpdaterExitCode::Success);
        options = UpdaterOptions::fromCommandLine(cmd);
    }
    // The options hold their own copies: the process listing shows no password from here on.
    if (HideArgumentPasswords(argc, argv))
        HoldSecrets();

    // Decided before the translations load, so this message is never translated.
    if (options.needsRoot() && !IsRunningAsRoot()) {
        PrintError("patchwarden: The updater requires authentication to %s.", options.command.toUtf8().constData());
        return ExitStatus(UpdaterExitCode::AccessDenied);
    }

    if (!SettleHomeFolder(options.needsHome()))
        return ExitStatus(UpdaterExitCode::Failure);
    SettleTemporaryFolder();

    auto app = std::make_unique<QCoreApplication>(argc, argv);
    InstallUpdaterSignalHandlers();

    setDefaultLocale();
    const QString translationDir = getLocalizedResourcesDir(QString());
    auto translator = std::make_unique<QTranslator>();
    std::unique_ptr<QTranslator> qtTranslator;
    if (translator->load(translationDir + QStringLiteral("/zolvane.qm"))) {
        QCoreApplication::installTranslator(translator.get());
        qtTranslator = std::make_unique<QTranslator>();
        if (qtTranslator->load(translationDir + QStringLiteral("/qt.qm")))
            QCoreApplication::installTranslator(qtTranslator.get());
    }

    const bool backgroundDownload = options.backgroundDownload;
    const QString pidFilePath = BackgroundDownloadPidFilePath();
    auto lock = std::make_unique<InstanceSemaphore>();

    // A single-file download takes neither the lock nor the pid file.
    if (!options.isSingleFile()) {
        bool waitForLock = false;
        if (!backgroundDownload && QFile::exists(pidFilePath)) {
            if (!KillBackgroundDownload(pidFilePath))
                return ExitStatus(UpdaterExitCode::BackgroundDownloadNotEnded);
            waitForLock = true;
        }
        lock->qsCommand = options.command;
        AcquireInstanceSemaphore(*lock, waitForLock);
        if (lock->bFailed && !options.forkOfUpdater) {
            if (!lock->qsUnusable.isEmpty()) {
                PrintError("Root's runs cannot take their lock: %s.", qPrintable(lock->qsUnusable));
                return ExitStatus(UpdaterExitCode::Failure);
            }
            PrintError("Updater process is running already.");
            ReportLockHolder();
            return ExitStatus(UpdaterExitCode::AlreadyRunning);
        }
        if (backgroundDownload) {
            if (!WriteBackgroundDownloadPid(pidFilePath))
                return ExitStatus(UpdaterExitCode::PidFileNotWritten);
        } else if (QFile::exists(pidFilePath) && !QFile::remove(pidFilePath)) {
            PrintError("1.Can not delete %s", qPrintable(pidFilePath));
        }
    }

    auto updater = std::make_unique<CUpdater>(options);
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
