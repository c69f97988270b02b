#pragma once
// What a product tells the report dialog: the proxy of the report server, the window title, its
// messages, what follows a post, and help. Every hook does nothing (or answers the neutral value)
// until a product overrides it. The dialog calls the hooks in the GUI thread.

#include <QNetworkProxy>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

class CPackedProblemReport;

namespace Messaging {
// The buttons of the box that follows a successful post.
enum ButtonID { ButtonOk = 0, ButtonCancel = 1, ButtonNone = 2 };
} // namespace Messaging

class CProblemReportDelegate : public QObject {
    Q_OBJECT

public:
    explicit CProblemReportDelegate(QObject* parent = nullptr);

public slots:
    // Answers with proxyDetected() before it returns; without an answer the dialog posts with
    // the application's proxy.
    virtual void detectProxy() {}
    virtual void showMessageById(int, QWidget*) {}
    virtual void reportPosted(const QString&, QWidget*) {}
    virtual QString getWindowTitle() { return QString(); }
    virtual bool hasHelp() const { return true; }
    virtual void helpRequested() {}
    virtual QString translateText(const char* text) { return QString::fromUtf8(text); }
    virtual QWidget* parentWindow(QObject*) { return nullptr; }
    virtual void beforeCollection() {}
    virtual void beforeReportShow(QWidget*) {}
    virtual QString getTitleText(const CPackedProblemReport&) const { return QString(); }
    virtual bool isAutomaticReport(const CPackedProblemReport&) const { return false; }
    virtual QString getContactMail() const { return QString(); }
    virtual void onPostSuccessMessageButtonClicked(Messaging::ButtonID, QPointer<QWidget>) {}

signals:
    // The proxy the dialog posts through.
    void proxyDetected(const QNetworkProxy& proxy);
    // The dialog's work is done: it closes.
    void closeReportDialog();
};
