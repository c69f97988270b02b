#pragma once
// Helpers for top-level windows.

class QWidget;

namespace WidgetUtils {

// false: the window keeps the size its content asks for and the user cannot resize it; a content
// window keeps it within the room its screen has, and may be made smaller (CContentWindow).
void setWindowResizeEnabled(QWidget* window, bool enabled);

} // namespace WidgetUtils
