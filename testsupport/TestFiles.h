#pragma once
// Whole-file reads and writes for test set-ups and checks.

#include <QByteArray>
#include <QString>

// Empty when the file cannot be read.
QByteArray readFile(const QString& path);
// Replaces the file's content; false when it cannot be written whole.
bool writeFile(const QString& path, const QByteArray& data);
