#pragma once
// The private folder the report fuzz entries work in, and what they check in it.

#include <QByteArray>
#include <QString>

namespace ReportFuzz {

// A folder of this process, made once; empty when it cannot be made.
QString sandbox();
// Aborts unless every entry below path is a regular file or a folder, without set-id bits.
void requireOnlyFilesAndFolders(const QByteArray& path);
// Removes everything below path, and path itself.
void removeTree(const QByteArray& path);
// Writes the bytes to the file; false when it cannot.
bool writeBytes(const QString& path, const QByteArray& bytes);

} // namespace ReportFuzz
