#pragma once
// Files this program writes into a download folder, which may belong to the invoking user: each
// carries a mark, an extended attribute that only root can set (a run without root uses one of
// the user's own), so that a file it wrote is told apart from one that was there under the same
// name. Only marked files are ever replaced or deleted; no link is followed.

#include <QString>

class QByteArray;

namespace DownloadedFiles {

// Marks a file this program has just created.
bool mark(int fd);
// A regular file (not a link) that carries the mark.
bool isMarked(int fd);
bool isMarked(const QString& path);
// Something, a link included, is at the path.
bool exists(const QString& path);

// Writes the bytes as the file at the path, marked, through a temporary file and a rename; a file
// this program did not write there is left alone (false with the reason).
bool save(const QString& path, const QByteArray& bytes, QString* reason);

// Gives the file to the user who called sudo (SUDO_UID and SUDO_GID of the environment), without
// following a link; nothing without those. A failure is logged.
void giveToSudoUser(int fd, const QString& path);
void giveToSudoUser(const QString& path);

} // namespace DownloadedFiles
