#pragma once
// A private folder for the files of the fuzz runs (in memory where the host has /dev/shm), and
// the Qt warnings of the readers routed to the trace log, which the fuzz driver silences.

#include "common/QtMessageLog.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

inline const QTemporaryDir& FuzzScratch()
{
    static QTemporaryDir dir(QDir(QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath())
                                 .filePath(QStringLiteral("zlv-fuzz-XXXXXX")));
    static const bool quiet = (installQtMessageLog(), true);
    (void)quiet;
    return dir;
}

inline bool WriteScratchFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

inline QByteArray ReadScratchFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
