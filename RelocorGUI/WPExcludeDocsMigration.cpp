/*
 * Offers one box for leaving out documents that were moved earlier. The constructor builds the
 * widgets in code on the wizard's source page, and ticking the box changes nothing in the
 * migration by itself. Commit reads the box once and writes three settings to the migration
 * handle: the exclusion itself, the browser settings and the documents mode.
 */
#include "RelocorGUI/WPExcludeDocsMigration.h"

#include "RelocorGUI/CRelocorWizardLogic.h"
#include "RelocorGUI/CRelocorWizardModel.h"
#include "RelocorGUI/WizardPageId.h"
#include "RelocorGUI/WizardRouting.h"
#include "RelocorGUI/ZRVCallUtils.h"

#include "agent/app/kit/UiConstants.h"
#include "common/Logger.h"
#include "platform/zlvgui/CMultilineCheckBox.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWizardPage>

namespace {

const char kCategory[] = "RelocorWizardModel";

} // namespace

CWPExcludeDocsMigration::CWPExcludeDocsMigration(CAbstractWizardModel& model, int pageId, QObject* parent)
    : CRelocorWizardPageLogicWrap(model, pageId, parent)
{
    QWizardPage* source = sourcePage();
    source->setObjectName(QStringLiteral("WPExcludeDocsMigration"));
    auto* layout = new QVBoxLayout(source);
    auto* description = new QLabel(
        QObject::tr("If you have already used the OS X Migration Assistant (or another method) to move your Documents, "
                    "Pictures, Downloads, Music, Videos and browser Bookmark settings from your PC to your Mac and do "
                    "not want to move them again, please check the box below. If this box is checked, Zolvane will "
                    "only move your Windows applications to your Mac."),
        source);
    description->setObjectName(QStringLiteral("m_lblDescription"));
    description->setWordWrap(true);
    m_chbDocsAlreadyMigrated = new CMultilineCheckBox(source);
    m_chbDocsAlreadyMigrated->setObjectName(QStringLiteral("m_chbDocsAlreadyMigrated"));
    m_chbDocsAlreadyMigrated->setProperty(
        "text", QObject::tr("I have already moved my Documents, Pictures, Downloads, Music, Videos and Bookmarks from "
                            "my PC to my Mac"));
    layout->addWidget(description);
    layout->addWidget(m_chbDocsAlreadyMigrated);
    // The stretch takes up the spare height, so the text and the box stay at the top.
    layout->addStretch(1);
    setTitle(QObject::tr(ID_TEXT_PAGE_EXCLUDE_DOCS_MIGRATION_TITLE));
}

int CWPExcludeDocsMigration::getHelpTopicId()
{
    return getWizardHelpTopic();
}

void CWPExcludeDocsMigration::OnClientNotification(MigrationNotification type, err_status_t error)
{
    log_release("", kCategory, 2, "Client computer notification, type = %u, error = 0x%x", unsigned(type),
                unsigned(error));
    // Other notifications are logged and have no further effect on this page.
    if (type == MN_DISCONNECT)
        handleConnectionLost();
}

int CWPExcludeDocsMigration::GetNextPageId()
{
    // The real next page depends on the logic's current state, whereas the default below is fixed.
    return WizardRouting::profileOrDestinationPage(*getZRLogic());
}

int CWPExcludeDocsMigration::GetDefNextPageId()
{
    return WP_SELECT_VM_PROFILE;
}

bool CWPExcludeDocsMigration::IsPresentInTOC(QString& name)
{
    name = QObject::tr(ID_TEXT_PAGE_EXCLUDE_DOCS_MIGRATION_TOC_NAME);
    return true;
}

bool CWPExcludeDocsMigration::Commit()
{
    const bool bDocsToBeExcluded = m_chbDocsAlreadyMigrated->checkState() == Qt::Checked;
    log_release("", kCategory, 0, "Exclude Documents migration mode is %s", bDocsToBeExcluded ? "ON" : "OFF");
    ZrvHandleWrap& hMigration = getZRLogic()->GetMigrationHandle();
    // All three settings are written for a ticked and for an unticked box alike, so coming back
    // and clearing the tick undoes the earlier choice.
    ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_SetExcludeDocItemsMigration, (hMigration, TO_ZLV_BOOL(bDocsToBeExcluded)));
    // Ticked on the client, browser settings are off and the mode is DMM_NONE; ticked on the
    // agent, the mode is the same but browser settings stay on. Unticked, they are on and the mode
    // is DMM_CURRENT_USER on either side.
    const ZLV_BOOL enableBrowserSettings = TO_ZLV_BOOL(!bDocsToBeExcluded || getZRModel()->isOnAgent());
    const ZLV_INT32 docsMigrationMode = bDocsToBeExcluded ? DMM_NONE : DMM_CURRENT_USER;
    ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_SetBrowserSettingsMigrationEnabled, (hMigration, enableBrowserSettings));
    ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_SetDocsMigrationMode, (hMigration, docsMigrationMode));
    return true;
}
