#include "platform/zlvgui/QuickItemUtils.h"

#include <QQuickItem>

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
