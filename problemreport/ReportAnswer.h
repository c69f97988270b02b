#pragma once
// The report server's answer to an upload: items such as "status=OK" and the report's id.

#include <QByteArray>
#include <QString>
#include <QStringList>

// The answer's bytes up to the first NUL as 8-bit text (into *text when given), split at ";"
// with empty items dropped.
QStringList ReadReportAnswer(const QByteArray& answer, QString* text = nullptr);
