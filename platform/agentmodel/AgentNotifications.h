#pragma once
// Notifications of the agent: the local ones of the server computer (sNotification) about its
// listeners, its client and its migrations, with the status as value (0x8000000 when it went
// well), and those it sends its client in a packet's notification field. They travel as
// NOTIFICATION_WORKING.

#include "common/CodeNames.h"
#include "platform/communication/IOChannelTypes.h"

enum class AgentNotification : NOTIFICATION_WORKING {
    CloneFailed = 3,                // sent: the disk clone thread failed (packet 15)
    ServingEnds = 3,                // sent: the agent stops serving the client (packet 1)
    MigrationStarted = 15,          // a migration start packet arrived
    CloneProgress = 15,             // sent: progress of a disk capture
    HandshakeProcessed = 21,        // a client's handshake; 0x8000000 when it was accepted
    LastDiskCloned = 22,            // the last disk of a capture was cloned
    CloneAborted = 24,              // a disk capture was aborted, once per capture
    MigrationBeginAnswered = 29,
    MigrationResumeAnswered = 30,
    MigrationFinished = 31,         // the finish succeeded, or an item failed
    MigrationProgress = 31,         // a ready migration was interrupted, and migration progress
    MigrationCancelAnswered = 32,
    NetListenStarted = 50,
    UsbListenStarted = 51,
    NetListenStopped = 52,
    UsbListenStopped = 53,
    NetClientAccepted = 54,
    UsbClientAccepted = 55,
    NetClientDisconnected = 56,
    UsbClientDisconnected = 57,
    CredentialsChecked = 62,
    PowerChecked = 63,
    BlockBeginAnswered = 81,
    BlockResumeAnswered = 82,
    BlockFinished = 83,             // the finish succeeded, or an item failed
    BlockCancelAnswered = 84,
    DocItemsTreeAsked = 90,
};

// One name a number: the second name of 3, 15 and 31 shares the first one's number.
inline constexpr CodeName<AgentNotification> kAgentNotificationNames[] = {
    {AgentNotification::CloneFailed, "CloneFailed"},
    {AgentNotification::MigrationStarted, "MigrationStarted"},
    {AgentNotification::HandshakeProcessed, "HandshakeProcessed"},
    {AgentNotification::LastDiskCloned, "LastDiskCloned"},
    {AgentNotification::CloneAborted, "CloneAborted"},
    {AgentNotification::MigrationBeginAnswered, "MigrationBeginAnswered"},
    {AgentNotification::MigrationResumeAnswered, "MigrationResumeAnswered"},
    {AgentNotification::MigrationFinished, "MigrationFinished"},
    {AgentNotification::MigrationCancelAnswered, "MigrationCancelAnswered"},
    {AgentNotification::NetListenStarted, "NetListenStarted"},
    {AgentNotification::UsbListenStarted, "UsbListenStarted"},
    {AgentNotification::NetListenStopped, "NetListenStopped"},
    {AgentNotification::UsbListenStopped, "UsbListenStopped"},
    {AgentNotification::NetClientAccepted, "NetClientAccepted"},
    {AgentNotification::UsbClientAccepted, "UsbClientAccepted"},
    {AgentNotification::NetClientDisconnected, "NetClientDisconnected"},
    {AgentNotification::UsbClientDisconnected, "UsbClientDisconnected"},
    {AgentNotification::CredentialsChecked, "CredentialsChecked"},
    {AgentNotification::PowerChecked, "PowerChecked"},
    {AgentNotification::BlockBeginAnswered, "BlockBeginAnswered"},
    {AgentNotification::BlockResumeAnswered, "BlockResumeAnswered"},
    {AgentNotification::BlockFinished, "BlockFinished"},
    {AgentNotification::BlockCancelAnswered, "BlockCancelAnswered"},
    {AgentNotification::DocItemsTreeAsked, "DocItemsTreeAsked"},
};

constexpr NOTIFICATION_WORKING toNotification(AgentNotification n) { return codeValue(n); }
// Any number a signal or a packet carries; names compare only against the agent's own.
constexpr AgentNotification toAgentNotification(NOTIFICATION_WORKING n) { return AgentNotification(n); }
