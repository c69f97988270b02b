#pragma once
// The main window's first page: this computer's addresses, the passcode entry with its state
// machine, and the external-storage alternative.

#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QWidget>

class QState;
class Ui_PageWaitingForConnect;

namespace Relocor {

class CServerModel;

class CPageWaitingForConnect : public QWidget {
    Q_OBJECT
public:
    explicit CPageWaitingForConnect(CServerModel* model, QWidget* parent = nullptr);
    ~CPageWaitingForConnect() override;

signals:
    void passcodeSubmitted(const QString& passcode);
    void useExternalStorageClicked();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // The network's frame keeps its height unless, narrower on a small screen, its text needs more.
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void updateServerState();
    void updateUseIPAddress();
    QString getHostIPAddresses();

private:
    void buildPasscodeStateMachine();
    QString listenFailureText(quint32 status) const;

    Ui_PageWaitingForConnect* m_ui;
    QPointer<CServerModel> m_model;
    // The form's text for a computer without a network; the page shows other reasons there too.
    QString m_noNetworkText;
};

// The address hint's text: the first address, the others in parentheses.
QString formatHostAddresses(const QStringList& addresses);

// Where the waiting pages read this computer's addresses (collectHostAddresses unless set); the
// gallery draws fixed ones.
using HostAddressSource = QList<QHostAddress> (*)();
void setHostAddressSource(HostAddressSource source);

} // namespace Relocor
