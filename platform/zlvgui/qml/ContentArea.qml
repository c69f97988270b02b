import QtQuick 2.15

// Place holder of a content area: the library stacks the area's widgets over this item.
Item {
}
