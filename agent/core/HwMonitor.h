#pragma once
// Tells its owner when the hardware behind an IOChannel mode may have changed: for the network a
// thread watches the kernel's routing messages; for the USB cable a timer reports every 3000 ms
// while its check runs. Each check reports its mode at once when it starts. Lives on its owner's
// thread; sChanged is emitted there.

#include "agent/core/CNetHwMonitorHandler.h"
#include "platform/communication/IOChannelTypes.h"

#include <QObject>
#include <QTimer>

namespace Relocor {
namespace IOChannel {

class HwMonitor : public QObject {
    Q_OBJECT
public:
    static constexpr int kUsbCableCheckMs = 3000;

    explicit HwMonitor(QObject* parent = nullptr);
    ~HwMonitor() override;

    // False when that check runs already (start) or does not run (stop); true for other modes.
    bool startCheck(IOChannel::Mode mode);
    bool stopCheck(IOChannel::Mode mode);

signals:
    void sChanged(IOChannel::Mode mode);

public slots:
    void onNetHwChanged();
    void onUsbCableCheck();

private:
    CNetHwMonitorHandler m_handler;
    QTimer m_usbTimer;
};

} // namespace IOChannel
} // namespace Relocor
