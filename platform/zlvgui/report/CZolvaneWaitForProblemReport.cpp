/*
 * Shows a message, a busy bar and a Cancel button, and passes cancelling through reject(), which
 * announces it before the dialog closes.
 */
#include "platform/zlvgui/report/CZolvaneWaitForProblemReport.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

CZolvaneWaitForProblemReport::CZolvaneWaitForProblemReport(QWidget* parent, Qt::WindowFlags flags)
    : CBaseDialog(parent, flags)
{
    setWindowTitle(QCoreApplication::applicationName());
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(tr("Collecting information about the problem. Please wait..."), this);
    text->setObjectName(QStringLiteral("waitText"));
    layout->addWidget(text);
    auto* busy = new QProgressBar(this);
    // Equal limits of 0 make the bar show movement instead of a percentage, since the duration is
    // unknown.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setMinimumWidth(360);
    layout->addWidget(busy);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &CZolvaneWaitForProblemReport::reject);
    layout->addWidget(buttons);
}

void CZolvaneWaitForProblemReport::reject()
{
    // Emitted before the base class closes the dialog, so directly connected slots run while it is
    // still open.
    emit reportCanceled();
    CBaseDialog::reject();
}
