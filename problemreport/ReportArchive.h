#pragma once
// The archive of a packed problem report: a tar stream inside one gzip stream, read and written
// through the tar library with I/O functions of our own.

#include <QByteArray>

#include <libtar.h>

namespace ReportArchive {

// The tar library's I/O over zlib with a 128 KiB gzip buffer: open ("rb" for read-only, "wb" for
// write-only, never through a link; a created file gets the mode asked for), gzread, gzwrite,
// gzclose. Reading also bounds the GNU long-name records by what a path can mean.
tartype_t* gzipType();

// Opens an archive through gzipType(); null with errno set when it does not open. The tar
// library keeps the path: it must outlive the handle.
TAR* open(const QByteArray& path, int flags, mode_t mode);

// The tar library keeps the long name of a member it wrote and forgets it at the next one:
// called after each member.
void releaseLongNames(TAR* tar);

// Reads a size or mode field: octal digits, leading blanks, a blank or NUL after them. False
// for anything else (the base-256 form included).
bool octalField(const char* field, size_t length, quint64* value);

// Unpacks the members of the archive into the folder `top` below `parent` (which the caller
// made): regular files and directories only, every name inside `top`, files created anew
// (never over an existing one or through a link) with their modes masked to 0644, folders to
// 0755. Anything else - absolute names, "." or "..", another top name, links, devices, fifos,
// set-id files - stops the unpacking: false with errno set and the reason in *why.
bool extract(TAR* tar, const QByteArray& parent, const QByteArray& top, QByteArray* why);

} // namespace ReportArchive
