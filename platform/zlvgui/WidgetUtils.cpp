/*
 * Switches a window between fixed and user-chosen size; content windows do it themselves, other
 * widgets through their layout's constraint or their own size limits.
 */
#include "platform/zlvgui/WidgetUtils.h"

#include "platform/zlvgui/CContentWindow.h"

#include <QLayout>
#include <QWidget>

void WidgetUtils::setWindowResizeEnabled(QWidget* window, bool enabled)
{
    if (!window)
        return;
    if (auto* content = qobject_cast<CContentWindow*>(window)) {
        content->setResizeEnabled(enabled);
        return;
    }
    QLayout* layout = window->layout();
    if (enabled) {
        if (layout)
            layout->setSizeConstraint(QLayout::SetDefaultConstraint);
        // Limits set by a fixed-size layout or by setFixedSize() stay on the widget, so they are
        // lifted explicitly.
        window->setMinimumSize(0, 0);
        window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    } else if (layout) {
        // A fixed-size layout also follows later changes of the content's size.
        layout->setSizeConstraint(QLayout::SetFixedSize);
    } else {
        window->setFixedSize(window->size());
    }
}
