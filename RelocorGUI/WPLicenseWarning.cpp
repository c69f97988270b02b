/*
 * Shows a Windows licence notice and keeps the page invalid until its box is ticked. The
 * constructor builds the widgets and picks the text for the edition; a change of the box is
 * announced as DataChanged, and IsDataValid then reads the box itself. Commit and the choice of
 * the real next page are inherited from IWPPrepareForMigrate.
 */
#include "RelocorGUI/WPLicenseWarning.h"

#include "RelocorGUI/CRelocorWizardModel.h"
#include "RelocorGUI/WizardPageId.h"

#include "agent/app/kit/UiConstants.h"
#include "common/Logger.h"

#include <QCheckBox>
#include <QLabel>
#include <QVBoxLayout>
#include <QWizardPage>

namespace {

const char kCategory[] = "RelocorWizardModel";
const QChar kRegistered(0x00AE);

} // namespace

CWPLicenseWarning::CWPLicenseWarning(CAbstractWizardModel& model, int pageId, QObject* parent)
    : IWPPrepareForMigrate(model, pageId, parent)
{
    QWizardPage* source = sourcePage();
    source->setObjectName(QStringLiteral("WPLicenseWarning"));
    auto* layout = new QVBoxLayout(source);
    m_lblActivationWng = new QLabel(source);
    m_lblActivationWng->setObjectName(QStringLiteral("m_lblActivationWng"));
    m_lblActivationWng->setAlignment(Qt::AlignCenter);
    m_lblActivationWng->setWordWrap(true);
    m_chbKey = new QCheckBox(QObject::tr("I want to continue"), source);
    m_chbKey->setObjectName(QStringLiteral("m_chbKey"));
    // Equal stretches above and below keep the text and the box in the middle of the page.
    layout->addStretch(1);
    layout->addWidget(m_lblActivationWng);
    layout->addWidget(m_chbKey, 0, Qt::AlignHCenter);
    layout->addStretch(1);

    setTitle(QObject::tr(ID_TEXT_PAGE_WINDOWS_LICENSE_TITLE));
    const char* text =
        getZRModel()->isAppStoreEdition() ? ID_TEXT_REACTIVATION_WARNING_APPSTORE : ID_TEXT_REACTIVATION_WARNING;
    // Puts U+00AE, the registered sign, at each "%1"; a translation without the marker passes
    // through unchanged, where arg() would print a warning.
    m_lblActivationWng->setText(QObject::tr(text).replace(QLatin1String("%1"), kRegistered));
    connect(m_chbKey, &QCheckBox::stateChanged, this, &CRelocorWizardPageLogicWrap::DataChanged);
}

int CWPLicenseWarning::getHelpTopicId()
{
    return getWizardHelpTopic();
}

void CWPLicenseWarning::OnClientNotification(MigrationNotification type, err_status_t error)
{
    log_release("", kCategory, 2, "Client computer notification, type = %u, error = 0x%x", unsigned(type),
                unsigned(error));
    if (type == MN_DISCONNECT)
        handleConnectionLost();
}

int CWPLicenseWarning::GetDefNextPageId()
{
    return WP_PROGRESS;
}

bool CWPLicenseWarning::IsPresentInTOC(QString& name)
{
    name = QObject::tr(ID_TEXT_PAGE_WINDOWS_LICENSE_TOC_NAME);
    return true;
}

bool CWPLicenseWarning::IsDataValid() const
{
    // Nothing clears the box, so a tick from an earlier visit still counts.
    return m_chbKey->checkState() == Qt::Checked;
}
