#pragma once
// The shared progress of the running operation: the clone procedure stores its step and percent
// here and raises clientNotifiy, which the XML command server turns into a progress packet.
// Thread-safe; the signal is emitted on the caller's thread.

#include "platform/communication/IOChannelTypes.h"

#include <QObject>

#include <mutex>

class CPercent : public QObject {
    Q_OBJECT
public:
    struct State {
        NOTIFICATION_WORKING notification = 0;
        quint16 operation = 0;
        quint16 operations = 0;
        quint64 percent = 0;
        quint64 total = 0;
    };

    CPercent();

    State state() const;
    void setNotification(NOTIFICATION_WORKING notification);
    // True when the step differs from the stored one and was stored.
    bool setOperation(quint16 operation, quint16 operations);
    // True when the percent or the total differ from the stored ones and were stored.
    bool setPercent(quint64 percent, quint64 total);

signals:
    void clientNotifiy(NOTIFICATION_WORKING notification, quint16 operation, quint16 operations, quint64 done,
                       quint64 total);

private:
    mutable std::mutex m_mutex;
    State m_state;
};

extern CPercent gvPercent;
