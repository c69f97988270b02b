#pragma once
// Commands in a guest through the QEMU guest agent, over the unix socket of the domain's
// "org.qemu.guest_agent.0" channel: a connection per command, resynchronised with
// guest-sync-delimited, then guest-exec and guest-exec-status until the command has ended.
// Called on the caller's thread; every wait has a deadline.

#include "platform/sdk/ZlvSdkVm.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace sdk {

struct GuestCommandResult {
    int exitCode = 0;
    QByteArray out;
    QByteArray err;
};

// Runs arguments (the program first) with the agent on socketPath. GuestToolsNotReady
// while no agent answers (nothing listens, or the sync goes unanswered): nothing was started.
// GuestCommandFailed when the agent refused the command or was lost while it ran.
SdkResult runGuestCommand(const QByteArray& socketPath, const QStringList& arguments, GuestCommandResult* result);

} // namespace sdk
