/*
 * Shows the end of the migration and does the closing work when the page is committed. The view is
 * told whether a VM was to be created and on which side the wizard runs. Commit acts only in the
 * app-store edition, where it either removes the created data or opens the folder above the
 * destination. It answers false in one case, when the destination cannot be read.
 */
#include "RelocorGUI/WPSummary.h"

#include "RelocorGUI/CRelocorWizardLogic.h"
#include "RelocorGUI/CRelocorWizardModel.h"
#include "RelocorGUI/WizardPageId.h"
#include "RelocorGUI/ZRVCallUtils.h"

#include "agent/app/kit/UiConstants.h"
#include "common/Logger.h"
#include "platform/zlvgui/CContentInfo.h"
#include "platform/zlvgui/CDeclarativeWizardContentProvider.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QQuickItem>
#include <QUrl>

namespace {

const char kCategory[] = "RelocorWizardModel";
const char kPageQml[] = "qrc:/qml/WPSummary.qml";

} // namespace

CWPSummary::CWPSummary(CAbstractWizardModel& model, int pageId, QObject* parent)
    : CRelocorWizardPageLogicWrap(model, pageId, parent)
{
    setTitle(QObject::tr(ID_TEXT_SUMMARY_PAGE_TITLE));
}

int CWPSummary::getHelpTopicId()
{
    return getWizardHelpTopic();
}

QUrl CWPSummary::pageQml() const
{
    return QUrl(QLatin1String(kPageQml));
}

CContentInfo* CWPSummary::createContentInfo(CDeclarativeWizardContentProvider* provider, const QVariantMap& properties)
{
    return new CQmlContentInfo(pageQml(), provider, properties, nullptr);
}

void CWPSummary::processPageContentChange(QQuickItem* item)
{
    if (!item)
        return;
    ZrvHandleWrap hMigration = getZRLogic()->GetMigrationHandle();
    ZLV_BOOL bVmMustCreated = 0;
    // The flag starts at 0, so a failed read that writes nothing is shown as a migration without a
    // VM.
    ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_IsVmMustCreated, ( hMigration, &bVmMustCreated ));
    item->setProperty("migratedAsVm", bVmMustCreated != 0);
    item->setProperty("migrationSide", getZRModel()->isOnAgent() ? QStringLiteral("onAgent") : QStringLiteral("onClient"));
    CRelocorWizardPageLogicWrap::processPageContentChange(item);
}

int CWPSummary::GetDefNextPageId()
{
    return WP_NONE;
}

bool CWPSummary::Commit()
{
    if (!getZRModel()->isAppStoreEdition())
        return true;
    ZrvHandleWrap hMigration = getZRLogic()->GetMigrationHandle();
    ZLV_BOOL vm_created = 0;
    // Called directly because the checked-call macro does not hand back the result. It must be
    // tested before the flag: after a failure vm_created may still be 0, which would lead to the
    // removal below.
    const ZLV_INT32 rc = ZlvZRVMigration_IsVmMustCreated(hMigration, &vm_created);
    if (rc < 0) {
        // Not knowing whether a VM was made must not cost the user the migrated data.
        ZrvLogFailedCall("ZlvZRVMigration_IsVmMustCreated", "( hMigration, &vm_created )", __FILE__, __LINE__,
                         __FUNCTION__);
        return true;
    }
    if (!vm_created) {
        // A failed removal is logged and does not keep the wizard from finishing.
        ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_RemoveCreatedData, ( hMigration ));
        return true;
    }
    QString destination;
    const int result = ZlvZRV::GetQStr(ZlvZRVMigration_GetDestinationDir, hMigration, destination);
    if (result < 0) {
        log_release("", kCategory, 0, "Error : Unable to get migration destination dir error 0x%X", unsigned(result));
        return false;
    }
    // cleanPath drops a trailing slash first: "/VMs/New/" becomes "/VMs/New", whose absolutePath
    // is "/VMs". With the slash left in, the result would be "/VMs/New" itself, not the folder
    // that holds it.
    const QString parent = QFileInfo(QDir::cleanPath(destination)).absolutePath();
    QDesktopServices::openUrl(QUrl::fromLocalFile(parent));
    return true;
}
