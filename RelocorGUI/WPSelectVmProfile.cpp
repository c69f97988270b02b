/*
 * Lets the user pick a VM profile and carries its number between the migration and the QML item.
 * When the content arrives, the profile list and the stored type are written into the item's
 * properties; Commit reads the type back and stores it in the migration. Until then the choice
 * lives in the item alone, since this class has no field for it.
 */
#include "RelocorGUI/WPSelectVmProfile.h"

#include "RelocorGUI/CRelocorWizardLogic.h"
#include "RelocorGUI/CRelocorWizardModel.h"
#include "RelocorGUI/WizardPageId.h"
#include "RelocorGUI/ZRVCallUtils.h"

#include "agent/app/kit/UiConstants.h"
#include "common/Logger.h"
#include "platform/zlvgui/CContentInfo.h"
#include "platform/zlvgui/CDeclarativeWizardContentProvider.h"
#include "platform/zlvgui/CVmProfileDataObject.h"
#include "platform/zlvgui/CWizardController.h"

#include <QQuickItem>

namespace {

const char kCategory[] = "RelocorWizardModel";
const char kPageQml[] = "qrc:/qml/WPSelectVmProfile.qml";

} // namespace

CWPSelectVmProfile::CWPSelectVmProfile(CAbstractWizardModel& model, int pageId, QObject* parent)
    : CRelocorWizardPageLogicWrap(model, pageId, parent)
{
    setTitle(QObject::tr(ID_TEXT_SELECT_VM_PROFILE_TITLE));
}

int CWPSelectVmProfile::getHelpTopicId()
{
    return getWizardHelpTopic();
}

QUrl CWPSelectVmProfile::pageQml() const
{
    return QUrl(QLatin1String(kPageQml));
}

CContentInfo* CWPSelectVmProfile::createContentInfo(CDeclarativeWizardContentProvider* provider,
                                                    const QVariantMap& properties)
{
    return new CQmlContentInfo(pageQml(), provider, properties, nullptr);
}

void CWPSelectVmProfile::processPageContentChange(QQuickItem* item)
{
    if (!item)
        return;
    qRegisterMetaType<QList<QObject*>>("QList<QObject*>");
    item->setProperty("profilesModel", QVariant::fromValue(CVmProfileDataObject::vmProfiles()));
    ZrvHandleWrap hMigration = getZRLogic()->GetMigrationHandle();
    // If the read fails and writes nothing, the default 0 is passed on, so the view starts with
    // profile type 0.
    item->setProperty("currentProfileType", int(GetVal(ZlvZRVMigration_GetVmProfileType, hMigration, 0)));
    // goNext is invokable, not a slot: connected through the meta-methods.
    CWizardController* ctrl = getZRModel()->wizardCtrl();
    const QMetaObject* view = item->metaObject();
    // Both lookups go by signature text and give -1 when nothing matches, in which case no
    // connection is made and a double click does nothing. The signal's int is dropped because
    // goNext() takes no argument; the chosen profile reaches the migration through
    // currentProfileType in Commit.
    const int signal = view->indexOfSignal("profileDoubleClicked(int)");
    const int slot = ctrl->metaObject()->indexOfMethod("goNext()");
    if (signal >= 0 && slot >= 0)
        connect(item, view->method(signal), ctrl, ctrl->metaObject()->method(slot));
}

void CWPSelectVmProfile::OnClientNotification(MigrationNotification type, err_status_t error)
{
    log_release("", kCategory, 0, "Client computer notification, type = %u, error = 0x%x", unsigned(type),
                unsigned(error));
    // A disconnect is the one notification acted on here; the others are only logged.
    if (type == MN_DISCONNECT)
        handleConnectionLost();
}

int CWPSelectVmProfile::GetDefNextPageId()
{
    return WP_DESTINATION_PATH;
}

bool CWPSelectVmProfile::IsPresentInTOC(QString&)
{
    return false;
}

bool CWPSelectVmProfile::Commit()
{
    QQuickItem* item = pageContentItem();
    // Without a content item, or with a property that does not convert to a number, the profile
    // becomes 0, and 0 is what gets stored.
    const int profile = item ? item->property("currentProfileType").toInt() : 0;
    log_release("", kCategory, 0, "Selected VM profile %d", profile);
    ZrvHandleWrap migration = getZRLogic()->GetMigrationHandle();
    // A failure to store is logged but does not hold the user on the page, as Commit answers true
    // either way.
    ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_SetVmProfileType, (migration, profile));
    return true;
}
