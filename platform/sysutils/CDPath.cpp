#include "platform/sysutils/CDPath.h"

#include "common/HostRoot.h"

#include <QFile>
#include <QList>

namespace Utils {

namespace {

// mountinfo is small; a larger one is cut here and read as far as it goes.
const qint64 kMountInfoLimit = 4 << 20;

// The kernel writes space, tab, newline and backslash of a path as \ooo.
QByteArray unescape(const QByteArray& field)
{
    QByteArray out;
    out.reserve(field.size());
    for (int i = 0; i < field.size(); ++i) {
        const char c = field[i];
        if (c == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int value = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok && value < 256) {
                out.append(char(value));
                i += 3;
                continue;
            }
        }
        out.append(c);
    }
    return out;
}

} // namespace

QString cdPathFromMountInfo(const QByteArray& mountInfo)
{
    for (const QByteArray& line : mountInfo.split('\n')) {
        // id parent major:minor root mount-point options [optional...] - type source super-options
        const QList<QByteArray> fields = line.split(' ');
        const int separator = fields.indexOf("-");
        if (separator < 6 || separator + 1 >= fields.size())
            continue;
        const QByteArray& type = fields[separator + 1];
        if (type == "iso9660" || type == "udf")
            return QFile::decodeName(unescape(fields[4]));
    }
    return QString();
}

QString findCDPath()
{
    QFile file(QString::fromLocal8Bit(hostFilePath("/proc/self/mountinfo")));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return cdPathFromMountInfo(file.read(kMountInfoLimit));
}

} // namespace Utils
