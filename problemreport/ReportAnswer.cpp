/*
 * Cuts the raw answer into text items.
 */
#include "problemreport/ReportAnswer.h"

QStringList ReadReportAnswer(const QByteArray& answer, QString* text)
{
    const int nul = answer.indexOf('\0');
    // Without a NUL the index is -1 and everything is kept; "a;;b\0c" yields "a" and "b".
    const QString answerText = QString::fromLatin1(nul < 0 ? answer : answer.left(nul));
    if (text)
        *text = answerText;
    return answerText.split(QLatin1Char(';'), Qt::SkipEmptyParts, Qt::CaseSensitive);
}
