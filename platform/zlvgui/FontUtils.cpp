/*
 * Builds the library's fonts through one helper that differs only in point size and weight, and
 * registers the family substitutes before it makes a font, so callers need no setup call.
 */
#include "platform/zlvgui/FontUtils.h"

#include <QStringList>

#include <mutex>

namespace {

const char kProductFamily[] = "Segoe UI";
const char kInstalledFamily[] = "DejaVu Sans";

QFont productFont(int pointSize, bool bold)
{
    FontUtils::installFontSubstitutes();
    QFont font(QString::fromLatin1(kProductFamily), pointSize);
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    return font;
}

} // namespace

QFont FontUtils::getH3Font(bool bold)
{
    return productFont(13, bold);
}

QFont FontUtils::getNormalFont(bool bold)
{
    return productFont(9, bold);
}

QFont FontUtils::getSmallFont(bool bold)
{
    return productFont(8, bold);
}

void FontUtils::installFontSubstitutes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const QString installed = QString::fromLatin1(kInstalledFamily);
        // Substitutes are looked up by exact family name, so each variant needs its own entry.
        for (const char* family : {"Segoe UI", "Segoe UI Light", "Segoe UI regular", "Segoe UI Semibold"})
            QFont::insertSubstitution(QString::fromLatin1(family), installed);
    });
}
