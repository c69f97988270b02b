/*
 * Takes a problem report from a folder to a server: packs it on a worker thread, looks for a
 * listed URL whose host resolves, posts the archive as one multipart body and hands the parsed
 * answer to complete. m_nState runs Idle, Packing, LookingUp, Posting, Finished; start skips
 * Packing when bytes or an archive path are already there. One single-shot timer guards first the
 * lookup, then the upload. A host that does not resolve costs only its URL, while a failed post
 * ends the run. complete is emitted from finishPost alone, which lets the first result win.
 */
#include "problemreport/CProblemReportPostWrap.h"

#include "common/Logger.h"
#include "problemreport/CProblemReportUtils.h"
#include "problemreport/ReportAnswer.h"
#include "problemreport/ReportResult.h"

#include <QHostAddress>
#include <QNetworkRequest>
#include <QUrl>
#include <QtConcurrent>

namespace {

const char* const kTag = kProblemReportLogTag;
// Dynamic property that makes finishPost schedule the poster's deletion; the constructor that
// takes a path sets it.
const char kDeleteItself[] = "DeleteItself";

ReportResult packReport(CPackedProblemReport* report)
{
    return report ? report->packReport() : ReportResult::PackedReport;
}

// Unlisted errors fold into Network, so the log line is the one place that keeps their raw number.
ReportResult resultOf(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::NoError:
        return ReportResult::Ok;
    case QNetworkReply::OperationCanceledError:
        return ReportResult::PackCancelled;
    case QNetworkReply::HostNotFoundError:
        return ReportResult::HostNotFound;
    case QNetworkReply::ConnectionRefusedError:
        return ReportResult::ConnectionRefused;
    case QNetworkReply::RemoteHostClosedError:
        return ReportResult::RemoteClosed;
    case QNetworkReply::ProtocolFailure:
        return ReportResult::ProtocolFailure;
    case QNetworkReply::ContentReSendError:
        return ReportResult::ContentResend;
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return ReportResult::ProxyAuthRequired;
    case QNetworkReply::AuthenticationRequiredError:
        return ReportResult::AuthRequired;
    default:
        ZLV_LOG(0, kTag, "QNetworkReply::error() == %d", int(error));
        return ReportResult::Network;
    }
}

} // namespace

CProblemReportPostWrap::CProblemReportPostWrap()
{
    init();
}

// A poster made this way deletes itself after complete, so it must live on the heap and its maker
// must not delete it after that.
CProblemReportPostWrap::CProblemReportPostWrap(const QString& path, const QNetworkProxy& proxy,
                                               CPackedProblemReport::packedReportSide side)
{
    init();
    initProblemReport(side, path);
    setProxy(proxy);
    setProperty(kDeleteItself, true);
}

CProblemReportPostWrap::~CProblemReportPostWrap()
{
    cleanupProblemReport(m_bOwnsReportFiles);
}

void CProblemReportPostWrap::init()
{
    setProperty(kDeleteItself, false);
    m_timer.setSingleShot(true);
    m_bIgnoreCertErrors = false;
    const bool bRes = connect(&m_timer, &QTimer::timeout, this, &CProblemReportPostWrap::onTimeout);
    ZLV_ASSERT(bRes, kTag);
}

void CProblemReportPostWrap::watchPacking()
{
    m_nState = Idle;
    // A second init would otherwise connect doHostLookup twice and run it twice for one packing.
    // finishPost drops this connection too, so packing again needs a new init.
    m_packWatcher.disconnect(this);
    const bool bRes = connect(&m_packWatcher, &QFutureWatcher<ReportResult>::finished, this,
                              &CProblemReportPostWrap::doHostLookup);
    ZLV_ASSERT(bRes, kTag);
}

void CProblemReportPostWrap::initProblemReport(SmartPtr<CPackedProblemReport> pPR)
{
    ZLV_ASSERT(pPR, kTag);
    watchPacking();
    // The old ownership flag belongs to the old report, so it is used up here before both are
    // replaced.
    if (m_report)
        cleanupProblemReport(m_bOwnsReportFiles);
    m_report = std::move(pPR);
    m_bOwnsReportFiles = false;
}

void CProblemReportPostWrap::initProblemReport(CPackedProblemReport::packedReportSide side, const QString& path)
{
    watchPacking();
    CPackedProblemReport* report = nullptr;
    const ReportResult made = path.isEmpty()
                                  ? CPackedProblemReport::createInstance(side, &report, QByteArray(), QString())
                                  : CPackedProblemReport::createInstance(side, &report, path);
    // After a failure report is still null; start then finishes with PackedReport instead of
    // packing.
    if (failed(made))
        ZLV_LOG(0, kTag, "Failed to init Problem Report!");
    if (m_report)
        cleanupProblemReport(m_bOwnsReportFiles);
    m_report = SmartPtr<CPackedProblemReport>(report);
    // A report made from nothing has a folder that no one else knows of.
    m_bOwnsReportFiles = path.isEmpty();
}

// Only marks the folder and drops this share. The folder goes in the report's destructor, so a
// packing job that still holds a share keeps its files until it ends.
void CProblemReportPostWrap::cleanupProblemReport(bool removeFiles)
{
    if (m_report)
        m_report->setCleanupTempDir(removeFiles);
    m_report.reset();
}

void CProblemReportPostWrap::start()
{
    const int reportType = m_report ? int(m_report->getReportType()) : -1;
    m_urls = CProblemReportUtils::getReportUrlsList(true, false, reportType);
    // Bytes or an archive path from before need no packing, so the run begins at the lookup.
    if (!m_data.isEmpty() || !m_archivePath.isEmpty()) {
        m_nState = LookingUp;
        lookupNextHost();
        return;
    }
    m_nState = Packing;
    if (!m_report) {
        finishPost(ReportResult::PackedReport);
        return;
    }
    // The job keeps its own share: the report outlives the job even if this poster goes first.
    SmartPtr<CPackedProblemReport> report = m_report;
    // The watcher brings the result back through finished, so doHostLookup runs in the poster's
    // own thread and needs no lock.
    m_packWatcher.setFuture(QtConcurrent::run([report]() { return packReport(report.get()); }));
}

// Second half of start, once the job has ended. A cancelled packing arrives here as a failed
// result and ends the post.
void CProblemReportPostWrap::doHostLookup()
{
    const ReportResult result = m_packWatcher.result();
    if (failed(result)) {
        finishPost(result);
        return;
    }
    if (m_report && m_report->isValid()) {
        m_nState = LookingUp;
        m_archivePath = m_report->getArchivePath();
        lookupNextHost();
        return;
    }
    finishPost(ReportResult::PackedReport);
}

// Tries the head of m_urls and leaves it there; onHostLookup removes it on failure and calls
// again. With two URLs that both fail to resolve, the third call finds the list empty and finishes
// with PackedReport.
void CProblemReportPostWrap::lookupNextHost()
{
    if (m_urls.isEmpty()) {
        finishPost(ReportResult::PackedReport);
        return;
    }
    const QString first = m_urls.first();
    ZLV_LOG(2, kTag, "lookup host = %s", first.toUtf8().constData());
    const QString host = QUrl(first).host();
    m_timer.stop();
    // A literal address needs no lookup; doHttpPost starts the timer anew.
    if (!QHostAddress(host).isNull()) {
        doHttpPost(QUrl(first));
        return;
    }
    m_nLookupId = QHostInfo::lookupHost(host, this, SLOT(onHostLookup(QHostInfo)));
    m_timer.start(m_nLookupTimeoutMs);
}

void CProblemReportPostWrap::onHostLookup(const QHostInfo& answer)
{
    // Drops answers that come after a cancel or belong to an earlier lookup.
    if (m_nState != LookingUp || answer.lookupId() != m_nLookupId || m_urls.isEmpty())
        return;
    m_nLookupId = -1;
    if (answer.error() == QHostInfo::NoError && !answer.addresses().isEmpty()) {
        // One IPv4 address is enough, and a host with IPv6 addresses alone is passed over. The
        // address is just logged: the post gets the URL with its host name.
        for (const QHostAddress& address : answer.addresses()) {
            if (address.protocol() == QAbstractSocket::IPv4Protocol) {
                ZLV_LOG(2, kTag, "set host = %s", address.toString().toUtf8().constData());
                doHttpPost(QUrl(m_urls.first()));
                return;
            }
        }
        const QString dropped = m_urls.takeFirst();
        ZLV_LOG(0, kTag, "Error: can't do lookup for remote host name: %s, address is null.", dropped.toUtf8().constData());
    } else {
        const QString dropped = m_urls.takeFirst();
        ZLV_LOG(0, kTag, "Error: can't do lookup for remote host name: %s error:%d", dropped.toUtf8().constData(),
                int(answer.error()));
    }
    lookupNextHost();
}

void CProblemReportPostWrap::doHttpPost(const QUrl& url)
{
    m_nState = Posting;
    QNetworkRequest request(url);
    // The payload goes out between the part's head and tail as it is: bytes given to the
    // poster are not copied, and the archive is read from its file while it is sent.
    QList<HttpSocketRequest::BodyPart> body;
    body.append({CProblemReportUtils::multipartHead()});
    HttpSocketRequest::BodyPart payload;
    // The bytes are given away, not copied, so they serve one post. The clear leaves m_data surely
    // empty, which start tests.
    payload.bytes = std::move(m_data);
    m_data.clear();
    if (payload.bytes.isEmpty()) {
        // Kept in a member because the request reads the file long after this method has returned.
        m_archive = std::make_unique<QFile>(m_archivePath);
        if (m_archive->open(QIODevice::ReadOnly)) {
            payload.device = m_archive.get();
            payload.size = m_archive->size();
        }
    }
    body.append(payload);
    body.append({CProblemReportUtils::multipartTail()});
    // Length of the whole body: a head of 200 bytes, an archive of 5000 and a tail of 50 give
    // 5250.
    qint64 size = 0;
    for (const auto& part : body)
        size += part.device ? part.size : part.bytes.size();
    CProblemReportUtils::setRequestToPost(request, size);
    // HttpSocketRequest takes plain name and value pairs, so the headers set on the Qt request are
    // copied over.
    QList<QPair<QByteArray, QByteArray>> fields;
    for (const QByteArray& name : request.rawHeaderList())
        fields.append(qMakePair(name, request.rawHeader(name)));
    m_pReply = new HttpSocketRequest(this);
    m_pReply->setProxy(m_proxy);
    m_pReply->setSslConfiguration(request.sslConfiguration());
    const bool bRes =
        connect(m_pReply, &HttpSocketRequest::finished, this, &CProblemReportPostWrap::onRequestFinished) &&
        connect(m_pReply, &HttpSocketRequest::sslErrors, this, &CProblemReportPostWrap::ignoreSslErrors) &&
        connect(m_pReply, &HttpSocketRequest::proxyAuthenticationRequired, this,
                &CProblemReportPostWrap::proxyAuthenticationRequired) &&
        connect(m_pReply, &HttpSocketRequest::uploadProgress, this, &CProblemReportPostWrap::uploadProgress) &&
        connect(m_pReply, &HttpSocketRequest::uploadProgress, this, &CProblemReportPostWrap::onUploadProgress);
    ZLV_ASSERT(bRes, kTag);
    // Covers the time until the first bytes go out; from then on onUploadProgress sets the shorter
    // or longer progress limit.
    m_timer.start(m_nRequestTimeoutMs);
    m_pReply->start(QByteArrayLiteral("POST"), url, fields, body);
}

// Each progress restarts the timer, so a long upload may go on while bytes move. After the last
// progress the same limit covers the wait for the answer.
void CProblemReportPostWrap::onUploadProgress(qint64 bytesSent, qint64)
{
    if (bytesSent != 0 && m_nState == Posting)
        m_timer.start(m_nProgressTimeoutMs);
}

// Even with the flag set, which init clears, just these two errors are excused; an expired
// certificate still counts.
bool CProblemReportPostWrap::isNeedIgnoreErrorForReport(QSslError::SslError error) const
{
    return m_bIgnoreCertErrors &&
           (error == QSslError::SelfSignedCertificate || error == QSslError::CertificateUntrusted);
}

void CProblemReportPostWrap::ignoreSslErrors(const QList<QSslError>& errors)
{
    HttpSocketRequest* reply = m_pReply;
    if (!reply || sender() != reply)
        return;
    // One error that is not excused spoils the whole list: self-signed plus expired is not
    // ignored. The loop runs on so that each error is logged.
    bool acceptable = true;
    for (const QSslError& error : errors) {
        ZLV_LOG(0, kTag, "error == %s", error.errorString().toUtf8().constData());
        acceptable = acceptable && isNeedIgnoreErrorForReport(error.error());
    }
    if (acceptable)
        reply->ignoreSslErrors(errors);
}

void CProblemReportPostWrap::onRequestFinished()
{
    auto* reply = qobject_cast<HttpSocketRequest*>(sender());
    if (!reply)
        return;
    reply->deleteLater();
    // A reply aborted by finishPost, or one that ends after the post did, changes nothing.
    if (reply != m_pReply || m_nState == Finished)
        return;
    const ReportResult code = resultOf(reply->error());
    if (code != ReportResult::Ok)
        ZLV_LOG(0, kTag, "post failed: %s", reply->errorString().toUtf8().constData());
    if (code == ReportResult::Ok) {
        QString text;
        // m_answer must be filled before finishPost, which sends it along with complete.
        m_answer = ReadReportAnswer(reply->readAll(), &text);
        ZLV_LOG(0, kTag, "request finished with data = %s", text.toUtf8().constData());
    }
    finishPost(code);
}

void CProblemReportPostWrap::onTimeout()
{
    switch (m_nState) {
    case LookingUp:
        QHostInfo::abortHostLookup(m_nLookupId);
        {
            // An answer with the current id, no error and no addresses takes the failure branch of
            // onHostLookup, so a silent host is dropped and the next URL tried.
            QHostInfo silent(m_nLookupId);
            onHostLookup(silent);
        }
        break;
    case Posting:
        finishPost(ReportResult::UploadTimeout);
        break;
    case Finished:
        break;
    // The timer is started for a lookup or a post only, so no other state should see it fire.
    default:
        ZLV_ASSERT(false, kTag);
        break;
    }
}

// While packing, this only raises the report's flag: packReport stops at its next poll and
// complete follows later through doHostLookup. In the other unfinished states complete is emitted
// before this returns.
void CProblemReportPostWrap::cancel()
{
    switch (m_nState) {
    case LookingUp:
        QHostInfo::abortHostLookup(m_nLookupId);
        finishPost(ReportResult::PackCancelled);
        break;
    case Finished:
        break;
    case Packing:
        if (m_report) {
            m_report->cancelPacking();
            break;
        }
        finishPost(ReportResult::PackCancelled);
        break;
    default:
        finishPost(ReportResult::PackCancelled);
        break;
    }
}

void CProblemReportPostWrap::finishPost(ReportResult code)
{
    if (m_nState == Finished)
        return;
    ZLV_LOG(0, kTag, "Problem report finished post with result 0X%X", toZlvResult(code));
    m_timer.stop();
    // Outside listeners lose the progress signal here and must connect again for another post.
    disconnect(this, &CProblemReportPostWrap::uploadProgress, nullptr, nullptr);
    // A cancelled or stalled upload stops here instead of running on with the manager.
    HttpSocketRequest* pending = m_pReply;
    // Cleared, and the state set to Finished, before abort: if abort emits finished at once,
    // onRequestFinished sees a foreign reply and does nothing.
    m_pReply = nullptr;
    m_packWatcher.disconnect(this);
    m_nState = Finished;
    if (pending) {
        pending->abort();
        pending->deleteLater();
    }
    emit complete(code, m_answer);
    // Deletion waits for the event loop, so slots called by complete may still use the poster.
    if (property(kDeleteItself).toBool()) {
        deleteLater();
        setProperty(kDeleteItself, false);
    }
}
