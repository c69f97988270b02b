#pragma once
// The few calls that documents make into the common utilities, in one place: free space of a
// file system, an atomic rename and a new identifier. Until the host utilities, the file helpers
// and the UUID type are in the library these forward to the system directly.

#include <QString>
#include <QtGlobal>

namespace DocumentHostCalls {

// Bytes free for unprivileged users on the file system holding the path; -1 when unknown.
qint64 freeSpace(const QString& path);

// Atomic rename within one file system; logs and returns false on failure.
bool moveFile(const QString& from, const QString& to);

// A new identifier in its braced lower-case text form (38 characters).
QString newUuidText();

} // namespace DocumentHostCalls
