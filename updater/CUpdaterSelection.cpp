// Choosing the updates of a run (the work list), starting their download or installation, and the
// lines that "check" prints.

#include "updater/CUpdater.h"

#include "common/Logger.h"
#include "common/SecretMask.h"
#include "ZolvaneObjects/CUpdaterConfig.h"
#include "updater/UpdaterProcess.h"
#include "updater/UpdaterState.h"

#include <QFile>
#include <QLocale>

#include <cstdio>

namespace {
// Builds the work list of a run from the loaded configuration or from a single local file, then
// moves the updater to downloading or installing, or prints what was found. Starting an update
// selects first, then checks that installs can be recorded and that the folder is usable, and only
// then changes state. The work list holds plain pointers to updates owned elsewhere, so it must be
// rebuilt when the configuration or the file update is replaced. Progress figures and the space
// check both derive from this list.
const char* const LOG_CATEGORY = "patchwarden";

// Text longer than the width is kept whole, because truncation is switched off.
QString Padded(const QString& text, int width)
{
    return text.leftJustified(width, QLatin1Char(' '), false);
}
} // namespace

// The work list points into m_pFileUpdate, which must therefore live as long as the list is used.
void CUpdater::CreateFileModeUpdate()
{
    m_pFileUpdate = std::make_unique<CUpdate>();
    m_pFileUpdate->setFilePath(m_options.file);
    m_lstSelectedUpdates = {m_pFileUpdate.get()};
    m_qsDownloadPath = m_options.downloadFolder;
}

// Download and install go on through the state machine, so the exit code comes later. For other
// actions printing is the whole job, and the run ends here with success.
void CUpdater::ShowUpdatesOrStart(bool)
{
    if (m_options.action == UpdaterOptions::Action::Download || m_options.action == UpdaterOptions::Action::Install) {
        StartUpdate();
        return;
    }
    if (m_options.updateDuringInstallation)
        PrintUpdateFilePaths();
    else
        PrintUpdateInfo();
    FinishWithCode(UpdaterExitCode::Success);
}

void CUpdater::StartUpdate()
{
    bool install = false;
    if (m_options.action == UpdaterOptions::Action::Install) {
        // An install run passes through here in two ways. In the ShowUpdates state install stays
        // false and the files are fetched first; in another state it is true and installation
        // starts directly.
        install = m_nState != UpdaterState::ShowUpdates;
    } else if (m_options.action != UpdaterOptions::Action::Download) {
        PrintError("Illegal command [%s] to statrt update.", qPrintable(m_options.command));
        FinishWithCode(UpdaterExitCode::IllegalCommand);
        return;
    }

    // The selection appends to the list, so leftovers from an earlier pass would otherwise be
    // processed twice.
    m_lstSelectedUpdates.clear();
    if (!SelectUpdates(install)) {
        FinishWithCode(UpdaterExitCode::Failure); // a code the selection set itself stays
        return;
    }
    // Nothing is fetched for an installation whose outcome could not be recorded.
    if (m_options.action == UpdaterOptions::Action::Install && !CanRecordInstalled(m_lstSelectedUpdates)) {
        FinishWithCode(UpdaterExitCode::RecordNotWritable);
        return;
    }
    // Needed for both paths, as it also settles m_qsDownloadPath for the steps that follow.
    const UpdaterExitCode folderCode = PrepareDownloadFolder();
    if (folderCode != UpdaterExitCode::Success) {
        FinishWithCode(folderCode);
        return;
    }
    if (install) {
        if (m_options.backgroundDownload) {
            const QString pidFile = BackgroundDownloadPidFilePath();
            // A leftover file that cannot be deleted is reported but does not stop the
            // installation.
            if (QFile::exists(pidFile) && !QFile::remove(pidFile))
                PrintError("Can not delete %s", qPrintable(pidFile));
        }
        SetState(UpdaterState::Install, 0);
        return;
    }
    InitDownloadProgress();
    SetState(UpdaterState::QueryFileSize, 0);
}

// Returns true only with a work list that is ready for use. False covers both an empty selection
// and a refused one; some refusals set their own exit code first. The list is not cleared here, so
// the caller has to do it.
bool CUpdater::SelectUpdates(bool install)
{
    // A file named for installation is the whole work list, so the configured lists are not
    // walked.
    if (install && m_options.action == UpdaterOptions::Action::Install && !m_options.file.isEmpty()) {
        m_pFileUpdate = std::make_unique<CUpdate>();
        m_pFileUpdate->setFilePath(m_options.file);
        m_pCurrentUpdate = m_pFileUpdate.get();
        m_lstSelectedUpdates = {m_pFileUpdate.get()};
        return true;
    }

    if (CUpdates* list = m_pTempUpdaterConfig->getZolvaneUpdates()) {
        for (CUpdProduct* product : list->m_lstProduct) {
            if (!IsOwnProduct(product->getProductName()))
                continue;
            for (CUpdProductVersion* version : product->m_lstVersion) {
                for (CUpdate* update : version->m_lstUpdate) {
                    // The last update walked decides the kind of the run.
                    if (!m_options.updateDuringInstallation)
                        m_nSelectedUpdateType = IsHotfix(*update) ? UpdateKind::Hotfix : UpdateKind::Full;
                    else if (IsInstallationTimeUpdate(*update))
                        m_nSelectedUpdateType = UpdateKind::InstallationTime;
                    // This test comes after the kind is set, so an update outside the match key
                    // can still decide the kind without being selected.
                    if (!update->hasAncestor(m_qsMatchKey))
                        continue;
                    const int status = update->getStatus();
                    // With one update Downloaded and one ReadyToDownload, a download pass takes
                    // both, and an install pass takes only the first. Keeping the downloaded one
                    // in the download pass leaves it in the work list although it needs no
                    // fetching.
                    if (status == UpdateStatus::Downloaded || (!install && status == UpdateStatus::ReadyToDownload))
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
    // A non-zero result from the mapping check rejects the entire selection, not just one hotfix.
    if (m_nSelectedUpdateType == UpdateKind::Hotfix && CheckHotfixMapping() != 0) {
        ShowMessage(true, tr("This update cannot be installed."),
                    tr("The update might have been downloaded not properly. Try to download it again. If the "
                       "problem persists, contact the Zolvane support team for assistance."));
        FinishWithCode(UpdaterExitCode::DuplicateHotfixSerial);
        return false;
    }
    // An update from a list must carry its checksum: one without is refused before anything of
    // it is fetched, as a wrong one would be after.
    if (!install) {
        for (const CUpdate* update : m_lstSelectedUpdates) {
            if (update->getCheckSum().isEmpty()) {
                ZLV_LOG(0, LOG_CATEGORY, "The update %s has no checksum.", qPrintable(update->getUuid()));
                FinishWithCode(UpdaterExitCode::ChecksumMismatch);
                return false;
            }
        }
    }
    return true;
}

// Reloading comes first so that the selection works on the current configuration. A negative load
// result is the failure case and leaves the work list as it was.
bool CUpdater::ReloadConfigAndSelectUpdates(bool install)
{
    if (LoadUpdaterConfig() < 0) {
        ShowMessage(true, tr("Updating failed as there was an error reading the Zolvane Updater configuration file."),
                    tr("Contact the Zolvane support team for assistance."));
        return false;
    }
    // Loading ends the run when what killed runs installed cannot be recorded.
    return m_nState != UpdaterState::Exit && SelectUpdates(install);
}

// Uses the same product and match key filters as the selection but ignores the status, so an
// update that would not be selected can still be printed. Without a list the result is empty.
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

// Prints either a table with a header or, with updateInfo set, a block of labelled lines per
// update. The table needs two passes, since the column widths must be known before the header goes
// out.
void CUpdater::PrintUpdateInfo()
{
    const bool keyValue = m_options.updateInfo;
    const bool description = m_options.updateDescription;
    const QList<CUpdate*> updates = PrintedUpdates();
    // A match key of 36 characters gives a starting width of 39; a UUID shown with 40 characters
    // widens the column to 43. The escaped form is measured because that is what gets printed.
    int uuidWidth = m_qsMatchKey.length() + 3;
    int statusWidth = GetUpdateStatusName(0).length() + 3;
    // Fixed, since nothing follows the last column: a longer name simply runs on uncut.
    const int nameWidth = ZOLVANE_TAMROW.length() + 3;
    // A longer value widens its column, the same blanks after it: no field runs into the next.
    for (const CUpdate* update : updates) {
        uuidWidth = qMax(uuidWidth, ShownEscaped(update->getUuid()).length() + 3);
        statusWidth = qMax(statusWidth, GetUpdateStatusName(update->getStatus()).length() + 3);
    }

    if (!keyValue)
        PrintOutputLine(Padded(QStringLiteral("UUID"), uuidWidth) + Padded(QStringLiteral("STATUS"), statusWidth) +
                            Padded(QStringLiteral("NAME"), nameWidth),
                        QString());
    for (const CUpdate* update : updates) {
        // What the list says goes out one line each, whatever it holds.
        const QString uuid = ShownEscaped(update->getUuid());
        const QString name = ShownName(*update);
        const QString status = GetUpdateStatusName(update->getStatus());
        if (!keyValue) {
            PrintOutputLine(Padded(uuid, uuidWidth) + Padded(status, statusWidth) + Padded(name, nameWidth), QString());
        } else {
            PrintOutputLine(QStringLiteral("UUID: "), uuid);
            PrintOutputLine(QStringLiteral("UPDATE_TYPE: "), QString::number(update->getUpdateType()));
            PrintOutputLine(QStringLiteral("UPDATE_NAME: "), name);
            // A password inside the path is masked before the text is escaped for output.
            PrintOutputLine(QStringLiteral("FILE_PATH: "), ShownEscaped(maskUrlPassword(update->getFilePath())));
            PrintOutputLine(QStringLiteral("FILE_SIZE: "), QString::number(update->getFileSize()) + QStringLiteral("KB"));
            PrintOutputLine(QStringLiteral("UPDATE_STATUS: "), status);
            PrintOutputLine(QStringLiteral("DATE_TIME: "),
                            update->getDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
            PrintOutputLine(QStringLiteral("LOCALE_NAME: "), ShownEscaped(update->getLocaleName()));
            PrintOutputLine(QStringLiteral("DISTRIBUTOR_NAME: "), ShownEscaped(update->getDistributorName()));
            PrintOutputLine(QStringLiteral("OS_TYPE: "), ShownEscaped(update->getOsType()));
            PrintOutputLine(QStringLiteral("HOTFIX_SN: "), QString::number(update->getHotfixSN()));
            PrintOutputLine(QStringLiteral("CHECKSUM: "), ShownEscaped(update->getCheckSum()));
            // The empty line separates this update's block from whatever is printed next.
            PrintOutputLine(QString(), QString());
        }
        if (description)
            PrintUpdateDescription(SelectLocalizedText(update->getUpdateDescription(), QString()));
    }
}

void CUpdater::PrintUpdateFilePaths()
{
    const bool formatted = m_options.formatOutput;
    const bool description = m_options.updateDescription;
    for (const CUpdate* update : PrintedUpdates()) {
        // Without formatOutput the label is empty, so the line holds just the path.
        PrintOutputLine(formatted ? QStringLiteral("FILE_PATH: ") : QString(),
                        ShownEscaped(maskUrlPassword(update->getFilePath())));
        if (description)
            PrintUpdateDescription(SelectLocalizedText(update->getUpdateDescription(), QString()));
    }
}

void CUpdater::PrintUpdateDescription(const QString& text)
{
    PrintOutputLine(QStringLiteral("[BEGIN_UPDATE_DESCRIPTION]"), QString());
    // Splitting comes before escaping, so line breaks in the text become separate labelled lines.
    // "a\nb" prints two of them between the markers, and an empty text still prints one with
    // nothing after the label.
    for (const QString& piece : text.split(QLatin1Char('\n')))
        PrintOutputLine(QStringLiteral("UPDATE_DESCRIPTION: "), ShownEscaped(piece));
    PrintOutputLine(QStringLiteral("[END_UPDATE_DESCRIPTION]"), QString());
}

QString CUpdater::ShownName(const CUpdate& update)
{
    return ShownEscaped(SelectLocalizedText(update.getUpdateName(), QString()));
}

// Entries look like en_US#Text, and the locale prefix is removed from the one chosen. For fr_FR
// and the entries de_DE#Hallo and en_US#Hello nothing matches, so a second call with en_US returns
// Hello. That call cannot recurse again: if it finds nothing, the result is empty.
QString CUpdater::SelectLocalizedText(const QStringList& list, const QString& locale)
{
    if (list.isEmpty())
        return QString();
    // A single entry is returned unchanged, whatever the locale, including any prefix it carries.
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

// Files already downloaded stay in the work list but add neither to the count nor to the bytes, so
// progress covers just what has to be fetched.
void CUpdater::InitDownloadProgress()
{
    int files = 0;
    for (const CUpdate* update : m_lstSelectedUpdates)
        files += update->getStatus() == UpdateStatus::ReadyToDownload ? 1 : 0;
    m_progress.startRun(GetTotalDownloadSize(), files);
}

// Gives bytes: updates of 1500 and 500 kilobytes waiting for download make 2,048,000. The size is
// widened before the multiplication, because 3,000,000 kilobytes already exceed a 32-bit int once
// turned into bytes.
qint64 CUpdater::GetTotalDownloadSize() const
{
    qint64 total = 0;
    for (const CUpdate* update : m_lstSelectedUpdates)
        if (update->getStatus() == UpdateStatus::ReadyToDownload)
            total += qint64(update->getFileSize()) * 1024; // the lists give kilobytes
    return total;
}

// A folder from the options takes precedence over the preference. m_qsDownloadPath changes only
// after the check succeeds, so a rejected folder never replaces the previous one.
UpdaterExitCode CUpdater::PrepareDownloadFolder()
{
    const QString folder = m_options.downloadFolder.isEmpty() ? m_qsDownloadPath : m_options.downloadFolder;
    const UpdaterExitCode code = CheckDownloadFolder(GetTotalDownloadSize(), folder);
    if (code == UpdaterExitCode::Success)
        m_qsDownloadPath = folder;
    ZLV_LOG(3, LOG_CATEGORY, "download folder = %s code = %d", qPrintable(folder), ExitStatus(code));
    return code;
}
