#pragma once
// What a content area over a declarative item (a window's page area) puts round each page: a page
// larger than the area scrolls, and one that fits looks as if it stood in the area alone (no
// frame, no background, no scroll bar).
//
// While its window has the whole size its content asks for, a page simply takes the area, as it
// was drawn for it. In a smaller window (a small screen) a widget page keeps at least its layout's
// minimum (its height for the width it gets where it wraps text), and a QML page at least what its
// visible items cover, so that items laid out from its top or centred in it are never cut off, and
// its root's minimumWidth and minimumHeight where it declares them (for items laid out from both
// ends, which a shorter page would overlap rather than push out). A control that takes the focus
// is scrolled into sight.

#include <QPointer>
#include <QScrollArea>

class QQuickWidget;

class ContentScrollArea : public QScrollArea {
    Q_OBJECT
public:
    // Puts `view` (a page's widget or QML view) inside the new area, a child of `host`.
    ContentScrollArea(QWidget* view, QWidget* host);
    ~ContentScrollArea() override;

    // The page's view again, back on the host and hidden, as a page without an area is: a page
    // the area did not make goes on with its owner.
    void releaseView(QWidget* host);

    // Scrolls the least that shows `rect` (in the coordinates of `widget`, a widget inside the
    // page) whole, or its start where it is larger than the area.
    void reveal(QWidget* widget, const QRect& rect);

    // Whether the page keeps a minimum of its own (false: it takes the area, as drawn for it).
    bool keepsMinimum() const { return m_keepsMinimum; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QQuickWidget* quickView() const;
    // The size the QML page's items need now; grows the view to it.
    void fitQuickView();
    void revealFocusItem();

    QPointer<QWidget> m_view;          // the page's widget or QML view
    QPointer<QWidget> m_pageFrame;     // round a widget page: its minimum, as it is to be kept
    QMetaObject::Connection m_focusWatch;
    QSize m_measuredFor;               // the area's size the page was last measured anew from
    bool m_keepsMinimum = false;
    bool m_fitQueued = false;
};
