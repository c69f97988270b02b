#pragma once
// Where the installation disc is: the mount point of the first mounted optical medium (an
// iso9660 or udf file system) in this process's mount table, empty when there is none.

#include <QString>

namespace Utils {

QString findCDPath();

} // namespace Utils
