#pragma once
// Argument lists: element 0 is the program (or the path a ".params" line belongs to); keys count from
// element 1 on.

#include <QString>
#include <QStringList>

namespace CommandLine {

extern const char* const g_strCommonKeyName_ModeName;       // "--mode"
extern const char* const g_strCommonKeyName_AppStoreMode;   // "--appstore"
extern const char* const g_strCommonValue_ModeName_KELM;    // application mode 0
extern const char* const g_strCommonValue_ModeName_Sorvi;   // application mode 1
extern const char* const g_strCommonValue_ModeName_TULNE;   // application mode 2
extern const char* const g_strCommonValue_ModeName_DOVU;    // application mode 3
extern const char* const g_strCommonValue_ModeName_Marbo;   // application mode 5
extern const char* const g_strCommonValue_ModeName_NUVASK;  // application mode 6

// All arguments decoded as UTF-8, the program first; empty for a count of 0 or less.
QStringList toStringList(int argc, char** argv);
// Splits at runs of white space, dropping empty parts.
QStringList splitArguments(const QString& line);
// True when the last occurrence of the key stands at index 1 or later.
bool hasKey(const QStringList& args, const QString& key);
// The element after the last occurrence of the key; null when the key is missing, at index 0, last,
// or followed by an element that begins with "-".
QString getValueByKey(const QStringList& args, const QString& key);

} // namespace CommandLine
