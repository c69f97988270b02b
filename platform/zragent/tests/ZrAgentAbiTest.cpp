// The library exports exactly what its headers declare, and the call tool knows every function.

#include "platform/zragent/tool/CallTable.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>

namespace {

QSet<QString> declared(const QString& header)
{
    QFile file(QString(ZLV_SOURCE_DIR) + "/platform/zragent/" + header);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << header.toStdString();
    QSet<QString> names;
    static const QRegularExpression kDeclaration(R"(ZRV_API\s+\w+\s+(\w+)\()");
    auto it = kDeclaration.globalMatch(QString::fromUtf8(file.readAll()));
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
    const QSet<QString> api = declared("zragent.h");
    const QSet<QString> test = declared("zragent_test.h");
    ASSERT_EQ(160, api.size());

    QProcess nm;
    nm.start("nm", {"-D", "--defined-only", ZRAGENT_LIBRARY});
    ASSERT_TRUE(nm.waitForFinished(30000));
    ASSERT_EQ(0, nm.exitCode()) << nm.readAllStandardError().constData();
    QSet<QString> exported;
    for (const QString& line : QString::fromUtf8(nm.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
        const QString symbol = line.section(' ', -1);
        if (symbol.startsWith("ZlvZR") || symbol.startsWith("zragent_"))
            exported << symbol;
    }
    EXPECT_EQ(sorted(api + test), sorted(exported));

    QSet<QString> callable;
    for (const zrvcall::CallEntry& entry : zrvcall::callTable())
        callable << entry.name;
    EXPECT_EQ(sorted(api), sorted(callable));
}

} // namespace
