#pragma once
// Fixed host files (/etc, /proc, /sys) are read through this root so that tests can
// point the readers at a fixture tree. Production leaves it empty: the real files.

#include <QByteArray>
#include <QString>

// Sets the directory that stands for "/" when host files are read; empty restores the real root.
void setHostRoot(const QString& root);

// The local path to open for an absolute host path such as "/proc/meminfo".
QByteArray hostFilePath(const char* absolutePath);
