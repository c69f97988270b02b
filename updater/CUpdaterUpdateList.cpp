// The updater configuration (the record of installed updates), the update list and their merge.

#include "updater/CUpdater.h"

#include "common/Logger.h"
#include "common/ZolvaneDirs.h"
#include "ZolvaneObjects/CUpdaterConfig.h"
#include "updater/CUpdaterCommandLine.h"
#include "updater/GivenListFile.h"
#include "updater/PrivateFolder.h"
#include "updater/RecordRoom.h"
#include "updater/UpdaterProcess.h"
#include "updater/UpdaterState.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QUrl>

#include <cstdlib>

namespace {

// Holds pointers to the global product names instead of copies, which lets null stand for "none".
struct ProductKeyEntry {
    const QString* ownProduct;   // null: never offered an update
    const QString* addedProduct; // entry the configuration must hold; null: none
    // Selects the default address of the update list in GetDefaultUpdatesUrl.
    _ZLV_APPLICATION_MODE mode;
};

// Maps the update mode to its product. The two pointers can differ: "vrk" gets the updates of
// ZOLVANE_TAMROW but requires no entry in the configuration, while "quessa" has neither and so
// never receives an update.
const QHash<QString, ProductKeyEntry>& ProductKeyTable()
{
    // Built on the first call. Only the addresses of the names are stored then; the strings
    // themselves are read when an entry is looked up.
    static const QHash<QString, ProductKeyEntry> table = {
        {QStringLiteral("tamrow"), {&ZOLVANE_TAMROW, &ZOLVANE_TAMROW, ZAM_TAMROW}},
        {QStringLiteral("vrk"), {&ZOLVANE_TAMROW, nullptr, ZAM_TAMROW}},
        {QStringLiteral("quessa"), {nullptr, nullptr, ZAM_TAMROW}},
        {QStringLiteral("fennick"), {&ZOLVANE_FENNICK, &ZOLVANE_FENNICK, ZAM_FENNICK_MAC}},
        {QStringLiteral("fennick_wl"), {&ZOLVANE_FENNICK, &ZOLVANE_FENNICK, ZAM_FENNICK_WL}},
        {QStringLiteral("zarn"), {&ZOLVANE_FENNICK, nullptr, ZAM_FENNICK_ZARN_OBSOLETE}},
        {QStringLiteral("brisel"), {&ZOLVANE_BRISEL, &ZOLVANE_BRISEL, ZAM_BRISEL_MORRENT}},
        {QStringLiteral("brisel_morrent"), {&ZOLVANE_BRISEL, &ZOLVANE_BRISEL, ZAM_BRISEL_MORRENT}},
        {QStringLiteral("oduna"), {nullptr, nullptr, ZAM_ODUNA}},
        {QStringLiteral("relocor"), {&ZOLVANE_RELOCOR, &ZOLVANE_RELOCOR, ZAM_FENNICK_MAC}},
        {QStringLiteral("qivo"), {&ZOLVANE_ARDELLO, &ZOLVANE_ARDELLO, ZAM_TESSIL}},
    };
    return table;
}

// Never returns null, so callers can use the result directly. The price is that even a plain look
// at a configuration may attach an empty list to it.
CUpdates* EmbeddedList(CUpdaterConfig* config)
{
    // A configuration without its list is one with an empty list.
    if (!config->getZolvaneUpdates())
        config->setZolvaneUpdates(new CUpdates);
    return config->getZolvaneUpdates();
}

// Keeps a product name unique within the list. A new product starts enabled, as ClassifyNewUpdates
// and MergeUpdates skip disabled ones; the switch of an existing product is left as it is.
CUpdProduct* FindOrAddProduct(CUpdates* list, const QString& name)
{
    CUpdProduct* product = list->findProduct(name);
    if (!product) {
        product = new CUpdProduct;
        product->setProductName(name);
        product->setUpdateEnabled(true);
        list->appendProduct(product);
    }
    return product;
}

// The callback must not add or remove entries, because the lists are being iterated. Callers that
// delete collect the pairs first and remove them afterwards.
template <typename Fn>
void ForEachUpdate(CUpdates* list, Fn fn)
{
    for (CUpdProduct* product : list->m_lstProduct)
        for (CUpdProductVersion* version : product->m_lstVersion)
            for (CUpdate* update : version->m_lstUpdate)
                fn(product, version, update);
}

} // namespace

// Sets up the three documents of a run: the update list as read, the record of installed updates,
// and a working copy that holds the candidates of this run. Calling it again discards all three.
void CUpdater::CreateRunDocuments()
{
    m_pUpdates = std::make_unique<CUpdates>();
    m_pUpdaterConfig = std::make_unique<CUpdaterConfig>();
    m_pTempUpdaterConfig = std::make_unique<CUpdaterConfig>();
    CUpdates* list = EmbeddedList(m_pUpdaterConfig.get());
    // Merging skips products that the target does not know. With these entries in place, a
    // computer without a configuration file can still be offered updates.
    for (const QString* name : {&ZOLVANE_TAMROW, &ZOLVANE_FENNICK, &ZOLVANE_BRISEL, &ZOLVANE_RELOCOR, &ZOLVANE_ARDELLO})
        FindOrAddProduct(list, *name);
}

// Builds the dotted key of an installation: mode "tamrow" with version 8.0.1 gives
// "tamrow.8.0.1.en_US.zolvane.lin". The updater's own version steps in when no product version was
// given.
QString CUpdater::GetUpdateMatchKey() const
{
    const QString version = m_options.productVersion.isEmpty() ? GetUpdaterVersion() : m_options.productVersion;
    // All five values go into one arg() call, so a "%2" inside one of them is not replaced in
    // turn.
    return QStringLiteral("%1.%2.%3.%4.%5")
        .arg(m_options.updateMode, version, QStringLiteral("en_US"), QStringLiteral("zolvane"), QStringLiteral("lin"));
}

// False for an unknown mode and for modes without a product of their own. Merging then skips every
// product, and nothing is offered.
bool CUpdater::IsOwnProduct(const QString& productName) const
{
    const auto it = ProductKeyTable().constFind(m_options.updateMode);
    return it != ProductKeyTable().constEnd() && it->ownProduct && *it->ownProduct == productName;
}

// Names the entry the configuration must hold, which is not the same question as in IsOwnProduct:
// for "vrk" the answer is empty although the mode has a product.
QString CUpdater::GetProductNameForKey(const QString& key)
{
    const auto it = ProductKeyTable().constFind(key);
    return it != ProductKeyTable().constEnd() && it->addedProduct ? *it->addedProduct : QString();
}

QString CUpdater::GetDefaultUpdatesUrl() const
{
    const auto it = ProductKeyTable().constFind(m_options.updateMode);
    // An unknown mode still gets an address, namely the one that belongs to ZAM_UNKNOWN.
    return ZolvaneDirs::getDefaultUpdateUrl(it != ProductKeyTable().constEnd() ? it->mode : ZAM_UNKNOWN);
}

int CUpdater::LoadTemporaryUpdaterConfig()
{
    QFile file(m_options.configPath);
    const ZLV_RESULT rc = m_pTempUpdaterConfig->loadFromFile(&file, false);
    if (ZLV_FAILED(rc)) {
        PrintError("Can not load a temporary updater configuration file %s : ReturnCode = 0x%x.",
                   qPrintable(m_options.configPath), unsigned(rc));
        // The code is handed on as an int; LoadUpdaterConfig takes a negative value as failure.
        return int(rc);
    }
    return 0;
}

// Loads the configuration named by the caller, if there is one, and then the record of installed
// updates. If the first fails, the record is not touched. m_bConfigValid turns false for a file
// that could not be read, not for a record that does not exist.
int CUpdater::LoadUpdaterConfig()
{
    m_bConfigValid = true;
    if (!m_options.configPath.isEmpty()) {
        const int rc = LoadTemporaryUpdaterConfig();
        if (rc < 0) {
            m_bConfigValid = false;
            return rc;
        }
    }
    // No record yet is a normal start: the products entered by CreateRunDocuments are enough to go
    // on with.
    if (!QFile::exists(m_qsUpdaterConfigPath)) {
        TakeOverLeftoverFolders();
        return 0;
    }

    QFile file(m_qsUpdaterConfigPath);
    const ZLV_RESULT rc = m_pUpdaterConfig->loadFromFile(&file, false);
    if (ZLV_FAILED(rc)) {
        PrintError("Can not load an updater configuration file %s : ReturnCode = 0x%x.",
                   qPrintable(m_qsUpdaterConfigPath), unsigned(rc));
        m_bConfigValid = false;
        return int(rc);
    }
    // A record on disk may lack the product of the current mode. Without an entry, MergeUpdates
    // would pass over all of its updates.
    const QString required = GetProductNameForKey(m_options.updateMode);
    if (!required.isEmpty())
        FindOrAddProduct(EmbeddedList(m_pUpdaterConfig.get()), required);
    // An entry with any other status than Installed does not belong in the record, so it is
    // dropped before updates are compared with it.
    PurgeInsufficientUpdates(PurgeReport::Reported);
    TakeOverLeftoverFolders();
    return 0;
}

// Leaves only installed updates in the record. It runs after loading and again before saving, so
// unfinished entries neither come in from the disk nor go out to it.
void CUpdater::PurgeInsufficientUpdates(PurgeReport report)
{
    QList<QPair<CUpdProductVersion*, CUpdate*>> purge;
    ForEachUpdate(EmbeddedList(m_pUpdaterConfig.get()), [&](CUpdProduct*, CUpdProductVersion* version, CUpdate* update) {
        if (update->getStatus() != UpdateStatus::Installed)
            purge.append({version, update});
    });
    for (const auto& entry : purge) {
        // The message reads status and id from the update, so it has to come before deleteUpdate.
        if (report == PurgeReport::Reported && !m_options.updateDuringInstallation)
            PrintError("Update has insufficient status %d. Update record %s has been deleted from updater config.",
                       entry.second->getStatus(), qPrintable(entry.second->getUuid()));
        entry.first->deleteUpdate(entry.second);
    }
}

// Takes the text of an update list and enters its updates as installed. Unlike MergeUpdates it
// asks neither for the mode's own product nor for matching ancestors. Text that cannot be parsed
// is passed over silently.
void CUpdater::RecordLeftoverUpdate(const QString& updateList)
{
    CUpdates alone;
    if (ZLV_FAILED(alone.fromString(updateList)))
        return;
    CUpdates* list = EmbeddedList(m_pUpdaterConfig.get());
    for (CUpdProduct* product : alone.m_lstProduct) {
        CUpdProduct* target = FindOrAddProduct(list, product->getProductName());
        for (CUpdProductVersion* version : product->m_lstVersion) {
            // Versions are matched by their four numbers; the string representation plays no part.
            CUpdProductVersion* targetVersion = target->findVersion(version->getMajor(), version->getMinor(),
                                                                    version->getSubMinor(), version->getSubSubMinor());
            if (!targetVersion) {
                targetVersion = NewVersionLike(*version);
                target->appendVersion(targetVersion);
            }
            for (CUpdate* update : version->m_lstUpdate) {
                // Works on a copy, so the parsed list stays unchanged. An installed record names
                // no file and therefore loses its path. If the id is already recorded, the entry
                // is overwritten in place, which keeps an update from appearing twice.
                CUpdate installed(*update);
                installed.setFilePath(QString());
                installed.setStatus(UpdateStatus::Installed);
                if (CUpdate* recorded = targetVersion->findUpdate(update->getUuid()))
                    *recorded = installed;
                else
                    targetVersion->appendUpdate(new CUpdate(installed));
            }
        }
    }
}

// The order matters: results are first merged from the working copy into the record, then
// everything not installed is purged, and only then is the file written. Purging first would let
// unfinished entries from the merge reach the disk.
bool CUpdater::SaveUpdaterConfig(PurgeReport report)
{
    MergeUpdates(EmbeddedList(m_pTempUpdaterConfig.get())->m_lstProduct, m_pUpdaterConfig.get(), false);
    PurgeInsufficientUpdates(report);
    return WriteUpdaterConfig(report);
}

// Writes the record as it stands, without merging. On failure it returns false and leaves the
// reason in m_qsRecordError.
bool CUpdater::WriteUpdaterConfig(PurgeReport report)
{
    const ZLV_RESULT rc = m_pUpdaterConfig->saveToFile(m_qsUpdaterConfigPath, false, false);
    if (!ZLV_FAILED(rc))
        return true;
    // The document says little of why; the file and its folder say it in the system's words.
    const qint64 size = m_pUpdaterConfig->toString(true, true).toUtf8().size();
    // When there is no room, HasRoomForFile has been given m_qsRecordError to explain it. Only
    // when that check finds nothing wrong is the reason derived from the return code.
    if (HasRoomForFile(m_qsUpdaterConfigPath, size, &m_qsRecordError))
        m_qsRecordError = rc == ZLV_E_XML_SAVE_SPACE ? QStringLiteral("not enough free space")
                                                     : QStringLiteral("ReturnCode = 0x%1").arg(unsigned(rc), 0, 16);
    // The message is left out once a failure of the record has been noted, so repeated attempts do
    // not repeat it.
    if (report == PurgeReport::Reported && !m_bRecordFailed)
        PrintError("Can not save the updater configuration file %s : ReturnCode = 0x%x.",
                   qPrintable(m_qsUpdaterConfigPath), unsigned(rc));
    return false;
}

// Starts the transfer of the list and returns before it is over. The result is 0 on every path; a
// failure is announced through the state instead.
int CUpdater::DownloadUpdatesDescription(const QString& url)
{
    const QString address = url.isEmpty() ? GetDefaultUpdatesUrl() : url;
    // Set before the proxy step may return, since RefuseUpdateList names the list by this address.
    m_qsListUrl = address;
    if (StartProxyAutoConfigIfNeeded(address))
        return 0;
    // The shared temporary directory lets other users plant a file or link under a known name.
    if (!m_pDescrFetchFolder) {
        // The folder is created only once. When the step is repeated, for example after a proxy
        // challenge, the list goes into the same folder.
        int error = 0;
        m_pDescrFetchFolder = PrivateFolder::create(PrivateFolder::ListFetchPrefix, &error);
        if (!m_pDescrFetchFolder) {
            PrintError("Can not create a folder for the updates description file in %s.",
                       qPrintable(QDir::tempPath()));
            SetState(UpdaterState::DownloadFailed, 0);
            return 0;
        }
        // Not even a signal leaves a list behind.
        m_descrFetchCleanup = std::make_unique<ExitCleanup>(
            m_pDescrFetchFolder->path(), m_pDescrFetchFolder->file(QFileInfo(QUrl(address).path()).fileName()));
    }
    StartRangedDownload(address, m_pDescrFetchFolder->path());
    return 0;
}

void CUpdater::RemoveDescriptionFetchFolder()
{
    // The cleanup goes first because it holds paths inside the folder. Both resets do nothing when
    // no list was fetched, so the method can be called at any time.
    m_descrFetchCleanup.reset();
    m_pDescrFetchFolder.reset();
}

// An empty path means the list fetched in this run, whose bytes wait in m_listText; any other path
// is a file named by the caller. A failure comes back as the error code.
int CUpdater::LoadUpdatesDescription(const QString& path)
{
    if (!path.isEmpty())
        return LoadGivenUpdatesDescription(path);
    // A fetched list had its signature checked over these bytes on arrival, yet it decides no
    // local state.
    QBuffer text(&m_listText);
    text.open(QIODevice::ReadOnly);
    const ZLV_RESULT rc = ReadUpdatesDescription(&text, m_qsDownloadedFilePath, true);
    // The buffer works directly on m_listText, so it is closed before the text is cleared.
    text.close();
    m_listText.clear();
    // Done whether or not the list could be parsed: from here on nothing needs the fetched file.
    RemoveDescriptionFetchFolder();
    return ZLV_FAILED(rc) ? int(rc) : 0;
}

// Reads the caller's list and deletes the file afterwards. A list that could not be read is kept,
// so that it can be examined or used again.
int CUpdater::LoadGivenUpdatesDescription(const QString& path)
{
    GivenListFile file(path);
    if (!file.isOpen()) {
        PrintError("Can not open an updates description file %s.", qPrintable(path));
        return int(ZLV_E_PATH_NOT_FOUND);
    }
    // The caller's own file, trusted as it is.
    const ZLV_RESULT rc = ReadUpdatesDescription(file.device(), path, false);
    if (ZLV_FAILED(rc)) {
        PrintError("The updates description file %s is kept: it was not read as an update list.", qPrintable(path));
        return int(rc);
    }
    using Removal = GivenListFile::Removal;
    // Whatever becomes of the file, the list has been read and the result is 0. All outcomes but
    // Removed leave the file in place and say why.
    switch (file.removeIfUnchanged()) {
    case Removal::Removed:
        break;
    case Removal::Link:
        PrintError("The updates description file %s is a symbolic link; it is kept, and so is what it leads to.",
                   qPrintable(path));
        break;
    case Removal::ForeignLink:
        PrintError("The updates description file %s is kept: its folder is reached through %s, a link of another "
                   "user.",
                   qPrintable(path), qPrintable(file.foreignLink()));
        break;
    case Removal::NotRegular:
        PrintError("The updates description file %s is not a regular file; it is kept.", qPrintable(path));
        break;
    case Removal::Replaced:
        PrintError("The updates description file %s was replaced while it was read; it is kept.", qPrintable(path));
        break;
    case Removal::Failed:
        PrintError("Can not delete the updates description file %s: %s.", qPrintable(path),
                   qPrintable(file.errorText()));
        break;
    }
    return 0;
}

// The common end of both ways to a list. The path serves only the message; the content comes from
// the device.
ZLV_RESULT CUpdater::ReadUpdatesDescription(QIODevice* device, const QString& path, bool fetched)
{
    const ZLV_RESULT rc = m_pUpdates->loadFromDevice(device);
    if (ZLV_FAILED(rc)) {
        PrintError("Can not load an updates description file %s : %s.", qPrintable(path),
                   qPrintable(m_pUpdates->GetErrorMessage()));
        return rc;
    }
    // Has to happen before the merge, which copies updates with their status and path into the
    // working copy. A list given by the caller skips this step and keeps both as written.
    if (fetched)
        RestrictUpdateList();
    MergeUpdatesDescription();
    // Set only after a list was read and merged, so a list that cannot be parsed does not count as
    // a check.
    m_bUpdatesChecked = true;
    return rc;
}

void CUpdater::RestrictUpdateList()
{
    QList<QPair<CUpdProductVersion*, CUpdate*>> local;
    ForEachUpdate(m_pUpdates.get(), [&](CUpdProduct*, CUpdProductVersion* version, CUpdate* update) {
        // A fetched list could otherwise claim that an update is already downloaded or installed,
        // and HasNewUpdates would go by that claim.
        update->setStatus(UpdateStatus::ReadyToDownload);
        const QUrl url(update->getFilePath());
        const QString scheme = url.scheme().toLower();
        if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
            local.append({version, update});
    });
    for (const auto& entry : local) {
        PrintError("Update %s of the updates description file has no download address; it is ignored.",
                   qPrintable(entry.second->getUuid()));
        entry.first->deleteUpdate(entry.second);
    }
}

// Returns 0 when there is something to download, 1 when there is nothing to do, and a negative
// code when the list could not be read. In the error case, and when a named update is missing, the
// run has already been given its exit code.
int CUpdater::LoadAndCheckUpdatesDescription(const QString& path)
{
    const int rc = LoadUpdatesDescription(path);
    if (rc < 0) {
        ShowMessage(true, tr("Updating failed as there was an error reading the updates description file."),
                    tr("Contact the Zolvane support team for assistance."));
        FinishWithCode(UpdaterExitCode::UpdateListUnreadable);
        return rc;
    }
    // Asked before looking for new updates, so that a mistyped id is reported as such and not as
    // "nothing new".
    if (!AllNamedUpdatesTaken()) {
        FinishWithCode(UpdaterExitCode::UnknownUpdateId);
        return 1;
    }
    return HasNewUpdates() ? 0 : 1;
}

bool CUpdater::IsNamedUpdate(const CUpdate& update) const
{
    // Without --uuid-list there is no selection, and every update counts as named.
    if (m_options.uuids.isEmpty())
        return true;
    for (const UpdateId& id : m_options.uuids)
        if (id.names(update.getUuid()))
            return true;
    return false;
}

// It is all or nothing: a single id without a matching update refuses the run, even when the
// others were found.
bool CUpdater::AllNamedUpdatesTaken()
{
    QSet<QString> taken;
    for (const CUpdate* update : PrintedUpdates())
        taken << UpdateId::keyOf(update->getUuid());
    QSet<QString> refused;
    QStringList shown; // as typed, each GUID once
    for (const UpdateId& id : m_options.uuids) {
        // Ids are compared by key and not as typed. If A, B and A were given and only B was taken,
        // A is reported once. An entry with an empty key is passed over here.
        if (id.key.isEmpty() || taken.contains(id.key) || refused.contains(id.key))
            continue;
        refused << id.key;
        shown << ShownEscaped(id.typed);
    }
    if (shown.isEmpty())
        return true;
    PrintError("No update that applies to this computer is listed under the %s %s of --uuid-list, or it is installed "
               "already, or a full update of the product goes before hotfixes: nothing is downloaded or installed.",
               shown.size() == 1 ? "id" : "ids", qPrintable(shown.join(QStringLiteral(", "))));
    return false;
}

// Rebuilds the working copy from the record, strips it of installed and unselected updates, and
// then adds what the list offers. Only the copy is changed: IsNewApplicableUpdate asks the record
// itself and so still recognizes what is installed.
void CUpdater::MergeUpdatesDescription()
{
    *m_pTempUpdaterConfig = *m_pUpdaterConfig;
    QList<QPair<CUpdProductVersion*, CUpdate*>> drop;
    ForEachUpdate(EmbeddedList(m_pTempUpdaterConfig.get()), [&](CUpdProduct*, CUpdProductVersion* version, CUpdate* update) {
        if (update->getStatus() == UpdateStatus::Installed ||
            !IsNamedUpdate(*update))
            drop.append({version, update});
    });
    for (const auto& entry : drop)
        entry.first->deleteUpdate(entry.second);
    MergeUpdates(m_pUpdates->m_lstProduct, m_pTempUpdaterConfig.get(), true);
}

// True for an update that fits this computer and is not in the record. It must list m_qsMatchKey
// among its ancestors, that is, be able to replace the present version, and must not be that
// version itself.
bool CUpdater::IsNewApplicableUpdate(const CUpdate* update) const
{
    // The record is asked whichever document is the target of the merge. SaveUpdaterConfig depends
    // on this to tell entries to add from entries to overwrite.
    const CUpdates* recorded = m_pUpdaterConfig->getZolvaneUpdates();
    return update->getUuid() != m_qsMatchKey && update->getLocaleName() == QLatin1String("en_US") &&
           update->getDistributorName() == QLatin1String("zolvane") && update->getOsType() == QLatin1String("lin") &&
           update->hasAncestor(m_qsMatchKey) &&
           !(recorded && recorded->findUpdate(update->getUuid()));
}

// Decides which kind of update this run deals with before anything is merged. It applies the same
// filters as MergeUpdates, so that a kind is chosen only if at least one update of it will pass
// there.
UpdateKind CUpdater::ClassifyNewUpdates(const QList<CUpdProduct*>& products, CUpdaterConfig* target)
{
    UpdateKind kind = UpdateKind::None;
    CUpdates* targetList = EmbeddedList(target);
    for (CUpdProduct* product : products) {
        if (!IsOwnProduct(product->getProductName()))
            continue;
        const CUpdProduct* namesake = targetList->findProduct(product->getProductName());
        if (!namesake || !namesake->isUpdateEnabled())
            continue;
        for (CUpdProductVersion* version : product->m_lstVersion) {
            for (CUpdate* update : version->m_lstUpdate) {
                if (!IsNewApplicableUpdate(update) || !IsNamedUpdate(*update))
                    continue;
                // A full update wins over hotfixes; during a product installation only
                // installation-time updates count.
                if (m_options.updateDuringInstallation) {
                    if (IsInstallationTimeUpdate(*update))
                        return UpdateKind::InstallationTime;
                } else if (!IsInstallationTimeUpdate(*update)) {
                    // One full update settles the matter at once, while a hotfix is only
                    // remembered. A list with a hotfix, a full update and another hotfix gives
                    // Full; two hotfixes alone give Hotfix.
                    if (!IsHotfix(*update))
                        return UpdateKind::Full;
                    kind = UpdateKind::Hotfix;
                }
            }
        }
    }
    return kind;
}

// Works in two directions. With fromList it brings the updates of the list into the working copy
// and selects by id and kind; without it, it carries the results of the working copy back into the
// record.
void CUpdater::MergeUpdates(const QList<CUpdProduct*>& products, CUpdaterConfig* target, bool fromList)
{
    if (fromList) {
        m_nSelectedUpdateType = ClassifyNewUpdates(products, target);
        // Nothing suitable on offer: the target stays as it is.
        if (m_nSelectedUpdateType == UpdateKind::None)
            return;
    } else if (!m_options.configPath.isEmpty()) {
        const CAutomaticUpdate* automatic = m_pTempUpdaterConfig->getAutomaticUpdate();
        // A copy, because the two documents must not share one object. Null is passed on as well
        // and removes the setting from the record.
        m_pUpdaterConfig->setAutomaticUpdate(automatic ? new CAutomaticUpdate(*automatic) : nullptr);
        m_pUpdaterConfig->setRemindPeriod(m_pTempUpdaterConfig->getRemindPeriod());
        m_pUpdaterConfig->setBuyLink(m_pTempUpdaterConfig->getBuyLink());
    }

    CUpdates* targetList = EmbeddedList(target);
    for (CUpdProduct* product : products) {
        if (!IsOwnProduct(product->getProductName()))
            continue;
        CUpdProduct* targetProduct = targetList->findProduct(product->getProductName());
        // A product that is unknown to the target or switched off is skipped, not added.
        if (!targetProduct || !targetProduct->isUpdateEnabled())
            continue;
        for (CUpdProductVersion* version : product->m_lstVersion) {
            for (CUpdate* update : version->m_lstUpdate) {
                // Looked up anew for every update: the version may have been added for the update
                // just before, and would otherwise be added twice.
                CUpdProductVersion* targetVersion = targetProduct->findVersion(
                    version->getMajor(), version->getMinor(), version->getSubMinor(), version->getSubSubMinor());
                if (IsNewApplicableUpdate(update)) {
                    if (fromList) {
                        if (!IsNamedUpdate(*update))
                            continue;
                        // Only updates of the run's kind: installation-time, full or hotfix.
                        const bool installTime = IsInstallationTimeUpdate(*update);
                        // For a Full run this accepts updates that are neither installation-time
                        // nor hotfix; for a Hotfix run, hotfixes that are not installation-time.
                        // An InstallationTime run looks only at that one property.
                        const bool ofKind = m_nSelectedUpdateType == UpdateKind::InstallationTime
                                                ? installTime
                                                : !installTime &&
                                                      IsHotfix(*update) == (m_nSelectedUpdateType == UpdateKind::Hotfix);
                        if (!ofKind)
                            continue;
                    } else if (update->getStatus() == UpdateStatus::ReadyToDownload) {
                        // An update that was never downloaded has nothing to record.
                        continue;
                    }
                    // The entry keeps a single ancestor, the key under which it was offered. The
                    // source is changed along with the copy made below. When the results are saved
                    // later, the update still passes the ancestor test of IsNewApplicableUpdate.
                    update->getAncestorList().clear();
                    update->addAncestor(m_qsMatchKey);
                    if (!targetVersion) {
                        // A version is created only once an update needs it, so the target gains
                        // no empty versions.
                        targetVersion = NewVersionLike(*version);
                        targetProduct->appendVersion(targetVersion);
                    }
                    // The target receives an object of its own, and the source document keeps the
                    // original.
                    targetVersion->appendUpdate(new CUpdate(*update));
                } else if (!fromList && targetVersion) {
                    // When saving, an update already in the record takes over the state of this
                    // run, such as a new status.
                    if (CUpdate* recorded = targetVersion->findUpdate(update->getUuid()))
                        *recorded = *update;
                }
            }
        }
    }
}

// Copies the numbers and the text of a version but none of its updates. The caller has to attach
// the result to a product, as nothing else holds it yet.
CUpdProductVersion* CUpdater::NewVersionLike(const CUpdProductVersion& version)
{
    auto* copy = new CUpdProductVersion;
    copy->setMajor(version.getMajor());
    copy->setMinor(version.getMinor());
    copy->setSubMinor(version.getSubMinor());
    copy->setSubSubMinor(version.getSubSubMinor());
    copy->setStringRepresentation(version.getStringRepresentation());
    return copy;
}

// Reports whether anything still has to be downloaded, and along the way sets
// m_bHasDownloadedUpdate for files that are already there. It stops at the first update to
// download, so the flag speaks only for those listed before it.
bool CUpdater::HasNewUpdates()
{
    for (CUpdate* update : PrintedUpdates()) {
        const int status = update->getStatus();
        const bool fetched = status == UpdateStatus::Downloaded || status == UpdateStatus::CanceledInstall;
        // The status alone is not enough: the file may have been removed since.
        if (fetched && QFileInfo(update->getFilePath()).isFile())
            m_bHasDownloadedUpdate = true;
        if (status != UpdateStatus::Installed && !fetched)
            return true;
    }
    return false;
}
