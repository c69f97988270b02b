/*
 * Bounds the configuration builds with a counting semaphore and stops the packet workers, keeping
 * the semaphore closed during terminateRunningPackets so that an operation waiting for a unit
 * gives up instead of holding up the stop.
 */
#include "platform/agentmodel/BaseP2VCFG.h"

#include "platform/agentmodel/PacketTypes.h"

BaseP2VCFG::BaseP2VCFG(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<NOTIFICATION_WORKING>("NOTIFICATION_WORKING");
}

BaseP2VCFG::~BaseP2VCFG()
{
    m_workers.stop();
}

QString BaseP2VCFG::packetDescription(PACKET_TYPE type)
{
    return P2V::PacketDescription(type);
}

void BaseP2VCFG::terminateRunningPackets()
{
    m_workers.stop([this] {
        {
            std::lock_guard<std::mutex> lock(m_semMutex);
            m_semClosed = true;
        }
        m_semCv.notify_all();
        onTerminateRunning();
    });
    std::lock_guard<std::mutex> lock(m_semMutex);
    m_semClosed = false;
}

int BaseP2VCFG::semaphoreAvailable() const
{
    std::lock_guard<std::mutex> lock(m_semMutex);
    return m_semAvailable;
}

bool BaseP2VCFG::semaphoreAcquire()
{
    std::unique_lock<std::mutex> lock(m_semMutex);
    m_semCv.wait(lock, [this] { return m_semClosed || m_semAvailable > 0; });
    // The closed state is tested before the count, so during a stop even a free unit is refused.
    if (m_semClosed)
        return false;
    --m_semAvailable;
    return true;
}

void BaseP2VCFG::semaphoreRelease()
{
    {
        std::lock_guard<std::mutex> lock(m_semMutex);
        // A surplus release is dropped: at 2 the count stays 2.
        if (m_semAvailable >= kSemaphoreUnits)
            return;
        ++m_semAvailable;
    }
    m_semCv.notify_one();
}
