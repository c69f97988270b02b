/*
 * Builds a problem report as a folder of side files around a main XML document, and turns that
 * folder into a tar archive or back. Setters and append calls write long texts, logs and dumps
 * into m_sTempDirPath and keep a file name in the report object, which the main document then
 * carries. packReport saves that document, gathers the named files that exist and appends them one
 * by one; extractArchive unpacks such an archive and loads the document again. createInstance
 * picks the place by side and hands out a report only when it is valid.
 */
#include "problemreport/CPackedProblemReport.h"

#include "common/CSimpleFileHelper.h"
#include "common/Logger.h"
#include "common/ZolvaneDirs.h"
#include "problemreport/CProblemReportUtils.h"
#include "problemreport/ReportArchive.h"
#include "problemreport/ReportFiles.h"
#include "common/SecretMask.h"
#include "problemreport/SideFields.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

using namespace SideFields;

namespace {

const char* const kTag = kProblemReportLogTag;
const QString kArchiveSuffix = QStringLiteral(".tar.gz");
// A log is copied whole up to its last 16 MiB.
constexpr qint64 kLogLimit = 0x1000000;

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

// Uses lstat, so a link whose target is gone still counts as existing; a plain existence test
// would miss it and the later mkdir or create would run into it.
bool exists(const QString& path)
{
    struct stat st {};
    return lstat(encoded(path).constData(), &st) == 0;
}

// A folder this process may clear: a real directory (not a link) of the effective user.
bool isOwnFolder(const QString& path)
{
    struct stat st {};
    return lstat(encoded(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

bool knownSide(CPackedProblemReport::packedReportSide side)
{
    // The range test relies on the enum declaring ClientSide first and TemporarySide last, with
    // the other sides between them.
    if (side >= CPackedProblemReport::ClientSide && side <= CPackedProblemReport::TemporarySide)
        return true;
    // No base folder: the archive path would be a bare ".tar.gz" in the working directory.
    ZLV_LOG(0, kTag, "No place for a report of side %d", int(side));
    return false;
}

// Takes ownership of a freshly built report: an invalid one is deleted and *out stays untouched.
// The side is passed as a pointer because this free function cannot reach the private member, and
// it is set only on success, since the destructor uses it to decide whether the archive is
// removed.
ReportResult adopt(CPackedProblemReport* report, CPackedProblemReport::packedReportSide side,
                   CPackedProblemReport** out, qint32* sideField)
{
    if (!report->isValid()) {
        delete report;
        return ReportResult::PackedReport;
    }
    *sideField = side;
    *out = report;
    return ReportResult::Ok;
}

// Texts that are XML documents (the main document, item documents, the inventory,
// configurations) are masked as documents, so that what they escape is looked at too.
QString maskedText(const QString& text)
{
    // The first character that is not white space decides: "  <a>" is masked as XML, "key=1" as
    // plain text. A text of nothing but white space has nothing to mask and is returned as it is.
    for (const QChar c : text) {
        if (!c.isSpace())
            return c == QLatin1Char('<') ? maskSecretsInXml(text) : maskSecrets(text);
    }
    return text;
}

// Chosen over the CBaseNode overload for a CRepQxReport, whose payload is the report text it
// carries; the other items are written out as their own XML.
QString documentText(const CRepQxReport* item)
{
    return item->getReport();
}

QString documentText(const CBaseNode* item)
{
    return item->toString(false, false);
}

// An item document handed to the report: its text goes to the side file, the item keeps only
// the file's name.
template <class Item>
Item* packItem(const CPackedProblemReport& report, Item* item, const char* fileName)
{
    // The text must be taken before the item is reset, and the name set after it, as the reset
    // clears both. A null item passes through, so a setter can still be called with null.
    if (item) {
        report.setValue(documentText(item), QLatin1String(fileName));
        // Emptied whole: its lists and fields, and the elements of other versions it kept.
        *item = Item();
        item->setNameInArchive(QLatin1String(fileName));
    }
    return item;
}

} // namespace

// ---- Names and creation ------------------------------------------------------------------------

QString CPackedProblemReport::getPathToSave(packedReportSide side, const QString& name)
{
    // The name is built in three steps. For a temporary report whose self-save path is
    // "/tmp/x.xml", chop leaves "/tmp/x", the name "r1" makes it "/tmp/r1", and the suffix gives
    // "/tmp/r1.tar.gz". Without a name the self-save file name is kept.
    QString path;
    switch (side) {
    case ClientSide:
    case DispatcherSide:
        path = CProblemReportUtils::GetPathForSelfSave(ZolvaneDirs::getCommonDefaultVmCatalogue());
        // Client and dispatcher reports belong in the common virtual machine folder; the temporary
        // folder is the fallback when no path can be had there.
        if (path.isEmpty())
            path = CProblemReportUtils::GetPathForSelfSave(ZolvaneDirs::getSystemTempDir());
        break;
    case AgentSide:
    case TemporarySide:
        path = CProblemReportUtils::GetPathForSelfSave(ZolvaneDirs::getSystemTempDir());
        break;
    }
    path.chop(4); // ".xml"
    const QString fileName = QFileInfo(path).fileName();
    if (!name.isEmpty() && !fileName.isEmpty())
        path.replace(fileName, name);
    return path + kArchiveSuffix;
}

QString CPackedProblemReport::getTempStorageDirPath(const QString& archivePath)
{
    // remove() takes out the suffix wherever it occurs, not just at the end, so
    // constructFromArchive checks that the result still lies beside the archive.
    return QString(archivePath).remove(kArchiveSuffix);
}

ReportResult CPackedProblemReport::createInstance(packedReportSide side, CPackedProblemReport** out,
                                                  const QByteArray& data, const QString& path)
{
    if (!out || !knownSide(side))
        return ReportResult::PackedReport;
    // Just the last component of the given path is used; the folder comes from the side.
    // "/home/r1" with TemporarySide names an archive "r1.tar.gz" in the temporary folder.
    const QString name = path.isEmpty() ? QString() : QFileInfo(path).fileName();
    auto* report = new CPackedProblemReport(getPathToSave(side, name), data);
    return adopt(report, side, out, &report->m_nSide);
}

ReportResult CPackedProblemReport::createInstance(packedReportSide side, CPackedProblemReport** out,
                                                  const QString& folder)
{
    if (!out || !knownSide(side))
        return ReportResult::PackedReport;
    // No archive is written or read here: the folder is used in place, and the archive path is
    // where packReport will write.
    auto* report = new CPackedProblemReport(getPathToSave(side, QString()), folder);
    return adopt(report, side, out, &report->m_nSide);
}

CPackedProblemReport::CPackedProblemReport(const QString& archivePath, const QByteArray& data)
    : m_sArchivePath(archivePath)
{
    m_bValid = constructFromArchive(data);
}

CPackedProblemReport::CPackedProblemReport(const QString& archivePath, const QString& folder)
    : m_sArchivePath(archivePath), m_sTempDirPath(folder)
{
    if (!QFileInfo(folder).isDir()) {
        ZLV_LOG(0, kTag, "temp dir for tar files not exists");
        m_bValid = false;
    }
    // The folder must already hold a main document that loads; an empty folder does not make a
    // valid report.
    if (loadMainXml() != ReportResult::Ok) {
        ZLV_LOG(0, kTag, "failed load main xml descriptor!");
        m_bValid = false;
    }
}

// Has three outcomes. With data, the bytes are written to the archive path and unpacked. Without
// data, an archive already at that path is unpacked; if there is none, an empty private folder is
// made for a new report. In each case a leftover folder of the same name is cleared first, so that
// no old side files mix with the new ones.
bool CPackedProblemReport::constructFromArchive(const QByteArray& data)
{
    m_sTempDirPath = getTempStorageDirPath(m_sArchivePath);
    // Whatever the name, the folder is one plain entry beside the archive.
    const QFileInfo folder(m_sTempDirPath);
    if (!ReportFiles::isPlainName(folder.fileName()) || folder.path() != QFileInfo(m_sArchivePath).path()) {
        ZLV_LOG(0, kTag, "Cannot make a report folder of '%s'", qUtf8Printable(m_sArchivePath));
        return false;
    }

    const QByteArray archive = encoded(m_sArchivePath);
    bool wroteArchive = false;
    if (!data.isEmpty()) {
        // Removes the old entry rather than writing into it, so that a link at this path is not
        // followed and another holder of the old file keeps its content.
        unlink(archive.constData());
        const int fd = ReportFiles::create(m_sArchivePath, true);
        if (fd < 0) {
            ZLV_LOG(0, kTag, "Cannot Open Or Create Tar Archive '%s'", archive.constData());
            return false;
        }
        wroteArchive = true;
        const bool written = ReportFiles::writeAll(fd, data.constData(), data.size());
        // close() stands first so that the descriptor is released after a failed write too; its
        // own result counts because a write error may surface only there.
        if (close(fd) != 0 || !written) {
            ZLV_LOG(0, kTag, "Cannot write Tar Archive from data");
            unlink(archive.constData());
            return false;
        }
    } else {
        ZLV_LOG(2, kTag, "empty packed problem report creation");
    }
    // What this construction wrote goes again when it fails: the caller still has the bytes.
    auto fail = [&] {
        if (wroteArchive)
            unlink(archive.constData());
        return false;
    };

    // A folder that cannot be cleared ends the construction, because extraction and mkdir both
    // need the name to be free or ours.
    if (exists(m_sTempDirPath)) {
        ZLV_LOG(2, kTag, "strange! temp directory %s already exists, clear it.", qUtf8Printable(m_sTempDirPath));
        if (!clearStaleFolder()) {
            ZLV_LOG(0, kTag, "cannot remove temp directory");
            return fail();
        }
    }
    if (QFileInfo::exists(m_sArchivePath)) {
        if (extractArchive(folder.absolutePath()) != ReportResult::Ok) {
            // extractArchive may have made the folder and filled part of it before failing.
            // Ownership is asked again, since the failure may be that the name belongs to someone
            // else.
            if (isOwnFolder(m_sTempDirPath))
                CSimpleFileHelper::ClearAndDeleteDir(m_sTempDirPath, 3);
            return fail();
        }
        return true;
    }
    // Mode 0700 keeps the collected logs and dumps readable by this user alone.
    if (mkdir(encoded(m_sTempDirPath).constData(), 0700) != 0) {
        ZLV_LOG(0, kTag, "Cannot create temp dir for tar files");
        return fail();
    }
    return true;
}

bool CPackedProblemReport::clearStaleFolder()
{
    // Only a folder of our own is cleared: never a link, nor what another user put there.
    return isOwnFolder(m_sTempDirPath) && CSimpleFileHelper::ClearAndDeleteDir(m_sTempDirPath, 3);
}

CPackedProblemReport::~CPackedProblemReport()
{
    // packReport sets m_bCleanupTempDir when it succeeds, since the archive then holds what the
    // folder does.
    if (m_bCleanupTempDir && !m_sTempDirPath.isEmpty() && !CSimpleFileHelper::ClearAndDeleteDir(m_sTempDirPath, 3))
        ZLV_LOG(2, kTag, "temp report directory %s was not deleted", qUtf8Printable(m_sTempDirPath));
    // Archives of the agent and temporary sides last as long as this object; a caller that needs
    // one must copy or send it first. Client and dispatcher archives stay on disk.
    if ((m_nSide == AgentSide || m_nSide == TemporarySide) && !QFile::remove(m_sArchivePath))
        ZLV_LOG(0, kTag, "archive path %s was not deleted", qUtf8Printable(m_sArchivePath));
}

// ---- Main document, packing and unpacking ------------------------------------------------------

void CPackedProblemReport::saveMainXml()
{
    // Through the rule for secrets, as every side file.
    writeSide(QLatin1String(kMainXml), maskedText(toString(true, true)).toUtf8());
}

ReportResult CPackedProblemReport::loadMainXml()
{
    const QString path = m_sTempDirPath + QLatin1Char('/') + QLatin1String(kMainXml);
    // A missing document is reported without parsing; this is how an archive or folder that is not
    // a report gets refused.
    if (!QFileInfo::exists(path))
        return ReportResult::PackedReport;
    return asReportResult(loadFromFile(path, true));
}

ReportResult CPackedProblemReport::packReport()
{
    // A stop counts only while packing runs: a request made before this line is forgotten.
    m_bPackCancel.store(false);
    // Saved before the file list is made, so that the document describes the report as it stands
    // now and is there to be appended.
    saveMainXml();
    const QStringList files = createReportFilesList();

    const QByteArray archive = encoded(m_sArchivePath);
    TAR* tar = ReportArchive::open(archive, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!tar) {
        ZLV_LOG(0, kTag, "tar_open(): %s\n", strerror(errno));
        return ReportResult::PackedReport;
    }
    const QString top = QFileInfo(m_sTempDirPath).fileName();
    for (const QString& file : files) {
        QByteArray real = encoded(file);
        // Members are stored flat below one top folder: "/tmp/r1/a.log" becomes "r1/a.log".
        // extractArchive passes the same kind of top name to the unpacker, so both ends must agree
        // on it.
        QByteArray member = encoded(top + QLatin1Char('/') + QFileInfo(file).fileName());
        // Stopping is polled between members.
        const bool cancelled = m_bPackCancel.load();
        const bool appended = !cancelled && tar_append_tree(tar, real.data(), member.data()) == 0;
        ReportArchive::releaseLongNames(tar);
        if (!appended) {
            ZLV_LOG(0, kTag, "tar_append_tree(\"%s\", \"%s\"): %s\n", qUtf8Printable(m_sTempDirPath),
                    member.constData(), strerror(cancelled ? ECANCELED : errno));
            tar_close(tar);
            // exchange() reads and clears the request in one step. A stop that arrives while an
            // append is failing is reported as a cancel as well.
            return m_bPackCancel.exchange(false) ? ReportResult::PackCancelled : ReportResult::PackedReport;
        }
    }
    // Writes the closing zero blocks that mark the end of a tar archive; readers may take an
    // archive without them as cut short.
    if (tar_append_eof(tar) != 0) {
        ZLV_LOG(0, kTag, "tar_append_eof(): %s\n", strerror(errno));
        tar_close(tar);
        return ReportResult::PackedReport;
    }
    if (tar_close(tar) != 0) {
        ZLV_LOG(0, kTag, "tar_close(): %s\n", strerror(errno));
        return ReportResult::PackedReport;
    }
    // Set only once the archive is closed without error. An earlier failure leaves the flag alone,
    // so it does not cost the collected files.
    m_bCleanupTempDir = true;
    m_bPackCancel.store(false);
    return ReportResult::Ok;
}

ReportResult CPackedProblemReport::extractArchive(const QString& dir)
{
    ZLV_LOG(2, kTag, "Extract incoming archive %s to directoty %s", qUtf8Printable(m_sArchivePath), qUtf8Printable(dir));
    const QByteArray top = encoded(QFileInfo(m_sTempDirPath).fileName());
    const QString target = dir + QLatin1Char('/') + QFile::decodeName(top);
    // A folder that exists is accepted only when it is a real directory of this user. The archive
    // is opened after this test, so nothing is unpacked into a place that failed it.
    if (!ReportFiles::isPlainName(QFile::decodeName(top)) ||
        (mkdir(encoded(target).constData(), 0700) != 0 && !(errno == EEXIST && isOwnFolder(target)))) {
        ZLV_LOG(0, kTag, "tar_extract_all(): %s\n", strerror(errno ? errno : EINVAL));
        return ReportResult::PackedReport;
    }
    const QByteArray archive = encoded(m_sArchivePath);
    TAR* tar = ReportArchive::open(archive, O_RDONLY, 0);
    if (!tar) {
        ZLV_LOG(0, kTag, "tar_open(): %s\n", strerror(errno));
        return ReportResult::PackedReport;
    }
    QByteArray why;
    if (!ReportArchive::extract(tar, encoded(dir), top, &why)) {
        // Saved at once, because the logging calls that follow may change errno.
        const int err = errno;
        ZLV_LOG(0, kTag, "Archive '%s' not unpacked: %s", archive.constData(), why.constData());
        ZLV_LOG(0, kTag, "tar_extract_all(): %s\n", strerror(err));
        tar_close(tar);
        return ReportResult::PackedReport;
    }
    if (tar_close(tar) != 0) {
        ZLV_LOG(0, kTag, "tar_close(): %s\n", strerror(errno));
        return ReportResult::PackedReport;
    }
    // Unpacking alone is not enough: the main document must load, as it holds the names that tie
    // the side files to the report.
    if (failed(loadMainXml())) {
        ZLV_LOG(0, kTag, "Cannot find main xml deskriptor");
        return ReportResult::PackedReport;
    }
    return ReportResult::Ok;
}

// ---- Side files --------------------------------------------------------------------------------

QString CPackedProblemReport::sidePath(const QString& name) const
{
    // Every name that becomes a path in the folder should pass here. A name that is not plain
    // gives an empty string, which the callers treat as a refusal, so a name read from a document
    // cannot lead outside the folder.
    return ReportFiles::isPlainName(name) ? m_sTempDirPath + QLatin1Char('/') + name : QString();
}

QString CPackedProblemReport::getElementPathFromArchive(const QString& name) const
{
    const QString path = sidePath(name);
    if (path.isEmpty())
        return QString();
    // Made absolute so that the same file named by two entries yields equal strings, which the set
    // in createReportFilesList folds into one.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    return QFile::exists(absolute) ? absolute : QString();
}

QString CPackedProblemReport::getArchivePathFromTopLevelObject(const CBaseNode* item, const QString& name) const
{
    return item ? getElementPathFromArchive(name) : QString();
}

QStringList CPackedProblemReport::createReportFilesList()
{
    // Works from what the report names, not from what lies in the folder, so a stray file is not
    // packed. An entry whose file is missing gives an empty path, removed in one go at the end,
    // and a file named twice is packed once.
    QSet<QString> paths;
    if (CRepUserDefinedData* data = getUserDefinedData()) {
        if (CRepScreenShots* shots = data->getScreenShots()) {
            for (const CRepScreenShot* shot : shots->screenShots())
                paths << getArchivePathFromTopLevelObject(shot, shot ? shot->getName() : QString());
        }
    }
    for (const CRepSystemLog* log : m_lstSystemLog)
        paths << getArchivePathFromTopLevelObject(log, log ? log->getName() : QString());
    for (const CRepCrashDump* dump : m_lstCrashDump)
        paths << getArchivePathFromTopLevelObject(dump, dump ? dump->getNameInArchive() : QString());
    for (const CRepMemoryDump* dump : m_lstMemoryDump)
        paths << getArchivePathFromTopLevelObject(dump, dump ? dump->getNameInArchive() : QString());
    for (const CRepQxReport* report : m_lstQxReport)
        paths << getArchivePathFromTopLevelObject(report, report ? report->getNameInArchive() : QString());
    const ClientInfo* client = getClientInfo();
    paths << getArchivePathFromTopLevelObject(client, client ? client->getNameInArchive() : QString());
    const CRepAdvancedVmInfo* vmInfo = getAdvancedVmInfo();
    paths << getArchivePathFromTopLevelObject(vmInfo, vmInfo ? vmInfo->getNameInArchive() : QString());
    const KeyboardMouseProfiles* profiles = getKeyboardMouseProfiles();
    paths << getArchivePathFromTopLevelObject(profiles, profiles ? profiles->getNameInArchive() : QString());
    // Each text field holds a side file's name after its setter ran. A field whose value names no
    // existing file adds nothing.
    for (const Field& field : kFields)
        paths << getElementPathFromArchive((this->*field.get)());
    // Added without asking whether it exists: if it is missing, the append fails, rather than
    // making an archive that extractArchive would refuse.
    paths << QFileInfo(m_sTempDirPath + QLatin1Char('/') + QLatin1String(kMainXml)).absoluteFilePath();
    paths.remove(QString());
    QStringList list = paths.values();
    // Any order would do; a fixed one makes archives of equal reports equal.
    std::sort(list.begin(), list.end());
    return list;
}

bool CPackedProblemReport::writeSide(const QString& fileName, const QByteArray& bytes) const
{
    const QString path = sidePath(fileName);
    return !path.isEmpty() && ReportFiles::write(path, bytes);
}

void CPackedProblemReport::setValue(const QString& value, const QString& fileName) const
{
    // A value equal to the file name is the mark a former call left in the field. Writing it would
    // replace the collected text with its own name.
    if (value.isEmpty() || value == fileName)
        return;
    writeSide(fileName, maskedText(value).toUtf8());
}

QString CPackedProblemReport::sideText(const QString& text, const char* fileName)
{
    // The setters below give the result to the base class, so the field holds a name and not the
    // text. An empty text empties the field and leaves an earlier side file unnamed.
    const QString name = QLatin1String(fileName);
    setValue(text, name);
    return text.isEmpty() ? QString() : name;
}

// Each setter pairs one field with one fixed file name, so a second call replaces the text of the
// first. Setting a field to what its getter returns is harmless: setHostInfo(getHostInfo()) keeps
// the file and the name.
void CPackedProblemReport::setHostStatistic(const QString& t) { CProblemReport::setHostStatistic(sideText(t, kHostStatistic)); }
void CPackedProblemReport::setHostInfo(const QString& t) { CProblemReport::setHostInfo(sideText(t, kHostInfo)); }
void CPackedProblemReport::setMoreHostInfo(const QString& t) { CProblemReport::setMoreHostInfo(sideText(t, kMoreHostInfo)); }
void CPackedProblemReport::setAllProcesses(const QString& t) { CProblemReport::setAllProcesses(sideText(t, kAllProcesses)); }
void CPackedProblemReport::setAllProcessesSamples(const QString& t)
{
    CProblemReport::setAllProcessesSamples(sideText(t, kAllProcessesSamples));
}
void CPackedProblemReport::setLoadedDrivers(const QString& t) { CProblemReport::setLoadedDrivers(sideText(t, kLoadedDrivers)); }
void CPackedProblemReport::setClientProxyInfo(const QString& t)
{
    CProblemReport::setClientProxyInfo(sideText(t, kClientProxyInfo));
}
void CPackedProblemReport::setAppConfig(const QString& t) { CProblemReport::setAppConfig(sideText(t, kAppConfig)); }
void CPackedProblemReport::setNetConfig(const QString& t) { CProblemReport::setNetConfig(sideText(t, kNetConfig)); }
void CPackedProblemReport::setMonitorData(const QString& t) { CProblemReport::setMonitorData(sideText(t, kMonitorData)); }
void CPackedProblemReport::setPerformanceCounters(const QString& t)
{
    CProblemReport::setPerformanceCounters(sideText(t, kPerformanceCounters));
}
void CPackedProblemReport::setVmConfig(const QString& t) { CProblemReport::setVmConfig(sideText(t, kVmConfig)); }
void CPackedProblemReport::setVmUpdaterInfo(const QString& t) { CProblemReport::setVmUpdaterInfo(sideText(t, kVmUpdaterInfo)); }
void CPackedProblemReport::setGuestOs(const QString& t) { CProblemReport::setGuestOs(sideText(t, kGuestOs)); }
void CPackedProblemReport::setVmDirectory(const QString& t) { CProblemReport::setVmDirectory(sideText(t, kVmDirectory)); }
void CPackedProblemReport::setInstalledSoftware(const QString& t)
{
    CProblemReport::setInstalledSoftware(sideText(t, kInstalledSoftware));
}
void CPackedProblemReport::setAppSwitchPackages(const QString& t)
{
    CProblemReport::setAppSwitchPackages(sideText(t, kAppSwitchPackages));
}
void CPackedProblemReport::setLaunchdInfo(const QString& t) { CProblemReport::setLaunchdInfo(sideText(t, kLaunchdInfo)); }
void CPackedProblemReport::setFilesMd5InProductBundle(const QString& t)
{
    CProblemReport::setFilesMd5InProductBundle(sideText(t, kFilesMd5InProductBundle));
}

// The four item setters store an emptied item that carries a file name. The caller's object itself
// is changed, so anything still needed from it must be read before the call.
void CPackedProblemReport::setQxReport(CRepQxReport* item)
{
    CProblemReport::setQxReport(packItem(*this, item, kQxReport));
}

void CPackedProblemReport::setAdvancedVmInfo(CRepAdvancedVmInfo* item)
{
    CProblemReport::setAdvancedVmInfo(packItem(*this, item, kAdvancedVmInfo));
}

void CPackedProblemReport::setKeyboardMouseProfiles(KeyboardMouseProfiles* item)
{
    CProblemReport::setKeyboardMouseProfiles(packItem(*this, item, kKeyboardMouseProfiles));
}

void CPackedProblemReport::setClientInfo(ClientInfo* item)
{
    CProblemReport::setClientInfo(packItem(*this, item, kClientInfo));
}

// ---- Dumps, logs and screenshots ---------------------------------------------------------------

bool CPackedProblemReport::copyIn(const QString& source, const QString& name) const
{
    // A name that is refused and a copy that fails look the same to the caller, which gives up the
    // entry in both cases.
    const QString target = sidePath(name);
    return !target.isEmpty() && ReportFiles::copyRegular(source, target);
}

// Takes ownership: the dump is deleted on every failure and handed to the base class on success,
// so the caller must not use the pointer after a failed call.
void CPackedProblemReport::appendCrashDump(CRepCrashDump* dump)
{
    if (!dump)
        return;
    if (!QFileInfo::exists(dump->getPath())) {
        ZLV_LOG(0, kTag, "Cannot find file pass to append");
        delete dump;
        return;
    }
    // Numbered by the dumps already listed: CrashDump0, then CrashDump1. A dump that fails to copy
    // is not listed, so the next one reuses its number.
    dump->setNameInArchive(QStringLiteral("CrashDump%1").arg(m_lstCrashDump.size()));
    if (!copyIn(dump->getPath(), dump->getNameInArchive())) {
        ZLV_LOG(0, kTag, "Cannot copy file to temp dir");
        delete dump;
        return;
    }
    // The content now lies in the side file; left in the object it would go into the main document
    // a second time.
    dump->setDump(QString());
    CProblemReport::appendCrashDump(dump);
}

void CPackedProblemReport::appendMemoryDump(CRepMemoryDump* dump)
{
    if (!dump)
        return;
    const QString source = dump->getPath();
    if (!QFileInfo::exists(source)) {
        ZLV_LOG(0, kTag, "Cannot find memory dump '%s' to append", qUtf8Printable(source));
        delete dump;
        return;
    }
    // Follows the scheme of crash dumps with a prefix of its own, so the two kinds cannot collide:
    // MemoryDump0 stands beside CrashDump0.
    dump->setNameInArchive(QStringLiteral("MemoryDump%1").arg(m_lstMemoryDump.size()));
    if (!copyIn(source, dump->getNameInArchive())) {
        ZLV_LOG(0, kTag, "Cannot copy file '%s' to temp dir '%s'", qUtf8Printable(source),
                qUtf8Printable(m_sTempDirPath));
        delete dump;
        return;
    }
    dump->setDump(QString());
    CProblemReport::appendMemoryDump(dump);
}

// Serves logs whose text is already in memory and owns the object from here on: it is listed or
// deleted on each path. The overload below copies from a file instead.
void CPackedProblemReport::appendSystemLog(CRepSystemLog* log)
{
    if (!log)
        return;
    // A full path is cut to its last component, so "/var/log/a.log" is stored and listed as
    // "a.log".
    const QString fileName = QFileInfo(log->getName()).fileName();
    const QString target = sidePath(fileName);
    if (target.isEmpty() || log->getData().isEmpty()) {
        ZLV_LOG(0, kTag, "Cannot append log '%s': it has no file name or no data", qUtf8Printable(log->getName()));
        delete log;
        return;
    }
    // Must be asked before create(), after which the file is there in any case.
    const bool existed = exists(target);
    const int fd = ReportFiles::create(target, false);
    if (fd < 0) {
        ZLV_LOG(0, kTag, "Cannot open or create file to temp dir");
        delete log;
        return;
    }
    QByteArray bytes = log->getData().toUtf8();
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    bytes = maskSecrets(bytes);
    // A text that begins with a zero byte is empty after the cut and is treated as a write that
    // failed, so no empty log is listed.
    const bool written = !bytes.isEmpty() && ReportFiles::writeAll(fd, bytes.constData(), bytes.size());
    if (close(fd) != 0 || !written) {
        ZLV_LOG(0, kTag, "Cannot write from data to temp file");
        delete log;
        return;
    }
    log->setName(fileName);
    log->setData(QString());
    if (existed)
        delete log; // the report already lists a log of that name
    else
        CProblemReport::appendSystemLog(log);
}

void CPackedProblemReport::appendSystemLog(const QString& path, const QString& name)
{
    if (path.isEmpty()) {
        ZLV_LOG(0, kTag, "cannot append from from empty path!");
        return;
    }
    // A log that does not exist is skipped without a message, so callers can offer paths that are
    // present on some systems only.
    if (!QFileInfo::exists(path))
        return;
    const QString target = sidePath(name);
    if (target.isEmpty()) {
        ZLV_LOG(0, kTag, "Cannot append log '%s' under the name '%s'", qUtf8Printable(path), qUtf8Printable(name));
        return;
    }
    const bool existed = exists(target);
    // The old copy goes first and the entry in the report stays, so a second log of the same name
    // replaces the content without a second entry.
    if (existed)
        unlink(encoded(target).constData());

    QFile source(path);
    if (!source.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        ZLV_LOG(0, kTag, "Cannot open file to read log file");
        return;
    }
    const qint64 size = source.size();
    // Of a 20 MiB log the copy starts at offset 4 MiB, which may fall in the middle of a line.
    if (size > kLogLimit)
        source.seek(size - kLogLimit);
    const int fd = ReportFiles::create(target, true);
    if (fd < 0) {
        ZLV_LOG(0, kTag, "Cannot open or create file to temp dir");
        return;
    }
    // A log that grows meanwhile is cut at the limit. Its lines pass the rule for secrets as they
    // are copied, a block at a time: a log may quote a command line or a URL with a password.
    constexpr qint64 kBlock = 256 * 1024;
    SecretMaskStream masked([fd](const char* data, int length) { return ReportFiles::writeAll(fd, data, length); });
    QByteArray block(int(kBlock), Qt::Uninitialized);
    bool written = true;
    // Runs at most 64 full blocks, 16 MiB in 256 KiB steps. The bound is on bytes read, so a file
    // that is being written to cannot keep the loop going.
    for (qint64 left = kLogLimit; written && left > 0;) {
        const qint64 got = source.read(block.data(), std::min(left, kBlock));
        if (got <= 0)
            break;
        left -= got;
        written = masked.add(block.constData(), int(got));
    }
    // Comes before close(), because finish() may still write through the callback that holds fd.
    // It is skipped when an earlier write failed.
    written = written && masked.finish();
    if (close(fd) != 0)
        written = false;
    if (!written) {
        ZLV_LOG(0, kTag, "Cannot write log '%s' to temp dir: %s", qUtf8Printable(path), strerror(errno));
        // Removes a partial copy, so that a log is in the folder complete or not at all.
        unlink(encoded(target).constData());
        return;
    }
    if (!existed) {
        auto* log = new CRepSystemLog;
        log->setName(name);
        CProblemReport::appendSystemLog(log);
    }
}

// Adds a log together with its rotated siblings, newest first, up to count of them. The pattern
// matches the log itself too, so with fewer than two matches there is nothing rotated and the path
// is added under the plain name.
void CPackedProblemReport::appendTemplateSystemLog(const QString& path, const QString& name, int count)
{
    if (path.isEmpty()) {
        ZLV_LOG(0, kTag, "cannot append from from empty path!");
        return;
    }
    const QFileInfo info(path);
    const QString base = info.fileName();
    const QString folder = info.path();
    const QStringList entries = QDir(folder).entryList({base + QLatin1Char('*')}, QDir::Files, QDir::Time);
    if (entries.size() < 2) {
        appendSystemLog(path, name);
        return;
    }
    static const QRegularExpression rotatedGzip(QRegularExpression::anchoredPattern(QStringLiteral("\\.\\d+\\.gz")));
    const QString log = QStringLiteral(".log");
    // The limit applies to the entries looked at: an archive skipped below still uses up one of
    // the count.
    for (int i = 0; i < qMin(count, int(entries.size())); ++i) {
        const QString entry = folder + QLatin1Char('/') + entries.at(i);
        const QString postfix = entries.at(i).mid(base.size());
        QString logName = name + postfix;
        if (!postfix.isEmpty()) {
            // Of a longer file only the tail would be copied, and a gzip stream cannot be unpacked
            // from its middle, so large rotated archives are left out.
            if (rotatedGzip.match(postfix).hasMatch() && QFileInfo(entry).size() >= kLogLimit)
                continue;
            // Keeps ".log" as the ending. With the name "sys.log", the postfix ".1" gives
            // "sys.1.log"; with the name "system" it gives "system.1.log". A postfix that already
            // ends in ".log" is left alone.
            if (logName.size() > 4 && !logName.endsWith(log)) {
                if (name.size() > 4 && name.endsWith(log))
                    logName = name.left(name.size() - 4) + postfix + log;
                else
                    logName += log;
            }
        }
        appendSystemLog(entry, logName);
    }
}

void CPackedProblemReport::clearSystemLogs()
{
    // The files are removed while the list still exists, since its entries are the only record of
    // their names.
    for (const CRepSystemLog* log : m_lstSystemLog) {
        const QString path = log ? sidePath(log->getName()) : QString();
        if (!path.isEmpty())
            unlink(encoded(path).constData());
    }
    CProblemReport::clearSystemLogs();
}

// Turns a shot that points to a picture into one that names its copy in the folder. It neither
// lists nor deletes the shot: packReport finds shots through the user-defined data, so the caller
// keeps the object and must have it there.
void CPackedProblemReport::appendScreenshot(CRepScreenShot* shot)
{
    if (!shot)
        return;
    if (!shot->getData().isEmpty()) {
        ZLV_LOG(0, kTag, "cannot append element with value field!");
        return;
    }
    const QString source = shot->getName();
    if (!QFileInfo::exists(source)) {
        ZLV_LOG(0, kTag, "Cannot find file pass to append");
        return;
    }
    const QString fileName = QFileInfo(source).fileName();
    if (!copyIn(source, fileName)) {
        ZLV_LOG(0, kTag, "Cannot copy file to temp dir");
        return;
    }
    // Changed only after the copy worked, so a shot that failed still holds its source path.
    shot->setName(fileName);
    shot->setData(QString());
}
