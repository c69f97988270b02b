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

} // namespace GUI
