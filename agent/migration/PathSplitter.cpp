/*
 * Tries the volume GUID form first and the drive form second; the two outputs are written only
 * when the result is true.
 */
#include "agent/migration/PathSplitter.h"

#include <QRegularExpression>

namespace DocsMigration {

bool CWinPathSplitter::Split(const QString& path, QString& volume, QString& rest) const
{
    static const QRegularExpression volumePath(
        QRegularExpression::anchoredPattern(QStringLiteral("\\\\[\\?\\\\]\\?\\\\Volume\\{([0-9a-fA-F\\-]+)\\}\\\\(.*)")),
        QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = volumePath.match(path);
    if (match.hasMatch()) {
        volume = match.captured(1);
        rest = match.captured(2);
        return true;
    }
    // The separator must start at index 1: "C:\docs\a" gives "C:\" and "docs\a", while "C:docs" is
    // refused.
    if (path.indexOf(QLatin1String(":\\")) == 1) {
        volume = path.left(3);
        rest = path.mid(3);
        return true;
    }
    return false;
}

}   // namespace DocsMigration
