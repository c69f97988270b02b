/*
 * Reduces the server's notifications to two values, whether a transfer runs and the last result,
 * and derives the whole page from them in refresh(). OnNotification changes only these values and
 * then calls refresh().
 */
#include "agent/app/CPageMigrationProgress.h"

#include "agent/app/CServerModel.h"
#include "platform/agentmodel/AgentNotifications.h"
#include "platform/zlvgui/CProgressIndicator.h"

#include "ui_PageMigrationProgress.h"

#include <QCoreApplication>

namespace Relocor {

CPageMigrationProgress::CPageMigrationProgress(CServerModel* model, QWidget* parent)
    : QWidget(parent), m_ui(new Ui_PageMigrationProgress), m_model(model)
{
    m_ui->setupUi(this);
    m_ui->m_progressIndicator->setAnimationCentered(true);
    connect(model, &CServerModel::notification, this, &CPageMigrationProgress::OnNotification);
    // With no transfer and a successful last result as defaults, a new page starts with the
    // spinner and the text that sends the user to the Mac.
    refresh();
}

CPageMigrationProgress::~CPageMigrationProgress()
{
    delete m_ui;
}

void CPageMigrationProgress::OnNotification(NOTIFICATION_WORKING type, quint32 error)
{
    switch (toAgentNotification(type)) {
    case AgentNotification::MigrationBeginAnswered:
    case AgentNotification::MigrationResumeAnswered:
        m_lastResult = error;
        if (error == Global::ErrorSuccess)
            m_transferring = true;
        break;
    // The error decides what follows: ErrorSuccess returns to the "go to your Mac" text, any other
    // status shows the interruption.
    case AgentNotification::MigrationFinished:
        m_transferring = false;
        m_lastResult = error;
        break;
    case AgentNotification::MigrationCancelAnswered:
        // A refused cancel changes nothing, so a running transfer is still shown as running.
        if (error == Global::ErrorSuccess) {
            m_transferring = false;
            m_lastResult = Global::ErrorSuccess;
        }
        break;
    default:
        break;
    }
    refresh();
}

void CPageMigrationProgress::refresh()
{
    // A running transfer outranks the last result, so the warning appears only when nothing is
    // being transferred and the last result was an error.
    const bool working = m_transferring || m_lastResult == Global::ErrorSuccess;
    m_ui->m_resultIndicator->setVisible(!working);
    m_ui->m_progressIndicator->setVisible(working);
    m_ui->m_progressIndicator->toggleAnimation(working);
    if (m_transferring)
        m_ui->m_migrationStatus->setText(QCoreApplication::translate("QObject", "Transferring..."));
    else if (working)
        m_ui->m_migrationStatus->setText(
            QCoreApplication::translate("QObject", "Please go to your Mac to continue the migration."));
    else
        m_ui->m_migrationStatus->setText(
            QCoreApplication::translate("QObject", "Migration interrupted. Check your Mac for details."));
}

} // namespace Relocor
