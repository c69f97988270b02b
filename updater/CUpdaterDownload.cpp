// Transfers of the update controller: the update list, and update files fetched with a HEAD
// request and ranged GETs into a partial file that the next run resumes.

#include "updater/CUpdater.h"

#include "ZolvaneObjects/CUpdaterConfig.h"

#include "common/CFileHelper.h"
#include "common/Logger.h"
#include "common/ZlvResult.h"
#include "common/ZolvaneDirs.h"
#include "updater/CHttpClient.h"
#include "updater/CUpdaterCommandLine.h"
#include "updater/UpdaterProcess.h"
#include "updater/UpdaterState.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const LOG_CATEGORY = "patchwarden";
// Marks an unfinished file beside its final name. StartRangedDownload appends it and
// FinishUpdateFile strips it, so both must go on using this constant.
const char* const PARTIAL_SUFFIX = ".zlvupd-part";
// Bytes asked for by one background request. A file of 1,000,000 bytes takes four requests, three
// of 307200 bytes and a last one that yields 78400; with the pause after each chunk the transfer
// stays under 30720 bytes a second.
const qint64 BACKGROUND_CHUNK = 307200;
// Failures in a row that a background run rides out; arriving data puts the counter back to this
// value.
const int BACKGROUND_RETRIES = 10;
const int BACKGROUND_PAUSE_MS = 10000;
const int WATCH_PERIOD_MS = 2000;

// Rate samples live for the whole run, across files.
quint64 g_nPreviousReceived = 0;
// Sum and count give the mean rate from which CheckDownloadingRate works out the time left,
// steadier than the last sample alone.
quint32 g_nRateSum = 0;
quint32 g_nRateSamples = 0;

// URLs go to the screen and the log without their password.
QByteArray PrintableUrl(const QString& url)
{
    return QUrl(url).toString(QUrl::RemovePassword).toUtf8();
}

// Request dumps never show credentials.
QByteArray MaskedDump(const QString& text)
{
    // The header name stays and its value goes: "Authorization: Basic abc" becomes "Authorization:
    // ***". Header names are matched without case, as HTTP treats them.
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines) {
        if (line.startsWith(QLatin1String("Authorization:"), Qt::CaseInsensitive) ||
            line.startsWith(QLatin1String("Proxy-Authorization:"), Qt::CaseInsensitive))
            line = line.left(line.indexOf(QLatin1Char(':')) + 1) + QStringLiteral(" ***");
    }
    return lines.join(QLatin1Char('\n')).toUtf8();
}

void PrintRaw(const char* text)
{
    std::fputs(text, stdout);
    // Progress dots carry no newline, so without the flush they could sit in the output buffer
    // until the transfer is over.
    std::fflush(stdout);
}

// Opens a download file without following a link at its path and without taking over a file
// of another user; such a file is replaced by a new one of ours.
int OpenOwnFile(const QString& path, bool append)
{
    const QByteArray bytes = QFile::encodeName(path);
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link. O_APPEND
    // keeps the bytes of an earlier run for resuming, while O_TRUNC starts empty.
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | (append ? O_APPEND : O_TRUNC);
    // The path can change between lstat and open, so type and owner are checked again on the
    // descriptor itself. A mismatch closes it and gives the path one more try.
    for (int attempt = 0; attempt < 2; ++attempt) {
        struct stat st;
        if (lstat(bytes.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid != geteuid())
            unlink(bytes.constData());
        const int fd = open(bytes.constData(), flags, 0644);
        if (fd < 0)
            return -1;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid())
            return fd;
        close(fd);
        // Set after close, which may change errno itself; the caller prints this value as the
        // reason.
        errno = EACCES;
    }
    return -1;
}

// A sudo run gives the files it downloads to the user who called sudo.
void GiveToSudoUser(int fd, const QString& path)
{
    // -1 marks an id that was not found or not readable. "SUDO_UID=1000" loses its prefix and
    // gives 1000.
    long uid = -1, gid = -1;
    for (const QString& entry : QProcess::systemEnvironment()) {
        if (entry.contains(QLatin1String("SUDO_UID"))) {
            ZLV_LOG(3, LOG_CATEGORY, "%s", qPrintable(entry));
            bool ok = false;
            const long value = QString(entry).remove(QStringLiteral("SUDO_UID=")).toLong(&ok, 10);
            if (ok)
                uid = value;
        } else if (entry.contains(QLatin1String("SUDO_GID"))) {
            ZLV_LOG(3, LOG_CATEGORY, "%s", qPrintable(entry));
            bool ok = false;
            const long value = QString(entry).remove(QStringLiteral("SUDO_GID=")).toLong(&ok, 10);
            if (ok)
                gid = value;
        }
    }
    // Both ids are needed. The change goes through the descriptor, so it reaches the file that was
    // opened whatever the path names by now. A failure is logged and the download goes on.
    if (uid != -1 && gid != -1 && fchown(fd, uid_t(uid), gid_t(gid)) != 0)
        ZLV_LOG(0, LOG_CATEGORY, "chown() is failed for %s file. %s", qPrintable(path), std::strerror(errno));
}

bool IsUsableFileName(const QString& name)
{
    // A URL path ending in a slash gives an empty name, and the two dot names stand for the folder
    // itself and its parent; none of them can be a file to write.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..");
}

} // namespace

void CUpdater::CreateHttpClient()
{
    // Has to run before the methods below that use m_pHttp directly. The four connections are how
    // a transfer reports back: headers first, then progress, then completion, with proxy
    // challenges in between.
    m_pHttp = new CHttpClient(this);
    connect(m_pHttp, &CHttpClient::requestFinished, this, &CUpdater::HttpRequestFinished);
    connect(m_pHttp, &CHttpClient::dataReadProgress64, this, &CUpdater::UpdateDataReadProgress64);
    connect(m_pHttp, &CHttpClient::responseHeaderReceived, this, &CUpdater::ReadResponseHeader);
    connect(m_pHttp, &CHttpClient::proxyAuthenticationRequired, this, &CUpdater::ProxyAuthenticationRequired);
}

void CUpdater::UseAutoConfiguredProxy(const QString& host, uint port)
{
    m_pHttp->setProxy(host, int(port));
}

void CUpdater::AbortTransfer()
{
    // Leaves m_bCanceled as it is, and that flag decides which way HttpRequestFinished takes the
    // completion.
    m_pHttp->abort();
}

void CUpdater::SetUpRequest(const QUrl& url)
{
    const bool tls = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    // An https URL without a port passes 0, any other passes 80; a port written in the URL wins in
    // both cases.
    if (tls)
        m_pHttp->setHost(url.host(), CHttpClient::ConnectionModeHttps, quint16(url.port(0)));
    else
        m_pHttp->setHost(url.host(), quint16(url.port(80)));
    if (!url.userName().isEmpty())
        m_pHttp->setUser(url.userName(), url.password());
    // A flag left from an earlier cancellation would send the completion of the new request
    // straight to the Finished state and drop its progress.
    m_bCanceled = false;
}

static QString RequestPath(const QUrl& url)
{
    // Colons and slashes stay as they are, so the path keeps its structure while a space, for
    // example, becomes %20.
    return QString::fromLatin1(QUrl::toPercentEncoding(url.path(), ":/"));
}

void CUpdater::SendHeadRequest(const QString& address)
{
    m_qsCurrentUrl = address;
    const QUrl url(address);
    SetUpRequest(url);
    const QString path = RequestPath(url);
    ZLV_LOG(3, LOG_CATEGORY, "host = %s path = %s", qPrintable(url.host()), qPrintable(path));

    // Asks for headers alone; HttpRequestFinished reads the file size from content-length in the
    // QueryFileSize state. HTTP 1.1 requires the Host header, which is set by hand here.
    CHttpRequestHeader header(QStringLiteral("HEAD"), path, 1, 1);
    header.setValue(QStringLiteral("Host"), url.host());
    header.setValue(QStringLiteral("range"), QStringLiteral("bytes=0-"));
    header.setValue(QStringLiteral("If-Range"), QString());
    m_nHttpGetId = m_pHttp->request(header);
    ZLV_LOG(3, LOG_CATEGORY, "m_nState = %d m_nHttpGetId = %d", m_nState, m_nHttpGetId);
    // The clock measures silence from this moment and is restarted by progress; the timer makes
    // CheckConnection look at it every two seconds.
    m_pLostConnectionTimeout->start();
    m_pConnectionTimer->start(WATCH_PERIOD_MS);
}

void CUpdater::DownloadNextUpdate()
{
    // Each file passes through two states: here the queued update is asked for its size, and it
    // becomes the current one only when the download state takes it from the queue.
    if (m_nState == UpdaterState::QueryFileSize) {
        if (!HasQueuedUpdate())
            return;
        const QString url = QueuedUpdateUrl();
        // When the automatic proxy configuration has to run first, no request is sent in this
        // pass.
        if (!StartProxyAutoConfigIfNeeded(url))
            SendHeadRequest(url);
        return;
    }
    // State 7: the current update is kept across a proxy challenge and fetched again.
    if (!HasCurrentUpdate()) {
        if (!HasQueuedUpdate())
            return;
        TakeQueuedUpdate();
    }
    // An update during an installation has its own output format, and a background run stays
    // silent, so neither gets this line.
    if (!m_bUpdateDuringInstallation && !m_bBackgroundDownload) {
        const QByteArray line = QStringLiteral("Downloading %1 update file to %2 .")
                                    .arg(CurrentUpdateName(), m_qsDownloadPath)
                                    .toUtf8();
        PrintRaw(line.constData());
    }
    StartRangedDownload(CurrentUpdateUrl(), m_qsDownloadPath);
}

void CUpdater::StartRangedDownload(const QString& address, const QString& folder)
{
    // Serves two kinds of transfer. In the DownloadFile state it fetches an update by range into a
    // partial file and can resume it; in other states it fetches the whole file with a plain GET
    // straight to its final name, overwriting what is there.
    m_qsCurrentUrl = address;
    const QUrl url(address);
    const QString fileName = QFileInfo(url.path()).fileName();
    const QString target = QFileInfo(QDir(folder), fileName).absoluteFilePath();
    m_qsDownloadedFilePath.clear();
    const bool updateFile = m_nState == UpdaterState::DownloadFile;

    if (!IsUsableFileName(fileName)) {
        m_pConnectionTimer->stop();
        ShowMessage(true, tr("Unable to save the file\n%1 in %2.\n%3").arg(fileName, folder, tr("No file name in the URL.")),
                    tr("Contact the Zolvane support team for assistance."));
        SetState(UpdaterState::DownloadFailed, 0);
        return;
    }

    // A finished file from an earlier run is reused only if it belongs to this user, has the size
    // the server reported and matches its checksum. A missing checksum is accepted only when the
    // update needs none. Otherwise the file is removed, which also clears the way for the later
    // rename.
    if (HasCurrentUpdate() && QFile::exists(target)) {
        const QFileInfo info(target);
        const bool foreign = info.ownerId() != geteuid();
        const QString checkSum = CurrentUpdateCheckSum();
        if (foreign || info.size() != m_nUpdateFileSize ||
            (!checkSum.isEmpty() && GetFileMd5Hex(target) != checkSum) ||
            (checkSum.isEmpty() && CurrentUpdateNeedsCheckSum())) {
            QFile::remove(target);
        } else {
            // The process that started this run reads these lines, so a file already present is
            // reported as a transfer that has reached 100 percent, and the run ends with success.
            if (m_bUpdateDuringInstallation) {
                if (m_pCommandLine->HasOption(UpdaterOption::FormatOutput)) {
                    PrintOutputLine(QStringLiteral("FILE_PATH: "), target);
                    PrintOutputLine(QStringLiteral("FILE_SIZE: "), QString::number(m_nUpdateFileSize));
                    PrintOutputLine(QStringLiteral("PROGRESS: "), QStringLiteral("100"));
                } else {
                    PrintOutputLine(target, QString());
                    PrintOutputLine(QStringLiteral("100"), QString());
                }
                FinishWithCode(0);
                return;
            }
            PrintError("The file '%s' already exists.", qPrintable(target));
            MarkCurrentUpdateDownloaded(target);
            if (!HasQueuedUpdate()) {
                DropCurrentUpdate();
                SetState(UpdaterState::DownloadsComplete, 0);
            } else {
                SetState(UpdaterState::QueryFileSize, 0);
            }
            return;
        }
    }

    m_nStartDownloadByte = 0;
    const QString filePath = updateFile ? target + QLatin1String(PARTIAL_SUFFIX) : target;
    // The size of the partial file is the resume offset: with 5000 bytes present of 8000, the next
    // range starts at byte 5000, the first one lacking.
    if (updateFile && QFile::exists(filePath)) {
        const qint64 present = QFileInfo(filePath).size();
        // The test for a positive size keeps an empty partial file from passing as complete when
        // the server's size is unknown and held as 0.
        if (m_nUpdateFileSize > 0 && present == m_nUpdateFileSize) {
            // Nothing left to fetch: straight to the checks of a finished file.
            m_qsDownloadedFilePath = QFileInfo(filePath).absoluteFilePath();
            FinishUpdateFile(m_qsDownloadedFilePath);
            return;
        }
        if (present > m_nUpdateFileSize)
            QFile::remove(filePath); // more bytes than the file has: nothing of it can be trusted
        else
            m_nStartDownloadByte = present;
    }

    // An update file is opened for appending so the bytes counted above survive; a plain fetch is
    // truncated. The descriptor is handed to the QFile, which closes it from then on.
    const int fd = OpenOwnFile(filePath, updateFile);
    m_qsOpenFilePath = filePath;
    m_pDownloadFile = new QFile();
    if (fd < 0 || !m_pDownloadFile->open(fd, QIODevice::WriteOnly | (updateFile ? QIODevice::Append : QIODevice::Truncate),
                                          QFileDevice::AutoCloseHandle)) {
        const QString reason = fd < 0 ? QString::fromLocal8Bit(std::strerror(errno)) : m_pDownloadFile->errorString();
        // The QFile did not take the descriptor over, so it is closed here or it would leak.
        if (fd >= 0)
            close(fd);
        m_pConnectionTimer->stop();
        ShowMessage(true, tr("Unable to save the file\n%1 in %2.\n%3").arg(QFileInfo(filePath).fileName(), folder, reason),
                    tr("Contact the Zolvane support team for assistance."));
        delete m_pDownloadFile;
        m_pDownloadFile = nullptr;
        SetState(UpdaterState::FileOpenDenied, 0);
        return;
    }
    GiveToSudoUser(m_pDownloadFile->handle(), filePath);

    SetUpRequest(url);
    const QString path = RequestPath(url);
    if (updateFile) {
        ZLV_LOG(3, LOG_CATEGORY, "host = %s path = %s", qPrintable(url.host()), qPrintable(path));
        ZLV_LOG(3, LOG_CATEGORY, "m_nStartDownloadByte = %lld", m_nStartDownloadByte);
        // Range ends are inclusive, hence the minus one: from offset 0 a chunk is bytes 0 to
        // 307199, and the next begins at 307200. A foreground run asks for the rest of the file in
        // one request.
        const qint64 end = m_bBackgroundDownload ? m_nStartDownloadByte + BACKGROUND_CHUNK - 1 : m_nUpdateFileSize;
        // Only the bytes still to come must fit, not the whole file. On failure the partial file
        // stays on disk and the run ends with the code of the check.
        const int folderCheck =
            CheckDownloadFolder(end - m_nStartDownloadByte, QFileInfo(filePath).absolutePath());
        if (folderCheck != 0) {
            m_pDownloadFile->close();
            delete m_pDownloadFile;
            m_pDownloadFile = nullptr;
            FinishWithCode(folderCheck);
            return;
        }
        CHttpRequestHeader header(QStringLiteral("GET"), path, 1, 1);
        header.setValue(QStringLiteral("Host"), url.host());
        header.setValue(QStringLiteral("range"),
                        QStringLiteral("bytes=%1-%2").arg(m_nStartDownloadByte).arg(end));
        m_nHttpGetId = m_pHttp->request(header, nullptr, m_pDownloadFile);
        // Stays set if the run is stopped midway; FinishUpdateFile clears it once the size is
        // right.
        SaveIncompleteUpdateFlag(true);
    } else {
        m_nHttpGetId = m_pHttp->get(path, m_pDownloadFile);
    }

    ZLV_LOG(3, LOG_CATEGORY, "m_nState = %d m_nHttpGetId = %d", m_nState, m_nHttpGetId);
    m_pLostConnectionTimeout->start();
    m_pConnectionTimer->start(WATCH_PERIOD_MS);
    if (updateFile) {
        // The single shot gives a first rate sample after one second, ahead of the two-second
        // timer that takes the rest.
        QTimer::singleShot(1000, this, &CUpdater::CheckDownloadingRate);
        m_pRateTimer->start(WATCH_PERIOD_MS);
        if (m_bUpdateDuringInstallation) {
            if (m_pCommandLine->HasOption(UpdaterOption::FormatOutput)) {
                // The final name is reported, not the partial one, since that is where the file
                // will be when the run is over.
                PrintOutputLine(QStringLiteral("FILE_PATH: "), target);
                PrintOutputLine(QStringLiteral("FILE_SIZE: "), QString::number(m_nUpdateFileSize));
            } else {
                PrintOutputLine(target, QString());
            }
        }
    }
}

void CUpdater::ReadResponseHeader(const CHttpResponseHeader& responseHeader)
{
    ZLV_LOG(3, LOG_CATEGORY,
            "\nm_nHttpGetId = %d QHttp::Error = %d m_nState = %d QHttp::State = %d\n"
            "m_pHttp->currentRequest().toString() = \n%s\nrResponseHeader.toString() = \n%s",
            m_nHttpGetId, int(m_pHttp->error()), m_nState, int(m_pHttp->state()),
            MaskedDump(m_pHttp->currentRequest().toString()).constData(),
            MaskedDump(responseHeader.toString()).constData());

    const int status = responseHeader.statusCode();
    if (status == 200 || status == 206) {
        // A server that ignores the range sends the whole file: start the partial file over.
        if (status == 200 && m_nState == UpdaterState::DownloadFile && m_pDownloadFile && m_nStartDownloadByte > 0) {
            // The file is open for appending, so after the cut the next write lands at byte 0. The
            // offset is cleared too, or progress would count the dropped bytes.
            m_pDownloadFile->resize(0);
            m_nStartDownloadByte = 0;
        }
        return;
    }
    if (status == 407)
        return; // the completion repeats the step once credentials are known

    // Logged before the abort below, because the text is built from the client's present state and
    // error.
    LogDownloadFailure(responseHeader);
    if (m_nState == UpdaterState::LoadConfig && m_pDownloadFile) {
        m_pDownloadFile->close();
        QFile::remove(m_qsOpenFilePath);
    }
    // A redirect of the update list is taken as "no updates" and not as a failure. The check
    // counts as made, so SaveUpdatePreferences records its time.
    if ((status == 301 || status == 302) && m_nState == UpdaterState::LoadConfig) {
        m_bUpdatesChecked = true;
        SetState(UpdaterState::NoUpdates, 0);
        return;
    }
    // Set before the abort so that a completion signalled by it takes the canceled branch of
    // HttpRequestFinished instead of reporting the same failure again.
    m_bCanceled = true;
    m_pHttp->abort();
    ShowMessage(true, tr("Unable to connect to the Zolvane Update site."),
                tr("Please check your Internet connection and try again."));
    // 416 means that the server cannot serve the requested range, for instance an offset past the
    // end of its file; it gets a state of its own.
    SetState(status == 416 ? UpdaterState::RangeNotSatisfiable : UpdaterState::DownloadFailed, 0);
}

void CUpdater::HttpRequestFinished(int requestId, bool error)
{
    ZLV_LOG(3, LOG_CATEGORY,
            "\nnRequestId = %d bError = %d\nm_nHttpGetId = %d QHttp::Error = %d m_nState = %d QHttp::State = %d\n"
            "m_pHttp->currentRequest().toString() = \n%s\nm_pHttp->lastResponse().toString() = \n%s",
            requestId, int(error), m_nHttpGetId, int(m_pHttp->error()), m_nState, int(m_pHttp->state()),
            MaskedDump(m_pHttp->currentRequest().toString()).constData(),
            MaskedDump(m_pHttp->lastResponse().toString()).constData());

    // Comes before the id check, so any completion after a cancellation leads to Finished.
    if (m_bCanceled) {
        SetState(UpdaterState::Finished, 0);
        return;
    }
    // m_nHttpGetId holds the id of the latest request; completions of others must not move the
    // state machine.
    if (requestId != m_nHttpGetId)
        return;

    if (!error && m_pHttp->lastResponse().statusCode() == 407) {
        ZLV_LOG(3, LOG_CATEGORY, "Proxy authentication required");
        // The same state is entered again, and it opens its file anew, so the old file object has
        // to go first. For an update the current entry is kept and the same file is fetched again.
        if (m_pDownloadFile) {
            m_pDownloadFile->close();
            delete m_pDownloadFile;
            m_pDownloadFile = nullptr;
        }
        SetState(m_nState, 0);
        return;
    }

    // The counter drops only for a failed background request. From 10 it lets ten failures pass,
    // and the eleventh in a row is handled below as a real error.
    if (error && m_bBackgroundDownload && m_nBackgroundRetries-- != 0) {
        ZLV_LOG(3, LOG_CATEGORY, "Error [%d] during background download.", int(m_pHttp->error()));
        if (m_pDownloadFile) {
            m_pDownloadFile->close();
            delete m_pDownloadFile;
            m_pDownloadFile = nullptr;
        }
        if (m_nState == UpdaterState::DownloadFile) {
            // The pause is silence on purpose; with the timer running, CheckConnection could take
            // it for a lost connection.
            m_pConnectionTimer->stop();
            QTimer::singleShot(BACKGROUND_PAUSE_MS, Qt::PreciseTimer, this, &CUpdater::BackgroundDownloadFile);
        } else {
            SetState(m_nState, BACKGROUND_PAUSE_MS);
        }
        return;
    }

    if (m_pDownloadFile) {
        // The path is noted and the file closed before anything measures it, so buffered bytes
        // have reached the disk.
        m_qsDownloadedFilePath = QFileInfo(m_qsOpenFilePath).absoluteFilePath();
        m_pDownloadFile->close();
    }

    if (error) {
        LogDownloadFailure(m_pHttp->lastResponse());
        // -1 means that no file was open, as after a HEAD request; then there is no folder to
        // check.
        qint64 size = -1;
        QString folder;
        if (m_pDownloadFile) {
            size = m_pDownloadFile->size();
            folder = QFileInfo(m_qsOpenFilePath).absolutePath();
            // Without a current update the file is a plain fetch that cannot be resumed, so it is
            // removed. The partial file of an update stays for the next attempt.
            if (!HasCurrentUpdate())
                QFile::remove(m_qsOpenFilePath);
            delete m_pDownloadFile;
            m_pDownloadFile = nullptr;
        }
        ShowMessage(true, tr("Unable to connect to the Zolvane Update site."),
                    tr("Please check your Internet connection and try again."));
        if ((m_pHttp->state() == CHttpClient::Connecting && m_pHttp->error() == CHttpClient::UnknownError) ||
            m_pHttp->error() == CHttpClient::HostNotFound) {
            SetState(UpdaterState::HostUnreachable, 0);
        } else if (size == -1) {
            SetState(UpdaterState::DownloadFailed, 0);
        } else {
            // A full disk or a vanished folder can also break a transfer, so the folder is checked
            // to end the run with that more exact code where it applies.
            const int code = CheckDownloadFolder(m_nUpdateFileSize - size, folder);
            if (code != 0)
                FinishWithCode(code);
            else
                SetState(UpdaterState::DownloadFailed, 0);
        }
        return;
    }

    delete m_pDownloadFile;
    m_pDownloadFile = nullptr;
    switch (m_nState) {
    case UpdaterState::LoadConfig:
        SetState(UpdaterState::LoadUpdatesDescription, 0);
        break;
    case UpdaterState::QueryFileSize: {
        bool ok = false;
        m_nUpdateFileSize = m_pHttp->lastResponse().value(QStringLiteral("content-length")).toLongLong(&ok, 10);
        // Without a usable content-length the size is 0, and the progress code then shows 0
        // percent instead of dividing by it.
        if (!ok)
            m_nUpdateFileSize = 0;
        ZLV_LOG(3, LOG_CATEGORY, "m_nUpdateFileSize = %lld", m_nUpdateFileSize);
        SetState(UpdaterState::DownloadFile, 0);
        break;
    }
    case UpdaterState::DownloadFile: {
        const qint64 size = QFileInfo(m_qsDownloadedFilePath).size();
        ZLV_LOG(3, LOG_CATEGORY, "QFile(m_qsDownloadedFilePath).size() = %lld", size);
        // A chunk has ended but the file has not: the next one is requested after the pause,
        // starting from the size now on disk. A foreground transfer goes on to FinishUpdateFile,
        // which refuses a short file.
        if (m_bBackgroundDownload && size < m_nUpdateFileSize) {
            m_pConnectionTimer->stop();
            QTimer::singleShot(BACKGROUND_PAUSE_MS, Qt::PreciseTimer, this, &CUpdater::BackgroundDownloadFile);
            break;
        }
        FinishUpdateFile(m_qsDownloadedFilePath);
        break;
    }
    default:
        break;
    }
}

// Checks and publishes a partial file whose transfer has ended.
void CUpdater::FinishUpdateFile(QString partialPath)
{
    // The path is taken by value because both callers pass m_qsDownloadedFilePath, which is
    // reassigned below; a reference would change along with it and the rename would lose its
    // source.
    const qint64 size = QFileInfo(partialPath).size();
    if (size != m_nUpdateFileSize) {
        m_bCanceled = true;
        FinishWithCode(m_pHttp->state() != CHttpClient::Unconnected ? 24 : 25);
        return;
    }
    SaveIncompleteUpdateFlag(false);
    // The finished size moves into the run's total, from which UpdateDataReadProgress64 counts,
    // before the field is cleared for the next file.
    m_nDownloadedSize += m_nUpdateFileSize;
    m_nUpdateFileSize = 0;
    // "a.tgz.zlvupd-part" becomes "a.tgz".
    const QString finalPath = QString(partialPath).remove(QLatin1String(PARTIAL_SUFFIX));
    m_qsDownloadedFilePath = finalPath;
    // QFile::rename does not overwrite. StartRangedDownload has already reused or removed a file
    // under the final name, so one found now appeared during the transfer and fails the run.
    if (!QFile::rename(partialPath, finalPath)) {
        m_bCanceled = true;
        PrintError("Cant rename %s to %s", qPrintable(partialPath), qPrintable(finalPath));
        FinishWithCode(1);
        return;
    }
    const QString checkSum = CurrentUpdateCheckSum();
    // An update from a list must carry its checksum; nothing unchecked reaches the installer.
    if ((checkSum.isEmpty() && CurrentUpdateNeedsCheckSum()) ||
        (!checkSum.isEmpty() && GetFileMd5Hex(finalPath) != checkSum)) {
        m_bCanceled = true;
        // The file already has its final name, so it is removed; otherwise it would remain there
        // as if it were a finished update.
        QFile::remove(finalPath);
        FinishWithCode(19);
        return;
    }
    MarkCurrentUpdateDownloaded(finalPath);
    // The current update is dropped on both paths: DownloadNextUpdate takes a new one from the
    // queue only when none is current.
    if (!HasQueuedUpdate()) {
        DropCurrentUpdate();
        SetState(UpdaterState::DownloadsComplete, 0);
    } else {
        DropCurrentUpdate();
        SetState(UpdaterState::QueryFileSize, 0);
    }
}

void CUpdater::UpdateDataReadProgress(int bytesRead, int totalBytes)
{
    UpdateDataReadProgress64(qint64(bytesRead), qint64(totalBytes));
}

void CUpdater::UpdateDataReadProgress64(qint64 bytesRead, qint64 totalBytes)
{
    if (m_bCanceled)
        return;
    // Any data proves that the connection is alive, in every state, so this comes before the test
    // for the download state.
    m_pLostConnectionTimeout->start();
    if (m_bBackgroundDownload)
        m_nBackgroundRetries = BACKGROUND_RETRIES;
    if (m_nState != UpdaterState::DownloadFile)
        return;
    // Stored before the background return because CheckDownloadingRate reads it in both kinds of
    // run.
    m_nReceivedBytes = bytesRead;
    if (m_bBackgroundDownload)
        return;

    // Several files: count the bytes of those finished in this run too.
    const bool wholeRun = m_nUpdatesToDownload > 1 && m_nTotalDownloadSize > 0;
    const qint64 denominator = wholeRun ? m_nTotalDownloadSize : m_nUpdateFileSize;
    // bytesRead covers this request alone, so the resumed part is added. With 400 bytes finished
    // earlier, a resume offset of 100, 100 read now and 1000 in all, the result is 60 percent.
    const qint64 numerator = bytesRead + m_nStartDownloadByte + (wholeRun ? m_nDownloadedSize : 0);
    const int percent = denominator > 0 ? int((long double)numerator / (long double)denominator * 100.0L) : 0;

    if (!m_bUpdateDuringInstallation) {
        // One dot for a gain of at least three points: after a dot at 10 percent the next comes at
        // 13 or later.
        if (percent > m_nLastPercent + 2) {
            m_nLastPercent = percent;
            PrintRaw(".");
        }
        if (bytesRead == totalBytes)
            PrintRaw(" Finished\n");
    } else if (m_pCommandLine->HasOption(UpdaterOption::FormatOutput)) {
        m_nLastPercent = percent;
        const qint64 now = qint64(ZlvGetTickCount64());
        // At most one report a second, except that 100 percent is let through so the reader sees
        // the end.
        if (m_nLastProgressTime != 0 && now - m_nLastProgressTime < qint64(ZlvGetTicksPerSecond()) && percent != 100)
            return;
        m_nLastProgressTime = now;
        PrintOutputLine(QStringLiteral("PROGRESS: "), QString::number(percent));
        PrintOutputLine(QStringLiteral("DOWNLOADED_BYTES: "), QString::number(bytesRead + m_nStartDownloadByte));
    } else if (percent > m_nLastPercent) {
        m_nLastPercent = percent;
        PrintOutputLine(QString::number(percent), QString());
    }
}

void CUpdater::CheckDownloadingRate()
{
    if (m_nState != UpdaterState::DownloadFile) {
        m_pRateTimer->stop();
        return;
    }
    // When the count has fallen, as at the start of another file, no sample is taken and the line
    // at the end only sets the new base.
    if (quint64(m_nReceivedBytes) > g_nPreviousReceived) {
        // The timer fires every two seconds, so half the growth is the rate per second: from
        // 1,000,000 to 1,400,000 bytes gives 200,000.
        m_nDownloadRate = quint32((quint64(m_nReceivedBytes) - g_nPreviousReceived) >> 1);
        g_nRateSum += m_nDownloadRate;
        g_nRateSamples += 1;
        const quint32 average = g_nRateSum / g_nRateSamples;
        // The average is a whole number and can round down to 0, which must not become a divisor.
        if (average != 0)
            m_nEstimatedTime =
                quint32(quint64(m_nUpdateFileSize - m_nReceivedBytes - m_nStartDownloadByte) / quint64(average));
        if (m_bUpdateDuringInstallation && m_pCommandLine->HasOption(UpdaterOption::FormatOutput)) {
            PrintOutputLine(QStringLiteral("DOWNLOADING_RATE: "), QString::number(m_nDownloadRate));
            if (m_nDownloadRate != 0)
                PrintOutputLine(QStringLiteral("ESTIMATED_TIME: "), QString::number(m_nEstimatedTime));
        }
    }
    g_nPreviousReceived = quint64(m_nReceivedBytes);
}

void CUpdater::CheckConnection()
{
    // A clock that was never started counts as no silence at all.
    const qint64 elapsed = m_pLostConnectionTimeout->isValid() ? m_pLostConnectionTimeout->elapsed() : 0;
    ZLV_LOG(3, LOG_CATEGORY, "m_nState = %d m_pLostConnectionTimeout->elapsed() = %d", m_nState, int(elapsed));
    // The timer is not stopped wherever a transfer ends; it stops itself here at the first tick
    // outside the three states that use the network.
    if (m_nState != UpdaterState::LoadConfig && m_nState != UpdaterState::QueryFileSize &&
        m_nState != UpdaterState::DownloadFile) {
        m_pConnectionTimer->stop();
        return;
    }
    // Measured at two-second ticks, so the timeout is noticed up to about two seconds late.
    if (elapsed > m_nLostConnectionTimeout) {
        PrintError("Updater lost connection timeout expired. State is %d", m_nState);
        m_pConnectionTimer->stop();
        ShowMessage(true, tr("Unable to connect to the Zolvane Update site."),
                    tr("Please check your Internet connection and try again."));
        SetState(UpdaterState::HostUnreachable, 0);
    }
}

void CUpdater::BackgroundDownloadFile()
{
    // Runs from a timer after the pause. It needs the update that was current before; each call
    // measures the partial file again, so a new chunk and a retry after an error work alike.
    if (!m_bBackgroundDownload || !HasCurrentUpdate()) {
        FinishWithCode(1);
        return;
    }
    StartRangedDownload(CurrentUpdateUrl(), m_qsDownloadPath);
}

void CUpdater::LogDownloadFailure(const CHttpResponseHeader& header)
{
    const QByteArray url = PrintableUrl(m_qsCurrentUrl);
    const CHttpClient::State state = m_pHttp->state();
    const CHttpClient::Error error = m_pHttp->error();
    // A failure below HTTP, such as an unreachable host, has no meaningful status, so the client's
    // error is printed; otherwise the status and reason of the response are.
    if (state == CHttpClient::Unconnected || state == CHttpClient::Connecting ||
        (error != CHttpClient::NoError && error != CHttpClient::UnknownError))
        PrintError("Download failed. QHttp error %d. QHttp state %d. %s. Download url %s. Updater state %d.",
                   int(error), int(state), qPrintable(m_pHttp->errorString()), url.constData(), m_nState);
    else
        PrintError("Download failed. Http error %d. QHttp state %d. %s. Download url %s. Updater state %d.",
                   header.statusCode(), int(state), qPrintable(header.reasonPhrase()), url.constData(), m_nState);
}

int CUpdater::CheckDownloadFolder(qint64 bytes, const QString& folder)
{
    // A negative amount counts as 0, which still demands some free space because of the strict
    // comparison below.
    const qint64 needed = bytes < 0 ? 0 : bytes;
    const QFileInfo info(folder);
    // pair picks the message and code is the exit code to return; both stay 0 when the folder will
    // do.
    int pair = 0, code = 0;
    if (folder.isEmpty() || !info.isDir()) {
        pair = 1;
        code = 28;
    } else {
        quint64 available = 0;
        const ZLV_RESULT result = CFileHelper::GetDiskAvailableSpace(folder, &available);
        if (ZLV_FAILED(result)) {
            pair = result == ZLV_E_ACCESS_DENIED ? 3 : result == ZLV_E_PATH_MISSING ? 1 : 4;
            code = result == ZLV_E_ACCESS_DENIED ? 13 : result == ZLV_E_PATH_MISSING ? 28 : 1;
        } else if (available <= quint64(needed)) {
            pair = 2;
            code = 29;
        }
    }
    switch (pair) {
    case 1:
        ShowMessage(true, tr("Updating failed as the download folder you specified does not exist."),
                    tr("Please select an existing folder and try again."));
        break;
    case 2:
        ShowMessage(true, tr("Updating failed as there is not enough free disk space."),
                    tr("Please free some disk space or select another disk for the download folder and try again."));
        break;
    case 3:
        ShowMessage(true, tr("Updating failed as you don't have access permissions to the download folder."),
                    tr("Please select another folder and try again."));
        break;
    case 4:
        ShowMessage(true,
                    tr("Updating failed as Zolvane Updater is unable to get the amount of free space to download updates."),
                    tr("Please select another folder and try again."));
        break;
    default:
        break;
    }
    return code;
}

QString CUpdater::DefaultDownloadFolder() const
{
    const QString home = QDir::homePath();
    const QString folder = home + QStringLiteral("/zolvane");
    // The subfolder is used only if it already exists; it is not created here.
    return QFileInfo(folder).isDir() ? folder : home;
}

void CUpdater::SaveIncompleteUpdateFlag(bool incomplete)
{
    // A run inside an installation leaves the user's settings untouched, as SaveUpdatePreferences
    // does.
    if (m_bUpdateDuringInstallation)
        return;
    QSettings settings;
    settings.setValue(QStringLiteral("User Preferences/Update/Incomplete Update"), incomplete);
}

void CUpdater::SaveUpdatePreferences()
{
    if (m_bUpdateDuringInstallation)
        return;
    QSettings settings;
    settings.setValue(QStringLiteral("User Preferences/Update/Download Path"), m_qsDownloadPath);
    // The time is written only when a check was completed, so a failed one leaves the earlier date
    // standing.
    if (m_bUpdatesChecked)
        settings.setValue(QStringLiteral("User Preferences/Update/Last Checked On"),
                          QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
}

QString CUpdater::GetUpdaterConfigFilePath()
{
    const QString dir = ZolvaneDirs::getDispatcherConfigDir();
    // A relative path would depend on the working directory of the run, so it is refused. Each
    // failure returns an empty string after an error message.
    if (dir.isEmpty() || QDir::isRelativePath(dir)) {
        PrintError("Can't get valid a directory = [%s]", qPrintable(dir));
        return QString();
    }
    // mkpath creates missing parents too. The directory is made here, the configuration file is
    // not.
    if (!QDir(dir).exists() && !QDir().mkpath(dir)) {
        PrintError("Can not create the %s directory.", qPrintable(dir));
        return QString();
    }
    return QStringLiteral("%1/%2").arg(dir, UPDATER_CONFIG_FILE_NAME);
}
