/*
 * Builds the resource path of an operating system's icon from the family number and the requested
 * size; the version takes no part.
 */
#include "platform/zlvgui/ResourceUtils.h"

#include "platform/zlvgui/GuiTypes.h"

namespace {

const char* familyName(unsigned int family)
{
    switch (family) {
    case 7:
        return "mac";
    case 8:
        return "windows";
    case 9:
    case 15:
    case 16:
        return "linux";
    default:
        return "other";
    }
}

} // namespace

QString ResourceUtils::getOsIconPath(unsigned int family, unsigned int, int iconSize)
{
    const int pixels = iconSize <= GUI::IconSize32 ? 32 : 128;
    // Family 8 at a larger size gives ":/zlvgui/pixmaps/os/windows_128.png".
    return QStringLiteral(":/zlvgui/pixmaps/os/%1_%2.png").arg(QLatin1String(familyName(family))).arg(pixels);
}
