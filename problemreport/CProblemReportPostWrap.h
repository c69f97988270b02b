#pragma once
// Delivers one packed problem report to the report server: packs it in the global thread pool,
// checks that the server's name resolves to an IPv4 address, posts the archive as one multipart
// part over HTTPS under a single watchdog timer, and ends with exactly one complete() signal.
// Lives in the thread that makes it and needs that thread's event loop.

#include "common/SmartPtr.h"
#include "http/HttpSocketRequest.h"
#include "problemreport/CPackedProblemReport.h"
#include "problemreport/ReportResult.h"

#include <QAuthenticator>
#include <QFile>
#include <QFutureWatcher>
#include <QHostInfo>
#include <QMetaType>
#include <QNetworkProxy>
#include <QObject>
#include <QPointer>
#include <QSslError>
#include <QStringList>
#include <QTimer>

#include <memory>

// complete() may reach a receiver in another thread.
Q_DECLARE_METATYPE(ReportResult)

class CProblemReportPostWrap : public QObject {
    Q_OBJECT

public:
    // The creator deletes this poster.
    CProblemReportPostWrap();
    // A poster of the report at path (a new empty one for an empty path, whose files go with the
    // poster) that deletes itself once it has emitted complete().
    CProblemReportPostWrap(const QString& path, const QNetworkProxy& proxy, CPackedProblemReport::packedReportSide side);
    ~CProblemReportPostWrap() override;

    void initProblemReport(SmartPtr<CPackedProblemReport> report);
    void initProblemReport(CPackedProblemReport::packedReportSide side, const QString& path);
    // Begins the post; called once.
    void start();
    void cleanupProblemReport(bool removeFiles);
    // Bytes posted in place of the archive; start() then skips the packing.
    void setData(const QByteArray& data) { m_data = data; }
    // An archive file posted as it is, read while it is sent; start() then skips the packing.
    void setArchive(const QString& path) { m_archivePath = path; }
    void setProxy(const QNetworkProxy& proxy) { m_proxy = proxy; }
    // Accept a self-signed or untrusted server certificate (never a wrong name).
    void setIgnoreCertifErrors(bool ignore) { m_bIgnoreCertErrors = ignore; }
    CPackedProblemReport* getProblemReport() const { return m_report.get(); }
    bool isFinished() const { return m_nState == Finished; }

    // Watchdog times in milliseconds: each lookup, the request until its first progress, and
    // from each progress notice on.
    int m_nLookupTimeoutMs = 30000;
    int m_nRequestTimeoutMs = 120000;
    int m_nProgressTimeoutMs = 300000;

public slots:
    void cancel();

signals:
    void complete(ReportResult result, QStringList answer);
    void uploadProgress(qint64 bytesSent, qint64 bytesTotal);
    void proxyAuthenticationRequired(const QNetworkProxy& proxy, QAuthenticator* authenticator);

private slots:
    void doHostLookup();
    void onHostLookup(const QHostInfo& answer);
    void onRequestFinished();
    void ignoreSslErrors(const QList<QSslError>& errors);
    void onTimeout();
    void onUploadProgress(qint64 bytesSent, qint64 bytesTotal);

private:
    enum State { Idle = -1, Packing = 0, LookingUp = 1, Posting = 2, Finished = 3 };

    void init();
    void watchPacking();
    void lookupNextHost();
    void doHttpPost(const QUrl& url);
    void finishPost(ReportResult code);
    bool isNeedIgnoreErrorForReport(QSslError::SslError error) const;

    // The application's proxy unless one is set.
    QNetworkProxy m_proxy = QNetworkProxy(QNetworkProxy::DefaultProxy);
    SmartPtr<CPackedProblemReport> m_report;
    // The post on a connection of its own: large writes from this thread.
    QPointer<HttpSocketRequest> m_pReply;
    std::unique_ptr<QFile> m_archive; // read while it is posted
    QByteArray m_data;
    QTimer m_timer;
    QStringList m_urls;
    int m_nLookupId = -1;
    QFutureWatcher<ReportResult> m_packWatcher;
    QString m_archivePath;
    QStringList m_answer;
    int m_nState = Idle;
    bool m_bIgnoreCertErrors = false;
    bool m_bOwnsReportFiles = false; // the poster made the report: its files go with it
};
