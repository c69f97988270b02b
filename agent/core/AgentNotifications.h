#pragma once
// Local notifications of the server computer (sNotification) about its listeners and its client;
// the value is the status (0x8000000 when it went well).

#include "platform/communication/IOChannelTypes.h"

namespace AgentNotification {

enum : NOTIFICATION_WORKING {
    HandshakeProcessed = 21,        // a client's handshake; 0x8000000 when it was accepted
    MigrationBeginAnswered = 29,
    MigrationResumeAnswered = 30,
    MigrationFinished = 31,         // the finish succeeded, or an item failed
    MigrationCancelAnswered = 32,
    NetListenStarted = 50,
    UsbListenStarted = 51,
    NetListenStopped = 52,
    UsbListenStopped = 53,
    NetClientAccepted = 54,
    UsbClientAccepted = 55,
    NetClientDisconnected = 56,
    UsbClientDisconnected = 57,
};

} // namespace AgentNotification
