/*
 * Builds the report dialog, lists the folder's files and runs one post at a time. send() gets the
 * proxy from the delegate and creates the poster; from then until onComplete(), a non-null
 * m_poster means that a post is running, and both send() and reject() act on it. The outcome goes
 * to the delegate, which decides what the user is told. The constructor calls beforeReportShow()
 * last, when the widgets exist.
 */
#include "platform/zlvgui/report/CZolvaneProblemReportDialog.h"

#include "platform/zlvgui/report/CProblemReportDelegate.h"
#include "problemreport/CProblemReportPostWrap.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const char kMainXml[] = "Report.xml";
const char kStatusPrefix[] = "status=";
const char kStatusOk[] = "status=OK";
// Steps of the progress bar once the upload's size is known.
constexpr int kProgressSteps = 1000;

QStringList reportFiles(const QString& dir)
{
    QStringList files;
    // Hidden files are listed and symbolic links left out. The iterator promises no order, hence
    // the sort below.
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    const QDir root(dir);
    while (it.hasNext())
        files << root.relativeFilePath(it.next());
    files.sort();
    return files;
}

} // namespace

CZolvaneProblemReportDialog::CZolvaneProblemReportDialog(const QString& tempDir, const QString& description,
                                                         CProblemReportDelegate* delegate, QWidget* parent,
                                                         Qt::WindowFlags flags)
    : CBaseDialog(parent, flags), m_dir(tempDir), m_delegate(delegate)
{
    // The base class answers neutral values, so the rest of the code can call the delegate without
    // a null check.
    if (!m_delegate)
        m_delegate = new CProblemReportDelegate(this);
    // The dialog now deletes the delegate with itself. m_delegate is a plain pointer, so the
    // delegate must not go earlier.
    m_delegate->setParent(this);
    connect(m_delegate, &CProblemReportDelegate::proxyDetected, this, &CZolvaneProblemReportDialog::onProxyDetected);
    connect(m_delegate, &CProblemReportDelegate::closeReportDialog, this, &CZolvaneProblemReportDialog::accept);

    const QString title = m_delegate->getWindowTitle();
    setWindowTitle(title.isEmpty() ? QCoreApplication::applicationName() : title);

    auto* layout = new QVBoxLayout(this);
    if (!description.isEmpty()) {
        auto* text = new QLabel(description, this);
        text->setWordWrap(true);
        layout->addWidget(text);
    }
    layout->addWidget(new QLabel(tr("The problem report consists of the following files:"), this));
    m_files = new QListWidget(this);
    m_files->setObjectName(QStringLiteral("reportFiles"));
    m_files->addItems(isValid() ? reportFiles(m_dir) : QStringList());
    m_files->setMinimumSize(420, 200);
    layout->addWidget(m_files);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("uploadProgress"));
    m_progress->hide();
    layout->addWidget(m_progress);

    auto* buttons = new QDialogButtonBox(this);
    m_send = buttons->addButton(tr("&Send"), QDialogButtonBox::AcceptRole);
    m_cancel = buttons->addButton(QDialogButtonBox::Cancel);
    connect(m_send, &QPushButton::clicked, this, &CZolvaneProblemReportDialog::send);
    connect(m_cancel, &QPushButton::clicked, this, &CZolvaneProblemReportDialog::reject);
    if (m_delegate->hasHelp()) {
        QPushButton* help = buttons->addButton(tr("&Help"), QDialogButtonBox::HelpRole);
        connect(help, &QPushButton::clicked, m_delegate, &CProblemReportDelegate::helpRequested);
    }
    m_send->setDefault(true);
    // A folder without the main file still gives a dialog, with an empty list and Send disabled.
    m_send->setEnabled(isValid());
    layout->addWidget(buttons);
    m_delegate->beforeReportShow(this);
}

CZolvaneProblemReportDialog::~CZolvaneProblemReportDialog()
{
    // The poster is not a child of the dialog and may outlive it. Disconnecting first keeps a
    // completion signal from reaching a dialog that is being destroyed.
    if (m_poster) {
        m_poster->disconnect(this);
        m_poster->cancel();
    }
}

bool CZolvaneProblemReportDialog::isValid() const
{
    // An empty path has to be ruled out first, because QDir takes it as the current directory.
    return !m_dir.isEmpty() && QFileInfo(QDir(m_dir).filePath(QLatin1String(kMainXml))).isFile();
}

void CZolvaneProblemReportDialog::reject()
{
    // The dialog stays open while the post is being stopped; once onComplete() has cleared
    // m_poster, a second Cancel closes it.
    if (m_poster) {
        m_poster->cancel();
        return;
    }
    CBaseDialog::reject();
}

void CZolvaneProblemReportDialog::send()
{
    if (m_poster || !isValid())
        return;
    // Starting from the default drops the proxy of an earlier attempt. detectProxy() has to answer
    // before it returns, because m_proxy is read right after it.
    m_proxy = QNetworkProxy(QNetworkProxy::DefaultProxy);
    m_delegate->detectProxy();
    m_poster = new CProblemReportPostWrap(m_dir, m_proxy, CPackedProblemReport::AgentSide);
    connect(m_poster, &CProblemReportPostWrap::uploadProgress, this, &CZolvaneProblemReportDialog::onUploadProgress);
    connect(m_poster, &CProblemReportPostWrap::complete, this, &CZolvaneProblemReportDialog::onComplete);
    setSending(true);
    m_poster->start();
}

void CZolvaneProblemReportDialog::onProxyDetected(const QNetworkProxy& proxy)
{
    m_proxy = proxy;
}

void CZolvaneProblemReportDialog::onUploadProgress(qint64 bytesSent, qint64 bytesTotal)
{
    // Without a known total the bar stays in its busy state, which also avoids dividing by zero.
    if (bytesTotal <= 0)
        return;
    m_progress->setRange(0, kProgressSteps);
    // Multiplying before dividing keeps the fraction: 1000 of 4000 bytes give 250 of the 1000
    // steps.
    m_progress->setValue(int(qBound<qint64>(0, bytesSent * kProgressSteps / bytesTotal, kProgressSteps)));
}

void CZolvaneProblemReportDialog::onComplete(ReportResult result, const QStringList& answer)
{
    // The poster deletes itself after this signal.
    m_poster = nullptr;
    // Send becomes available again, so a failed or cancelled post can be repeated.
    setSending(false);
    if (result == ReportResult::PackCancelled)
        return;
    QString status;
    QString id;
    // An item that starts with "status=" is the status, any other one the id, and a later item
    // replaces an earlier one of its kind: "status=OK" and "1234" give the id "1234".
    for (const QString& item : answer)
        (item.startsWith(QLatin1String(kStatusPrefix)) ? status : id) = item;
    if (succeeded(result) && status == QLatin1String(kStatusOk)) {
        // Undoes what setSending(false) allowed, so a report that was accepted is not sent twice
        // from this dialog.
        m_send->setEnabled(false);
        m_delegate->reportPosted(id, this);
    } else {
        m_delegate->showMessageById(PRM_POST_REPORT_FAILED, this);
    }
}

void CZolvaneProblemReportDialog::setSending(bool sending)
{
    // The folder is checked again here, so Send stays disabled if the main file has gone
    // meanwhile.
    m_send->setEnabled(!sending && isValid());
    m_progress->setVisible(sending);
    // An empty range shows a busy bar until onUploadProgress() learns the total.
    m_progress->setRange(0, 0);
}
