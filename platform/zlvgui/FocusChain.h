#pragma once
// One keyboard tab chain for a window that mixes widgets and declarative items.
//
// A content window shows declarative views (QQuickWidget) with widget pages stacked over their
// content-area items. Neither chain of Qt reaches every control there: Tab in a view cycles among
// its items only, and a hosted widget's Tab is handed to the view it stands in, so the focus never
// leaves the view. Here the stops of a window are ordered as a reader meets them: a view's items in
// their tree order, with the widgets over a content-area item standing in that item's place, in
// Qt's tab order among themselves. Views and windows route Tab and Backtab here
// (focusNextPrevChild).

#include <QList>
#include <QString>
#include <Qt>

class QQuickItem;
class QQuickWidget;
class QWidget;

namespace FocusChain {

// The dynamic property of a content area's host widget that names the item the host stands over.
extern const char kAreaItemProperty[];

// One place the keyboard can be: a widget, or an item of a declarative view. Valid until the
// window changes.
struct Stop {
    QWidget* widget = nullptr;
    QQuickWidget* view = nullptr;
    QQuickItem* item = nullptr;

    // The object name of the widget or item, else its class.
    QString name() const;
};

// The visible, enabled stops of `window`, in order.
QList<Stop> stops(QWidget* window);
// Moves the focus of `window` to the next (or previous) stop, round from the last to the first;
// false when the window has no stop.
bool move(QWidget* window, bool forward);
// Gives the focus to `widget`, as a move along the chain does, and logs where it went: what puts the
// focus back by itself keeps the trace log's last word on the focus true.
void focus(QWidget* widget, Qt::FocusReason reason);
// Gives the focus to the first stop inside `widget` (its own, or one of a view inside it); false
// when there is none there. Unless the window is keyboard navigated, only a first stop that takes
// text gets it: a button with a focus that does not show would take Return from the window.
bool focusFirstIn(QWidget* widget, Qt::FocusReason reason);

// Whether the user moved the focus of `window` with the keyboard since the last mouse press in it:
// the focus shows then.
bool isKeyboardNavigated(const QWidget* window);
void setKeyboardNavigated(QWidget* window, bool on);

} // namespace FocusChain
