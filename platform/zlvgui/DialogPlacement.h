#pragma once
// Dialogs shown without a parent window, as the message boxes of the migration wizard are: the
// window system would take them for the application's own (transient for its hidden leader
// window) and centre them on the screen. They belong to the window they speak for instead: the
// active modal dialog, else the active window, else the shown content window; they are
// transient for it and centred on it.

class QWidget;

namespace DialogPlacement {

// Once per application; ZlvGui::init calls it.
void install();

// The window a dialog without a parent speaks for; null when no window is shown.
QWidget* ownerFor(const QWidget* dialog);

} // namespace DialogPlacement
