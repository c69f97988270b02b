#pragma once
// Fixture of the packed-report tests: a private tmpfs on /tmp (reports live under the fixed
// "/tmp/Problem Reports"), the trace log read back, and small file helpers.

#include "common/SmartPtr.h"
#include "problemreport/CPackedProblemReport.h"
#include "testsupport/PrivateMounts.h"
#include "testsupport/TestFiles.h"
#include "testsupport/Tool.h"
#include "testsupport/TraceLogCapture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

#include <memory>

using ReportPtr = SmartPtr<CPackedProblemReport>;

inline const QString kReports = QStringLiteral("/tmp/Problem Reports");

// Writes the file, making its folders.
inline bool makeFile(const QString& path, const QByteArray& data)
{
    return QDir().mkpath(QFileInfo(path).path()) && writeFile(path, data);
}

// Permission bits, not through a link; 0xFFFF when the path is missing.
inline unsigned modeOf(const QString& path)
{
    struct stat st {};
    return lstat(QFile::encodeName(path).constData(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0xFFFFu;
}

class ReportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_tmp = std::make_unique<PrivateTmpfs>("/tmp", "mode=1777");
        if (!m_tmp->error().isEmpty())
            GTEST_SKIP() << m_tmp->error().toStdString();
        // The log's own folder lies on the private /tmp, so it is made after the mount.
        m_log = std::make_unique<TraceLogCapture>();
    }
    void TearDown() override
    {
        m_log.reset();
        m_tmp.reset();
    }

    // A new report; null (and a test failure) when it cannot be made.
    static ReportPtr newReport(CPackedProblemReport::packedReportSide side = CPackedProblemReport::AgentSide,
                               const QByteArray& data = QByteArray(), const QString& path = QString())
    {
        CPackedProblemReport* report = nullptr;
        const ReportResult result = CPackedProblemReport::createInstance(side, &report, data, path);
        EXPECT_EQ(result, ReportResult::Ok);
        return ReportPtr(result == ReportResult::Ok ? report : nullptr);
    }

    static QString inFolder(const ReportPtr& report, const QString& name)
    {
        return report->getTempDirPath() + QLatin1Char('/') + name;
    }
    // Names in the report's folder, sorted.
    static QStringList folderEntries(const ReportPtr& report)
    {
        return QDir(report->getTempDirPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                                                        QDir::Name);
    }
    static QStringList fileNames(const QStringList& paths)
    {
        QStringList names;
        for (const QString& path : paths)
            names << QFileInfo(path).fileName();
        names.sort();
        return names;
    }
    // Members of a tar.gz as GNU tar lists them.
    static QStringList tarMembers(const QString& archive)
    {
        QStringList members = toolOutput("tar", {"-tzf", archive}).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        members.sort();
        return members;
    }

    std::unique_ptr<PrivateTmpfs> m_tmp;
    std::unique_ptr<TraceLogCapture> m_log;
};
