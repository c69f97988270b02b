#include "platform/zlvgui/FocusChain.h"

#include "common/Logger.h"

#include <QAbstractSpinBox>
#include <QHash>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QQuickItem>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QSet>
#include <QTextEdit>
#include <QWidget>

namespace FocusChain {

const char kAreaItemProperty[] = "zlvAreaItem";

namespace {

const char kKeyboardNavigatedProperty[] = "zlvKeyboardNavigated";

// The view a widget stands in: its nearest declarative view above it, not itself.
QQuickWidget* enclosingView(QWidget* widget)
{
    for (QWidget* w = widget->parentWidget(); w; w = w->parentWidget()) {
        if (auto* view = qobject_cast<QQuickWidget*>(w))
            return view;
        if (w->isWindow())
            return nullptr;
    }
    return nullptr;
}

bool isStop(const QWidget* widget)
{
    return widget->isVisible() && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus) &&
           !widget->focusProxy();
}

bool isStop(const QQuickItem* item)
{
    return item->activeFocusOnTab() && item->isVisible() && item->isEnabled();
}

// The stops of a window in order. A `mark` (the widget or item that holds the focus) is listed in
// its place also when it is no stop, so that the focus can go on from where it is: a button just
// disabled, a page that takes the keys itself.
class Collector {
public:
    explicit Collector(QWidget* window, const QObject* mark = nullptr) : m_window(window), m_mark(mark)
    {
        QSet<QWidget*> seen;
        for (QWidget* w = window->nextInFocusChain(); w && w != window && !seen.contains(w); w = w->nextInFocusChain()) {
            seen.insert(w);
            m_chain << w;
        }
    }

    QList<Stop> collect()
    {
        widgetsIn(nullptr, nullptr);
        return m_stops;
    }
    // Where the mark was listed without being a stop; -1 when it was not.
    int markIndex() const { return m_markIndex; }

private:
    // The widgets whose view is `view` (none: the window's own), below `host` when one is given.
    void widgetsIn(QQuickWidget* view, QWidget* host)
    {
        for (QWidget* w : qAsConst(m_chain)) {
            if (enclosingView(w) != view || (host && !host->isAncestorOf(w)) || w->window() != m_window)
                continue;
            if (auto* inner = qobject_cast<QQuickWidget*>(w)) {
                if (inner->isVisible())
                    itemsOf(inner);
            } else if (isStop(w)) {
                m_stops << Stop{w, nullptr, nullptr};
            } else if (w == m_mark) {
                m_markIndex = m_stops.size();
                m_stops << Stop{w, nullptr, nullptr};
            }
        }
    }

    void itemsOf(QQuickWidget* view)
    {
        QHash<QQuickItem*, QWidget*> hosts;
        QList<QWidget*> unplaced;
        for (QWidget* child : view->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            auto* item = qobject_cast<QQuickItem*>(child->property(kAreaItemProperty).value<QObject*>());
            if (item)
                hosts.insert(item, child);
            else
                unplaced << child;
        }
        if (QQuickWindow* scene = view->quickWindow())
            itemTree(view, scene->contentItem(), hosts);
        for (QWidget* child : qAsConst(unplaced))
            widgetsIn(view, child);
    }

    void itemTree(QQuickWidget* view, QQuickItem* item, const QHash<QQuickItem*, QWidget*>& hosts)
    {
        if (!item || !item->isVisible())
            return;
        if (QWidget* host = hosts.value(item)) {
            widgetsIn(view, host);
            return;
        }
        if (isStop(item)) {
            m_stops << Stop{nullptr, view, item};
        } else if (item == m_mark) {
            m_markIndex = m_stops.size();
            m_stops << Stop{nullptr, view, item};
        }
        for (QQuickItem* child : item->childItems())
            itemTree(view, child, hosts);
    }

    QWidget* m_window;
    const QObject* m_mark;
    int m_markIndex = -1;
    QList<QWidget*> m_chain;
    QList<Stop> m_stops;
};

// What holds the focus of `window`: a widget, or the active item of a view.
const QObject* focusHolder(QWidget* window)
{
    QWidget* f = window->focusWidget();
    if (auto* view = qobject_cast<QQuickWidget*>(f)) {
        if (QQuickItem* active = view->quickWindow() ? view->quickWindow()->activeFocusItem() : nullptr)
            return active;
    }
    return f;
}

// The stop that holds `holder` (a stop itself or inside one, as the editor of a combo box is);
// -1 for none.
int stopHolding(const QList<Stop>& list, const QObject* holder)
{
    for (const QObject* o = holder; o; o = o->parent()) {
        for (int i = 0; i < list.size(); ++i)
            if ((list[i].widget && list[i].widget == o) || (list[i].item && list[i].item == o))
                return i;
    }
    return -1;
}

bool contains(QWidget* outer, const Stop& stop)
{
    QWidget* w = stop.widget ? stop.widget : stop.view;
    return w && (w == outer || outer->isAncestorOf(w));
}

void give(const Stop& stop, Qt::FocusReason reason)
{
    if (stop.widget) {
        stop.widget->setFocus(reason);
    } else if (stop.view && stop.item) {
        stop.view->setFocus(reason);
        stop.item->forceActiveFocus(reason);
    }
    ZLV_LOG(L_INFO, "ZlvGui", "Keyboard focus on '%s'", qUtf8Printable(stop.name()));
}

} // namespace

QString Stop::name() const
{
    const QObject* object = widget ? static_cast<const QObject*>(widget) : item;
    if (!object)
        return QString();
    return object->objectName().isEmpty() ? QString::fromLatin1(object->metaObject()->className())
                                           : object->objectName();
}

QList<Stop> stops(QWidget* window)
{
    if (!window)
        return {};
    return Collector(window->window()).collect();
}

bool move(QWidget* window, bool forward)
{
    if (!window)
        return false;
    window = window->window();
    const QObject* holder = focusHolder(window);
    QList<Stop> list = stops(window);
    int i = stopHolding(list, holder);
    if (i < 0) {
        // From the place of the focus holder among the stops.
        Collector marked(window, holder);
        list = marked.collect();
        i = marked.markIndex();
        if (i >= 0) {
            list.removeAt(i);
            if (forward)
                --i;
        }
    }
    if (list.isEmpty())
        return false;
    if (i < 0)
        i = forward ? 0 : list.size() - 1;
    else
        i = (i + (forward ? 1 : list.size() - 1)) % list.size();
    setKeyboardNavigated(window, true);
    give(list[i], forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void focus(QWidget* widget, Qt::FocusReason reason)
{
    if (widget)
        give(Stop{widget, nullptr, nullptr}, reason);
}

bool focusFirstIn(QWidget* widget, Qt::FocusReason reason)
{
    if (!widget)
        return false;
    for (const Stop& stop : stops(widget->window())) {
        if (!contains(widget, stop))
            continue;
        const bool takesText = qobject_cast<QLineEdit*>(stop.widget) || qobject_cast<QAbstractSpinBox*>(stop.widget) ||
                               qobject_cast<QTextEdit*>(stop.widget) || qobject_cast<QPlainTextEdit*>(stop.widget);
        if (!takesText && !isKeyboardNavigated(widget))
            return false;
        give(stop, reason);
        return true;
    }
    return false;
}

bool isKeyboardNavigated(const QWidget* window)
{
    return window && window->window()->property(kKeyboardNavigatedProperty).toBool();
}

void setKeyboardNavigated(QWidget* window, bool on)
{
    if (window)
        window->window()->setProperty(kKeyboardNavigatedProperty, on);
}

} // namespace FocusChain
