#include "platform/zlvgui/QuickItemUtils.h"

#include <QQuickItem>
#include <QQuickWidget>
#include <QQuickWindow>

QQuickItem* findChildItem(QQuickItem* item, const QString& name)
{
    if (!item)
        return nullptr;
    const QList<QQuickItem*> children = item->childItems();
    for (QQuickItem* child : children) {
        if (child->objectName() == name)
            return child;
        if (QQuickItem* found = findChildItem(child, name))
            return found;
    }
    return nullptr;
}

// Without the items the window releases the pictures; one more frame, rendered even while the
// widget is hidden, deletes the textures.
void releaseQuickResources(QQuickWidget* view)
{
    if (!view)
        return;
    view->setSource(QUrl());
    view->quickWindow()->releaseResources();
    view->grabFramebuffer();
}
