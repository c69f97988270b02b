#include "problemreport/fuzz/ReportAnswerFuzzInput.h"

#include "problemreport/ReportAnswer.h"

#include <stdlib.h>

void fuzzReportAnswer(const uint8_t* data, size_t size)
{
    const QByteArray answer(reinterpret_cast<const char*>(data), int(size));
    QString text;
    const QStringList items = ReadReportAnswer(answer, &text);

    // The text is the answer up to its first NUL, byte for byte.
    const QByteArray bytes = text.toLatin1();
    const int nul = answer.indexOf('\0');
    if (bytes != (nul < 0 ? answer : answer.left(nul)) || QString::fromLatin1(bytes) != text)
        abort();
    // Items are the non-empty runs between separators, in order, and nothing else.
    int from = 0;
    const auto skipSeparators = [&] {
        while (from < text.size() && text.at(from) == QLatin1Char(';'))
            ++from;
    };
    for (const QString& item : items) {
        if (item.isEmpty() || item.contains(QLatin1Char(';')))
            abort();
        skipSeparators();
        if (!text.midRef(from).startsWith(item))
            abort();
        from += item.size();
        if (from < text.size() && text.at(from) != QLatin1Char(';'))
            abort();
    }
    skipSeparators();
    if (from != text.size())
        abort();
}
