/*
 * Runs tools through Sandbox, the program put first in the argument list. toolSucceeds and
 * toolOutput share runTool but show failure differently: one returns it for the caller to assert,
 * the other records it at once.
 */
#include "testsupport/Tool.h"

#include <QFile>

SandboxResult runTool(const QString& program, const QStringList& arguments, const QByteArray& input)
{
    return Sandbox(0).input(input).exec(QStringList{program} + arguments);
}

::testing::AssertionResult toolSucceeds(const QString& program, const QStringList& arguments, const QByteArray& input)
{
    const SandboxResult result = runTool(program, arguments, input);
    if (result.ok())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << program.toStdString() << ": " << result;
}

QString toolOutput(const QString& program, const QStringList& arguments, const QByteArray& input)
{
    const SandboxResult result = runTool(program, arguments, input);
    // EXPECT rather than ASSERT, which cannot return from a function with a value; the output is
    // returned even after a failure.
    EXPECT_TRUE(result.ok()) << program.toStdString() << ": " << result;
    return QString::fromUtf8(result.out);
}

::testing::AssertionResult makeExt4Disk(const QString& path, qint64 bytes, const QString& label)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || !file.resize(bytes))
        return ::testing::AssertionFailure() << qPrintable(path) << ": " << qPrintable(file.errorString());
    file.close();
    // No size is passed, so the file system fills the length set by resize(); -F accepts a regular
    // file.
    return toolSucceeds(QStringLiteral("mkfs.ext4"),
                        {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-L"), label, path});
}
