/*
 * Turns two hardware checks, one driven by a handler's signal and one by a repeating timer, into
 * the single signal sChanged with the mode as its argument. Each check starts and stops on its
 * own, and whether it runs is read from the handler or the timer, not from a separate flag. The
 * slots do not test whether anything changed, so a receiver must look for itself.
 */
#include "agent/core/HwMonitor.h"

#include "common/Logger.h"

namespace Relocor {
namespace IOChannel {

namespace {

const char kLog[] = "zrioch";

} // namespace

HwMonitor::HwMonitor(QObject* parent) : QObject(parent)
{
    // Needed for sChanged to carry its argument through a queued connection.
    qRegisterMetaType<IOChannel::Mode>("IOChannel::Mode");
    connect(&m_handler, &CNetHwMonitorHandler::changed, this, &HwMonitor::onNetHwChanged);
    connect(&m_usbTimer, &QTimer::timeout, this, &HwMonitor::onUsbCableCheck);
}

HwMonitor::~HwMonitor()
{
    // Stopping a check that does not run only returns false, so both calls fit any state.
    stopCheck(::IOChannel::ModeNetwork);
    stopCheck(::IOChannel::ModeUsbCable);
}

bool HwMonitor::startCheck(IOChannel::Mode mode)
{
    switch (mode) {
    case ::IOChannel::ModeNetwork:
        if (m_handler.isRunning())
            return false;
        if (!m_handler.Start())
            return false;
        ZLV_LOG(2, kLog, "Network hw check is started");
        break;
    case ::IOChannel::ModeUsbCable:
        if (m_usbTimer.isActive())
            return false;
        m_usbTimer.start(kUsbCableCheckMs);
        ZLV_LOG(2, kLog, "Usb cable check is started");
        break;
    default:
        // Returns before the emit: a mode without a check reports no change.
        return true;
    }
    emit sChanged(mode);
    return true;
}

bool HwMonitor::stopCheck(IOChannel::Mode mode)
{
    switch (mode) {
    case ::IOChannel::ModeNetwork:
        if (!m_handler.isRunning())
            return false;
        m_handler.Stop();
        ZLV_LOG(2, kLog, "Network hw check is stopped");
        return true;
    case ::IOChannel::ModeUsbCable:
        if (!m_usbTimer.isActive())
            return false;
        m_usbTimer.stop();
        ZLV_LOG(2, kLog, "Usb cable check is stopped");
        return true;
    default:
        return true;
    }
}

void HwMonitor::onNetHwChanged()
{
    emit sChanged(::IOChannel::ModeNetwork);
}

void HwMonitor::onUsbCableCheck()
{
    emit sChanged(::IOChannel::ModeUsbCable);
}

} // namespace IOChannel
} // namespace Relocor
