#pragma once
// Look-ups in a tree of QtQuick items.

#include <QString>

class QQuickItem;

// The first item below `item` (depth first, in stacking order) whose object name is `name`; null
// when there is none. Walks childItems(), so it also finds the items that a Repeater or a Loader
// made, which are not QObject children of the item they appear in.
QQuickItem* findChildItem(QQuickItem* item, const QString& name);
