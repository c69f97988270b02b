// Reports made from archive bytes: archives of GNU tar and of our own packing come back as
// folders; hostile archives (written with python's tarfile) are refused whole and leave nothing
// behind - no file outside the folder, no link, no device node.
#include "problemreport/tests/ReportTestSupport.h"

#include "problemreport/fuzz/ReportArchiveFuzzInput.h"
#include "problemreport/fuzz/ReportXmlFuzzInput.h"
#include "testsupport/FuzzRegressions.h"

namespace {

class ReportArchiveTest : public ReportTest {
protected:
    void SetUp() override
    {
        ReportTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(makeFile("/tmp/canary/file", "canary"));
    }

    // Writes /tmp/in/<name> with python's tarfile (GNU format, gzip) running the body, in which
    // add(name, data=b"", **tarinfo fields) appends one member.
    static QString pythonArchive(const QString& name, const QString& body)
    {
        const QString path = "/tmp/in/" + name;
        EXPECT_TRUE(QDir().mkpath("/tmp/in"));
        const QString script = QStringLiteral(
                                   "import io, sys, tarfile\n"
                                   "t = tarfile.open(sys.argv[1], 'w:gz', format=tarfile.GNU_FORMAT)\n"
                                   "def add(name, data=b'', **fields):\n"
                                   "    info = tarfile.TarInfo(name)\n"
                                   "    info.size = len(data)\n"
                                   "    for key, value in fields.items():\n"
                                   "        setattr(info, key, value)\n"
                                   "    t.addfile(info, io.BytesIO(data))\n") +
                               body + QStringLiteral("\nt.close()\n");
        EXPECT_TRUE(toolSucceeds("python3", {"-c", script, path}));
        return path;
    }

    static ReportResult import(const QString& archive, ReportPtr* report = nullptr)
    {
        CPackedProblemReport* raw = nullptr;
        const ReportResult result =
            CPackedProblemReport::createInstance(CPackedProblemReport::AgentSide, &raw, readFile(archive), archive);
        if (report)
            report->reset(raw);
        else
            delete raw;
        return result;
    }

    // Where an archive's member could land: the reports folder, /tmp itself through a climbing or
    // absolute name, and the canary through a link. Nothing but regular files and folders there, no
    // setuid or setgid file, and the canary as it was. Only these: /tmp also holds whatever the
    // sandbox bound back (a checkout or build folder there, with its own links).
    static void expectNothingPlanted()
    {
        const QStringList special = {"(", "!", "-type", "f", "!", "-type", "d", ")"};
        const QStringList setuid = {"-perm", "/6000"};
        EXPECT_EQ(toolOutput("find", QStringList{"/tmp", "-maxdepth", "1"} + special + QStringList{"-o", "-type", "f"} +
                                         setuid),
                  QString());
        if (QFileInfo::exists(kReports)) {
            EXPECT_EQ(toolOutput("find", QStringList{kReports} + special + QStringList{"-o"} + setuid), QString());
        }
        EXPECT_EQ(readFile("/tmp/canary/file"), QByteArray("canary"));
        EXPECT_EQ(QDir("/tmp/canary").entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"file"});
        EXPECT_FALSE(QFileInfo::exists("/tmp/x"));
    }
};

TEST_F(ReportArchiveTest, ArchiveOfGnuTarBecomesTheFolder)
{
    // A report folder as another agent packed it, with a long name and a subfolder.
    const QString longName = QString(120, QLatin1Char('l')) + ".log";
    ASSERT_TRUE(makeFile("/tmp/made/Top/Report.xml",
                         "<ProblemReport><HostInfo>HostInfo.xml</HostInfo><SystemLog><Name>" + longName.toUtf8() +
                             "</Name></SystemLog></ProblemReport>"));
    ASSERT_TRUE(makeFile("/tmp/made/Top/HostInfo.xml", "<HostHardwareInfo/>"));
    ASSERT_TRUE(makeFile("/tmp/made/Top/" + longName, QByteArray(70000, 'l')));
    ASSERT_TRUE(makeFile("/tmp/made/Top/extra/inner.txt", "inner"));
    ASSERT_TRUE(QDir().mkpath("/tmp/in"));
    ASSERT_TRUE(toolSucceeds("tar", {"czf", "/tmp/in/Top.tar.gz", "-C", "/tmp/made", "Top"}));

    ReportPtr report;
    ASSERT_EQ(import("/tmp/in/Top.tar.gz", &report), ReportResult::Ok);
    EXPECT_EQ(report->getTempDirPath(), kReports + "/Top");
    EXPECT_EQ(report->getArchivePath(), kReports + "/Top.tar.gz.tar.gz");
    EXPECT_TRUE(toolSucceeds("diff", {"-r", "/tmp/made/Top", report->getTempDirPath()}));
    EXPECT_EQ(modeOf(report->getTempDirPath()), 0700u);
    EXPECT_EQ(report->getValue(report->getHostInfo()), QStringLiteral("<HostHardwareInfo/>"));
    EXPECT_EQ(fileNames(report->createReportFilesList()), (QStringList{"HostInfo.xml", "Report.xml", longName}));
}

// Our own archive, imported under its own name, is the same folder again.
TEST_F(ReportArchiveTest, PackedArchiveImportsUnderItsName)
{
    ReportPtr report = newReport();
    ASSERT_TRUE(report);
    report->setAllProcesses("ps");
    ASSERT_EQ(report->packReport(), ReportResult::Ok);
    const QString top = QFileInfo(report->getTempDirPath()).fileName();
    ASSERT_TRUE(QDir().mkpath("/tmp/in"));
    ASSERT_TRUE(QFile::copy(report->getArchivePath(), "/tmp/in/" + top + ".tar.gz"));
    report.reset(); // its folder and archive go

    ReportPtr imported;
    ASSERT_EQ(import("/tmp/in/" + top + ".tar.gz", &imported), ReportResult::Ok);
    EXPECT_EQ(imported->getTempDirPath(), kReports + "/" + top);
    EXPECT_EQ(imported->getValue(imported->getAllProcesses()), QStringLiteral("ps"));
}

struct HostileRow {
    const char* name;
    const char* body; // python, see pythonArchive
};
void PrintTo(const HostileRow& row, std::ostream* os)
{
    *os << row.name;
}

class HostileArchiveTest : public ReportArchiveTest, public ::testing::WithParamInterface<HostileRow> {};

TEST_P(HostileArchiveTest, RefusedWhole)
{
    const QString archive =
        pythonArchive("Top.tar.gz", QStringLiteral("add('Top/Report.xml', b'<ProblemReport/>')\n") + GetParam().body);
    m_log->mark();
    EXPECT_EQ(import(archive), ReportResult::PackedReport);
    EXPECT_TRUE(m_log->contains("tar_extract_all(): ")) << qPrintable(m_log->text());
    expectNothingPlanted();
    // The half-unpacked folder and the archive written from the bytes go again.
    EXPECT_EQ(QDir(kReports).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

const HostileRow kHostile[] = {
    {"absolute_name", "add('/tmp/x', b'evil')"},
    {"climbing_name", "add('Top/../../x', b'evil')"},
    {"parent_name", "add('../x', b'evil')"},
    {"file_through_a_link", "add('Top/link', type=tarfile.SYMTYPE, linkname='/tmp/canary')\n"
                            "add('Top/link/file', b'evil')"},
    {"hard_link", "add('Top/hard', type=tarfile.LNKTYPE, linkname='/tmp/canary/file')"},
    {"device_node", "add('Top/null', type=tarfile.CHRTYPE, devmajor=1, devminor=3)"},
    {"fifo", "add('Top/pipe', type=tarfile.FIFOTYPE)"},
    {"setuid_file", "add('Top/su', b'#!/bin/sh', mode=0o4755)"},
    {"second_top_directory", "add('Other/x', b'x')"},
    {"dot_part", "add('Top/./x', b'x')"},
    // A long-name record larger than any path: refused before anything sizes a buffer by it.
    {"long_name_record_of_a_gigabyte",
     "info = tarfile.TarInfo('././@LongLink')\n"
     "info.type = tarfile.GNUTYPE_LONGNAME\n"
     "info.size = 1 << 30\n"
     "t.fileobj.write(info.tobuf(tarfile.GNU_FORMAT))\n"
     "t.fileobj.write(b'n' * 4096)"},
};
INSTANTIATE_TEST_SUITE_P(Archives, HostileArchiveTest, ::testing::ValuesIn(kHostile),
                         [](const ::testing::TestParamInfo<HostileRow>& info) { return std::string(info.param.name); });

TEST_F(ReportArchiveTest, ArchivesThatHoldNoReport)
{
    struct Row {
        const char* name;
        QByteArray bytes;
    };
    const QString otherTop = pythonArchive("Other.tar.gz", "add('Another/Report.xml', b'<ProblemReport/>')");
    const QString noMain = pythonArchive("NoMain.tar.gz", "add('NoMain/HostInfo.xml', b'x')");
    const QString badMain = pythonArchive("BadMain.tar.gz", "add('BadMain/Report.xml', b'<ProblemReport>')");
    for (const QString& archive : {otherTop, noMain, badMain}) {
        SCOPED_TRACE(qPrintable(archive));
        EXPECT_EQ(import(archive), ReportResult::PackedReport);
        EXPECT_EQ(QDir(kReports).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }
    EXPECT_TRUE(m_log->contains("Cannot find main xml deskriptor"));
    // Bytes that are no archive at all.
    ASSERT_TRUE(makeFile("/tmp/in/Junk.tar.gz", QByteArray(3000, 'j')));
    EXPECT_EQ(import("/tmp/in/Junk.tar.gz"), ReportResult::PackedReport);
    expectNothingPlanted();
}

// Inputs the fuzzers stopped on, replayed through the same entries.
TEST_F(ReportArchiveTest, FuzzRegressionsOfTheArchive)
{
    ReplayFuzzRegressions(QStringLiteral(ZLV_SOURCE_DIR "/problemreport/fuzz/regressions/archive"), fuzzReportArchive);
}

TEST_F(ReportArchiveTest, FuzzRegressionsOfReportXml)
{
    ReplayFuzzRegressions(QStringLiteral(ZLV_SOURCE_DIR "/problemreport/fuzz/regressions/report-xml"), fuzzReportXml);
}

} // namespace
