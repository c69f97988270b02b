#pragma once
// Room for the record of installed updates, asked for before an installer runs: an update is
// recorded only once its installer has ended, and a record that cannot be written then has every
// later run install the update again.

#include <QString>

// True when the file at `path`, if it exists, opens for writing and its folder has room for a
// file of `bytes` now; false with the cause in the system's words. Nothing is left behind: the
// room is tried with an unnamed file of the folder's file system.
bool HasRoomForFile(const QString& path, qint64 bytes, QString* cause);
