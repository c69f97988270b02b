#pragma once
// Connection over the USB migration cable: tells the user to install the agent on the source
// computer and plug the cable in, then follows the library's migration notifications while it
// connects, shakes hands, initialises the source and collects its documents tree; the page
// completes by itself once the source is ready. While nothing is connected it says that the
// cable is unplugged.

#include "RelocorGUI/WPConnectToAgent.h"

#include "agent/core/HwMonitor.h"

#include <QPixmap>

namespace Ui {
class WPConnectViaUSB;
}

class CWPConnectViaUSB : public IWPConnectToAgent {
    Q_OBJECT
public:
    CWPConnectViaUSB(CAbstractWizardModel& model, int pageId, QObject* parent);
    ~CWPConnectViaUSB() override;

    bool eventFilter(QObject* watched, QEvent* event) override;
    int getHelpTopicId() override;
    bool IsPresentInTOC(QString& name) override;
    bool IsInteractive() const override;
    void Initialize() override;
    bool Commit() override;
    bool Revert() override;

    // Hours that `bytes` take at the 1 MiB/s of a USB 1.1 port; at least 1.
    static quint64 lowSpeedHours(quint64 bytes);

public slots:
    void onUsbStateLinkActivated();
    void onIOChannelHwChanged(IOChannel::Mode mode);
    void OnClientNotification(MigrationNotification type, err_status_t error) override;

protected:
    // False: the cable is in a USB 1.1 port and Next warns how long the migration takes.
    bool m_bHighSpeedPort = true;

private:
    void setupPage();
    void showState(bool busy, const QString& text);
    void waitForCable();
    void processConnectNotify(err_status_t error);
    void processDisconnectNotify();
    void processHandshakeNotify();
    void processInitNotify(err_status_t error);
    void processDocItemsTreeNotify(err_status_t error);
    // In PS_REVERTING: Revert, and the revert completes when it finished at once.
    void revertOnNotify();

    Ui::WPConnectViaUSB* m_ui;
    QPixmap m_cablePixmap;
    Relocor::IOChannel::HwMonitor m_hwMonitor;
};
