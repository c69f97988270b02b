#pragma once
// Values that the GUI library shares with its callers.

#include <QFlags>
#include <QObject>

namespace GUI {
Q_NAMESPACE

// How new content replaces the old one in a content area.
enum ContentAnimationType {
    NoAnimation = 0,
    SlideAnimation = 1,   // the new content slides in from the right
    FadeAnimation = 2,    // the old content fades out over the new one
};
Q_ENUM_NS(ContentAnimationType)

// Custom window flags of the library's dialogs; message boxes use 11 (modal, not hideable, fixed).
enum CustomWindowFlag {
    CWF_Modal = 0x1,
    CWF_NotHideable = 0x2,
    CWF_FixedSize = 0x8,
};
Q_DECLARE_FLAGS(CustomWindowFlags, CustomWindowFlag)
Q_DECLARE_OPERATORS_FOR_FLAGS(CustomWindowFlags)

// The way the wizard moved when it enters or leaves a page.
enum DirectionType {
    NoDirection = 0,        // the page is entered again where it stands
    ForwardDirection = 1,   // Next, Finish, or a page that finished its work
    BackwardDirection = 2,  // Back, or a roll-back to an earlier page
};
Q_ENUM_NS(DirectionType)

// Sizes of the library's icons: 16, 22, 24, 32, 48, 64 and 128 pixels square.
enum IconSize {
    IconSize16 = 0,
    IconSize22 = 1,
    IconSize24 = 2,
    IconSize32 = 3,
    IconSize48 = 4,
    IconSize64 = 5,
    IconSize128 = 6,
};
Q_ENUM_NS(IconSize)

} // namespace GUI
