/*
 * Turns the disk API's progress calls into client notifications: both callbacks write to the
 * shared gvPercent, and sendProgress reads step and percent back from it.
 */
#include "agent/migration/CloneProgress.h"

#include "platform/agentmodel/AgentNotifications.h"
#include "platform/agentmodel/CPercent.h"

namespace {

constexpr NOTIFICATION_WORKING kCloneProgress = toNotification(AgentNotification::CloneProgress);
constexpr quint64 kPercentTotal = 100;

void sendProgress()
{
    gvPercent.setNotification(kCloneProgress);
    const CPercent::State state = gvPercent.state();
    emit gvPercent.clientNotifiy(kCloneProgress, state.operation, state.operations, state.percent, kPercentTotal);
}

}   // namespace

void newCloneProgressOpCallback(unsigned int operation, unsigned int count)
{
    if (count == 0)
        return;
    gvPercent.setNotification(kCloneProgress);
    gvPercent.setOperation(quint16(operation), quint16(count));
}

void newCloneProgressCallback(unsigned long long done, unsigned long long total)
{
    if (total == 0)
        return;
    // Wide enough that done × 100 cannot wrap.
    const quint64 percent = quint64((unsigned __int128)done * kPercentTotal / total);
    // The division rounds down, so 999 of 1000 gives 99, and 100 comes only when done reaches
    // total. The value is stored before sending, because sendProgress takes it from gvPercent.
    const bool changed = gvPercent.setPercent(done == 0 ? 0 : percent, kPercentTotal);
    if (done == 0 || changed)
        sendProgress();
}
