/*
 * Turns arguments or a text line into string lists and looks keys up in them by position. A list
 * from splitArguments holds only the line's words, so a caller must put an element in front before
 * a lookup, or a key in first place goes unseen.
 */
#include "common/CommandLine.h"

#include <QRegularExpression>

namespace CommandLine {

const char* const g_strCommonKeyName_ModeName = "--mode";
const char* const g_strCommonKeyName_AppStoreMode = "--appstore";
const char* const g_strCommonValue_ModeName_KELM = "kelm";
const char* const g_strCommonValue_ModeName_Sorvi = "sorvi";
const char* const g_strCommonValue_ModeName_TULNE = "tulne";
const char* const g_strCommonValue_ModeName_DOVU = "dovu";
const char* const g_strCommonValue_ModeName_Marbo = "marbo";
const char* const g_strCommonValue_ModeName_NUVASK = "nuvask";

QStringList toStringList(int argc, char** argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromUtf8(argv[i]);
    return args;
}

QStringList splitArguments(const QString& line)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    return line.split(blanks, Qt::SkipEmptyParts);
}

bool hasKey(const QStringList& args, const QString& key)
{
    return args.lastIndexOf(key) > 0;
}

QString getValueByKey(const QStringList& args, const QString& key)
{
    const int i = args.lastIndexOf(key);
    // For {"app", "--mode", "kelm"} the key is at 1 and the value at 2. A repeated key counts only
    // at its last place, even if just an earlier one has a value.
    if (i <= 0 || i + 1 >= args.size())
        return QString();
    const QString& value = args.at(i + 1);
    return value.startsWith(QLatin1Char('-')) ? QString() : value;
}

} // namespace CommandLine
