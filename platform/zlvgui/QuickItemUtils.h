#pragma once
// Look-ups in a tree of QtQuick items.

#include <QString>

class QQuickItem;
class QQuickWidget;

// The first item below `item` (depth first, in stacking order) whose object name is `name`; null
// when there is none. Walks childItems(), so it also finds the items that a Repeater or a Loader
// made, which are not QObject children of the item they appear in.
QQuickItem* findChildItem(QQuickItem* item, const QString& name);

// Frees what a QQuickWidget's scene holds before the widget goes: deleted with its items, the
// widget leaves their pictures, and the software renderer's textures of them, allocated for good.
// Drops the widget's content; null does nothing. A picture is freed only once no other widget
// shows it: an Image that the next or the previous page also shows takes "cache: false".
void releaseQuickResources(QQuickWidget* view);
