/*
 * Runs a wizard inside a content area. startWizard puts the model's frame there; once that has
 * loaded, onFrameLoaded makes the page area within it, adds the keyboard shortcuts and starts the
 * controller. From then on the controller's page changes drive showPage, which asks the page for
 * its content and reports back to it when the view is loaded and ready. Guarded pointers let the
 * area, model, window and pages go away independently.
 */
#include "platform/zlvgui/CDeclarativeWizardContentProvider.h"

#include "common/Logger.h"
#include "platform/zlvgui/CAbstractWizardModel.h"
#include "platform/zlvgui/CContent.h"
#include "platform/zlvgui/CContentArea.h"
#include "platform/zlvgui/CContentInfo.h"
#include "platform/zlvgui/CDeclarativeWizardPage.h"
#include "platform/zlvgui/FocusChain.h"
#include "platform/zlvgui/QuickItemUtils.h"
#include "platform/zlvgui/WizardStyles.h"

#include <QQuickItem>
#include <QShortcut>
#include <QWidget>

namespace {

// The frame's QML must have an item of this name; without it no page area is made and showPage
// returns early.
const char kPageAreaName[] = "wizardPageAreaObject";

} // namespace

CDeclarativeWizardContentProvider::CDeclarativeWizardContentProvider(CContentArea* area, CAbstractWizardModel* model,
                                                                     QWidget* window, QObject* parent)
    : CContentProvider(parent, model), m_area(area), m_model(model), m_window(window)
{
    if (m_model)
        connect(m_model->wizardCtrl(), &CWizardController::currentPageChanged, this,
                &CDeclarativeWizardContentProvider::showPage);
}

CDeclarativeWizardContentProvider::~CDeclarativeWizardContentProvider()
{
    // The shortcuts are children of the window and would outlive this provider. If the window went
    // first, the guarded pointers are null and the deletes do nothing.
    for (const QPointer<QShortcut>& shortcut : qAsConst(m_shortcuts))
        delete shortcut.data();
    delete m_pageArea.data();
}

CAbstractWizardModel* CDeclarativeWizardContentProvider::wizardModel() const
{
    return m_model;
}

CContentArea* CDeclarativeWizardContentProvider::contentArea() const
{
    return m_area;
}

QWidget* CDeclarativeWizardContentProvider::window() const
{
    return m_window;
}

CWizardController* CDeclarativeWizardContentProvider::wizardCtrl() const
{
    return m_model ? m_model->wizardCtrl() : nullptr;
}

CContentArea* CDeclarativeWizardContentProvider::pageArea() const
{
    return m_pageArea;
}

CContent* CDeclarativeWizardContentProvider::pageContent() const
{
    return m_pageContent;
}

CContent* CDeclarativeWizardContentProvider::startWizard(const QVariantMap& properties,
                                                         GUI::ContentAnimationType animation)
{
    if (!m_area || !m_model) {
        ZLV_LOG(L_FATAL, "ZlvGui", "A wizard needs a content area and a model");
        return nullptr;
    }
    // Kept because pageProperties copies them into the context of each page shown later.
    m_startProperties = properties;
    const QString styleType = properties.value(QStringLiteral("wizardStyleType")).toString();
    // A repeated start replaces the style objects; on the first one both pointers are null.
    delete m_pageStyle.data();
    delete m_wizardStyle.data();
    m_pageStyle = WizardStyles::createPageStyle(styleType, this);
    m_wizardStyle = WizardStyles::createWizardStyle(styleType, this);

    QVariantMap context = properties;
    // Replaces a caller's value of the same name, so the frame sees the real model.
    context.insert(QStringLiteral("wizardModel"), QVariant::fromValue<QObject*>(m_model.data()));
    // onFrameLoaded is connected after setContent returns, so it hears a contentLoaded that comes
    // later, not one sent during the call.
    CContent* frame = m_area->setContent(new CQmlContentInfo(m_model->wizardQml(), this, context), animation);
    if (frame)
        connect(frame, &CContent::contentLoaded, this, &CDeclarativeWizardContentProvider::onFrameLoaded);
    return frame;
}

void CDeclarativeWizardContentProvider::onFrameLoaded(QObject* root)
{
    // The page area has to exist before the controller starts, because showPage gives up without
    // one.
    QQuickItem* item = findChildItem(qobject_cast<QQuickItem*>(root), QString::fromLatin1(kPageAreaName));
    if (!item) {
        ZLV_LOG(L_FATAL, "ZlvGui", "The wizard's frame has no item '%s' for its pages", kPageAreaName);
    } else if (!m_pageArea) {
        m_pageArea = new CContentArea(item, m_window, this);
    }
    // Added once only: two shortcuts for the same key in one window would be ambiguous, and Qt
    // would then not emit activated.
    if (m_window && m_shortcuts.isEmpty()) {
        CWizardController* ctrl = wizardCtrl();
        auto add = [this](const QKeySequence& key, auto action) {
            auto* shortcut = new QShortcut(key, m_window);
            connect(shortcut, &QShortcut::activated, this, action);
            m_shortcuts << shortcut;
        };
        // Key_Return is the main key and Key_Enter the one on the keypad, so both are needed.
        add(QKeySequence(Qt::Key_Return), [ctrl] { ctrl->triggerDefaultAction(); });
        add(QKeySequence(Qt::Key_Enter), [ctrl] { ctrl->triggerDefaultAction(); });
        add(QKeySequence(Qt::Key_F1), [ctrl] { ctrl->help(); });
    }
    CWizardController* ctrl = wizardCtrl();
    // A controller already running keeps its place: its current page is shown in the new frame
    // instead of starting over.
    if (!ctrl->isStarted())
        ctrl->start();
    else
        showPage(ctrl->currentPageId());
}

QVariantMap CDeclarativeWizardContentProvider::pageProperties(CDeclarativeWizardPage* page) const
{
    QVariantMap properties = m_startProperties;
    // Inserted after the start properties, so these four names win over start properties called
    // the same.
    properties.insert(QStringLiteral("pageStyle"), QVariant::fromValue<QObject*>(m_pageStyle.data()));
    properties.insert(QStringLiteral("wizardStyle"), QVariant::fromValue<QObject*>(m_wizardStyle.data()));
    properties.insert(QStringLiteral("wizardModel"), QVariant::fromValue<QObject*>(m_model.data()));
    properties.insert(QStringLiteral("wizardPage"), QVariant::fromValue<QObject*>(page));
    return properties;
}

// The current page's view goes into the page area; the page hears when it is in place.
void CDeclarativeWizardContentProvider::showPage(int pageId)
{
    // Before the frame is in place a page change has no effect here; onFrameLoaded shows the page
    // later.
    if (!m_pageArea || !m_model)
        return;
    auto* page = qobject_cast<CDeclarativeWizardPage*>(m_model->page(pageId));
    // A repeated signal for the shown page must not rebuild its view. If its content is gone or
    // was never made, the page is shown again.
    if (page && page == m_shownPage && m_pageContent)
        return;
    // A page no longer among the pages visited was left backwards.
    const bool backwards = m_shownPage && !wizardCtrl()->history().contains(m_shownPage->pageId());
    if (m_shownPage)
        m_shownPage->m_contentItem = nullptr;
    m_shownPage = page;
    // Cleared before the new content is made, so that late signals from the old content fail the
    // comparison in the handlers below.
    m_pageContent = nullptr;
    if (!page) {
        ZLV_LOG(L_WARN, "ZlvGui", "Wizard page %d has no view", pageId);
        return;
    }
    CContentInfo* info = page->createContentInfo(this, pageProperties(page));
    if (!info) {
        ZLV_LOG(L_FATAL, "ZlvGui", "Wizard page %d gave no content to show", pageId);
        return;
    }
    // Going back from page 3 to page 2 takes 3 out of the history, so the view fades; going on
    // from 2 to 3 leaves 2 in it, so the view slides.
    CContent* content = m_pageArea->setContent(info, backwards ? GUI::FadeAnimation : GUI::SlideAnimation);
    m_pageContent = content;
    if (!content)
        return;
    // The page may be deleted, or another one shown, before its view has loaded; the handlers
    // check for both.
    QPointer<CDeclarativeWizardPage> guard(page);
    connect(content, &CContent::contentLoaded, this, [this, guard, content](QObject* root) {
        if (!guard || content != m_pageContent)
            return;
        // Null when the view is a widget. The item is stored before the page is told, so
        // pageContentItem() already answers inside processPageContentChange.
        auto* item = qobject_cast<QQuickItem*>(root);
        guard->m_contentItem = item;
        // The keys go to the new page's first control; a page without one leaves them where
        // they are (on the button that brought it, say).
        FocusChain::focusFirstIn(content->view(), Qt::OtherFocusReason);
        guard->processPageContentChange(item);
    });
    connect(content, &CContent::contentReady, this, [this, guard, content] {
        if (guard && content == m_pageContent)
            guard->processPageContentReady();
    });
}

bool CDeclarativeWizardContentProvider::onCloseRequest()
{
    // Without a model there is no controller to object, and the window may close.
    CWizardController* ctrl = wizardCtrl();
    return !ctrl || ctrl->requestClose();
}
