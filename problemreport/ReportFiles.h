#pragma once
// File operations of a report folder. The folder is private to its report: nothing in it is
// reached through a link, and files from outside are copied only when they are regular files.

#include <QByteArray>
#include <QString>

namespace ReportFiles {

// A name that stays inside the folder: not empty, ".", or "..", and without "/" or NUL.
bool isPlainName(const QString& name);

// Creates the file (mode 0644), emptying it unless exclusive, in which case it must be new;
// never through a link. The descriptor, or -1 with errno set.
int create(const QString& path, bool exclusive);
bool writeAll(int fd, const char* data, qint64 size);

// Replaces the file's content; false when it cannot be written whole.
bool write(const QString& path, const QByteArray& bytes);
// The whole of a regular file, not read through a link; false for anything else.
bool read(const QString& path, QByteArray* bytes);
// Copies a regular file (a link is refused) into a new file; a partial copy is removed.
bool copyRegular(const QString& source, const QString& target);

} // namespace ReportFiles
