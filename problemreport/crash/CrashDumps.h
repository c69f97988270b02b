#pragma once
// Names and folder of the crash dumps. A dump is called
//     <program>.<version>[.<tag>].<pid>.lin.lcore
// with the program's executable name up to its first ".", the build's short version with its
// points as dashes and the process id at installation; report contents read the pid back.

#include <QByteArray>
#include <QString>

// The dump's file name for an executable path (the target of /proc/self/exe), a version such as
// "1.2.3-456", an optional tag (null or empty: none) and a process id.
QString crashDumpFileName(const QByteArray& executablePath, const QString& version, const char* tag, qint64 pid);

// Makes the dump folder (and missing parents) with rwx for all and the sticky bit, or checks an
// existing one: it must be a real directory (not a link) of root or of the effective user, and
// sticky if others may write to it. False when it cannot be used.
bool prepareCrashDumpFolder(const QByteArray& path);
