/*
 * Turns a byte count into a number with a translated unit: it divides by 1024 until the value
 * fits, rounds to the shown precision, then corrects the unit if rounding reached 1024.
 */
#include "platform/zlvgui/SizeStrings.h"

#include <QCoreApplication>

#include <iterator>

namespace {

const char* const kUnits[] = {
    QT_TRANSLATE_NOOP("Zolvane", "B"),  QT_TRANSLATE_NOOP("Zolvane", "KB"), QT_TRANSLATE_NOOP("Zolvane", "MB"),
    QT_TRANSLATE_NOOP("Zolvane", "GB"), QT_TRANSLATE_NOOP("Zolvane", "TB"), QT_TRANSLATE_NOOP("Zolvane", "PB"),
    QT_TRANSLATE_NOOP("Zolvane", "EB"),
};
const int kLastUnit = int(std::size(kUnits)) - 1;

QString withUnit(const QString& number, int unit)
{
    return QStringLiteral("%1 %2").arg(number, QCoreApplication::translate("Zolvane", kUnits[unit]));
}

} // namespace

QString Zolvane::getPrettySizeString(quint64 bytes, bool precise)
{
    if (bytes < 1024)
        return withUnit(QString::number(bytes), 0);
    double value = double(bytes);
    int unit = 0;
    while (value >= 1024 && unit < kLastUnit) {
        value /= 1024;
        ++unit;
    }
    // Shown in tenths (precise) or in whole units.
    const int scale = precise ? 10 : 1;
    qint64 shown = qRound64(value * scale);
    // 1048575 bytes are 1023.999 KB; in tenths that rounds to 10240, so the value is divided once
    // more and becomes "1 MB".
    if (shown >= 1024 * scale && unit < kLastUnit) {
        shown = qRound64(value / 1024 * scale);
        ++unit;
    }
    if (!precise || shown % 10 == 0)
        return withUnit(QString::number(shown / scale), unit);
    // 1536 bytes give 15 tenths and so "1.5 KB", while 2048 give 20 and took the branch above.
    return withUnit(QStringLiteral("%1.%2").arg(shown / 10).arg(shown % 10), unit);
}
