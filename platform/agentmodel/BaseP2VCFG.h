#pragma once
// Base of the XML command server: its notifications, the packet workers that run requests, and a
// two-unit semaphore that bounds the operations building a computer's configuration.

#include "platform/agentmodel/PacketWorkers.h"

#include <QObject>
#include <QString>

#include <condition_variable>
#include <mutex>

class BaseP2VCFG : public QObject {
    Q_OBJECT
public:
    static constexpr int kSemaphoreUnits = 2;

    explicit BaseP2VCFG(QObject* parent = nullptr);
    ~BaseP2VCFG() override;

    static QString packetDescription(PACKET_TYPE type);

    // Ends the work of every request: waiting ones are dropped, running ones are asked to end and
    // waited for, and the worker threads end (the next request starts them again). Called on the
    // computer's thread, never from a packet operation.
    void terminateRunningPackets();

    // Free units of the semaphore.
    int semaphoreAvailable() const;
    // Waits for a unit; false when the running packets are being terminated.
    bool semaphoreAcquire();
    // Gives a unit back; never above kSemaphoreUnits.
    void semaphoreRelease();

signals:
    void sNotification(NOTIFICATION_WORKING notification, quint32 value);
    void sNotificationProgress(NOTIFICATION_WORKING notification, quint16 operation, quint16 operations,
                               quint64 done, quint64 total);

protected:
    PacketWorkers& workers() { return m_workers; }
    const PacketWorkers& workers() const { return m_workers; }
    // Asks the running requests to end; called by terminateRunningPackets while some run.
    virtual void onTerminateRunning() {}

private:
    PacketWorkers m_workers;
    mutable std::mutex m_semMutex;
    std::condition_variable m_semCv;
    int m_semAvailable = kSemaphoreUnits;
    bool m_semClosed = false;
};
