#pragma once
// What a program on a display reports of its shown windows (testsupport/gui/ScreenControls.h):
// the screen's available area, and each window with its frame, its inside, its controls and the
// scroll bars that show. Written as lines by the program, read back by the test, which checks that
// a user with a mouse reaches everything.
//
//     screen X Y W H                          the available area (the screen less its panels)
//     window NAME X Y W H X Y W H             the frame, then the inside
//     control NAME X Y W H X Y W H X Y W H    where it lies, the part of it that shows, and the area
//                                             it shows in (a scroll area's, or the window's inside)
//     scrollbar NAME X Y W H                  a scroll bar that shows, in that window
//
// Rectangles are in the screen's coordinates (Qt's device-independent pixels).

#include <QList>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>

#include <ostream>

struct ScreenControl {
    QString name;   // the object name, else the class (for an item, with the nearest named item above it)
    QRect rect;     // where it lies
    QRect shown;    // the part of it that shows, once scrolled into sight
    QRect area;     // what it shows in: the scroll area's view round it, else the window's inside
};

struct ScreenWindow {
    QString name;   // the object name, else the class
    QRect frame;    // with the window manager's frame
    QRect inside;   // without it
    QList<ScreenControl> controls;
    QList<ScreenControl> scrollBars;   // rect and shown alike
};

struct ScreenReading {
    QRect screen;
    QList<ScreenWindow> windows;
};

// The screens the agent's users meet: one large enough for the windows' own sizes, the 800 x 600
// and 1024 x 768 that a server's console shows without a graphics driver, the latter scaled by
// 1.5 (Qt's device-independent pixels: 683 x 512).
struct ScreenSetting {
    const char* name;
    int width;
    int height;
    const char* scale;   // QT_SCALE_FACTOR, or null

    // Large enough for a window of the content's own size.
    bool large() const { return !scale && width >= 1280; }
    // `env` (a client environment of an XvfbDisplay of this size) with the scale.
    QProcessEnvironment scaled(QProcessEnvironment env) const;
};
extern const ScreenSetting kScreenSettings[3];
void PrintTo(const ScreenSetting& setting, std::ostream* os);

QStringList screenReadingLines(const ScreenReading& reading);
// The reading in `lines` (other lines are skipped); an empty screen when there is none.
ScreenReading parseScreenReading(const QStringList& lines);

// What a mouse user could not reach, one sentence each: a window whose frame leaves the screen, a
// control that does not show whole once scrolled into sight, or whose part that shows lies outside
// the screen (a control larger than the area it shows in, a long list, shows as much of itself as
// the area holds). Empty when everything is in reach.
QStringList unreachable(const ScreenReading& reading);
