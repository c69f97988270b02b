/*
 * Builds the widget that shows one piece of content and takes it down again. QML gets a view that
 * is created and owned here, while widget content borrows the caller's widget and makes it a child
 * of the host. The area drives the rest: it waits while isLoading holds, calls announceLoaded when
 * the content is in place and unload when other content replaces it. A failed load leaves m_root
 * null and m_result at ContentLoad, and contentLoaded is then not emitted.
 */
#include "platform/zlvgui/CContent.h"

#include "common/Logger.h"
#include "platform/zlvgui/CContentArea.h"
#include "platform/zlvgui/CContentInfo.h"
#include "platform/zlvgui/CContentProvider.h"
#include "platform/zlvgui/ContentScrollArea.h"
#include "platform/zlvgui/DeclarativeWidgets.h"
#include "platform/zlvgui/FocusChain.h"
#include "platform/zlvgui/QuickItemUtils.h"
#include "platform/zlvgui/ZlvGuiResult.h"

#include <QQmlContext>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickWidget>
#include <QWidget>

namespace {

// A view whose Tab and Backtab go along the window's one chain of widgets and items, rather than
// round its own items only.
class DeclarativeView : public QQuickWidget {
public:
    using QQuickWidget::QQuickWidget;

protected:
    bool focusNextPrevChild(bool next) override
    {
        // The view's own focus order is used only when the chain did not take the focus.
        return FocusChain::move(window(), next) || QQuickWidget::focusNextPrevChild(next);
    }
};

} // namespace

CContent::CContent(CContentInfo* info, QWidget* host, CContentArea* area, bool scrolls)
    : QObject(area), m_info(info), m_host(host)
{
    // An info that has a parent already stays with it and may be deleted before this content,
    // which is why provider() checks m_info.
    if (!info->parent())
        info->setParent(this);

    if (auto* qml = qobject_cast<CQmlContentInfo*>(info)) {
        DeclarativeWidgets::initialize();
        auto* view = new DeclarativeView(host);
        view->hide();
        // What the QML leaves unpainted shows what lies below: a page over its wizard's frame.
        view->setClearColor(Qt::transparent);
        view->setResizeMode(QQuickWidget::SizeRootObjectToView);
        QQmlContext* context = view->rootContext();
        // The context is filled before setSource, because bindings may read these names while the
        // QML loads.
        context->setContextProperty(QStringLiteral("contentProvider"), info->provider());
        const QVariantMap properties = info->properties();
        for (auto it = properties.cbegin(); it != properties.cend(); ++it)
            context->setContextProperty(it.key(), it.value());
        m_view = view;
        m_ownsView = true;
        view->setSource(qml->url());
        // The view may have loaded already. If it is still loading, this returns without a result
        // and the area calls checkLoad again on statusChanged.
        checkLoad();
    } else if (auto* widgetInfo = qobject_cast<CWidgetContentInfo*>(info)) {
        QWidget* widget = widgetInfo->widget();
        if (!widget) {
            ZLV_LOG(L_FATAL, "ZlvGui", "Widget content without a widget");
            // With m_view and m_root still null, holder() returns null and the area has nothing to
            // place or announce.
            m_result = ZlvGuiResult::ContentLoad;
            return;
        }
        widget->hide();
        widget->setParent(host);
        const QVariantMap properties = info->properties();
        for (auto it = properties.cbegin(); it != properties.cend(); ++it)
            widget->setProperty(it.key().toUtf8().constData(), it.value());
        m_view = widget;
        m_root = widget;
    }
    if (scrolls && m_view) {
        m_scrollArea = new ContentScrollArea(m_view, host);
        m_scrollArea->hide();
    }
}

CContent::~CContent()
{
    // The view's Quick resources are released while the view still exists, then the view is
    // deleted.
    if (m_ownsView && m_view) {
        releaseQuickResources(qobject_cast<QQuickWidget*>(m_view));
        delete m_view.data();
    } else if (m_scrollArea) {
        // A borrowed widget returns to the host first, so that it is not deleted as a child of the
        // scroll area.
        m_scrollArea->releaseView(m_host);
    }
    delete m_scrollArea.data();
}

QObject* CContent::rootObject() const
{
    return m_root;
}

QWidget* CContent::view() const
{
    return m_view;
}

QWidget* CContent::holder() const
{
    if (m_scrollArea)
        return m_scrollArea;
    return m_view;
}

ContentScrollArea* CContent::scrollArea() const
{
    return m_scrollArea;
}

CContentProvider* CContent::provider() const
{
    return m_info ? m_info->provider() : nullptr;
}

ZlvGuiResult CContent::result() const
{
    return m_result;
}

bool CContent::isLoading() const
{
    auto* view = qobject_cast<QQuickWidget*>(m_view);
    // A borrowed widget may itself be a QQuickWidget; its loading is its owner's business, so it
    // never counts as loading here.
    return view && m_ownsView && view->status() == QQuickWidget::Loading;
}

// Takes the root object once the QML has loaded; logs the errors when it failed.
void CContent::checkLoad()
{
    auto* view = qobject_cast<QQuickWidget*>(m_view);
    if (!view || view->status() == QQuickWidget::Loading)
        return;
    // Ready without a root object counts as a failure too, since there would be nothing to
    // announce.
    if (view->status() == QQuickWidget::Ready && view->rootObject()) {
        m_root = view->rootObject();
        return;
    }
    m_result = ZlvGuiResult::ContentLoad;
    ZLV_LOG(L_FATAL, "ZlvGui", "Failed to load the content '%s'", qPrintable(view->source().toString()));
    for (const QQmlError& error : view->errors())
        ZLV_LOG(L_FATAL, "ZlvGui", "  %s", qPrintable(error.toString()));
}

QSize CContent::preferredSize() const
{
    // initialSize is the root's size as loaded, before SizeRootObjectToView stretches it. Without
    // a root the size is invalid, and the area then leaves the window's size alone.
    if (auto* view = qobject_cast<QQuickWidget*>(m_view))
        return m_root ? view->initialSize() : QSize();
    return m_view ? m_view->sizeHint() : QSize();
}

void CContent::announceLoaded()
{
    if (m_result != ZlvGuiResult::Ok || !m_root)
        return;
    emit contentLoaded(m_root);
    emit contentReady();
}

void CContent::unload()
{
    if (QWidget* holder = this->holder())
        holder->hide();
    // A page that is not the content's own goes back to the host before its owner hears of the
    // unload (and may delete it).
    if (!m_ownsView && m_scrollArea)
        m_scrollArea->releaseView(m_host);
    emit contentUnloaded();
    // The view is deleted later, so a handler of its own that led to this change can still return.
    // Clearing m_view keeps the destructor from releasing it a second time.
    if (m_ownsView && m_view) {
        releaseQuickResources(qobject_cast<QQuickWidget*>(m_view));
        m_view->deleteLater();
        m_view = nullptr;
    }
    if (m_scrollArea) {
        m_scrollArea->deleteLater();
        m_scrollArea = nullptr;
    }
}
