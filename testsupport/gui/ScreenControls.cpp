/*
 * Reads where the visible windows and their controls lie on the screen. measureScreen picks the
 * windows and hands them to measure, which walks the child widgets and, for declarative views, the
 * items below them. A control is scrolled into sight and then measured, so a reading moves the
 * window's scroll bars. Rectangles end up in global coordinates: the full one, the part left after
 * clipping, and the area the control shows in.
 */
#include "testsupport/gui/ScreenControls.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QQuickItem>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

#include <algorithm>

namespace {

QString nameOf(const QObject* object)
{
    // Unnamed objects go by their class, so two unnamed controls of one class share a name.
    QString name = object->objectName().isEmpty() ? QString::fromLatin1(object->metaObject()->className())
                                                   : object->objectName();
    // Underscores keep a name one word: "Save as" becomes "Save_as".
    return name.replace(QLatin1Char(' '), QLatin1Char('_'));
}

QString itemName(const QQuickItem* item)
{
    if (!item->objectName().isEmpty())
        return nameOf(item);
    // An unnamed item takes the nearest named item above it as prefix: a QQuickMouseArea below
    // "ok" becomes "ok/QQuickMouseArea".
    for (const QQuickItem* above = item->parentItem(); above; above = above->parentItem())
        if (!above->objectName().isEmpty())
            return nameOf(above) + QLatin1Char('/') + nameOf(item);
    return nameOf(item);
}

QRect globalRect(const QWidget* widget, const QRect& rect)
{
    return QRect(widget->mapToGlobal(rect.topLeft()), rect.size());
}

// The part of `rect` (global) that `widget` and the widgets round it, up to its window, let show.
QRect shownThrough(const QWidget* widget, QRect rect)
{
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        // A control 100 wide at x 80 in a parent 150 wide keeps 70. Once the intersection is empty
        // it stays empty.
        rect &= globalRect(w, w->rect());
        // The window itself has been applied by now. A dialog may have a parent widget too, but
        // that one does not clip it.
        if (w->isWindow())
            break;
    }
    return rect;
}

// What `widget` shows in: the view of the innermost scroll area round it, else its window's inside.
QRect areaOf(const QWidget* widget)
{
    // Starts at the parent, so a scroll area that is itself a control is judged by what surrounds
    // it, not by its own view.
    for (const QWidget* w = widget->parentWidget(); w; w = w->parentWidget()) {
        // The viewport leaves out the area's frame and scroll bars; outer widgets may cut it
        // further.
        if (const auto* area = qobject_cast<const QAbstractScrollArea*>(w))
            return shownThrough(area->viewport(), globalRect(area->viewport(), area->viewport()->rect()));
        if (w->isWindow())
            return globalRect(w, w->rect());
    }
    return globalRect(widget, widget->rect());
}

// Scrolls `rect` (in the coordinates of `widget`) into sight in every scroll area round it, the
// innermost first.
void reveal(QWidget* widget, const QRect& rect)
{
    for (QWidget* w = widget; w && !w->isWindow(); w = w->parentWidget()) {
        auto* area = qobject_cast<QScrollArea*>(w);
        QWidget* content = area ? area->widget() : nullptr;
        // A widget can sit in a scroll area without being part of its scrolled content, as its
        // scroll bars do; scrolling would not bring it into sight.
        if (!content || !(content == widget || content->isAncestorOf(widget)))
            continue;
        // Mapped anew at each level, because scrolling an inner area has just moved the widget
        // within the outer one's content.
        const QRect inContent(widget->mapTo(content, rect.topLeft()), rect.size());
        const QSize room = area->viewport()->size();
        // The margins round up: an odd length is shown whole. Longer than the area: its start.
        const int xMargin = (qMin(inContent.width(), room.width()) + 1) / 2;
        const int yMargin = (qMin(inContent.height(), room.height()) + 1) / 2;
        // The point is the middle of what should show. In a view 200 high, a control 31 high gets
        // margin 16 around top + 16; one 500 high gets 100 around top + 100, which shows its first
        // 200.
        area->ensureVisible(inContent.left() + xMargin, inContent.top() + yMargin, xMargin, yMargin);
    }
}

bool isWidgetControl(const QWidget* widget)
{
    // A declarative view is measured through its items instead. A widget with a focus proxy passes
    // the focus on to another widget.
    if (!widget->isVisible() || qobject_cast<const QQuickWidget*>(widget) || widget->focusProxy())
        return false;
    // Buttons count whatever their focus policy. The TabFocus bit is also set in StrongFocus and
    // WheelFocus, but not in ClickFocus.
    return qobject_cast<const QAbstractButton*>(widget) || (widget->focusPolicy() & Qt::TabFocus);
}

qreal effectiveOpacity(const QQuickItem* item)
{
    // Opacities multiply down the tree: 0.5 inside 0.5 shows at 0.25, and one 0 above hides the
    // item.
    qreal opacity = 1;
    for (; item; item = item->parentItem())
        opacity *= item->opacity();
    return opacity;
}

bool isItemControl(const QQuickItem* item)
{
    // isVisible stays true for an item without size or at opacity 0, so these are ruled out here.
    if (item->width() <= 0 || item->height() <= 0 || effectiveOpacity(item) <= 0)
        return false;
    // Qt Quick keeps this class in its private headers, so it is recognised by name. A mouse area
    // counts while it is enabled.
    if (item->inherits("QQuickMouseArea"))
        return item->isEnabled();
    return item->activeFocusOnTab() || item->inherits("QQuickFlickable");
}

// The part of an item's scene rectangle that the items above it that clip let show.
QRectF shownInScene(const QQuickItem* item, QRectF scene)
{
    // Items may paint outside their parent unless it clips, so other ancestors take nothing away.
    for (const QQuickItem* above = item->parentItem(); above; above = above->parentItem())
        if (above->clip())
            scene &= above->mapRectToScene(QRectF(0, 0, above->width(), above->height()));
    return scene;
}

void itemControls(QQuickWidget* view, QQuickItem* item, QList<ScreenControl>& controls)
{
    for (QQuickItem* child : item->childItems()) {
        // Skips the whole subtree, since children of an invisible item do not show either.
        if (!child->isVisible())
            continue;
        if (isItemControl(child)) {
            // Rounds outwards to whole pixels: from 10.4 to 20.6 becomes 10 to 21.
            const QRect scene = child->mapRectToScene(QRectF(0, 0, child->width(), child->height())).toAlignedRect();
            // Must come before the global rectangles are taken, because scrolling moves the view
            // on the screen.
            reveal(view, scene);
            const QRect rect = globalRect(view, scene);
            const QRect shown =
                shownThrough(view, globalRect(view, shownInScene(child, scene).toAlignedRect() & view->rect()));
            controls << ScreenControl{itemName(child), rect, shown, areaOf(view)};
        }
        // A flickable is measured as one control; its content moves under its own scrolling.
        if (!child->inherits("QQuickFlickable"))
            itemControls(view, child, controls);
    }
}

// The scroll area's name and the bar's direction.
QString scrollBarName(const QScrollBar* bar)
{
    const QWidget* area = bar->parentWidget();
    // The bars of a scroll area sit in a container widget inside it, hence the walk upwards. A bar
    // outside any scroll area is named after its window.
    while (area && !qobject_cast<const QAbstractScrollArea*>(area) && !area->isWindow())
        area = area->parentWidget();
    return nameOf(area ? area : bar) + QLatin1Char('/') +
           QLatin1String(bar->orientation() == Qt::Vertical ? "vertical" : "horizontal");
}

ScreenWindow measure(QWidget* window)
{
    // Every reading scrolls from the same start: readings of a window at rest are alike.
    for (QScrollArea* area : window->findChildren<QScrollArea*>()) {
        area->horizontalScrollBar()->setValue(area->horizontalScrollBar()->minimum());
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->minimum());
    }
    ScreenWindow measured{nameOf(window), window->frameGeometry(), window->geometry(), {}, {}};
    QList<ScreenControl>& controls = measured.controls;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        // The search also finds widgets of dialogs whose parent is this window; those belong to
        // their own window's reading.
        if (widget->window() != window || !widget->isVisible())
            continue;
        if (auto* bar = qobject_cast<QScrollBar*>(widget)) {
            const QRect rect = globalRect(bar, bar->rect());
            // Scroll bars are listed apart and not scrolled into sight; one rectangle serves for
            // all three.
            measured.scrollBars << ScreenControl{scrollBarName(bar), rect, rect, rect};
            continue;
        }
        if (auto* view = qobject_cast<QQuickWidget*>(widget)) {
            if (view->quickWindow())
                itemControls(view, view->quickWindow()->contentItem(), controls);
        } else if (isWidgetControl(widget)) {
            // Measured straight after its own scrolling: revealing the next control may move this
            // one out of sight again.
            reveal(widget, widget->rect());
            controls << ScreenControl{nameOf(widget), globalRect(widget, widget->rect()),
                                      shownThrough(widget, globalRect(widget, widget->rect())), areaOf(widget)};
        }
    }
    return measured;
}

QList<QWidget*> shownWindows()
{
    QList<QWidget*> windows;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        // Compares the exact type, which leaves out popups, tools, tool tips and splash screens.
        const Qt::WindowType type = top->windowType();
        if (top->isVisible() && (type == Qt::Window || type == Qt::Dialog))
            windows << top;
    }
    return windows;
}

} // namespace

ScreenReading measureScreen()
{
    ScreenReading reading;
    const QList<QWidget*> windows = shownWindows();
    // The first window's screen stands for the whole reading. Without any screen the rectangle is
    // empty.
    const QScreen* screen = windows.isEmpty() ? QGuiApplication::primaryScreen() : windows.first()->screen();
    reading.screen = screen ? screen->availableGeometry() : QRect();
    for (QWidget* window : windows)
        reading.windows << measure(window);
    return reading;
}

bool everyWindowFramed()
{
    const QList<QWidget*> windows = shownWindows();
    // The empty case needs its own test, as all_of is true for an empty list. Without a frame both
    // geometries are equal.
    return !windows.isEmpty() && std::all_of(windows.begin(), windows.end(), [](const QWidget* w) {
               return w->frameGeometry() != w->geometry();
           });
}
