/*
 * Switches the window between main-window content and the migration wizard through signals.
 * start() creates the window and the main window controller, whose signals lead to
 * startWizardModel() or to quitting; the wizard's finished signal leads back to the same
 * controller or ends the event loop. The window, controller and wizard model are held in
 * QPointers, which own nothing and turn null when their object is deleted, so slots that run later
 * can test them.
 */
#include "agent/app/AppController.h"

#include "agent/app/CAgentApplication.h"
#include "RelocorGUI/CRelocorWizardModel.h"

#include "common/Logger.h"
#include "common/ZolvaneDirs.h"
#include "platform/zlvgui/CContent.h"
#include "platform/zlvgui/CContentArea.h"
#include "platform/zlvgui/CContentWindow.h"
#include "platform/zlvgui/CDeclarativeWizardContentProvider.h"
#include "platform/zlvgui/CMessageManager.h"
#include "platform/zlvgui/DeclarativeWidgets.h"
#include "platform/zlvgui/WidgetUtils.h"
#include "platform/zlvgui/ZlvGui.h"
#include "platform/zlvgui/ZlvGuiResult.h"

#include <QApplication>

// The main window's QML lives in this static library's resources.
static void registerAgentResources()
{
    // Q_INIT_RESOURCE cannot be used inside a namespace, so its function stands outside Relocor;
    // without the call the linker may drop the static library's resource data.
    Q_INIT_RESOURCE(agent);
}

namespace Relocor {

namespace {

const char kLog[] = "hostshifter";

CContentArea* areaOf(CContentWindow* window)
{
    return window ? window->contentWidget()->contentArea() : nullptr;
}

} // namespace

AppController::AppController(QObject* parent) : QObject(parent), m_application(parent)
{
    registerAgentResources();
    // Made by the application object itself, so the library has the QApplication it needs.
    static_cast<void>(ZlvGui::init(ZolvaneDirs::getBuildExecutionMode()));
    ZlvGui::setAppGuiName(QStringLiteral("Zolvane Relocor Agent"));
    DeclarativeWidgets::initialize();
    // Qt would otherwise quit by itself when the last window closes; here the slots for the closed
    // main window and the finished wizard decide that.
    QApplication::setQuitOnLastWindowClosed(false);
}

AppController::~AppController() = default;

CContentWindow* AppController::contentWindow() const
{
    return m_contentWindow;
}

void AppController::releaseContent()
{
    // Deleting one provider may delete others nested below it, as findChildren() searches
    // recursively. The QPointers turn null then, and deleting null does nothing.
    QList<QPointer<CContentProvider>> providers;
    for (CContentProvider* provider : findChildren<CContentProvider*>())
        providers.append(provider);
    for (const QPointer<CContentProvider>& provider : qAsConst(providers))
        delete provider.data();
}

CRelocorWizardModel* AppController::wizardModel() const
{
    return m_wizardModel;
}

QVariantMap AppController::contentStyleProperties()
{
    return {{QStringLiteral("wizardStyleType"), QStringLiteral("zf10")}};
}

void AppController::start()
{
    m_contentWindow = createContentWindow();
    // The window stays hidden until the content reports that it is loaded. The connection is by
    // name because the content is known here only as a QObject.
    QObject* content = createMainWndController(areaOf(m_contentWindow), GUI::SlideAnimation);
    if (content)
        connect(content, SIGNAL(contentLoaded(QObject*)), m_contentWindow, SLOT(show()));
}

CContentWindow* AppController::createContentWindow()
{
    auto* window = new CContentWindow(nullptr, {});
    window->setWindowTitle(QCoreApplication::applicationName());
    WidgetUtils::setWindowResizeEnabled(window, false);
    return window;
}

QObject* AppController::createMainWndController(CContentArea* area, GUI::ContentAnimationType animation)
{
    // Connected before start(), so no signal sent during it is missed. When the wizard returns,
    // this controller is started again rather than rebuilt, which keeps each connection single.
    m_mainWndController = new MainWndController(m_application);
    connect(m_mainWndController, &MainWndController::mainWndClosed, this, &AppController::onMainWndClosed);
    connect(m_mainWndController, &MainWndController::useExternalStorageSelected, this,
            &AppController::onUseExternalStorageSelected);
    return m_mainWndController->start(area, contentStyleProperties(), animation);
}

WizardModelParams AppController::wizardModelParams(const QStringList& arguments)
{
    WizardModelParams params;
    params.side = WizardSide::Agent;
    params.productType = 1;
    params.flags = WizardFlags::AgentDefaults;
    // Each mode adds its flag to the defaults, so both options together set both; the strings must
    // equal whole arguments.
    if (arguments.contains(QStringLiteral("--custom-mode")))
        params.flags |= WizardFlags::CustomVolumeSelection;
    if (arguments.contains(QStringLiteral("--data-disks-mode")))
        params.flags |= WizardFlags::DataDisksMode;
    if (CAgentApplication::isAppStoreEdition())
        params.flags |= WizardFlags::AppStoreEdition;
    params.styleSheet = wizardStyleSheet();
    return params;
}

int AppController::startWizardModel(CContentArea* area)
{
    auto* model = new CRelocorWizardModel(wizardModelParams(QCoreApplication::arguments()), this);
    // Only a negative result is a failure. m_wizardModel and the window are touched after this
    // check, so a failed start leaves the current content in place.
    const int result = model->initWizardModel();
    if (result < 0) {
        ZLV_LOG(0, kLog, "Failed to initialize Relocor wizard model, 0x%x", unsigned(result));
        delete model;
        return result;
    }
    m_wizardModel = model;
    if (!area) {
        m_contentWindow = createContentWindow();
        area = areaOf(m_contentWindow);
    }
    auto* provider = new CDeclarativeWizardContentProvider(area, model, area->window(), this);
    CContent* content = provider->startWizard(contentStyleProperties(), GUI::SlideAnimation);
    if (content)
        connect(content, SIGNAL(contentLoaded(QObject*)), area->window(), SLOT(show()), Qt::QueuedConnection);
    // Queued, so the slot runs from the event loop and not inside the model's own emitting call.
    connect(model, &CAbstractWizardModel::finished, this, &AppController::onRelocorWizardModelFinished,
            Qt::QueuedConnection);
    connect(model, &CRelocorWizardModel::helpTopicRequired, this, &AppController::showHelpTopic);
    return 0;
}

void AppController::onUseExternalStorageSelected()
{
    if (startWizardModel(areaOf(m_contentWindow)) >= 0)
        return;
    MessageParams params(MESSAGE_KIND_COMPONENTS_MISSING, nullptr);
    params.setParent(m_contentWindow);
    params.setShortMsg(tr("Some of the components required for migration are missing."));
    params.setLongMsg(tr("Please reinstall %1 and try again. If the problem persists, contact the Zolvane support "
                         "team for assistance.")
                          .arg(QCoreApplication::applicationName()));
    CMessageManager::instance()->showMessageBox(params);
}

void AppController::onMainWndClosed(MainWndController::CloseReason reason)
{
    ZLV_LOG(0, kLog, "Main window closed, reason: %d", int(reason));
    // Other reasons are only logged, and the program goes on.
    if (reason == MainWndController::WindowClosed)
        QCoreApplication::quit();
}

void AppController::onRelocorWizardModelFinished(int result)
{
    ZLV_LOG(0, kLog, "Relocor wizard model finished with %d", result);
    if (result != CRelocorWizardModel::kResultBackToAgent) {
        QCoreApplication::quit();
        return;
    }
    if (!m_mainWndController)
        return;
    QObject* content =
        m_mainWndController->start(areaOf(m_contentWindow), contentStyleProperties(), GUI::FadeAnimation);
    // The old model is kept until the new content is ready, then deleted from the event loop,
    // which also clears m_wizardModel. Without content no connection is made and the model stays.
    if (content && m_wizardModel)
        connect(content, SIGNAL(contentReady()), m_wizardModel, SLOT(deleteLater()));
}

void AppController::showHelpTopic(int topic)
{
    // Does nothing if the application object is gone or of another class.
    if (auto* app = qobject_cast<CAgentApplication*>(m_application))
        app->showHelp(uint(topic), nullptr);
}

} // namespace Relocor
