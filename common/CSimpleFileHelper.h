#pragma once
// File helpers that need no user context.

#include "common/ZlvResult.h"

#include <QByteArray>
#include <QString>

class CSimpleFileHelper {
public:
    // Reads up to maxBytes from the head (or, with fromEnd, the tail) of the file. With printableOnly
    // the data ends at its first zero byte and unprintable characters other than CR/LF become '?'.
    // False only when the file cannot be opened; data is then left as it was.
    static bool ReadfromFile(const QString& path, unsigned int maxBytes, QByteArray& data, bool fromEnd,
                             bool printableOnly);

    // Sum of the sizes of the files below path; symbolic links are neither counted nor followed.
    static ZlvResult GetDirSize(const QString& path, quint64* size);

    // Deletes the tree with up to `passes` clearing passes. Refuses "/" and an empty path; a symbolic
    // link is removed as a link, its target is never entered.
    static bool ClearAndDeleteDir(const QString& dir, int passes);

    CSimpleFileHelper() = delete;
};
