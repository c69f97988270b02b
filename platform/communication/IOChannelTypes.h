#pragma once
// Value types of the communication library and the status values of the agent server, in one place.

#include "common/ErrStatus.h"
#include "common/SmartPtr.h"

#include <QMetaType>
#include <QtGlobal>

namespace IOChannel {

enum Mode : quint32 {
    ModeNetwork = 0,
    ModeUsbCable = 1,
};

enum HardwareState : quint32 {
    HwStateUnknown = 0,
    HwStateNotUsable = 1,
    HwStateUsable = 2,   // usable host addresses exist
};

enum ConnectionState : quint32 {
    CnStateNotListening = 0,
    CnStateListening = 1,
    CnStateClientConnected = 2,
};

struct StateDesc {
    quint32 mode = ModeNetwork;
    quint32 hardwareState = HwStateUnknown;
    quint32 connectionState = CnStateNotListening;
};

} // namespace IOChannel

// The same types in the communication library's namespace: signals declared there name them
// "IOChannel::Mode" and so on, as the metatypes are registered.
namespace Relocor {
namespace IOChannel {
using Mode = ::IOChannel::Mode;
using HardwareState = ::IOChannel::HardwareState;
using ConnectionState = ::IOChannel::ConnectionState;
using StateDesc = ::IOChannel::StateDesc;
} // namespace IOChannel
} // namespace Relocor

// Local notification type of the agent (see the server computer) and XML packet numbers.
typedef quint32 NOTIFICATION_WORKING;
typedef quint32 PACKET_TYPE;

enum PACKET_SUBMIT : quint32 {
    PACKET_SUBMIT_REQUEST = 1,
    PACKET_SUBMIT_ANSWER = 2,
};

typedef quint32 NET_TYPE;

// 0 plain TCP; 1 and 2 TLS 1.2 or later with the agent's own certificate.
enum _ZLV_SECURITY_LEVEL : quint32 {
    ZLV_SECURITY_LEVEL_PLAIN = 0,
    ZLV_SECURITY_LEVEL_TLS = 1,
    ZLV_SECURITY_LEVEL_TLS_HIGH = 2,
};

Q_DECLARE_METATYPE(IOChannel::Mode)
Q_DECLARE_METATYPE(IOChannel::HardwareState)
Q_DECLARE_METATYPE(IOChannel::ConnectionState)
Q_DECLARE_METATYPE(IOChannel::StateDesc)
