#pragma once
// Whole reads and writes on a file descriptor, resumed after signals and short transfers.

#include <QByteArray>

// False when the descriptor took less than all of it (the error is in errno).
bool fdWriteAll(int fd, const QByteArray& data);
// Appends everything up to the end of the file to `data`; false on a read error.
bool fdReadAll(int fd, QByteArray& data);
