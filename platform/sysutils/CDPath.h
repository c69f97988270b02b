#pragma once
// Where the installation disc is: the mount point of the first mounted optical medium (an
// iso9660 or udf file system) in this process's mount table, empty when there is none.

#include <QByteArray>
#include <QString>

namespace Utils {

QString findCDPath();

// The same rule over the text of a mountinfo file.
QString cdPathFromMountInfo(const QByteArray& mountInfo);

} // namespace Utils
