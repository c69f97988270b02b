#pragma once
// Where the controls of a program's shown windows lie on the screen, as a user with a mouse meets
// them: each one is first scrolled into sight in the scroll areas that hold it, then measured in
// screen coordinates together with the part of it that shows (inside its window and the areas
// round it). For tests that windows fit their screen, read from the widgets' and items' geometry
// rather than from a picture; the lines are those of testsupport/ScreenReading.h. In the program
// under test, on its GUI thread.
//
// A control is a visible widget that is a button or takes the keyboard focus, or a visible item of
// a declarative view that takes the focus or the mouse (a MouseArea), not inside a list or another
// flickable (which scrolls its own). Disabled ones count: a button must show before it can be
// pressed.

#include "testsupport/ScreenReading.h"

// The shown top-level windows (not popups or tool tips), each control scrolled into sight first.
ScreenReading measureScreen();
// Whether the window manager has put its frame round every shown window: only then is it known
// where a window lies.
bool everyWindowFramed();
