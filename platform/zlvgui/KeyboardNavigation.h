#pragma once
// Keyboard use of the widgets in content windows. Their themes draw controls from pictures that
// show no focus, and a window's Return shortcut (the wizard's default action) would take the key
// from a focused button: once the keyboard has moved the focus in a window, a ring shows around
// the control that has it, and Return or Enter presses a focused push button. The declarative
// controls of the library do the same themselves.

namespace KeyboardNavigation {

// Once per application; ZlvGui::init calls it.
void install();

} // namespace KeyboardNavigation
