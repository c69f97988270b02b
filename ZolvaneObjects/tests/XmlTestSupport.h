#pragma once
// Shared helpers of the document tests: a private log file, files in a per-test directory and
// the xmllint peer.

#include "common/Logger.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Every test logs into its own directory, never into the machine's trace log.
class XmlTestBase : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        log_set_file(QFile::encodeName(m_dir.path()).constData(), "test.log");
    }
    void TearDown() override { log_set_file(QFile::encodeName(m_dir.path()).constData(), "test.log"); }

    QString path(const QString& name) const { return m_dir.filePath(name); }

    QByteArray read(const QString& name) const
    {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    void write(const QString& name, const QByteArray& data) const
    {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(data), data.size());
    }

    QByteArray logText() const
    {
        QFile f(m_dir.filePath("test.log"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Runs a tool and returns its standard output; the exit status goes to *status.
    static QByteArray run(const QString& program, const QStringList& args, int* status = nullptr)
    {
        QProcess p;
        p.start(program, args);
        p.waitForFinished(60000);
        if (status)
            *status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        return p.readAllStandardOutput();
    }

    bool wellFormed(const QString& name) const
    {
        int status = -1;
        run(QStringLiteral("xmllint"), {QStringLiteral("--noout"), path(name)}, &status);
        return status == 0;
    }

    QByteArray c14n(const QString& name) const
    {
        int status = -1;
        const QByteArray out = run(QStringLiteral("xmllint"), {QStringLiteral("--c14n"), path(name)}, &status);
        EXPECT_EQ(status, 0) << "xmllint --c14n " << qPrintable(name);
        return out;
    }

    QTemporaryDir m_dir;
};
