// Installation: installer scripts in the main thread, hotfix archives in a worker thread, and the
// signature check that every file passes before it is run or unpacked.

#include "updater/CUpdater.h"

#include "common/CFileHelper.h"
#include "common/Logger.h"
#include "common/TarGzExtractor.h"
#include "common/ZolvaneDirs.h"
#include "ZolvaneObjects/CUpdaterConfig.h"
#include "updater/CUpdaterCommandLine.h"
#include "updater/UpdaterProcess.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include "updater/CHttpClient.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSaveFile>
#include <QSettings>
#include <QTimer>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const char* const LOG_CATEGORY = "patchwarden";
const int INSTALLER_START_TIMEOUT_MS = 30000;
const int SIGNATURE_FETCH_TIMEOUT_MS = 30000;
const qint64 MAX_SIGNATURE_SIZE = 16384;

void PrintOut(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void PrintFailureLines(const QString& command, QProcess& process, int exitCode)
{
    PrintError("Install command is failed : %s", qPrintable(command));
    PrintError("ExitCode : %d", exitCode);
    PrintError("ErrorCode : %d", int(process.error()));
    const QByteArray err = process.readAllStandardError();
    const QByteArray out = process.readAllStandardOutput();
    if (!err.isEmpty())
        PrintError("ErrorStr : %s", err.constData());
    if (!out.isEmpty())
        PrintError("Output : %s", out.constData());
}

QString SigningKeyPath()
{
    const QString dir = ZolvaneDirs::getDispatcherConfigDir();
    QSettings settings(dir + QStringLiteral("/patchwarden.conf"), QSettings::IniFormat);
    return settings.value(QStringLiteral("Update/SigningKey"), dir + QStringLiteral("/update_signing_key.pem")).toString();
}

struct EvpKeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct EvpMdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// The key file is trusted only when no one but root can have put or changed it.
std::unique_ptr<EVP_PKEY, EvpKeyFree> LoadTrustAnchor(const QString& path, QString* reason)
{
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            close(fd);
        *reason = QStringLiteral("the signing key %1 cannot be read").arg(path);
        return nullptr;
    }
    if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        close(fd);
        *reason = QStringLiteral("the signing key %1 is not owned by root or is writable by others").arg(path);
        return nullptr;
    }
    FILE* file = fdopen(fd, "r");
    if (!file) {
        close(fd);
        *reason = QStringLiteral("the signing key %1 cannot be read").arg(path);
        return nullptr;
    }
    std::unique_ptr<EVP_PKEY, EvpKeyFree> key(PEM_read_PUBKEY(file, nullptr, nullptr, nullptr));
    fclose(file);
    if (!key)
        *reason = QStringLiteral("the signing key %1 is not a PEM public key").arg(path);
    return key;
}
} // namespace

bool CUpdater::VerifyUpdateSignature(const QString& filePath, QString* reason) const
{
    auto key = LoadTrustAnchor(SigningKeyPath(), reason);
    if (!key)
        return false;
    QFile signatureFile(filePath + QStringLiteral(".sig"));
    if (!signatureFile.open(QIODevice::ReadOnly) || signatureFile.size() > MAX_SIGNATURE_SIZE) {
        *reason = QStringLiteral("no signature");
        return false;
    }
    const QByteArray signature = signatureFile.readAll();
    QFile file(filePath);
    std::unique_ptr<EVP_MD_CTX, EvpMdCtxFree> ctx(EVP_MD_CTX_new());
    if (!file.open(QIODevice::ReadOnly) || !ctx ||
        EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
        *reason = QStringLiteral("the file cannot be read");
        return false;
    }
    while (!file.atEnd()) {
        const QByteArray chunk = file.read(1 << 16);
        if (chunk.isEmpty() || EVP_DigestVerifyUpdate(ctx.get(), chunk.constData(), size_t(chunk.size())) != 1) {
            *reason = QStringLiteral("the file cannot be read");
            return false;
        }
    }
    if (EVP_DigestVerifyFinal(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                              size_t(signature.size())) != 1) {
        *reason = QStringLiteral("bad signature");
        return false;
    }
    return true;
}

void CUpdater::FetchUpdateSignature(const QString& fileUrl, const QString& localPath)
{
    const QUrl url(fileUrl + QStringLiteral(".sig"));
    const QString target = localPath + QStringLiteral(".sig");
    if (!url.isValid() || url.isLocalFile() || url.scheme().isEmpty()) {
        QFile::remove(target);
        return;
    }
    // A signature left from another file must not vouch for this one.
    QFile::remove(target);
    // The watchdogs of the file transfer must not fire into this short wait.
    m_pConnectionTimer->stop();
    m_pRateTimer->stop();
    QNetworkAccessManager manager;
    // Through the proxy the update file came through, with the credentials it accepted.
    QNetworkProxy proxy = m_pHttp->proxy();
    if (proxy.type() == QNetworkProxy::HttpProxy && !m_qsProxyAuthUser.isEmpty()) {
        proxy.setUser(m_qsProxyAuthUser);
        proxy.setPassword(m_qsProxyAuthPassword);
    }
    manager.setProxy(proxy);
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    timeout.start(SIGNATURE_FETCH_TIMEOUT_MS);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!reply->isFinished() || reply->error() != QNetworkReply::NoError) {
        ZLV_LOG(0, LOG_CATEGORY, "No signature at %s", qPrintable(url.toString()));
        reply->abort();
        return;
    }
    const QByteArray body = reply->read(MAX_SIGNATURE_SIZE + 1);
    if (body.size() > MAX_SIGNATURE_SIZE)
        return;
    QSaveFile file(target);
    if (file.open(QIODevice::WriteOnly) && file.write(body) == body.size())
        file.commit();
}

void CUpdater::CInstallProgressThread::run()
{
    while (!m_bStop.load()) {
        QThread::sleep(2);
        if (m_bSilent)
            PrintOut(QStringLiteral("."));
    }
}

void CUpdater::RunInstaller()
{
    int result = 0;
    const bool keepFile = m_pCommandLine->HasOption(UpdaterOption::NotCheckPostinstall);
    for (CUpdate* update : m_lstSelectedUpdates) {
        const QString path = update->getFilePath();
        if (!QFileInfo(path).isFile()) {
            ShowMessage(true, tr("A file to install \n%1\nis not found.").arg(path),
                        tr("Contact the Zolvane support team for assistance."));
            result = 21;
            continue;
        }
        QString reason;
        if (!VerifyUpdateSignature(path, &reason)) {
            PrintError("The update file %s failed the authenticity check: %s.", qPrintable(path), qPrintable(reason));
            update->setStatus(3);
            result = 18;
            continue;
        }

        const QString command = QStringLiteral("/bin/sh \"%1\" -- -i").arg(path);
        QProcess process;
        process.start(QStringLiteral("/bin/sh"), {path, QStringLiteral("--"), QStringLiteral("-i")});
        const bool started = process.waitForStarted(INSTALLER_START_TIMEOUT_MS);
        if (!started)
            PrintError("Can't start command %s", qPrintable(command));

        PrintOut(QStringLiteral("Installing ") + SelectLocalizedText(update->getUpdateName(), QString()) +
                 QStringLiteral(" update") + QStringLiteral(" ."));
        CInstallProgressThread progress;
        progress.m_bSilent = m_nInteractiveMode == 3;
        progress.start();
        if (started)
            process.waitForFinished(-1);
        progress.m_bStop = true;
        progress.wait();
        PrintOut(QStringLiteral(" Finished\n"));

        const bool success = started && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
        if (success) {
            if (!keepFile) {
                QFile::remove(path);
                QFile::remove(path + QStringLiteral(".sig"));
            }
            update->setFilePath(QString());
            update->setStatus(1);
        } else {
            update->setStatus(3);
            PrintFailureLines(command, process, process.exitCode());
            result = 18;
        }
    }
    FinishWithCode(result);
}

int CUpdater::CheckHotfixMapping()
{
    QMap<quint32, CUpdate*> bySerial;
    for (CUpdate* update : m_lstSelectedUpdates) {
        if (bySerial.contains(update->getHotfixSN()))
            return 22;
        ZLV_LOG(3, LOG_CATEGORY, "Before mapping pUpdate = %s SN = %d",
                qPrintable(SelectLocalizedText(update->getUpdateName(), QString())), int(update->getHotfixSN()));
        bySerial.insert(update->getHotfixSN(), update);
    }
    m_lstSelectedUpdates = bySerial.values();
    for (CUpdate* update : m_lstSelectedUpdates)
        ZLV_LOG(3, LOG_CATEGORY, "After mapping pUpdate = %s SN = %d",
                qPrintable(SelectLocalizedText(update->getUpdateName(), QString())), int(update->getHotfixSN()));
    return 0;
}

void CUpdater::StartInstallHotfixesThread()
{
    m_pInstallHotfixesThread = new CInstallHotfixesThread(this);
    connect(m_pInstallHotfixesThread, &QThread::finished, this, &CUpdater::InstallHotfixesFinished);
    m_pInstallHotfixesThread->start();
}

void CUpdater::CInstallHotfixesThread::run()
{
    CUpdater* u = m_pUpdater;
    for (CUpdate* update : u->m_lstSelectedUpdates) {
        const QString archive = update->getFilePath();
        if (!QFileInfo(archive).isFile()) {
            u->m_nExitCode = 21;
            return;
        }
        // A private folder: a known name in the shared temporary directory could be planted.
        QByteArray pattern = QFile::encodeName(QDir::tempPath() + QStringLiteral("/zlvhotfix-XXXXXX"));
        if (!mkdtemp(pattern.data())) {
            u->m_nExitCode = 20;
            return;
        }
        const QString privateDir = QFile::decodeName(pattern);
        // The download folder may belong to the invoking user: check and unpack a private copy, so
        // the archive cannot change between the two.
        const QString copy = privateDir + QStringLiteral("/archive.tar.gz");
        QString reason;
        bool authentic = false;
        if (!QFile::copy(archive, copy)) {
            reason = QStringLiteral("the file cannot be read");
        } else {
            QFile::copy(archive + QStringLiteral(".sig"), copy + QStringLiteral(".sig"));
            authentic = u->VerifyUpdateSignature(copy, &reason);
        }
        if (!authentic) {
            CFileHelper::ClearAndDeleteDir(privateDir);
            PrintError("The update file %s failed the authenticity check: %s.", qPrintable(archive), qPrintable(reason));
            update->setStatus(3);
            u->m_nHotfixExitCode = 1;
            return;
        }
        const QString workDir = privateDir + QLatin1Char('/') +
                                QFileInfo(archive).fileName().remove(QStringLiteral(".tar.gz"), Qt::CaseInsensitive);
        const int extracted = tgz_extract(QFile::encodeName(copy).constData(), pattern.constData(), nullptr, 0);
        QFile::remove(copy);
        QFile::remove(copy + QStringLiteral(".sig"));
        if (extracted != 0) {
            CFileHelper::ClearAndDeleteDir(privateDir);
            u->m_nExitCode = 20;
            return;
        }

        const QString command = QStringLiteral("/bin/sh %1/install").arg(workDir);
        PrintError("%s", qPrintable(command));
        QProcess process;
        process.start(QStringLiteral("/bin/sh"), {workDir + QStringLiteral("/install")});
        int exitCode = 1;
        if (process.waitForStarted(INSTALLER_START_TIMEOUT_MS) && process.waitForFinished(-1) &&
            process.exitStatus() == QProcess::NormalExit)
            exitCode = process.exitCode();

        QFile::remove(archive);
        QFile::remove(archive + QStringLiteral(".sig"));
        CFileHelper::ClearAndDeleteDir(privateDir);
        u->m_nHotfixExitCode = exitCode;

        if (exitCode != 0 && exitCode != 2) {
            update->setStatus(3);
            PrintFailureLines(command, process, exitCode);
            u->m_nHotfixExitCode = 1;
            return;
        }
        update->setFilePath(QString());
        update->setStatus(1);
        if (exitCode == 2)
            u->m_bRestartRequired = true;
        u->SaveUpdaterConfig();
    }
}

void CUpdater::InstallHotfixesFinished()
{
    if (m_nExitCode == 21) {
        ShowMessage(true, tr("Unable to install the update."),
                    tr("Try to launch the installation again. If the problem persists, contact the Zolvane support "
                       "team for assistance."));
    } else if (m_nExitCode == 20) {
        ShowMessage(true, tr("Unable to unpack the update file."), tr("Try to download the file again."));
    } else if (m_nExitCode != 0) {
        ShowMessage(true, tr("Unexpected error."), QString());
    } else if (m_nHotfixExitCode == 1) {
        ShowMessage(true, tr("Unable to install the update."),
                    tr("Try to launch the installation again. If the problem persists, contact the Zolvane support "
                       "team for assistance."));
        m_nExitCode = 18;
    } else if (!m_bRestartRequired) {
        ShowMessage(false, tr("The installation completed successfully."), QString());
    }
    if (m_bRestartRequired)
        ShowRestartMessage(tr("Your computer needs to be restarted."),
                           tr("To complete the installation, restart your computer."));
    FinishWithCode(m_nExitCode);
}
