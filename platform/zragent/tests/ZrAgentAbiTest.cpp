// The library exports exactly what zragent.h declares (the functions of zragent.calls), the tests'
// library what zragent_test.h declares, and the call tool knows every function.

#include "platform/zragent/tool/CallTable.h"

#include "testsupport/TestFiles.h"
#include "testsupport/Tool.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>

namespace {

QSet<QString> exportedFrom(const char* library)
{
    QSet<QString> exported;
    for (const QString& line : toolOutput("nm", {"-D", "--defined-only", library}).split('\n', Qt::SkipEmptyParts)) {
        const QString symbol = line.section(' ', -1);
        if (symbol.startsWith("ZlvZR") || symbol.startsWith("zragent_"))
            exported << symbol;
    }
    return exported;
}

QSet<QString> declared(const QString& header)
{
    QSet<QString> names;
    static const QRegularExpression kDeclaration(R"(ZRV_API\s+\w+\s+(\w+)\()");
    auto it = kDeclaration.globalMatch(QString::fromUtf8(readFile(header)));
    while (it.hasNext())
        names << it.next().captured(1);
    return names;
}

QStringList sorted(const QSet<QString>& set)
{
    QStringList list = set.values();
    list.sort();
    return list;
}

TEST(ZrAgentAbi, ExportsAreTheDeclaredFunctions)
{
    // zragent.h declares the functions of zragent.calls through the header made of it.
    const QSet<QString> api = declared(ZRAGENT_CALLS_HEADER);
    const QSet<QString> test = declared(QString(ZLV_SOURCE_DIR) + "/platform/zragent/testing/zragent_test.h");
    ASSERT_EQ(160, api.size());
    ASSERT_EQ(8, test.size());

    EXPECT_EQ(sorted(api), sorted(exportedFrom(ZRAGENT_LIBRARY)));
    EXPECT_EQ(sorted(test), sorted(exportedFrom(ZRAGENT_TESTING_LIBRARY)));

    QSet<QString> callable;
    for (const zrvcall::CallEntry& entry : zrvcall::callTable())
        callable << entry.name;
    EXPECT_EQ(sorted(api), sorted(callable));
}

} // namespace
