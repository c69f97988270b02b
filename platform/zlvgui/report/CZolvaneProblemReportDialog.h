#pragma once
// Shows a collected problem report (the files of its folder) and sends it to the report server.
// Send asks the delegate for the proxy, packs and posts the folder with a self-deleting poster and
// follows the upload on a progress bar; Cancel stops a running post, else closes the dialog. The
// server's "status=OK" goes to the delegate's reportPosted() with the report id, any other end but
// the user's cancel to showMessageById() with the failed-post message. The folder stays on disk.

#include "problemreport/ReportResult.h"
#include "platform/zlvgui/CBaseDialog.h"

#include <QNetworkProxy>
#include <QPointer>
#include <QStringList>

class CProblemReportDelegate;
class CProblemReportPostWrap;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;

// Message ids the dialog hands to its delegate.
enum ProblemReportMessageId : int {
    PRM_POST_REPORT_FAILED = 15140,
};

class CZolvaneProblemReportDialog : public CBaseDialog {
    Q_OBJECT

public:
    // tempDir holds "Report.xml" and the side files; description, when not empty, is shown above
    // the file list. The dialog takes the delegate (its parent becomes the dialog).
    CZolvaneProblemReportDialog(const QString& tempDir, const QString& description, CProblemReportDelegate* delegate,
                                QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~CZolvaneProblemReportDialog() override;

    // The folder holds "Report.xml".
    bool isValid() const;
    bool isSending() const { return !m_poster.isNull(); }

public slots:
    void reject() override;

private slots:
    void send();
    void onProxyDetected(const QNetworkProxy& proxy);
    void onUploadProgress(qint64 bytesSent, qint64 bytesTotal);
    void onComplete(ReportResult result, const QStringList& answer);

private:
    void setSending(bool sending);

    QString m_dir;
    CProblemReportDelegate* m_delegate;
    QNetworkProxy m_proxy;
    QPointer<CProblemReportPostWrap> m_poster;
    QListWidget* m_files;
    QProgressBar* m_progress;
    QPushButton* m_send;
    QPushButton* m_cancel;
};
