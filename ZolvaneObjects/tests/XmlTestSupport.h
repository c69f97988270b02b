/*
 * Tests name files relative to a temporary directory the fixture owns, then check the results as
 * bytes, log text or xmllint's verdict.
 */
#pragma once
// Shared fixture of the document tests: a private trace log, files in a per-test directory and
// the xmllint peer.

#include "testsupport/TestFiles.h"
#include "testsupport/Tool.h"
#include "testsupport/TraceLogCapture.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

class XmlTestBase : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString path(const QString& name) const { return m_dir.filePath(name); }
    QByteArray read(const QString& name) const { return readFile(path(name)); }
    // A failed assertion leaves only this helper; the calling test runs on.
    void write(const QString& name, const QByteArray& data) const { ASSERT_TRUE(writeFile(path(name), data)) << qPrintable(name); }
    QByteArray logText() const { return m_log.bytes(); }

    bool wellFormed(const QString& name) const { return runTool(QStringLiteral("xmllint"), {QStringLiteral("--noout"), path(name)}).ok(); }
    // Canonical form evens out attribute order and quoting, so documents compare as bytes; after a
    // failure the output is still returned.
    QByteArray c14n(const QString& name) const
    {
        const SandboxResult result = runTool(QStringLiteral("xmllint"), {QStringLiteral("--c14n"), path(name)});
        EXPECT_TRUE(result.ok()) << "xmllint --c14n " << qPrintable(name) << ": " << result;
        return result.out;
    }

    TraceLogCapture m_log;
    QTemporaryDir m_dir;
};
