#pragma once
// Files this program writes into a download folder, which may belong to the invoking user: each
// carries a mark, an extended attribute that only root can set (a run without root uses one of
// the user's own), so that a file it wrote is told apart from one that was there under the same
// name. Only marked files are ever replaced or deleted; no link is followed. Names are looked up
// in a folder held open (DownloadFolder.h), never through a path.

#include <QByteArray>

class QString;

namespace DownloadedFiles {

// Marks a file this program has just created.
bool mark(int fd);
// A regular file (not a link) that carries the mark.
bool isMarked(int fd);
bool isMarked(int folderFd, const QByteArray& name);
// Something, a link included, has the name in the folder.
bool exists(int folderFd, const QByteArray& name);

// Writes the bytes as the file of that name in the folder, marked, through a temporary file and a
// rename; a file this program did not write there is left alone (false with the reason).
bool save(int folderFd, const QByteArray& name, const QByteArray& bytes, QString* reason);

} // namespace DownloadedFiles
