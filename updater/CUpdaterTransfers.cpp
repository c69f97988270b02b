// Transfers of the update controller: the update list, update files fetched with a HEAD request
// and ranged GETs into a partial file that the next run resumes, and the detached signature
// fetched beside each finished file. Every request goes through the one HTTP client and ends in
// HttpRequestFinished on the event loop.

#include "updater/CUpdater.h"

#include "ZolvaneObjects/CUpdaterConfig.h"
#include "common/CFileHelper.h"
#include "common/Logger.h"
#include "common/SecretMask.h"
#include "common/ZlvResult.h"
#include "http/CHttpClient.h"
#include "updater/DownloadFolder.h"
#include "updater/DownloadSession.h"
#include "updater/Secrets.h"
#include "updater/UpdaterProcess.h"
#include "updater/UpdaterState.h"
#include "ZolvaneObjects/XmlLimits.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QUrl>

namespace {

const char* const LOG_CATEGORY = "patchwarden";
// In background mode one GET asks for at most this many bytes. A file of 1000000 bytes therefore
// takes four requests: 0-307199, 307200-614399, 614400-921599 and 921600-999999.
const qint64 BACKGROUND_CHUNK = 307200;
// Counts failures in a row, not per file: UpdateDataReadProgress64 puts the counter back to this
// value whenever data arrives.
const int BACKGROUND_RETRIES = 10;
// Waited between two background chunks, and also before a failed background step is tried again.
const int BACKGROUND_PAUSE_MS = 10000;
// Shared by the connection watchdog and the sampling of the download rate.
const int WATCH_PERIOD_MS = 2000;
const int FIRST_RATE_SAMPLE_MS = 1000;

// URLs go to the screen and the log without their password.
QByteArray PrintableUrl(const QString& url)
{
    return maskUrlPassword(url).toUtf8();
}

// Request dumps never show credentials.
QByteArray MaskedDump(const QString& text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines) {
        // Header names are case-insensitive, so the match is too. Everything after the colon goes:
        // "Authorization: Basic abc" is logged as "Authorization: ***", which hides the scheme
        // together with the value.
        if (line.startsWith(QLatin1String("Authorization:"), Qt::CaseInsensitive) ||
            line.startsWith(QLatin1String("Proxy-Authorization:"), Qt::CaseInsensitive))
            line = line.left(line.indexOf(QLatin1Char(':')) + 1) + QStringLiteral(" ***");
    }
    return lines.join(QLatin1Char('\n')).toUtf8();
}

// "1.50 MiB (1572864 bytes)": the figure to compare, and the exact one.
QString SizeText(qint64 bytes)
{
    // The C locale keeps the figure in the same notation whatever language the system uses.
    return QStringLiteral("%1 (%2 bytes)").arg(QLocale::c().formattedDataSize(bytes)).arg(bytes);
}

// QUrl::path() returns the decoded path, so it has to be encoded again for the request line: "/a
// b.run" is sent as "/a%20b.run". Slashes and colons stay as they are, because an encoded slash
// would no longer separate folders.
QString RequestPath(const QUrl& url)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(url.path(), ":/"));
}

// A body that grows beyond the limit fails its request instead of filling the memory.
class BoundedBuffer : public QBuffer {
public:
    explicit BoundedBuffer(qint64 limit) : m_nLimit(limit) {}

protected:
    qint64 writeData(const char* data, qint64 size) override
    {
        // The check looks at the position after the write and comes before any byte is stored.
        // With a limit of 100 and 90 bytes held, 10 more are taken, while 11 are refused as a
        // whole; the -1 makes the write fail for whoever feeds the buffer.
        return pos() + size > m_nLimit ? -1 : QBuffer::writeData(data, size);
    }

private:
    qint64 m_nLimit;
};

} // namespace

// Lower case, so that hex digits compare equal however the list writes them. The result is empty
// without a current update or when the list gives no checksum; StartRangedDownload then asks for
// no digest during the transfer.
QString CUpdater::CurrentUpdateCheckSum() const
{
    return m_pCurrentUpdate ? m_pCurrentUpdate->getCheckSum().toLower() : QString();
}

// Points the shared client at the host of the next request. SendHeadRequest, StartRangedDownload
// and FetchSignature each call it just before they send, since consecutive requests may go to
// different hosts.
void CUpdater::SetUpRequest(const QUrl& url)
{
    const bool tls = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    if (tls)
        m_pHttp->setHost(url.host(), CHttpClient::ConnectionModeHttps, quint16(url.port(0)));
    else
        m_pHttp->setHost(url.host(), quint16(url.port(80)));
    if (!url.userName().isEmpty())
        m_pHttp->setUser(url.userName(), url.password());
    if (!url.password().isEmpty())
        HoldSecrets();
    // The flag belongs to the previous request. Left set, it would make HttpRequestFinished take
    // the end of the new request for that of an aborted one and go to Finished, and progress
    // reports would be dropped.
    m_bCanceled = false;
}

// Called after each request has been handed to the client. The clock measures the time without
// data: UpdateDataReadProgress64 restarts it on every report, and CheckConnection compares it with
// the timeout. It has to start anew here, or the time before the request would count as silence.
void CUpdater::StartWatchdog()
{
    m_lostConnectionClock.start();
    m_connectionTimer.start(WATCH_PERIOD_MS);
}

// Asks for the size of an update file before its download. The answer ends in the QueryFileSize
// branch of HttpRequestFinished, which stores content-length in m_nUpdateFileSize and moves on to
// DownloadFile.
void CUpdater::SendHeadRequest(const QString& address)
{
    // Kept for messages: ReadResponseHeader and LogDownloadFailure name the address from here.
    m_qsCurrentUrl = address;
    const QUrl url(address);
    SetUpRequest(url);
    const QString path = RequestPath(url);
    ZLV_LOG(3, LOG_CATEGORY, "host = %s path = %s", qPrintable(url.host()), qPrintable(path));

    CHttpRequestHeader header(QStringLiteral("HEAD"), path, 1, 1);
    // HTTP/1.1 requires a Host header, and this header object is built by hand.
    header.setValue(QStringLiteral("Host"), url.host());
    // An open range from byte 0 covers the whole file, so content-length still gives the full
    // size. A server may answer it with 206 instead of 200; ReadResponseHeader accepts both.
    header.setValue(QStringLiteral("range"), QStringLiteral("bytes=0-"));
    header.setValue(QStringLiteral("If-Range"), QString());
    // HttpRequestFinished ignores completions that carry another id, so this must hold the id of
    // the latest request.
    m_nHttpGetId = m_pHttp->request(header);
    ZLV_LOG(3, LOG_CATEGORY, "m_nState = %d m_nHttpGetId = %d", m_nState, m_nHttpGetId);
    StartWatchdog();
}

// Each file passes through here at least twice. In QueryFileSize the first selected update is only
// looked at, for its HEAD; in the state that follows it is taken off the list and downloaded.
void CUpdater::DownloadNextUpdate()
{
    if (m_nState == UpdaterState::QueryFileSize) {
        if (m_lstSelectedUpdates.isEmpty())
            return;
        // Not taken off the list yet: the download step still has to find this update at the
        // front.
        const QString url = m_lstSelectedUpdates.first()->getFilePath();
        // When the proxy configuration has to run first, no HEAD is sent on this visit.
        if (!StartProxyAutoConfigIfNeeded(url))
            SendHeadRequest(url);
        return;
    }
    // The current update is kept across a proxy challenge and fetched again.
    if (!m_pCurrentUpdate) {
        if (m_lstSelectedUpdates.isEmpty())
            return;
        // From here until GoToNextUpdate clears it, this pointer stands for the file in progress.
        // Background chunks and the signature step rely on it after the update has left the list.
        m_pCurrentUpdate = m_lstSelectedUpdates.takeFirst();
    }
    if (!m_options.updateDuringInstallation && !m_options.backgroundDownload)
        PrintOut(QStringLiteral("Downloading %1 update file to %2 .")
                     .arg(ShownName(*m_pCurrentUpdate), m_qsDownloadPath));
    StartRangedDownload(m_pCurrentUpdate->getFilePath(), m_qsDownloadPath);
}

// Fetches either an update file or the update list, and tells them apart by m_nState alone, so the
// state must be set before the call. It ends in a refusal, in a file that is already there or
// already complete, or in a running request whose session is owned by m_pDownload.
void CUpdater::StartRangedDownload(const QString& address, const QString& folder)
{
    m_qsCurrentUrl = address;
    const QUrl url(address);
    // Cleared at the start, so that an attempt that fails below does not leave the path of an
    // earlier file behind.
    m_qsDownloadedFilePath.clear();
    const bool updateFile = m_nState == UpdaterState::DownloadFile;
    // An update file goes into the folder held for the run; the list into its private folder.
    std::unique_ptr<DownloadSession> session;
    if (updateFile) {
        QString why;
        const std::shared_ptr<DownloadFolder> held = HeldDownloadFolder(folder, &why);
        if (!held) {
            // The watchdog started for the HEAD may still be running, and there is no transfer
            // left for it to watch.
            m_connectionTimer.stop();
            ShowMessage(true,
                        tr("Unable to save the file\n%1 in %2.\n%3").arg(QFileInfo(url.path()).fileName(), folder, why),
                        tr("Contact the Zolvane support team for assistance."));
            SetState(UpdaterState::FileOpenDenied, 0);
            return;
        }
        session = std::make_unique<DownloadSession>(DownloadSession::Kind::UpdateFile, held, url);
    } else {
        session = std::make_unique<DownloadSession>(DownloadSession::Kind::WholeFile, folder, url);
    }

    // Tested before the folder is inspected or a file is opened, as both depend on the name taken
    // from the URL.
    if (!session->hasUsableName()) {
        m_connectionTimer.stop();
        ShowMessage(true,
                    tr("Unable to save the file\n%1 in %2.\n%3")
                        .arg(session->fileName(), folder, tr("The URL names no plain file.")),
                    tr("Contact the Zolvane support team for assistance."));
        SetState(UpdaterState::DownloadFailed, 0);
        return;
    }

    // Only an update file can be resumed or found finished: judging it takes the size from the
    // HEAD and the checksum from the list. The list is fetched whole every time.
    const DownloadSession::Existing existing =
        updateFile ? session->inspect(m_nUpdateFileSize, CurrentUpdateCheckSum()) : DownloadSession::Existing::Nothing;
    if (existing == DownloadSession::Existing::InTheWay) {
        m_connectionTimer.stop();
        ShowMessage(true,
                    tr("Unable to save the file\n%1 in %2.\n%3")
                        .arg(QFileInfo(session->blockingFile()).fileName(), folder,
                             tr("A file of that name that Zolvane Updater did not write is in the way.")),
                    tr("Contact the Zolvane support team for assistance."));
        SetState(UpdaterState::FileOpenDenied, 0);
        return;
    }
    if (existing == DownloadSession::Existing::Downloaded) {
        const QString target = session->targetPath();
        // During an installation the caller gets the same path and size lines as at the start of a
        // real transfer, followed at once by 100, and the run ends with success.
        if (m_options.updateDuringInstallation) {
            if (m_options.formatOutput) {
                PrintOutputLine(QStringLiteral("FILE_PATH: "), target);
                PrintOutputLine(QStringLiteral("FILE_SIZE: "), QString::number(m_nUpdateFileSize));
                PrintOutputLine(QStringLiteral("PROGRESS: "), QStringLiteral("100"));
            } else {
                PrintOutputLine(target, QString());
                PrintOutputLine(QStringLiteral("100"), QString());
            }
            FinishWithCode(UpdaterExitCode::Success);
            return;
        }
        PrintError("The file '%s' already exists.", qPrintable(target));
        // Only the transfer of the file itself is skipped. Its signature is still fetched, and the
        // run then moves on to the next update.
        UpdateFileDownloaded(target);
        return;
    }
    if (existing == DownloadSession::Existing::PartialComplete) {
        // Nothing left to fetch: straight to the checks of a finished file.
        m_qsDownloadedFilePath = session->filePath();
        FinishUpdateFile(std::move(session));
        return;
    }

    // An update file never grows beyond the size its HEAD announced, the update list beyond
    // what a document may be.
    // Only a file with a checksum to meet is hashed on the way: the hash is slower than the link.
    QString reason;
    // The digest is a member of the controller, not part of the session, so it can outlive the
    // session, which is created anew for every background chunk.
    PartialFileDigest* digest = updateFile && !CurrentUpdateCheckSum().isEmpty() ? &m_partialDigest : nullptr;
    if (!session->open(updateFile ? m_nUpdateFileSize : XmlLimits::MAX_DOCUMENT_SIZE, &reason, digest)) {
        m_connectionTimer.stop();
        ShowMessage(true,
                    tr("Unable to save the file\n%1 in %2.\n%3")
                        .arg(QFileInfo(session->filePath()).fileName(), folder, reason),
                    tr("Contact the Zolvane support team for assistance."));
        SetState(UpdaterState::FileOpenDenied, 0);
        return;
    }
    // The list stays root's in its private folder, and so do downloads into the folder of root's
    // own settings: only a folder the sudo user named with --path, and that is the user's own,
    // gets them. An installation hands its files over once it is over (see the destructor):
    // before, the user could change what root is about to use.
    if (updateFile && !m_options.downloadFolder.isEmpty() &&
        m_pDownloadFolder->sudoHandover() == DownloadFolder::SudoHandover::ToUser) {
        // Both names are noted, that of the partial file and the final one, since the run may end
        // before or after the rename in FinishUpdateFile.
        if (m_options.action == UpdaterOptions::Action::Install)
            m_lstFilesForSudoUser << QFileInfo(session->filePath()).fileName() << session->fileName();
        else
            session->giveToSudoUser();
    }

    SetUpRequest(url);
    const QString path = RequestPath(url);
    const qint64 start = session->resumeOffset();
    if (updateFile) {
        ZLV_LOG(3, LOG_CATEGORY, "host = %s path = %s", qPrintable(url.host()), qPrintable(path));
        ZLV_LOG(3, LOG_CATEGORY, "m_nStartDownloadByte = %lld", start);
        // The range names its last byte: the file's own last byte at most.
        const qint64 last = qMax<qint64>(0, m_nUpdateFileSize - 1);
        // With 1000000 bytes in the file and 614400 held, a background request ends at min(921599,
        // 999999) = 921599, and the one after it at min(1228799, 999999) = 999999. Outside
        // background mode the request runs to 999999 straight away.
        const qint64 end = m_options.backgroundDownload ? qMin(start + BACKGROUND_CHUNK - 1, last) : last;
        // Only the bytes of this request have to fit, not the whole file: 921600 - 614400 = 307200
        // for a full chunk, and 1000000 - 921600 = 78400 for the last one in that example. The
        // minimum with the file size makes it 0 for an empty file.
        const UpdaterExitCode folderCheck = CheckDownloadFolder(qMin(end + 1, m_nUpdateFileSize) - start, session->absoluteFolder());
        if (folderCheck != UpdaterExitCode::Success) {
            FinishWithCode(folderCheck);
            return;
        }
        CHttpRequestHeader header(QStringLiteral("GET"), path, 1, 1);
        header.setValue(QStringLiteral("Host"), url.host());
        header.setValue(QStringLiteral("range"), QStringLiteral("bytes=%1-%2").arg(start).arg(end));
        // Ownership moves before the request is sent. The client writes into the session's device
        // until the request ends, so the session must outlive this method, and ReadResponseHeader
        // looks for it in m_pDownload.
        m_pDownload = std::move(session);
        m_nHttpGetId = m_pHttp->request(header, nullptr, m_pDownload->device());
        // Stays set until FinishUpdateFile has seen the full size, so a run that is cut short in
        // between leaves the flag behind.
        SaveIncompleteUpdateFlag(true);
    } else {
        m_pDownload = std::move(session);
        m_nHttpGetId = m_pHttp->get(path, m_pDownload->device());
    }

    ZLV_LOG(3, LOG_CATEGORY, "m_nState = %d m_nHttpGetId = %d", m_nState, m_nHttpGetId);
    StartWatchdog();
    // What follows serves only update files; the list has no progress display and no rate.
    if (!updateFile)
        return;
    // The bytes already held are passed along, so a resumed transfer does not start its progress
    // at zero.
    m_progress.startTransfer(m_nUpdateFileSize, start);
    // One early sample after a second, so that the first rate need not wait for a full period of
    // m_rateTimer.
    QTimer::singleShot(FIRST_RATE_SAMPLE_MS, Qt::PreciseTimer, this, &CUpdater::CheckDownloadingRate);
    m_rateTimer.start(WATCH_PERIOD_MS);
    if (m_options.updateDuringInstallation) {
        if (m_options.formatOutput) {
            PrintOutputLine(QStringLiteral("FILE_PATH: "), m_pDownload->targetPath());
            PrintOutputLine(QStringLiteral("FILE_SIZE: "), QString::number(m_nUpdateFileSize));
        } else {
            PrintOutputLine(m_pDownload->targetPath(), QString());
        }
    }
}

// Opens the download folder once and hands the same object to every session of the run. On failure
// the result is null and why receives the reason; when the held folder fits, why is left alone.
std::shared_ptr<DownloadFolder> CUpdater::HeldDownloadFolder(const QString& folder, QString* why)
{
    // Compared as clean absolute paths, so different spellings find the same folder: with /srv as
    // the working directory, "files/" and "./files" both become "/srv/files".
    if (m_pDownloadFolder && m_pDownloadFolder->path() == QDir::cleanPath(QFileInfo(folder).absoluteFilePath()))
        return m_pDownloadFolder;
    // Replaces a folder held under another path. Sessions that share the old one keep it alive
    // through their own shared pointer.
    m_pDownloadFolder = DownloadFolder::open(folder, why);
    QString staysRoots;
    // Placed after the early return above, so the notice appears when a folder is opened and not
    // again for each file saved in it.
    if (m_pDownloadFolder && !m_options.downloadFolder.isEmpty() &&
        m_pDownloadFolder->sudoHandover(&staysRoots) == DownloadFolder::SudoHandover::StaysRoots)
        PrintError("The files saved in %s stay root's: %s.", qPrintable(m_pDownloadFolder->path()),
                   qPrintable(staysRoots));
    return m_pDownloadFolder;
}

// Judges the status before the body is taken in. 200 and 206 let the transfer go on, 407 is left
// to HttpRequestFinished, and any other status fails the step, except that a redirected list
// counts as no updates.
void CUpdater::ReadResponseHeader(const CHttpResponseHeader& responseHeader)
{
    ZLV_LOG(3, LOG_CATEGORY,
            "\nm_nHttpGetId = %d QHttp::Error = %d m_nState = %d QHttp::State = %d\n"
            "m_pHttp->currentRequest().toString() = \n%s\nrResponseHeader.toString() = \n%s",
            m_nHttpGetId, int(m_pHttp->error()), m_nState, int(m_pHttp->state()),
            MaskedDump(m_pHttp->currentRequest().toString()).constData(),
            MaskedDump(responseHeader.toString()).constData());

    // A missing signature is no failure of the download; the installation refuses the file.
    if (m_pSignatureBody)
        return;
    const int status = responseHeader.statusCode();
    if (status == 200 || status == 206) {
        // Stops an oversized list before its body is read. Without a content-length header the
        // value is 0 and passes here; the limit given to the session then catches the list while
        // it is being written.
        if (m_nState == UpdaterState::LoadConfig && m_pDownload &&
            responseHeader.value(QStringLiteral("content-length")).toLongLong() > XmlLimits::MAX_DOCUMENT_SIZE) {
            // Must be set before abort(): a completion that the abort brings about then takes the
            // canceled branch of HttpRequestFinished instead of being reported as a lost
            // connection.
            m_bCanceled = true;
            m_pDownload->discard();
            m_pHttp->abort();
            RefuseUpdateList(QStringLiteral("is larger than %1 bytes").arg(XmlLimits::MAX_DOCUMENT_SIZE));
            return;
        }
        // A server that ignores the range sends the whole file: start the partial file over.
        if (status == 200 && m_nState == UpdaterState::DownloadFile && m_pDownload && m_pDownload->resumeOffset() > 0) {
            // The body now starts at byte 0. Appended to, say, 614400 bytes already held, it would
            // give a corrupt file, so the session and the progress both go back to the start.
            m_pDownload->restartFromZero();
            m_progress.startTransfer(m_nUpdateFileSize, 0);
        }
        return;
    }
    if (status == 407)
        return; // the completion repeats the step once credentials are known

    LogDownloadFailure(responseHeader);
    // Half a list, or an error page in its place, is of no use to a later run. A partial update
    // file is not discarded here.
    if (m_nState == UpdaterState::LoadConfig && m_pDownload)
        m_pDownload->discard();
    // Redirects are not followed. For the list, 301 and 302 mean that there is nothing to update,
    // and the check counts as done; for an update file the same answer ends in the failure below.
    if ((status == 301 || status == 302) && m_nState == UpdaterState::LoadConfig) {
        m_bUpdatesChecked = true;
        SetState(UpdaterState::NoUpdates, 0);
        return;
    }
    m_bCanceled = true;
    m_pHttp->abort();
    // The site was reached: what it answered is what the administrator can act on.
    ShowMessage(true,
                tr("The Zolvane Update site answered %1 %2 for %3.")
                    .arg(status)
                    .arg(ShownEscaped(responseHeader.reasonPhrase()), QString::fromUtf8(PrintableUrl(m_qsCurrentUrl))),
                tr("Please check the address of the update site and try again."));
    // 416 says that the requested range lies outside the file on the server. It has a state of its
    // own, apart from the general download failure.
    SetState(status == 416 ? UpdaterState::RangeNotSatisfiable : UpdaterState::DownloadFailed, 0);
}

// Every request ends here, and the order of the tests matters: canceled runs first, then
// completions of other requests, then the signature, the proxy challenge and the background retry.
// Only after these is the session closed and the result judged by m_nState.
void CUpdater::HttpRequestFinished(int requestId, bool error)
{
    ZLV_LOG(3, LOG_CATEGORY,
            "\nnRequestId = %d bError = %d\nm_nHttpGetId = %d QHttp::Error = %d m_nState = %d QHttp::State = %d\n"
            "m_pHttp->currentRequest().toString() = \n%s\nm_pHttp->lastResponse().toString() = \n%s",
            requestId, int(error), m_nHttpGetId, int(m_pHttp->error()), m_nState, int(m_pHttp->state()),
            MaskedDump(m_pHttp->currentRequest().toString()).constData(),
            MaskedDump(m_pHttp->lastResponse().toString()).constData());

    // Tested before the id, so any completion that follows an abort leads to Finished.
    if (m_bCanceled) {
        SetState(UpdaterState::Finished, 0);
        return;
    }
    if (requestId != m_nHttpGetId)
        return;
    // Comes before the 407 and retry branches, so a signature request is never repeated: whatever
    // goes wrong with it counts as a missing signature.
    if (m_pSignatureBody) {
        FinishSignatureFetch(error);
        return;
    }

    if (!error && m_pHttp->lastResponse().statusCode() == 407) {
        ZLV_LOG(3, LOG_CATEGORY, "Proxy authentication required");
        m_pDownload.reset(); // the partial file stays for the repeated step
        // Entering the same state again repeats the step. An update file is still held in
        // m_pCurrentUpdate, and its next session finds the partial file.
        SetState(m_nState, 0);
        return;
    }

    // The counter is tested first and lowered afterwards. Starting from 10, ten failures without
    // any data in between lead to a retry; the eleventh finds 0 and is handled as a final error
    // below.
    if (error && m_options.backgroundDownload && m_nBackgroundRetries-- != 0) {
        ZLV_LOG(3, LOG_CATEGORY, "Error [%d] during background download.", int(m_pHttp->error()));
        m_pDownload.reset();
        if (m_nState == UpdaterState::DownloadFile) {
            // The pause is longer than several watch periods and brings no data, so the watchdog
            // would count it as silence. StartRangedDownload starts it again.
            m_connectionTimer.stop();
            QTimer::singleShot(BACKGROUND_PAUSE_MS, Qt::PreciseTimer, this, &CUpdater::BackgroundDownloadFile);
        } else {
            SetState(m_nState, BACKGROUND_PAUSE_MS);
        }
        return;
    }

    // Moved to a local variable, so m_pDownload is already empty when one of the steps below
    // starts the next transfer.
    std::unique_ptr<DownloadSession> session = std::move(m_pDownload);
    if (session) {
        m_qsDownloadedFilePath = session->filePath();
        // Closed before anything below reads the size from the disk or checks the file; data still
        // buffered would be missed.
        session->close();
    }

    // Handled ahead of the general error branch, because the write refused at the limit arrives as
    // an ordinary failure and would otherwise be reported as a connection problem.
    if (error && session && session->kind() == DownloadSession::Kind::WholeFile && session->exceededLimit()) {
        session->discard();
        RefuseUpdateList(QStringLiteral("is larger than %1 bytes").arg(XmlLimits::MAX_DOCUMENT_SIZE));
        return;
    }
    if (error) {
        LogDownloadFailure(m_pHttp->lastResponse());
        // Stays -1 when the failed request had no session, as with a HEAD; there is then no folder
        // to examine.
        qint64 size = -1;
        QString folder;
        if (session) {
            size = session->size();
            folder = session->absoluteFolder();
            // An unfinished list is of no use; a partial update file is the next run's start.
            if (session->kind() == DownloadSession::Kind::WholeFile)
                session->discard();
        }
        ShowMessage(true, tr("Unable to connect to the Zolvane Update site."),
                    tr("Please check your Internet connection and try again."));
        // Only a host that could not be found or connected to counts as unreachable. A transfer
        // that broke off later is a failed download.
        if ((m_pHttp->state() == CHttpClient::Connecting && m_pHttp->error() == CHttpClient::UnknownError) ||
            m_pHttp->error() == CHttpClient::HostNotFound) {
            SetState(UpdaterState::HostUnreachable, 0);
        } else if (size == -1) {
            SetState(UpdaterState::DownloadFailed, 0);
        } else {
            // A full disk also shows up as a failed transfer, so the room for the rest is checked
            // before the network is blamed. With 614400 of 1000000 bytes saved, 385600 more must
            // fit.
            const UpdaterExitCode code = CheckDownloadFolder(m_nUpdateFileSize - size, folder);
            if (code != UpdaterExitCode::Success)
                FinishWithCode(code);
            else
                SetState(UpdaterState::DownloadFailed, 0);
        }
        return;
    }

    switch (m_nState) {
    case UpdaterState::LoadConfig:
        // Nothing of the list is used before its signature is checked.
        FetchSignature(m_qsCurrentUrl, SignatureUse::UpdateList);
        break;
    case UpdaterState::QueryFileSize: {
        bool ok = false;
        // This one figure later serves as the write limit, the end of the range and the size the
        // finished file must have. A missing or unreadable header gives 0.
        m_nUpdateFileSize = m_pHttp->lastResponse().value(QStringLiteral("content-length")).toLongLong(&ok, 10);
        if (!ok)
            m_nUpdateFileSize = 0;
        ZLV_LOG(3, LOG_CATEGORY, "m_nUpdateFileSize = %lld", m_nUpdateFileSize);
        SetState(UpdaterState::DownloadFile, 0);
        break;
    }
    case UpdaterState::DownloadFile: {
        const qint64 size = QFileInfo(m_qsDownloadedFilePath).size();
        ZLV_LOG(3, LOG_CATEGORY, "QFile(m_qsDownloadedFilePath).size() = %lld", size);
        // A finished chunk is a success even though the file is still short: with 307200 of
        // 1000000 bytes saved, the next chunk is scheduled. Outside background mode a short file
        // goes on to FinishUpdateFile, which ends the run.
        if (m_options.backgroundDownload && size < m_nUpdateFileSize) {
            m_connectionTimer.stop();
            QTimer::singleShot(BACKGROUND_PAUSE_MS, Qt::PreciseTimer, this, &CUpdater::BackgroundDownloadFile);
            break;
        }
        if (session)
            FinishUpdateFile(std::move(session));
        break;
    }
    default:
        break;
    }
}

// Checks and publishes a partial file whose transfer has ended.
void CUpdater::FinishUpdateFile(std::unique_ptr<DownloadSession> session)
{
    // The size must be exact. The exit code tells whether the connection was still open or already
    // gone when the transfer stopped short.
    if (!session->hasSize(m_nUpdateFileSize)) {
        m_bCanceled = true;
        FinishWithCode(m_pHttp->state() != CHttpClient::Unconnected ? UpdaterExitCode::WrongSizeConnectionOpen
                                                                    : UpdaterExitCode::ConnectionLost);
        return;
    }
    // Cleared only now that all bytes are there; from here on the file no longer counts as
    // unfinished.
    SaveIncompleteUpdateFlag(false);
    m_progress.fileFinished(m_nUpdateFileSize);
    // Reset after the progress has taken the figure, so the size of this file cannot pass for that
    // of the next one, which gets its own from a HEAD.
    m_nUpdateFileSize = 0;
    m_qsDownloadedFilePath = session->targetPath();
    if (!session->publish()) {
        m_bCanceled = true;
        PrintError("Cant rename %s to %s", qPrintable(session->filePath()), qPrintable(session->targetPath()));
        FinishWithCode(UpdaterExitCode::Failure);
        return;
    }
    QString found;
    // The check runs on the file under its final name, after the rename. A mismatch ends the whole
    // run with its own exit code instead of moving on to the next update.
    if (!session->matchesChecksum(CurrentUpdateCheckSum(), &found)) {
        m_bCanceled = true;
        PrintError("The checksum of the downloaded file %s (MD5 %s) does not match the one the update list gives "
                   "(%s): the file was deleted, and the next run downloads it again.",
                   qPrintable(session->targetPath()), qPrintable(found.isEmpty() ? QStringLiteral("unreadable") : found),
                   qPrintable(ShownEscaped(CurrentUpdateCheckSum())));
        FinishWithCode(UpdaterExitCode::ChecksumMismatch);
        return;
    }
    UpdateFileDownloaded(session->targetPath());
}

// Reached for a fresh download and for a file found complete from an earlier run. There must be a
// current update, as its record is changed here.
void CUpdater::UpdateFileDownloaded(const QString& path)
{
    // Read first: the next line overwrites the address with the local path, and the address of the
    // signature is derived from the URL.
    const QString url = m_pCurrentUpdate->getFilePath();
    m_pCurrentUpdate->setFilePath(path);
    m_pCurrentUpdate->setStatus(UpdateStatus::Downloaded);
    // FinishSignatureFetch derives the name under which the signature is saved from this path.
    m_qsDownloadedFilePath = path;
    FetchSignature(url, SignatureUse::UpdateFile);
}

// The detached signature "<URL>.sig" comes through the same client, proxy and credentials as
// the file. An update file's is kept beside it for the installation, which refuses a file
// without one; the update list's is checked at once.
void CUpdater::FetchSignature(const QString& fileUrl, SignatureUse use)
{
    // Set before the early return below, because FinishSignatureFetch decides by it what a missing
    // signature means.
    m_eSignatureUse = use;
    const QUrl url(UpdateSignature::signaturePath(fileUrl));
    // An address without scheme or host cannot be requested from a server. The step is finished at
    // once as if the signature had not been found.
    if (!url.isValid() || url.isLocalFile() || url.scheme().isEmpty() || url.host().isEmpty()) {
        FinishSignatureFetch(true);
        return;
    }
    m_qsCurrentUrl = UpdateSignature::signaturePath(fileUrl);
    // A non-null body is also the mark of a signature fetch. m_nState remains that of the file, so
    // ReadResponseHeader, HttpRequestFinished and UpdateDataReadProgress64 look at this pointer to
    // tell the two apart.
    m_pSignatureBody = std::make_unique<BoundedBuffer>(UpdateSignature::MAX_SIGNATURE_SIZE);
    m_pSignatureBody->open(QIODevice::WriteOnly);
    SetUpRequest(url);
    m_nHttpGetId = m_pHttp->get(RequestPath(url), m_pSignatureBody.get());
    ZLV_LOG(3, LOG_CATEGORY, "m_nState = %d m_nHttpGetId = %d", m_nState, m_nHttpGetId);
    StartWatchdog();
}

void CUpdater::FinishSignatureFetch(bool error)
{
    // Taken out of the member first, which ends the signature phase. Otherwise the answer to the
    // next request would be taken for another signature.
    const std::unique_ptr<QBuffer> body = std::move(m_pSignatureBody);
    // Only status 200 counts, so the page that comes with a 404 is never taken for a signature.
    const bool received = !error && body && m_pHttp->lastResponse().statusCode() == 200;
    if (!received)
        ZLV_LOG(0, LOG_CATEGORY, "No signature at %s", PrintableUrl(m_qsCurrentUrl).constData());

    if (m_eSignatureUse == SignatureUse::UpdateList) {
        QString reason = QStringLiteral("no signature");
        // Read once: the documents are read from the very bytes the signature was checked over.
        if (received) {
            QFile file(m_qsDownloadedFilePath);
            if (file.open(QIODevice::ReadOnly))
                m_listText = XmlLimits::readDocument(&file);
            else
                reason = QStringLiteral("the file cannot be read");
        }
        // On success m_listText stays filled, and LoadUpdatesDescription parses it instead of
        // opening the file again.
        if (received && m_signature.verifyBytes(m_listText, body->data(), &reason)) {
            SetState(UpdaterState::LoadUpdatesDescription, 0);
            return;
        }
        // Bytes that failed the check are dropped, so that no later step can parse them.
        m_listText.clear();
        RemoveDescriptionFetchFolder();
        RefuseUpdateList(QStringLiteral("failed the authenticity check: %1").arg(reason));
        return;
    }

    // A signature file left from an earlier download must not vouch for this one.
    const QString signatureFile = UpdateSignature::signaturePath(m_qsDownloadedFilePath);
    const QString name = QFileInfo(signatureFile).fileName();
    QString reason = QStringLiteral("the download folder is not open");
    if (received) {
        // A signature that cannot be saved is reported, but it does not stop the remaining
        // downloads.
        if (!m_pDownloadFolder || !m_pDownloadFolder->save(name, body->data(), &reason))
            PrintError("Can not save %s: %s", qPrintable(signatureFile), qPrintable(reason));
    } else if (m_pDownloadFolder && m_pDownloadFolder->isMarked(name)) {
        // Only a file that the folder knows as marked is removed; any other file of that name
        // stays.
        m_pDownloadFolder->remove(name);
    }
    GoToNextUpdate();
}

// The text in why continues a sentence and must begin with a verb: "is larger than ..." follows
// the address of the list. The address comes from m_qsListUrl, since m_qsCurrentUrl may by then
// name the signature.
void CUpdater::RefuseUpdateList(const QString& why)
{
    PrintError("The updates description file %s %s.", PrintableUrl(m_qsListUrl).constData(), qPrintable(why));
    ShowMessage(true, tr("Updating failed as there was an error reading the updates description file."),
                tr("Contact the Zolvane support team for assistance."));
    FinishWithCode(UpdaterExitCode::UpdateListUnreadable);
}

void CUpdater::GoToNextUpdate()
{
    // Without this, DownloadNextUpdate would fetch the same file again instead of taking the next
    // one off the list.
    m_pCurrentUpdate = nullptr;
    SetState(m_lstSelectedUpdates.isEmpty() ? UpdaterState::DownloadsComplete : UpdaterState::QueryFileSize, 0);
}

void CUpdater::UpdateDataReadProgress(int bytesRead, int totalBytes)
{
    UpdateDataReadProgress64(qint64(bytesRead), qint64(totalBytes));
}

void CUpdater::UpdateDataReadProgress64(qint64 bytesRead, qint64 totalBytes)
{
    if (m_bCanceled)
        return;
    // Any data proves that the connection is alive, whether it belongs to the list, a signature or
    // an update file.
    m_lostConnectionClock.start();
    // Full credit again after any progress, so a long download over a poor line is given up only
    // after a series of failures without data.
    if (m_options.backgroundDownload)
        m_nBackgroundRetries = BACKGROUND_RETRIES;
    // The bytes of a list or a signature would distort the figures of the update file, so they
    // stop here.
    if (m_nState != UpdaterState::DownloadFile || m_pSignatureBody)
        return;
    m_progress.update(bytesRead, totalBytes);
}

void CUpdater::CheckDownloadingRate()
{
    // The timer is switched off here once the download state is over, so the places that end a
    // download need not do it. The single early sample may also arrive after the state has
    // changed.
    if (m_nState != UpdaterState::DownloadFile) {
        m_rateTimer.stop();
        return;
    }
    m_progress.sampleRate();
}

void CUpdater::CheckConnection()
{
    // A clock that was never started counts as no silence at all.
    const qint64 elapsed = m_lostConnectionClock.isValid() ? m_lostConnectionClock.elapsed() : 0;
    ZLV_LOG(3, LOG_CATEGORY, "m_nState = %d m_pLostConnectionTimeout->elapsed() = %d", m_nState, int(elapsed));
    // These are the states in which a request can be under way. In any other the watchdog stops
    // itself.
    if (m_nState != UpdaterState::LoadConfig && m_nState != UpdaterState::QueryFileSize &&
        m_nState != UpdaterState::DownloadFile) {
        m_connectionTimer.stop();
        return;
    }
    // Checked periodically, so a dead connection is noticed up to about one watch period after the
    // timeout has passed.
    if (elapsed > m_nLostConnectionTimeout) {
        PrintError("Updater lost connection timeout expired. State is %d", m_nState);
        m_connectionTimer.stop();
        ShowMessage(true, tr("Unable to connect to the Zolvane Update site."),
                    tr("Please check your Internet connection and try again."));
        SetState(UpdaterState::HostUnreachable, 0);
    }
}

// Runs after the pause that follows a chunk or a failed attempt. The state is still DownloadFile,
// so StartRangedDownload builds a new session on the partial file and goes on from its end.
void CUpdater::BackgroundDownloadFile()
{
    // The current update is used right below, so a call without one ends the run instead of
    // following a null pointer.
    if (!m_options.backgroundDownload || !m_pCurrentUpdate) {
        FinishWithCode(UpdaterExitCode::Failure);
        return;
    }
    StartRangedDownload(m_pCurrentUpdate->getFilePath(), m_qsDownloadPath);
}

void CUpdater::LogDownloadFailure(const CHttpResponseHeader& header)
{
    const QByteArray url = PrintableUrl(m_qsCurrentUrl);
    // The network layer's text may name the proxy as it was given, password and all.
    const QByteArray reason = PrintableUrl(m_pHttp->errorString());
    const CHttpClient::State state = m_pHttp->state();
    const CHttpClient::Error error = m_pHttp->error();
    // Chooses the figure that explains the failure. Without an established connection, or with a
    // specific network error, that is the client's error code; otherwise the server has answered,
    // and its HTTP status is logged.
    if (state == CHttpClient::Unconnected || state == CHttpClient::Connecting ||
        (error != CHttpClient::NoError && error != CHttpClient::UnknownError))
        PrintError("Download failed. QHttp error %d. QHttp state %d. %s. Download url %s. Updater state %d.",
                   int(error), int(state), reason.constData(), url.constData(), m_nState);
    else
        PrintError("Download failed. Http error %d. QHttp state %d. %s. Download url %s. Updater state %d.",
                   header.statusCode(), int(state), qPrintable(header.reasonPhrase()), url.constData(), m_nState);
}

// Finds the problem first, then shows the message for it and returns the matching exit code. It
// does not end the run itself: the callers pass any code but Success to FinishWithCode.
UpdaterExitCode CUpdater::CheckDownloadFolder(qint64 bytes, const QString& folder)
{
    enum class Problem { None, Missing, NoSpace, AccessDenied, SpaceUnknown };
    // The difference passed in by HttpRequestFinished can be negative; without the clamp the
    // conversion to unsigned below would turn it into a huge demand.
    const qint64 needed = bytes < 0 ? 0 : bytes;
    Problem problem = Problem::None;
    quint64 available = 0;
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        problem = Problem::Missing;
    } else {
        // The free space must exceed the need: with 307200 bytes needed, exactly 307200 free are
        // still refused. A failed query is sorted into missing folder, denied access or unknown
        // space, since each calls for different advice.
        const ZlvResult result = CFileHelper::GetDiskAvailableSpace(folder, &available);
        if (failed(result))
            problem = result == ZlvResult::AccessDenied  ? Problem::AccessDenied
                      : result == ZlvResult::PathMissing ? Problem::Missing
                                                         : Problem::SpaceUnknown;
        else if (available <= quint64(needed))
            problem = Problem::NoSpace;
    }
    switch (problem) {
    case Problem::None:
        return UpdaterExitCode::Success;
    case Problem::Missing:
        ShowMessage(true, tr("Updating failed as the download folder you specified does not exist."),
                    tr("Please select an existing folder and try again."));
        return UpdaterExitCode::DownloadFolderMissing;
    case Problem::NoSpace:
        ShowMessage(true,
                    tr("Updating failed as there is not enough free disk space in %1: %2 are needed, %3 are free.")
                        .arg(folder, SizeText(needed), SizeText(qint64(available))),
                    tr("Please free some disk space or select another disk for the download folder and try again."));
        return UpdaterExitCode::NotEnoughSpace;
    case Problem::AccessDenied:
        ShowMessage(true, tr("Updating failed as you don't have access permissions to the download folder."),
                    tr("Please select another folder and try again."));
        return UpdaterExitCode::AccessDenied;
    case Problem::SpaceUnknown:
        ShowMessage(true,
                    tr("Updating failed as Zolvane Updater is unable to get the amount of free space to download updates."),
                    tr("Please select another folder and try again."));
        return UpdaterExitCode::Failure;
    }
    return UpdaterExitCode::Failure;
}
