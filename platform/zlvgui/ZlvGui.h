#pragma once
// Start of the GUI library: once per graphical run, after the QApplication and before any
// declarative content (then DeclarativeWidgets::initialize).

#include "platform/zlvgui/ZlvGuiResult.h"

#include <QString>

namespace ZlvGui {

// Takes the build's application mode; no options are defined (0).
ZlvGuiResult init(int applicationMode, int options = 0);
bool isInitialized();
int applicationMode();

// The product name the library's own windows show (message titles); the application name until set.
void setAppGuiName(const QString& name);
QString appGuiName();

} // namespace ZlvGui
