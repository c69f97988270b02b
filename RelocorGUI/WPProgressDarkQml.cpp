/*
 * Binds the migration page to its QML progress item through one shared transfer operation.
 * Initialize creates the operation at first use and starts it before the base page begins its own
 * work; updateProgress then passes progress events into it. The item learns of the operation in
 * processPageContentChange, which can only hand over what exists at that moment.
 */
#include "RelocorGUI/WPProgressDarkQml.h"

#include "RelocorGUI/CRelocorWizardLogic.h"
#include "RelocorGUI/CRelocorWizardModel.h"
#include "RelocorGUI/CTransferProgressOperation.h"

#include "platform/zlvgui/QuickItemUtils.h"

#include <QQuickItem>

namespace {

// Shares of the bar: where the wizard goes on after the migration, it fills half.
const int kWeightWithMoreWork = 50;
const int kWeightWhole = 100;

} // namespace

CWPProgressDarkQml::CWPProgressDarkQml(CAbstractWizardModel& model, int pageId, QObject* parent)
    : CWPProgress(model, pageId, parent)
{
}

QUrl CWPProgressDarkQml::pageQml() const
{
    return QUrl(QStringLiteral("qrc:/qml/WPProgressDark.qml"));
}

CContentInfo* CWPProgressDarkQml::createContentInfo(CDeclarativeWizardContentProvider* provider,
                                                    const QVariantMap& properties)
{
    // The page's QML, not the widget that stands for the page in a widget wizard.
    return CDeclarativeWizardPage::createContentInfo(provider, properties);
}

void CWPProgressDarkQml::processPageContentChange(QQuickItem* item)
{
    // A null item, or content without a child of this name, is left alone; the page then has no
    // item bound to the operation.
    if (QQuickItem* progress = item ? findChildItem(item, QStringLiteral("objTransferProgress")) : nullptr)
        progress->setProperty("progressOperation", QVariant::fromValue<QObject*>(m_operation));
}

void CWPProgressDarkQml::Initialize()
{
    // A page initialized again keeps its operation and the weight chosen the first time; only
    // start() is repeated.
    if (!m_operation) {
        // Both conditions are needed for the half bar: with the flag set and a VM to create the
        // weight is 50, otherwise 100. A failed read counts as a VM to create.
        const bool halfBar = (getZRModel()->getParams().flags & WizardFlags::FinishWithMigration) &&
                             GetVal(ZlvZRVMigration_IsVmMustCreated, getZRLogic()->GetMigrationHandle(), true);
        m_operation = new CTransferProgressOperation(this, halfBar ? kWeightWithMoreWork : kWeightWhole);
    }
    m_operation->start();
    CWPProgress::Initialize();
}

void CWPProgressDarkQml::updateProgress(int stage, int stagePercent, int percent)
{
    // Events that come before Initialize has made the operation are dropped.
    if (m_operation)
        m_operation->update(stage, stagePercent, percent);
}

CTransferProgressOperation* CWPProgressDarkQml::operation() const
{
    return m_operation;
}
