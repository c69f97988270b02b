#pragma once
// Pictures of the library by what they show.

#include <QString>

namespace ResourceUtils {

// The resource path (":/…") of the icon of a guest operating system: `family` is the OS version's
// family byte (7 macOS, 8 Windows, 9, 15 and 16 Linux), `osVersion` the whole version, `iconSize`
// a GUI::IconSize. Every family and size has a picture: unknown families get the generic one,
// sizes up to 32 pixels the 32-pixel picture, larger sizes the 128-pixel one.
QString getOsIconPath(unsigned int family, unsigned int osVersion, int iconSize);

} // namespace ResourceUtils
