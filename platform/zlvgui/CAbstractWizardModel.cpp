/*
 * Ties a wizard together: it owns the controller, the replaceable parts and the pages. Parts go
 * through install(), which gives them their way back to the model. Pages are made on demand by the
 * factory, kept by id and handed to the controller. A page factory has to be set before addPage
 * can make anything.
 */
#include "platform/zlvgui/CAbstractWizardModel.h"

#include "common/Logger.h"
#include "platform/zlvgui/CAbstractWizardActionHandler.h"
#include "platform/zlvgui/CAbstractWizardActionStateProvider.h"
#include "platform/zlvgui/CAbstractWizardPage.h"
#include "platform/zlvgui/CAbstractWizardPageFactory.h"
#include "platform/zlvgui/CAbstractWizardPageFlow.h"
#include "platform/zlvgui/CWizardController.h"

CAbstractWizardModel::CAbstractWizardModel(QObject* parent) : QObject(parent), m_controller(new CWizardController(this))
{
    install(new CAbstractWizardActionStateProvider, m_stateProvider);
    install(new CAbstractWizardActionHandler, m_handler);
}

CAbstractWizardModel::~CAbstractWizardModel()
{
    // Deletes the pages while the members and the controller still exist. Left to the QObject
    // destructor, pages that are children would go only after this class's members were gone.
    deletePages();
}

QUrl CAbstractWizardModel::wizardQml() const
{
    return QUrl(QStringLiteral("qrc:/zlvgui/qml/WizardFrame.qml"));
}

void CAbstractWizardModel::install(CAbstractWizardPart* part, QPointer<CAbstractWizardPart>& slot)
{
    if (!part) {
        ZLV_LOG(L_WARN, "ZlvGui", "A wizard part cannot be replaced by nothing");
        return;
    }
    // Installing the current part again must stop here, as the next step would delete the very
    // part being installed.
    if (part == slot)
        return;
    delete slot.data();
    slot = part;
    part->setParent(this);
    part->m_model = this;
    // Only a page flow has this signal. The connection ends with the old flow when that is
    // deleted, so a replaced flow no longer reaches the controller.
    if (auto* flow = qobject_cast<CAbstractWizardPageFlow*>(part))
        connect(flow, &CAbstractWizardPageFlow::defNextPageIdChanged, m_controller, &CWizardController::onFlowChanged);
}

void CAbstractWizardModel::setPageFlow(CAbstractWizardPageFlow* flow)
{
    install(flow, m_flow);
}

void CAbstractWizardModel::setPageFactory(CAbstractWizardPageFactory* factory)
{
    install(factory, m_factory);
}

void CAbstractWizardModel::setActionStateProvider(CAbstractWizardActionStateProvider* provider)
{
    install(provider, m_stateProvider);
}

void CAbstractWizardModel::setActionHandler(CAbstractWizardActionHandler* handler)
{
    install(handler, m_handler);
}

CAbstractWizardPageFlow* CAbstractWizardModel::pageFlow() const
{
    return static_cast<CAbstractWizardPageFlow*>(m_flow.data());
}

CAbstractWizardPageFactory* CAbstractWizardModel::pageFactory() const
{
    return static_cast<CAbstractWizardPageFactory*>(m_factory.data());
}

CAbstractWizardActionStateProvider* CAbstractWizardModel::actionStateProvider() const
{
    return static_cast<CAbstractWizardActionStateProvider*>(m_stateProvider.data());
}

CAbstractWizardActionHandler* CAbstractWizardModel::actionHandler() const
{
    return static_cast<CAbstractWizardActionHandler*>(m_handler.data());
}

CWizardController* CAbstractWizardModel::wizardCtrl() const
{
    return m_controller;
}

CAbstractWizardPage* CAbstractWizardModel::page(int id) const
{
    return m_pages.value(id);
}

CAbstractWizardPage* CAbstractWizardModel::addPage(int id)
{
    // An id that already has a page returns it, so the factory is not asked twice while the page
    // lives.
    if (CAbstractWizardPage* existing = page(id))
        return existing;
    CAbstractWizardPageFactory* factory = pageFactory();
    if (!factory || id < 0)
        return nullptr;
    CAbstractWizardPage* created = factory->createPage(id, *this);
    if (!created)
        return nullptr;
    if (created->pageId() != id)
        ZLV_LOG(L_WARN, "ZlvGui", "The page made for id %d says it is page %d", id, created->pageId());
    // A page that the factory gave a parent keeps it; any other becomes a child of the model.
    if (!created->parent())
        created->setParent(this);
    m_pages.insert(id, created);
    // Drops an entry left by an earlier page of this id, so that the id stands once in the order,
    // at its newest place.
    m_creationOrder.removeAll(id);
    m_creationOrder.append(id);
    m_controller->attachPage(created);
    return created;
}

bool CAbstractWizardModel::rollbackTo(int id)
{
    return m_controller->rollbackTo(id);
}

bool CAbstractWizardModel::isRollingBack() const
{
    return m_controller->isRollingBack();
}

void CAbstractWizardModel::done(int result)
{
    if (m_finished)
        return;
    // Set before the buttons are updated, because the default state provider reads hasFinished()
    // to disable Back, Next and Finish. The signal comes last, when the model already counts as
    // ended.
    m_finished = true;
    m_controller->updateWizardActions();
    emit finished(result);
}

bool CAbstractWizardModel::hasFinished() const
{
    return m_finished;
}

void CAbstractWizardModel::deletePages()
{
    // Deletes the newest page first: pages created as 1, 3, 2 go as 2, 3, 1. Each is taken out of
    // the map before it is deleted, so page() no longer returns it while its destructor runs.
    while (!m_creationOrder.isEmpty())
        delete m_pages.take(m_creationOrder.takeLast()).data();
    m_pages.clear();
}
