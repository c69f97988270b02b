#pragma once
// A copy of a regular file into a new file: no link is followed at either end and no FIFO is
// waited on, so the bytes copied are those of the file the source path named when it was opened.

#include <QString>

// Which side of a copy failed, with its errno; side None when the copy is whole.
struct CopyResult {
    enum Side { None, Source, Target } side = None;
    int error = 0;
};

// The target is made new with mode 0600; an existing name fails the copy.
CopyResult CopyRegularFile(const QString& from, const QString& to);
