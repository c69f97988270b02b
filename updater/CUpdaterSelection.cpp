// Choosing the updates of a run (the work list), starting their download or installation, and the
// lines that "check" prints.

#include "updater/CUpdater.h"

#include "common/Logger.h"
#include "ZolvaneObjects/CUpdaterConfig.h"
#include "updater/CUpdaterCommandLine.h"
#include "updater/UpdaterProcess.h"
#include "updater/UpdaterState.h"

#include <QFile>
#include <QLocale>

#include <cstdio>

namespace {
const char* const LOG_CATEGORY = "patchwarden";

QString Padded(const QString& text, int width)
{
    return text.leftJustified(width, QLatin1Char(' '), false);
}
} // namespace

// The work list is consumed front first by the transfers; installation selects afresh.
bool CUpdater::HasQueuedUpdate() const { return !m_lstSelectedUpdates.isEmpty(); }
QString CUpdater::QueuedUpdateUrl() const { return m_lstSelectedUpdates.first()->getFilePath(); }
void CUpdater::TakeQueuedUpdate() { m_pCurrentUpdate = m_lstSelectedUpdates.takeFirst(); }
bool CUpdater::HasCurrentUpdate() const { return m_pCurrentUpdate != nullptr; }
QString CUpdater::CurrentUpdateUrl() const { return m_pCurrentUpdate->getFilePath(); }
QString CUpdater::CurrentUpdateName() const
{
    return m_pCurrentUpdate ? SelectLocalizedText(m_pCurrentUpdate->getUpdateName(), QString()) : QString();
}
QString CUpdater::CurrentUpdateCheckSum() const
{
    return m_pCurrentUpdate ? m_pCurrentUpdate->getCheckSum().toLower() : QString();
}
// The file named with --file comes with no checksum; updates from a list always need one.
bool CUpdater::CurrentUpdateNeedsCheckSum() const { return m_qsUpdateMode != QLatin1String("file"); }

void CUpdater::MarkCurrentUpdateDownloaded(const QString& path)
{
    const QString url = m_pCurrentUpdate->getFilePath();
    m_pCurrentUpdate->setFilePath(path);
    m_pCurrentUpdate->setStatus(2);
    FetchUpdateSignature(url, path);
}

void CUpdater::DropCurrentUpdate() { m_pCurrentUpdate = nullptr; }

void CUpdater::CreateFileModeUpdate()
{
    delete m_pFileUpdate;
    m_pFileUpdate = new CUpdate;
    m_pFileUpdate->setFilePath(m_pCommandLine->GetOptionValue(UpdaterOption::File));
    m_lstSelectedUpdates = {m_pFileUpdate};
    m_qsDownloadPath = m_pCommandLine->GetOptionValue(UpdaterOption::Path);
}

void CUpdater::ShowUpdatesOrStart(bool)
{
    const QString& command = m_pCommandLine->GetCommand();
    if (command == QLatin1String("download") || command == QLatin1String("install")) {
        StartUpdate();
        return;
    }
    if (m_bUpdateDuringInstallation)
        PrintUpdateFilePaths();
    else
        PrintUpdateInfo();
    FinishWithCode(0);
}

void CUpdater::StartUpdate()
{
    const QString& command = m_pCommandLine->GetCommand();
    bool install = false;
    if (command == QLatin1String("install")) {
        install = m_nState != UpdaterState::ShowUpdates;
    } else if (command != QLatin1String("download")) {
        PrintError("Illegal command [%s] to statrt update.", qPrintable(command));
        FinishWithCode(11);
        return;
    }

    m_lstSelectedUpdates.clear();
    if (!SelectUpdates(install)) {
        FinishWithCode(1); // a code the selection set itself stays
        return;
    }
    const int folderCode = PrepareDownloadFolder();
    if (folderCode != 0) {
        FinishWithCode(folderCode);
        return;
    }
    if (install) {
        if (m_bBackgroundDownload) {
            const QString pidFile = BackgroundDownloadPidFilePath();
            if (QFile::exists(pidFile) && !QFile::remove(pidFile))
                PrintError("Can not delete %s", qPrintable(pidFile));
        }
        SetState(UpdaterState::Install, 0);
        return;
    }
    InitDownloadProgress();
    SetState(UpdaterState::QueryFileSize, 0);
}

bool CUpdater::SelectUpdates(bool install)
{
    const QString file = m_pCommandLine->GetOptionValue(UpdaterOption::File);
    if (install && m_pCommandLine->GetCommand() == QLatin1String("install") && !file.isEmpty()) {
        delete m_pFileUpdate;
        m_pFileUpdate = new CUpdate;
        m_pFileUpdate->setFilePath(file);
        m_pCurrentUpdate = m_pFileUpdate;
        m_lstSelectedUpdates = {m_pFileUpdate};
        return true;
    }

    if (CUpdates* list = m_pTempUpdaterConfig->getZolvaneUpdates()) {
        for (CUpdProduct* product : list->m_lstProduct) {
            if (!IsOwnProduct(product->getProductName()))
                continue;
            for (CUpdProductVersion* version : product->m_lstVersion) {
                for (CUpdate* update : version->m_lstUpdate) {
                    if (!m_bUpdateDuringInstallation)
                        m_nSelectedUpdateType = update->getHotfixSN() != 0 ? 1 : 0;
                    else if (update->getUpdateType() == 2)
                        m_nSelectedUpdateType = 2;
                    if (!update->hasAncestor(m_qsMatchKey))
                        continue;
                    const int status = update->getStatus();
                    if (install ? status == 2 : (status == 0 || status == 2))
                        m_lstSelectedUpdates.append(update);
                }
            }
        }
    }
    if (!install)
        InitDownloadProgress();
    if (m_lstSelectedUpdates.isEmpty()) {
        ShowMessage(false, tr("You have the latest version of the Zolvane Software."), QString());
        return false;
    }
    if (m_nSelectedUpdateType == 1 && CheckHotfixMapping() != 0) {
        ShowMessage(true, tr("This update cannot be installed."),
                    tr("The update might have been downloaded not properly. Try to download it again. If the "
                       "problem persists, contact the Zolvane support team for assistance."));
        FinishWithCode(22);
        return false;
    }
    return true;
}

bool CUpdater::ReloadConfigAndSelectUpdates(bool forInstall)
{
    if (LoadUpdaterConfig() < 0) {
        ShowMessage(true, tr("Updating failed as there was an error reading the Zolvane Updater configuration file."),
                    tr("Contact the Zolvane support team for assistance."));
        return false;
    }
    return SelectUpdates(forInstall);
}

QList<CUpdate*> CUpdater::PrintedUpdates() const
{
    QList<CUpdate*> updates;
    CUpdates* list = m_pTempUpdaterConfig->getZolvaneUpdates();
    if (!list)
        return updates;
    for (CUpdProduct* product : list->m_lstProduct) {
        if (!IsOwnProduct(product->getProductName()))
            continue;
        for (CUpdProductVersion* version : product->m_lstVersion)
            for (CUpdate* update : version->m_lstUpdate)
                if (update->hasAncestor(m_qsMatchKey))
                    updates.append(update);
    }
    return updates;
}

void CUpdater::PrintUpdateInfo()
{
    const bool keyValue = m_pCommandLine->HasOption(UpdaterOption::UpdateInfo);
    const bool description = m_pCommandLine->HasOption(UpdaterOption::UpdateDescription);
    const int uuidWidth = m_qsMatchKey.length() + 3;
    const int statusWidth = GetUpdateStatusName(0).length() + 3;
    const int nameWidth = ZOLVANE_TAMROW.length() + 3;

    if (!keyValue)
        PrintOutputLine(Padded(QStringLiteral("UUID"), uuidWidth) + Padded(QStringLiteral("STATUS"), statusWidth) +
                            Padded(QStringLiteral("NAME"), nameWidth),
                        QString());
    for (const CUpdate* update : PrintedUpdates()) {
        const QString name = SelectLocalizedText(update->getUpdateName(), QString());
        const QString status = GetUpdateStatusName(update->getStatus());
        if (!keyValue) {
            PrintOutputLine(Padded(update->getUuid(), uuidWidth) + Padded(status, statusWidth) + Padded(name, nameWidth),
                            QString());
        } else {
            PrintOutputLine(QStringLiteral("UUID: "), update->getUuid());
            PrintOutputLine(QStringLiteral("UPDATE_TYPE: "), QString::number(update->getUpdateType()));
            PrintOutputLine(QStringLiteral("UPDATE_NAME: "), name);
            PrintOutputLine(QStringLiteral("FILE_PATH: "), update->getFilePath());
            PrintOutputLine(QStringLiteral("FILE_SIZE: "), QString::number(update->getFileSize()) + QStringLiteral("KB"));
            PrintOutputLine(QStringLiteral("UPDATE_STATUS: "), status);
            PrintOutputLine(QStringLiteral("DATE_TIME: "),
                            update->getDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
            PrintOutputLine(QStringLiteral("LOCALE_NAME: "), update->getLocaleName());
            PrintOutputLine(QStringLiteral("DISTRIBUTOR_NAME: "), update->getDistributorName());
            PrintOutputLine(QStringLiteral("OS_TYPE: "), update->getOsType());
            PrintOutputLine(QStringLiteral("HOTFIX_SN: "), QString::number(update->getHotfixSN()));
            PrintOutputLine(QStringLiteral("CHECKSUM: "), update->getCheckSum());
            PrintOutputLine(QString(), QString());
        }
        if (description)
            PrintUpdateDescription(SelectLocalizedText(update->getUpdateDescription(), QString()));
    }
}

void CUpdater::PrintUpdateFilePaths()
{
    const bool formatted = m_pCommandLine->HasOption(UpdaterOption::FormatOutput);
    const bool description = m_pCommandLine->HasOption(UpdaterOption::UpdateDescription);
    for (const CUpdate* update : PrintedUpdates()) {
        PrintOutputLine(formatted ? QStringLiteral("FILE_PATH: ") : QString(), update->getFilePath());
        if (description)
            PrintUpdateDescription(SelectLocalizedText(update->getUpdateDescription(), QString()));
    }
}

void CUpdater::PrintUpdateDescription(const QString& text)
{
    PrintOutputLine(QStringLiteral("[BEGIN_UPDATE_DESCRIPTION]"), QString());
    for (const QString& piece : text.split(QLatin1Char('\n')))
        PrintOutputLine(QStringLiteral("UPDATE_DESCRIPTION: "), piece);
    PrintOutputLine(QStringLiteral("[END_UPDATE_DESCRIPTION]"), QString());
}

QString CUpdater::SelectLocalizedText(const QStringList& list, const QString& locale)
{
    if (list.isEmpty())
        return QString();
    if (list.size() == 1)
        return list.first();
    QString name = locale;
    if (name.isEmpty())
        name = QLocale().name();
    if (name.isEmpty())
        name = QStringLiteral("en_US");
    for (const QString& entry : list) {
        if (entry.startsWith(name))
            return QString(entry).remove(name + QLatin1Char('#'));
    }
    return name == QLatin1String("en_US") ? QString() : SelectLocalizedText(list, QStringLiteral("en_US"));
}

void CUpdater::InitDownloadProgress()
{
    m_nTotalDownloadSize = 0;
    for (const CUpdate* update : m_lstSelectedUpdates)
        m_nTotalDownloadSize += qint64(update->getFileSize()) * 1024;
    m_nUpdatesToDownload = m_lstSelectedUpdates.size();
    m_nDownloadedSize = 0;
    m_nLastPercent = 0;
}

qint64 CUpdater::GetTotalDownloadSize() const
{
    qint64 total = 0;
    for (const CUpdate* update : m_lstSelectedUpdates)
        if (update->getStatus() == 0)
            total += qint64(update->getFileSize()) * 1024;
    return total;
}

int CUpdater::PrepareDownloadFolder()
{
    const QString path = m_pCommandLine->GetOptionValue(UpdaterOption::Path);
    const QString folder = path.isEmpty() ? m_qsDownloadPath : path;
    const int code = CheckDownloadFolder(GetTotalDownloadSize(), folder);
    if (code == 0)
        m_qsDownloadPath = folder;
    ZLV_LOG(3, LOG_CATEGORY, "download folder = %s code = %d", qPrintable(folder), code);
    return code;
}
