/*
 * Changes contents inside a host widget by means of two slots, m_incoming and m_current.
 * setContent completes any change under way, fills m_incoming and has startIncoming called once
 * the content has loaded. startIncoming either animates or goes straight to finishTransition,
 * which makes the incoming content current, unloads the old one and announces the new one. For a
 * declarative item the host is a widget made here, and signals of the item and its ancestors keep
 * it over the item.
 */
#include "platform/zlvgui/CContentArea.h"

#include "common/Logger.h"
#include "platform/zlvgui/CContent.h"
#include "platform/zlvgui/CContentInfo.h"
#include "platform/zlvgui/CContentWindow.h"
#include "platform/zlvgui/FocusChain.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QQuickItem>
#include <QQuickWidget>

namespace {

const int kSlideMs = 300;
const int kFadeMs = 250;

// The view that renders `item`: a QQuickWidget inside `window` (or the window itself).
QQuickWidget* viewOf(QQuickItem* item, QWidget* window)
{
    if (!item || !window || !item->window())
        return nullptr;
    // findChildren does not include the window itself, so a window that is the view is tested
    // first.
    if (auto* view = qobject_cast<QQuickWidget*>(window); view && view->quickWindow() == item->window())
        return view;
    for (QQuickWidget* view : window->findChildren<QQuickWidget*>())
        if (view->quickWindow() == item->window())
            return view;
    return nullptr;
}

} // namespace

CContentArea::CContentArea(QWidget* host, QObject* parent) : QObject(parent), m_host(host)
{
    if (m_host)
        m_host->installEventFilter(this);
}

CContentArea::CContentArea(QQuickItem* item, QWidget* window, QObject* parent)
    : QObject(parent), m_item(item), m_window(window)
{
    QQuickWidget* view = viewOf(item, window);
    // Without a view m_host stays null, and setContent then returns null for each call.
    if (!view) {
        ZLV_LOG(L_FATAL, "ZlvGui", "No view shows the item of the content area '%s'",
                item ? qPrintable(item->objectName()) : "");
        return;
    }
    m_host = new QWidget(view);
    m_host->setObjectName(QStringLiteral("zlvContentAreaHost"));
    m_host->setProperty(FocusChain::kAreaItemProperty, QVariant::fromValue<QObject*>(item));
    m_host->installEventFilter(this);
    hookItemChain();
    followItem();
}

CContentArea::~CContentArea()
{
    // Contents first: they free their views' resources while the views stand.
    delete m_incoming.data();
    delete m_current.data();
    // Only a host made for an item is deleted here; a widget passed in belongs to the caller. If
    // the item has gone first, the host is left to its parent view.
    if (m_item && m_host)
        delete m_host.data();
}

CContent* CContentArea::setContent(CContentInfo* info, GUI::ContentAnimationType animation)
{
    if (!info)
        return nullptr;
    if (!m_host) {
        ZLV_LOG(L_FATAL, "ZlvGui", "The content area has nothing to show content on");
        // The area takes over an info without a parent even when it cannot show it, so the caller
        // must not use that info after a null return.
        if (!info->parent())
            delete info;
        return nullptr;
    }
    // A content that is still loading becomes current here without a root, so it is later unloaded
    // without ever having announced contentLoaded.
    finishTransition();

    auto* content = new CContent(info, m_host, this, !m_item.isNull());
    m_incoming = content;
    m_animation = animation;
    QPointer<CContent> guard(content);
    // May run after the content was deleted or superseded, so it acts only while this content is
    // still the incoming one and no transition has begun.
    auto start = [this, guard] {
        if (guard && guard == m_incoming && !m_transition)
            startIncoming();
    };
    if (content->isLoading()) {
        connect(qobject_cast<QQuickWidget*>(content->view()), &QQuickWidget::statusChanged, this, [guard, start] {
            if (guard && !guard->isLoading()) {
                guard->checkLoad();
                start();
            }
        });
    } else {
        // Queued even though the content is ready, which gives the caller time to connect to the
        // returned object before it emits anything.
        QMetaObject::invokeMethod(this, start, Qt::QueuedConnection);
    }
    return content;
}

CContent* CContentArea::currentContent() const
{
    return m_current;
}

QQuickItem* CContentArea::contentAreaItem() const
{
    return m_item;
}

QWidget* CContentArea::window() const
{
    if (m_item)
        return m_window;
    return m_host ? m_host->window() : nullptr;
}

QWidget* CContentArea::hostWidget() const
{
    return m_host;
}

bool CContentArea::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_host && event->type() == QEvent::Resize) {
        // A transition was set up for the old size of the host, so it is completed before the
        // contents are laid out anew.
        if (m_transition)
            finishTransition();
        layoutViews();
    }
    return QObject::eventFilter(watched, event);
}

// The host covers the item's rectangle in the scene, which is the view's coordinate system.
void CContentArea::followItem()
{
    if (!m_item || !m_host)
        return;
    const QRectF scene = m_item->mapRectToScene(QRectF(0, 0, m_item->width(), m_item->height()));
    // Rounds outwards so that the item is fully covered: with x 10.4 and width 100.2 it spans 10.4
    // to 110.6, and the host gets x 10 and width 101.
    m_host->setGeometry(scene.toAlignedRect());
    m_host->setVisible(m_item->isVisible());
}

// Any move or resize of the item or of one of its ancestors moves the item in the scene.
void CContentArea::hookItemChain()
{
    // A new parent anywhere in the chain changes the set of ancestors, so all connections are
    // dropped and made again from the item up to the root.
    for (const QMetaObject::Connection& connection : m_itemConnections)
        disconnect(connection);
    m_itemConnections.clear();
    for (QQuickItem* item = m_item; item; item = item->parentItem()) {
        for (auto signal : {&QQuickItem::xChanged, &QQuickItem::yChanged, &QQuickItem::widthChanged,
                            &QQuickItem::heightChanged, &QQuickItem::visibleChanged})
            m_itemConnections << connect(item, signal, this, &CContentArea::followItem);
        m_itemConnections << connect(item, &QQuickItem::parentChanged, this, [this] {
            hookItemChain();
            followItem();
        });
    }
}

void CContentArea::layoutViews()
{
    // Both slots are sized, because content that is still loading must fit the host as well when
    // it appears.
    for (CContent* content : {m_current.data(), m_incoming.data()})
        if (content && content->holder())
            content->holder()->setGeometry(m_host->rect());
}

void CContentArea::startIncoming()
{
    CContent* incoming = m_incoming;
    CContent* outgoing = m_current;
    QWidget* view = incoming->holder();

    // The first content of a window decides the window's size.
    if (!outgoing) {
        // Applies only when the host is a CContentWidget. An invalid size, as after failed QML,
        // leaves the window as it is.
        if (auto* widget = qobject_cast<CContentWidget*>(m_host); widget && incoming->preferredSize().isValid())
            widget->setPreferredSize(incoming->preferredSize());
    }
    if (view)
        view->setGeometry(m_host->rect());

    // There is nothing to animate for the first content, for content without a widget, or on a
    // host that is hidden or has no width.
    const bool animate = view && outgoing && outgoing->holder() && m_host->isVisible() && m_host->width() > 0 &&
                         (m_animation == GUI::SlideAnimation || m_animation == GUI::FadeAnimation);
    if (!animate) {
        finishTransition();
        return;
    }

    // The outgoing content leaves as a still picture, so nothing of it runs during the change.
    auto* shot = new QLabel(m_host);
    shot->setPixmap(outgoing->holder()->grab());
    shot->setGeometry(m_host->rect());
    m_outgoingShot = shot;
    outgoing->holder()->hide();
    view->show();
    shot->show();
    // The picture of the old content starts on top, so that a fade gradually uncovers the new
    // content below it.
    shot->raise();

    QAbstractAnimation* transition = nullptr;
    // Both halves of a slide share duration and curve and so move as one strip. With a width of
    // 800 the picture goes from 0 to -800 while the new content goes from 800 to 0.
    const int width = m_host->width();
    if (m_animation == GUI::SlideAnimation) {
        auto* group = new QParallelAnimationGroup(this);
        auto* out = new QPropertyAnimation(shot, "pos", group);
        out->setDuration(kSlideMs);
        out->setStartValue(QPoint(0, 0));
        out->setEndValue(QPoint(-width, 0));
        out->setEasingCurve(QEasingCurve::OutCubic);
        auto* in = new QPropertyAnimation(view, "pos", group);
        in->setDuration(kSlideMs);
        in->setStartValue(QPoint(width, 0));
        in->setEndValue(QPoint(0, 0));
        in->setEasingCurve(QEasingCurve::OutCubic);
        view->move(width, 0);
        transition = group;
    } else {
        // The effect sits on the picture and not on the live content. Opacity falls evenly from 1
        // to 0, so it is 0.5 after 125 ms.
        auto* effect = new QGraphicsOpacityEffect(shot);
        shot->setGraphicsEffect(effect);
        auto* fade = new QPropertyAnimation(effect, "opacity", this);
        fade->setDuration(kFadeMs);
        fade->setStartValue(1.0);
        fade->setEndValue(0.0);
        transition = fade;
    }
    m_transition = transition;
    connect(transition, &QAbstractAnimation::finished, this, &CContentArea::finishTransition);
    transition->start(QAbstractAnimation::DeleteWhenStopped);
}

// Puts the incoming content in place at once: after its animation, or cutting a running one short
// when the area changes again.
void CContentArea::finishTransition()
{
    if (m_transition) {
        QAbstractAnimation* transition = m_transition;
        // The transition is cleared and disconnected before stop(), so that nothing stopping sets
        // off can enter this method again for it. The animation deletes itself once stopped.
        m_transition = nullptr;
        disconnect(transition, nullptr, this, nullptr);
        transition->stop();
    }
    delete m_outgoingShot.data();
    if (!m_incoming)
        return;

    CContent* incoming = m_incoming;
    CContent* outgoing = m_current;
    // Both slots are settled before any signal goes out, so a handler that calls setContent finds
    // the new content current and no change pending.
    m_incoming = nullptr;
    m_current = incoming;
    if (QWidget* view = incoming->holder()) {
        // A slide cut short leaves the content somewhere between the right edge and 0; this puts
        // it in its final place.
        view->setGeometry(m_host->rect());
        view->show();
    }
    if (outgoing) {
        // The old content emits contentUnloaded before the new one emits contentLoaded. It is
        // deleted later, since its handlers may still be running.
        outgoing->unload();
        outgoing->deleteLater();
    }
    incoming->announceLoaded();
}
