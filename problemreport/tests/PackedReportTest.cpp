// The packed problem report: where it lives, its side files, logs, dumps and screenshots, the
// list of its files, packing (read back by GNU tar and gzip), cancelling, and its end.
#include "problemreport/tests/ReportTestSupport.h"

#include "problemreport/CProblemReportUtils.h"
#include "testsupport/EnvGuard.h"
#include "testsupport/SecretLayouts.h"

#include <QRegularExpression>

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <thread>

namespace {

using Side = CPackedProblemReport::packedReportSide;

class PackedReportTest : public ReportTest {};

// ---- Where a report lives ----------------------------------------------------------------------

struct SideRow {
    const char* name;
    int side;
    bool vmFolderExists;
    const char* base;     // null: creation fails
    bool archiveRemoved;  // with the report
};
void PrintTo(const SideRow& row, std::ostream* os)
{
    *os << row.name;
}

class ReportSideTest : public ReportTest, public ::testing::WithParamInterface<SideRow> {};

TEST_P(ReportSideTest, FolderAndArchive)
{
    const SideRow& row = GetParam();
    EnvGuard env;
    env.set("ZOLVANE_CONFIG_DIR", "/tmp/vms");
    if (row.vmFolderExists) {
        ASSERT_TRUE(QDir().mkpath("/tmp/vms"));
    }

    CPackedProblemReport* raw = reinterpret_cast<CPackedProblemReport*>(0x1);
    const ReportResult result = CPackedProblemReport::createInstance(Side(row.side), &raw, QByteArray(), QString());
    if (!row.base) {
        EXPECT_EQ(result, ReportResult::PackedReport);
        EXPECT_EQ(raw, reinterpret_cast<CPackedProblemReport*>(0x1));
        return;
    }
    ASSERT_EQ(result, ReportResult::Ok);
    ReportPtr report(raw);
    const QString folder = report->getTempDirPath();
    const QString reports = QString::fromLatin1(row.base) + "/Problem Reports";
    EXPECT_EQ(QFileInfo(folder).path(), reports);
    static const QRegularExpression name("^ZlvProblemReport-\\d{4}\\.\\d\\d\\.\\d\\d-\\d\\d\\.\\d\\d\\.\\d\\d\\.\\d{3}$");
    EXPECT_TRUE(name.match(QFileInfo(folder).fileName()).hasMatch()) << qPrintable(folder);
    EXPECT_EQ(report->getArchivePath(), folder + ".tar.gz");
    EXPECT_EQ(modeOf(reports), 01777u);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_TRUE(folderEntries(report).isEmpty()); // "Report.xml" comes with saveMainXml
    report->saveMainXml();
    EXPECT_EQ(folderEntries(report), QStringList{"Report.xml"});

    ASSERT_EQ(report->packReport(), ReportResult::Ok);
    const QString archive = report->getArchivePath();
    report.reset();
    EXPECT_FALSE(QFileInfo::exists(folder)); // packing turned the cleanup on
    EXPECT_EQ(QFileInfo::exists(archive), !row.archiveRemoved);
}

const SideRow kSides[] = {
    {"agent", 2, false, "/tmp", true},
    {"temporary", 3, false, "/tmp", true},
    {"client_vm_folder", 0, true, "/tmp/vms", false},
    {"client_without_vm_folder", 0, false, "/tmp", false},
    {"dispatcher", 1, true, "/tmp/vms", false},
    {"unknown", 7, false, nullptr, false},
};
INSTANTIATE_TEST_SUITE_P(Sides, ReportSideTest, ::testing::ValuesIn(kSides),
                         [](const ::testing::TestParamInfo<SideRow>& info) { return std::string(info.param.name); });

// A folder already at the report's place (a second report in the same millisecond, or a planted
// one) is cleared only when it is a real folder of ours.
struct StaleRow {
    const char* name;
    std::function<void()> plant;
    bool created;
};
void PrintTo(const StaleRow& row, std::ostream* os)
{
    *os << row.name;
}

class StaleFolderTest : public ReportTest, public ::testing::WithParamInterface<StaleRow> {};

TEST_P(StaleFolderTest, ClearedOnlyWhenOurs)
{
    const StaleRow& row = GetParam();
    ASSERT_FALSE(CProblemReportUtils::GetProblemReportPath("/tmp").isEmpty());
    ASSERT_TRUE(makeFile("/tmp/canary/file", "canary"));
    ASSERT_TRUE(makeFile(kReports + "/Other/Report.xml", "<ProblemReport/>"));
    row.plant();
    CPackedProblemReport* raw = nullptr;
    const ReportResult result =
        CPackedProblemReport::createInstance(CPackedProblemReport::AgentSide, &raw, QByteArray(), "/elsewhere/Stale");
    ReportPtr report(raw);
    EXPECT_EQ(readFile("/tmp/canary/file"), QByteArray("canary"));
    EXPECT_EQ(QDir("/tmp/canary").entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"file"});
    EXPECT_TRUE(QFileInfo::exists(kReports + "/Other/Report.xml"));
    if (!row.created) {
        EXPECT_EQ(result, ReportResult::PackedReport);
        return;
    }
    ASSERT_EQ(result, ReportResult::Ok);
    EXPECT_EQ(report->getTempDirPath(), kReports + "/Stale");
    EXPECT_TRUE(folderEntries(report).isEmpty());
    EXPECT_TRUE(m_log->contains("strange! temp directory " + kReports + "/Stale already exists, clear it."));
}

const StaleRow kStale[] = {
    {"own_folder", [] { ASSERT_TRUE(makeFile(kReports + "/Stale/old.txt", "old")); }, true},
    {"link_to_elsewhere", [] { ASSERT_EQ(symlink("/tmp/canary", QFile::encodeName(kReports + "/Stale").constData()), 0); },
     false},
    {"folder_of_another_user",
     [] {
         ASSERT_TRUE(makeFile(kReports + "/Stale/theirs", "theirs"));
         ASSERT_EQ(chown(QFile::encodeName(kReports + "/Stale").constData(), 65534, 65534), 0);
     },
     false},
    {"a_file", [] { ASSERT_TRUE(makeFile(kReports + "/Stale", "file")); }, false},
};
INSTANTIATE_TEST_SUITE_P(Planted, StaleFolderTest, ::testing::ValuesIn(kStale),
                         [](const ::testing::TestParamInfo<StaleRow>& info) { return std::string(info.param.name); });

// A name from outside never makes the report's folder anything but a new entry of the reports
// folder: not the reports folder itself, nor its parent.
TEST_F(PackedReportTest, NamesThatWouldLeaveTheReportsFolderAreRefused)
{
    ASSERT_TRUE(makeFile(kReports + "/Other/Report.xml", "<ProblemReport/>"));
    for (const char* path : {"/x/.tar.gz", "/x/..", "/x/...tar.gz", "/x/.", "/x/.tar.gz.tar.gz"}) {
        SCOPED_TRACE(path);
        CPackedProblemReport* raw = nullptr;
        EXPECT_EQ(CPackedProblemReport::createInstance(CPackedProblemReport::AgentSide, &raw, "bytes", path),
                  ReportResult::PackedReport);
        EXPECT_TRUE(QFileInfo::exists(kReports + "/Other/Report.xml"));
        EXPECT_TRUE(QFileInfo::exists("/tmp/Problem Reports"));
    }
}

TEST_F(PackedReportTest, ReportOverAFolder)
{
    CPackedProblemReport* raw = nullptr;
    EXPECT_EQ(CPackedProblemReport::createInstance(CPackedProblemReport::AgentSide, &raw, QString("/tmp/none")),
              ReportResult::PackedReport);
    EXPECT_TRUE(m_log->contains("temp dir for tar files not exists"));
    EXPECT_TRUE(m_log->contains("failed load main xml descriptor!"));

    ASSERT_TRUE(makeFile("/tmp/folder/Report.xml", "<ProblemReport><HostInfo>HostInfo.xml</HostInfo></ProblemReport>"));
    ASSERT_TRUE(makeFile("/tmp/folder/HostInfo.xml", "host"));
    ASSERT_EQ(CPackedProblemReport::createInstance(CPackedProblemReport::AgentSide, &raw, QString("/tmp/folder")),
              ReportResult::Ok);
    ReportPtr report(raw);
    EXPECT_EQ(report->getTempDirPath(), QStringLiteral("/tmp/folder"));
    EXPECT_EQ(QFileInfo(report->getArchivePath()).path(), kReports);
    EXPECT_EQ(report->getValue(report->getHostInfo()), QStringLiteral("host"));
}

// ---- Side files of the setters -----------------------------------------------------------------

struct SetterRow {
    const char* item;
    const char* file;
    std::function<void(CPackedProblemReport&, const QString&)> set;
    std::function<QString(CPackedProblemReport&)> held; // what the model keeps
};
void PrintTo(const SetterRow& row, std::ostream* os)
{
    *os << row.item;
}

#define TEXT_ROW(item, file)                                                              \
    SetterRow { #item, file, [](CPackedProblemReport& r, const QString& t) { r.set##item(t); }, \
                [](CPackedProblemReport& r) { return r.get##item(); } }

// Document items take an item whose XML text holds the row's text.
template <class Item>
SetterRow documentRow(const char* item, const char* file, void (CPackedProblemReport::*set)(Item*),
                      Item* (CProblemReport::*get)() const)
{
    return {item, file,
            [set](CPackedProblemReport& r, const QString& text) {
                auto* object = new Item;
                object->fromString(text);
                (r.*set)(object);
            },
            [get](CPackedProblemReport& r) {
                Item* object = (r.*get)();
                return object ? object->getNameInArchive() : QStringLiteral("<none>");
            }};
}

const SetterRow kSetters[] = {
    {"QxReport", "QxReport.xml",
     [](CPackedProblemReport& r, const QString& t) {
         auto* qx = new CRepQxReport;
         qx->setReport(t);
         r.setQxReport(qx);
     },
     [](CPackedProblemReport& r) { return r.getQxReport()->getNameInArchive(); }},
    documentRow("AdvancedVmInfo", "AdvancedVmInfo.xml", &CPackedProblemReport::setAdvancedVmInfo,
                &CProblemReport::getAdvancedVmInfo),
    documentRow("KeyboardMouseProfiles", "KeyboardMouseProfiles.xml", &CPackedProblemReport::setKeyboardMouseProfiles,
                &CProblemReport::getKeyboardMouseProfiles),
    documentRow("ClientInfo", "ClientInfo.xml", &CPackedProblemReport::setClientInfo, &CProblemReport::getClientInfo),
    TEXT_ROW(HostStatistic, "HostStatistics.xml"),
    TEXT_ROW(HostInfo, "HostInfo.xml"),
    TEXT_ROW(MoreHostInfo, "MoreHostInfo.xml"),
    TEXT_ROW(AllProcesses, "AllProcesses.txt"),
    TEXT_ROW(AllProcessesSamples, "AllProcessesSamples.txt"),
    TEXT_ROW(LoadedDrivers, "AllLoadedDrivers.txt"),
    TEXT_ROW(ClientProxyInfo, "ClientProxyInfo.txt"),
    TEXT_ROW(AppConfig, "AppConfig.xml"),
    TEXT_ROW(NetConfig, "NetConfig.xml"),
    TEXT_ROW(MonitorData, "MonitorData.txt"),
    TEXT_ROW(PerformanceCounters, "PerformanceCounters.txt"),
    TEXT_ROW(VmConfig, "CurrentVm.xml"),
    TEXT_ROW(VmUpdaterInfo, "UpdaterVmInfo.xml"),
    TEXT_ROW(GuestOs, "GuestOs.xml"),
    TEXT_ROW(VmDirectory, "VmDirectory.xml"),
    TEXT_ROW(InstalledSoftware, "InstalledSoftware.txt"),
    TEXT_ROW(AppSwitchPackages, "Packages.xml"),
    TEXT_ROW(LaunchdInfo, "LaunchdInfo.txt"),
    TEXT_ROW(FilesMd5InProductBundle, "FilesMd5InProdBundle.txt"),
};

class SideFileSetterTest : public ReportTest, public ::testing::WithParamInterface<SetterRow> {};

TEST_P(SideFileSetterTest, WritesTheTextAsUtf8AndKeepsTheFileName)
{
    const SetterRow& row = GetParam();
    ReportPtr report = newReport();
    ASSERT_TRUE(report);
    const QString file = QString::fromLatin1(row.file);
    const bool document = QStringList{"AdvancedVmInfo", "KeyboardMouseProfiles", "ClientInfo"}.contains(row.item);
    // Documents carry their text in a kept element; the side file holds the whole document.
    const QString value = QString::fromUtf8("caf\xc3\xa9 \xe2\x82\xac <&\n");
    const QString text = document ? QStringLiteral("<%1><Note>%2</Note></%1>").arg(row.item, value.toHtmlEscaped())
                                  : value;
    row.set(*report, text);
    EXPECT_EQ(row.held(*report), file);
    const QByteArray written = readFile(inFolder(report, file));
    if (document)
        EXPECT_TRUE(written.contains(value.toHtmlEscaped().toUtf8())) << written.constData();
    else
        EXPECT_EQ(written, value.toUtf8());
    EXPECT_TRUE(report->createReportFilesList().contains(inFolder(report, file)));
    // The model names the file in "Report.xml" and keeps no copy of the text.
    report->saveMainXml();
    const QByteArray mainXml = readFile(inFolder(report, "Report.xml"));
    EXPECT_TRUE(mainXml.contains(file.toUtf8()));
    EXPECT_FALSE(mainXml.contains(value.toHtmlEscaped().toUtf8()));
}

INSTANTIATE_TEST_SUITE_P(Setters, SideFileSetterTest, ::testing::ValuesIn(kSetters),
                         [](const ::testing::TestParamInfo<SetterRow>& info) { return std::string(info.param.item); });

TEST_F(PackedReportTest, TextThatNamesItsFileOrIsEmpty)
{
    ReportPtr report = newReport();
    ASSERT_TRUE(report);
    report->setHostInfo("HostInfo.xml");
    EXPECT_EQ(report->getHostInfo(), QStringLiteral("HostInfo.xml"));
    EXPECT_TRUE(folderEntries(report).isEmpty());

    report->setHostInfo("inventory");
    report->setHostInfo(QString());
    EXPECT_TRUE(report->getHostInfo().isEmpty());
    EXPECT_EQ(readFile(inFolder(report, "HostInfo.xml")), QByteArray("inventory")); // left on disk ...
    EXPECT_FALSE(fileNames(report->createReportFilesList()).contains("HostInfo.xml")); // ... but not packed

    report->setClientInfo(nullptr);
    EXPECT_EQ(report->getClientInfo(), nullptr);
}

// ---- The list of files -------------------------------------------------------------------------

TEST_F(PackedReportTest, FilesListHoldsWhatTheModelNamesOnce)
{
    ReportPtr report = newReport();
    ASSERT_TRUE(report);
    const QString mainXml = QFileInfo(inFolder(report, "Report.xml")).absoluteFilePath();
    EXPECT_EQ(report->createReportFilesList(), QStringList{mainXml}); // also before the file exists

    report->setGuestOs("guest");
    report->setVmConfig("vm");
    ASSERT_TRUE(makeFile(inFolder(report, "unnamed.txt"), "not in the model"));
    ASSERT_TRUE(makeFile("/tmp/src/a.log", "a"));
    report->appendSystemLog("/tmp/src/a.log", "shared.log");
    auto* second = new CRepSystemLog; // a second item naming the same file
    second->setName("shared.log");
    CProblemReport& model = *report;
    model.CProblemReport::appendSystemLog(second);
    const QStringList files = report->createReportFilesList();
    EXPECT_EQ(fileNames(files), (QStringList{"CurrentVm.xml", "GuestOs.xml", "Report.xml", "shared.log"}));
    for (const QString& file : files)
        EXPECT_TRUE(QFileInfo(file).isAbsolute()) << qPrintable(file);
    EXPECT_TRUE(report->getElementPathFromArchive(QString()).isEmpty());
    EXPECT_TRUE(report->getElementPathFromArchive("missing").isEmpty());
    EXPECT_TRUE(report->getArchivePathFromTopLevelObject(nullptr, "GuestOs.xml").isEmpty());
}

// Names from a "Report.xml" point inside the folder or nowhere: never read, listed, packed or
// deleted outside it.
TEST_F(PackedReportTest, NamesOutsideTheFolderAreNeverTouched)
{
    ASSERT_TRUE(makeFile("/tmp/canary/secret", "secret"));
    ASSERT_TRUE(makeFile("/tmp/folder/sub/x", "below"));
    ASSERT_TRUE(makeFile("/tmp/folder/Report.xml",
                         "<ProblemReport>"
                         "<HostInfo>../canary/secret</HostInfo><GuestOs>..</GuestOs><VmConfig>sub/x</VmConfig>"
                         "<ClientInfo><NameInArchive>../../tmp/canary/secret</NameInArchive></ClientInfo>"
                         "<CrashDump><NameInArchive>/tmp/canary/secret</NameInArchive></CrashDump>"
                         "<SystemLog><Name>../canary/secret</Name></SystemLog>"
                         "<SystemLog><Name>.</Name></SystemLog>"
                         "</ProblemReport>"));
    CPackedProblemReport* raw = nullptr;
    ASSERT_EQ(CPackedProblemReport::createInstance(CPackedProblemReport::AgentSide, &raw, QString("/tmp/folder")),
              ReportResult::Ok);
    ReportPtr report(raw);
    EXPECT_EQ(fileNames(report->createReportFilesList()), QStringList{"Report.xml"});
    EXPECT_TRUE(report->getValue("../canary/secret").isEmpty());
    EXPECT_TRUE(report->getValue("sub/x").isEmpty());
    SmartPtr<CProblemReport> inline_ = report->convertToProblemReportOldFormat();
    EXPECT_TRUE(inline_->getHostInfo().isEmpty() || inline_->getHostInfo() == "../canary/secret");
    EXPECT_TRUE(inline_->getSystemLogs().first()->getData().isEmpty());
    report->clearSystemLogs();
    ASSERT_EQ(report->packReport(), ReportResult::Ok);
    EXPECT_EQ(tarMembers(report->getArchivePath()).size(), 1);
    EXPECT_EQ(readFile("/tmp/canary/secret"), QByteArray("secret"));
    EXPECT_EQ(readFile("/tmp/folder/sub/x"), QByteArray("below"));
}

// ---- Logs --------------------------------------------------------------------------------------

TEST_F(PackedReportTest, LogCopyKeepsTheLast16MiB)
{
    ReportPtr report = newReport();
    ASSERT_TRUE(report);
    struct Row { const char* name; qint64 size; };
    for (const Row& row : {Row{"large.log", 20000000}, Row{"exact.log", 16777216}, Row{"small.log", 5}}) {
        SCOPED_TRACE(row.name);
        // Numbered lines: every position holds its own bytes.
        const QString source = QStringLiteral("/tmp/src/%1").arg(row.name);
        ASSERT_TRUE(QDir().mkpath("/tmp/src"));
        ASSERT_TRUE(toolSucceeds("sh", {"-c", "seq 1 3000000 >\"$1\" && truncate -s \"$2\" \"$1\"", "sh", source,
                                        QString::number(row.size)}));
        report->appendSystemLog(source, row.name);
        const QString copy = inFolder(report, row.name);
        EXPECT_EQ(QFileInfo(copy).size(), qMin<qint64>(row.size, 16777216));
        EXPECT_TRUE(toolSucceeds("sh", {"-c", "tail -c 16777216 \"$1\" | cmp - \"$2\"", "sh", source, copy}));
    }
    EXPECT_EQ(report->getSystemLogs().size(), 3);

    // The same name again replaces the file and lists the log once.
    ASSERT_TRUE(makeFile("/tmp/src/again", "newer"));
    report->appendSystemLog("/tmp/src/again", "small.log");
    EXPECT_EQ(readFile(inFolder(report, "small.log")), QByteArray("newer"));
    EXPECT_EQ(report->getSystemLogs().size(), 3);

    report->appendSystemLog(QString(), "none.log");
    EXPECT_TRUE(m_log->contains("cannot append from from empty path!"));
    report->appendSystemLog("/tmp/src/missing", "missing.log");
    report->appendSystemLog("/tmp/src/again", "../escaped.log");
    EXPECT_EQ(report->getSystemLogs().size(), 3);
    EXPECT_FALSE(QFileInfo::exists(kReports + "/escaped.log"));
}

struct RotatedRow {
    const char* name;
    QList<QPair<const char*, qint64>> files; // newest first
    int count;
    QStringList expected;                    // side files
};
void PrintTo(const RotatedRow& row, std::ostream* os)
{
    *os << row.name;
}

class RotatedLogTest : public ReportTest, public ::testing::WithParamInterface<RotatedRow> {};

TEST_P(RotatedLogTest, TakesTheNewestCopies)
{
    const RotatedRow& row = GetParam();
    ReportPtr report = newReport();
    ASSERT_TRUE(report);
    ASSERT_TRUE(QDir().mkpath("/tmp/log"));
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    for (int i = 0; i < row.files.size(); ++i) {
        const QByteArray path = "/tmp/log/" + QByteArray(row.files.at(i).first);
        ASSERT_TRUE(writeFile(QString::fromLatin1(path), QByteArray()));
        ASSERT_EQ(truncate(path.constData(), row.files.at(i).second), 0);
        const struct timespec times[2] = {{time_t(now - i * 60), 0}, {time_t(now - i * 60), 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.constData(), times, 0), 0);
    }
    report->appendTemplateSystemLog("/tmp/log/messages", "messages-system.log", row.count);
    QStringList names;
    for (const CRepSystemLog* log : report->getSystemLogs())
        names << log->getName();
    EXPECT_EQ(names, row.expected);
    QStringList expectedFiles = row.expected;
    expectedFiles.sort();
    EXPECT_EQ(folderEntries(report), expectedFiles);
}

const qint64 k16MiB = 16777216;
const RotatedRow kRotated[] = {
    {"example", {{"messages", 10}, {"messages.1", 10}, {"messages.2.gz", 10}}, 3,
     {"messages-system.log", "messages-system.1.log", "messages-system.2.gz.log"}},
    {"count_limits", {{"messages", 10}, {"messages.1", 10}, {"messages.2.gz", 10}}, 2,
     {"messages-system.log", "messages-system.1.log"}},
    {"gz_of_16MiB_skipped", {{"messages", 10}, {"messages.1.gz", k16MiB}}, 5, {"messages-system.log"}},
    {"gz_under_16MiB_copied", {{"messages", 10}, {"messages.1.gz", k16MiB - 1}}, 5,
     {"messages-system.log", "messages-system.1.gz.log"}},
    {"single_file_with_count_0", {{"messages", 10}}, 0, {"messages-system.log"}},
    {"three_files_with_count_0", {{"messages", 10}, {"messages.1", 10}, {"messages.2", 10}}, 0, {}},
    {"newest_first", {{"messages.1", 10}, {"messages", 10}}, 1, {"messages-system.1.log"}},
};
INSTANTIATE_TEST_SUITE_P(Rotations, RotatedLogTest, ::testing::ValuesIn(kRotated),
                         [](const ::testing::TestParamInfo<RotatedRow>& info) { return std::string(info.param.name); });

TEST_F(PackedReportTest, LogItems)
{
    ReportPtr report = newReport();
    ASSERT_TRUE(report);
    auto log = [](const QString& name, const QString& data) {
        auto* item = new CRepSystemLog;
        item->setName(name);
        item->setData(data);
        return item;
    };
    report->appendSystemLog(log("/var/log/boot", QString::fromUtf8("started \xc3\xa4") + QChar(0) + "hidden"));
    report->appendSystemLog(log("boot", "again"));             // same file: listed once
    report->appendSystemLog(log("empty", QString()));          // refused
    report->appendSystemLog(log("dir/", "no file name"));      // refused
    ASSERT_EQ(report->getSystemLogs().size(), 1);
    EXPECT_EQ(report->getSystemLogs().first()->getName(), QStringLiteral("boot"));
    EXPECT_TRUE(report->getSystemLogs().first()->getData().isEmpty());
    EXPECT_EQ(readFile(inFolder(report, "boot")), QByteArray("again"));
    EXPECT_EQ(folderEntries(report), QStringList{"boot"});

    report->clearSystemLogs();
    EXPECT_TRUE(report->getSystemLogs().isEmpty());
    EXPECT_TRUE(folderEntries(report).isEmpty());
}

// Whatever way a text enters the report, a secret in it reaches no file of the report.
TEST_F(PackedReportTest, SecretsReachNoFileOfTheReport)
{
    ReportPtr report = newReport();
    ASSERT_TRUE(report);
    ASSERT_TRUE(QDir().mkpath("/tmp/src"));
    ASSERT_TRUE(makeFile("/tmp/src/app.log", "12:00 fetch https://alice:SECRET1@example.com/x\n"
                                             "12:01 plain line \xe9\n12:02 run tool --password=SECRET2\n"));
    report->appendSystemLog("/tmp/src/app.log", "app.log");
    auto* item = new CRepSystemLog;
    item->setName("side.log");
    item->setData("Authorization: Bearer SECRET3\n");
    report->appendSystemLog(item);
    report->setAllProcesses("root 7 /usr/bin/db --token SECRET4 -q\n");
    report->setMoreHostInfo("APIKEY=SECRET5\nGITHUB_PAT=SECRET6\n");
    report->setMountInfo("//srv/share /mnt cifs rw,password=SECRET7 0 0");
    ASSERT_EQ(report->packReport(), ReportResult::Ok);

    QByteArray all;
    for (const QString& name : folderEntries(report))
        all += readFile(inFolder(report, name));
    EXPECT_FALSE(all.contains("SECRET")) << all.constData();
    EXPECT_EQ(readFile(inFolder(report, "app.log")),
              QByteArray("12:00 fetch https://alice:***@example.com/x\n12:01 plain line \xe9\n12:02 run tool --password=***\n"));
    EXPECT_TRUE(all.contains("APIKEY=***"));
}

// Every layout of a secret, whichever writer takes it: the trace log that both programs write,
// a log file the report collects, a log item, a side text, and a text of the main document
// (escaped there, and masked as it reads). Texts without a secret come out of each as they went in.
class WriterTest : public ReportTest {
protected:
    void expectWrittenAs(const char* text, const std::string& expected)
    {
        m_log->mark();
        log_release("", "writers", 2, "%s", text);
        const QByteArray logged = m_log->bytes();
        const QByteArray head = "/writers:" + QByteArray::number(getpid()) + ":" + QByteArray::number(gettid()) + "/ ";
        ASSERT_TRUE(logged.contains(head));
        EXPECT_EQ(logged.mid(logged.indexOf(head) + head.size()).toStdString(),
                  AsLogged(QByteArray::fromStdString(expected)).toStdString() + "\n");

        ReportPtr report = newReport();
        ASSERT_TRUE(report);
        ASSERT_TRUE(makeFile("/tmp/src/app.log", text));
        report->appendSystemLog("/tmp/src/app.log", "app.log");
        auto* item = new CRepSystemLog;
        item->setName("item.log");
        item->setData(QString::fromUtf8(text));
        report->appendSystemLog(item);
        report->setMoreHostInfo(QString::fromUtf8(text));
        report->setMountInfo(QString::fromUtf8(text));
        report->saveMainXml();
        EXPECT_EQ(readFile(inFolder(report, "app.log")).toStdString(), expected);
        EXPECT_EQ(readFile(inFolder(report, "item.log")).toStdString(), expected);
        EXPECT_EQ(readFile(inFolder(report, "MoreHostInfo.xml")).toStdString(), expected);
        CProblemReport readBack;
        ASSERT_EQ(readBack.loadFromFile(inFolder(report, "Report.xml"), true), 0);
        EXPECT_EQ(readBack.getMountInfo().toStdString(), expected);
        QByteArray all;
        for (const QString& name : folderEntries(report))
            all += readFile(inFolder(report, name));
        EXPECT_FALSE(all.contains("S3CRET")) << all.constData();
    }
};

class SecretWriterTest : public WriterTest, public ::testing::WithParamInterface<SecretLayout> {};

TEST_P(SecretWriterTest, NoWriterLetsTheSecretThrough)
{
    expectWrittenAs(GetParam().text, GetParam().masked);
}

TEST_F(WriterTest, TextsWithoutSecretsComeOutAsTheyWentIn)
{
    for (const char* text : kNoSecretLayouts) {
        SCOPED_TRACE(text);
        expectWrittenAs(text, text);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, SecretWriterTest, ::testing::ValuesIn(kSecretLayouts),
                         [](const ::testing::TestParamInfo<SecretLayout>& info) { return std::string(info.param.name); });

// ---- Dumps and screenshots ---------------------------------------------------------------------

TEST_F(PackedReportTest, CrashDumpsAreNumberedByWhatTheReportHolds)
{
    ReportPtr report = newReport();
    ASSERT_TRUE(report);
    ASSERT_TRUE(makeFile("/tmp/dumps/a.lcore", "first dump"));
    ASSERT_TRUE(makeFile("/tmp/dumps/b.lcore", "second dump"));
    ASSERT_EQ(symlink("/tmp/dumps/a.lcore", "/tmp/dumps/link.lcore"), 0);
    ASSERT_EQ(mkfifo("/tmp/dumps/fifo", 0600), 0);
    auto dump = [](const char* path) {
        auto* item = new CRepCrashDump;
        item->setPath(path);
        item->setDump("inline");
        return item;
    };
    report->appendCrashDump(dump("/tmp/dumps/a.lcore"));
    report->appendCrashDump(dump("/tmp/dumps/link.lcore")); // a link is not copied ...
    report->appendCrashDump(dump("/tmp/dumps/fifo"));       // ... nor what is no regular file
    report->appendCrashDump(dump("/tmp/dumps/missing"));
    report->appendCrashDump(dump("/tmp/dumps/b.lcore"));   // so this one is CrashDump1
    ASSERT_EQ(report->getCrashDumps().size(), 2);
    EXPECT_EQ(report->getCrashDumps().at(1)->getNameInArchive(), QStringLiteral("CrashDump1"));
    EXPECT_TRUE(report->getCrashDumps().at(1)->getDump().isEmpty());
    EXPECT_EQ(readFile(inFolder(report, "CrashDump0")), QByteArray("first dump"));
    EXPECT_EQ(readFile(inFolder(report, "CrashDump1")), QByteArray("second dump"));
    EXPECT_EQ(m_log->count("Cannot copy file to temp dir"), 2);
    EXPECT_EQ(m_log->count("Cannot find file pass to append"), 1);

    // A file already at the dump's name is never overwritten: the dump is left out.
    ASSERT_TRUE(makeFile(inFolder(report, "CrashDump2"), "planted"));
    report->appendCrashDump(dump("/tmp/dumps/b.lcore"));
    EXPECT_EQ(report->getCrashDumps().size(), 2);
    EXPECT_EQ(readFile(inFolder(report, "CrashDump2")), QByteArray("planted"));

    auto* memory = new CRepMemoryDump;
    memory->setPath("/tmp/dumps/b.lcore");
    report->appendMemoryDump(memory);
    ASSERT_EQ(report->getMemoryDumps().size(), 1);
    EXPECT_EQ(readFile(inFolder(report, "MemoryDump0")), QByteArray("second dump"));
}

TEST_F(PackedReportTest, Screenshots)
{
    ReportPtr report = newReport();
    ASSERT_TRUE(report);
    ASSERT_TRUE(makeFile("/tmp/shots/host.png", "\x89PNG bytes"));
    ASSERT_EQ(symlink("/tmp/shots/host.png", "/tmp/shots/link.png"), 0);
    CRepScreenShot copied, withData, linked;
    copied.setName("/tmp/shots/host.png");
    report->appendScreenshot(&copied);
    EXPECT_EQ(copied.getName(), QStringLiteral("host.png"));
    EXPECT_EQ(readFile(inFolder(report, "host.png")), QByteArray("\x89PNG bytes"));
    withData.setName("/tmp/shots/host.png");
    withData.setData("AAAA");
    report->appendScreenshot(&withData);
    EXPECT_TRUE(m_log->contains("cannot append element with value field!"));
    linked.setName("/tmp/shots/link.png");
    report->appendScreenshot(&linked);
    EXPECT_EQ(linked.getName(), QStringLiteral("/tmp/shots/link.png"));
    EXPECT_EQ(folderEntries(report), QStringList{"host.png"});
}

// ---- Packing -----------------------------------------------------------------------------------

TEST_F(PackedReportTest, ArchiveHoldsTheFolderUnderOneTopDirectory)
{
    ReportPtr report = newReport();
    ASSERT_TRUE(report);
    report->setHostInfo("<HostHardwareInfo/>");
    report->setInstalledSoftware("zlib1g\n");
    ASSERT_TRUE(makeFile("/tmp/src/messages", QByteArray(300000, 'm')));
    // A name longer than a tar header holds.
    const QString longName = QString(150, QLatin1Char('n')) + ".log";
    report->appendSystemLog("/tmp/src/messages", longName);
    ASSERT_TRUE(makeFile("/tmp/src/dump", QByteArray(5000, '\x01')));
    auto* dump = new CRepCrashDump;
    dump->setPath("/tmp/src/dump");
    report->appendCrashDump(dump);
    ASSERT_TRUE(makeFile(inFolder(report, "unnamed.txt"), "not in the model"));

    ASSERT_EQ(report->packReport(), ReportResult::Ok);
    EXPECT_TRUE(report->getCleanupTempDir());
    const QString archive = report->getArchivePath();
    EXPECT_EQ(modeOf(archive), 0644u);
    EXPECT_TRUE(toolSucceeds("gzip", {"-t", archive}));
    const QString top = QFileInfo(report->getTempDirPath()).fileName();
    QStringList expected;
    for (const QString& name : {QString("CrashDump0"), QString("HostInfo.xml"), QString("InstalledSoftware.txt"),
                                QString("Report.xml"), longName})
        expected << top + "/" + name;
    expected.sort();
    EXPECT_EQ(tarMembers(archive), expected);

    ASSERT_TRUE(QDir().mkpath("/tmp/out"));
    ASSERT_TRUE(toolSucceeds("tar", {"-xzf", archive, "-C", "/tmp/out"}));
    QFile::remove(inFolder(report, "unnamed.txt"));
    EXPECT_TRUE(toolSucceeds("diff", {"-r", report->getTempDirPath(), "/tmp/out/" + top}));

    // Packing again replaces the archive whole.
    report->clearSystemLogs();
    ASSERT_EQ(report->packReport(), ReportResult::Ok);
    EXPECT_TRUE(toolSucceeds("gzip", {"-t", archive}));
    EXPECT_EQ(tarMembers(archive).size(), 4);
}

// The reports folder is shared: what another user put at the archive's name is never written
// into, nor is a second name of some other file.
TEST_F(PackedReportTest, PackingRefusesAFilePlantedAtTheArchivesName)
{
    ASSERT_TRUE(makeFile("/tmp/canary/file", "canary"));
    struct Row {
        const char* name;
        std::function<void(const QByteArray& archive)> plant;
        const char* expected; // what the planted path holds afterwards
    };
    const Row rows[] = {
        {"file_of_another_user",
         [](const QByteArray& a) {
             ASSERT_TRUE(writeFile(QFile::decodeName(a), "theirs"));
             ASSERT_EQ(chown(a.constData(), 65534, 65534), 0);
         },
         "theirs"},
        {"hard_link_to_another_file", [](const QByteArray& a) { ASSERT_EQ(link("/tmp/canary/file", a.constData()), 0); },
         "canary"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ReportPtr report = newReport();
        ASSERT_TRUE(report);
        const QByteArray archive = QFile::encodeName(report->getArchivePath());
        row.plant(archive);
        EXPECT_EQ(report->packReport(), ReportResult::PackedReport);
        EXPECT_EQ(readFile(QFile::decodeName(archive)), QByteArray(row.expected));
        EXPECT_TRUE(m_log->contains("tar_open(): Operation not permitted"));
    }
    EXPECT_EQ(readFile("/tmp/canary/file"), QByteArray("canary"));
}

// The archive is a pipe the test drains: packing stops at the next member once cancelled,
// however fast the machine.
TEST_F(PackedReportTest, CancelStopsPackingBetweenMembers)
{
    ReportPtr report = newReport();
    ASSERT_TRUE(report);
    QByteArray noise(1024 * 1024, '\0');
    quint32 x = 12345;
    for (char& c : noise) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 24);
    }
    for (int i = 0; i < 24; ++i) {
        const QString source = QStringLiteral("/tmp/src/log%1").arg(i);
        ASSERT_TRUE(makeFile(source, noise));
        report->appendSystemLog(source, QStringLiteral("log%1.log").arg(i));
    }
    const QByteArray archive = QFile::encodeName(report->getArchivePath());
    ASSERT_EQ(mkfifo(archive.constData(), 0600), 0);
    ReportResult result = ReportResult::Ok;
    std::thread packer([&] { result = report->packReport(); });
    const int fd = open(archive.constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    QByteArray received(65536, '\0');
    ssize_t n = read(fd, received.data(), received.size());
    ASSERT_GT(n, 0);
    qint64 total = n;
    report->cancelPacking();
    while ((n = read(fd, received.data(), received.size())) > 0)
        total += n;
    close(fd);
    packer.join();
    EXPECT_EQ(result, ReportResult::PackCancelled);
    EXPECT_FALSE(report->isPackingCancelled());
    EXPECT_LT(total, 12 * noise.size()); // stopped well before the end
    EXPECT_TRUE(m_log->contains("tar_append_tree(\"" + report->getTempDirPath() + "\""));
    EXPECT_TRUE(QFileInfo::exists(report->getArchivePath())); // what was written stays
    EXPECT_FALSE(report->getCleanupTempDir());
}

// ---- The end of a report -----------------------------------------------------------------------

struct EndRow {
    const char* name;
    int side;
    bool cleanup;
    bool pack;
    bool folderStays;
    bool archiveStays;
    bool archiveLine; // "archive path ... was not deleted"
};
void PrintTo(const EndRow& row, std::ostream* os)
{
    *os << row.name;
}

class ReportEndTest : public ReportTest, public ::testing::WithParamInterface<EndRow> {};

TEST_P(ReportEndTest, FolderAndArchive)
{
    const EndRow& row = GetParam();
    ReportPtr report = newReport(Side(row.side));
    ASSERT_TRUE(report);
    report->setHostInfo("host");
    if (row.pack) {
        ASSERT_EQ(report->packReport(), ReportResult::Ok);
    }
    report->setCleanupTempDir(row.cleanup);
    const QString folder = report->getTempDirPath();
    const QString archive = report->getArchivePath();
    report.reset();
    EXPECT_EQ(QFileInfo::exists(folder), row.folderStays);
    EXPECT_EQ(QFileInfo::exists(archive), row.archiveStays);
    EXPECT_EQ(m_log->contains("archive path " + archive + " was not deleted"), row.archiveLine);
}

const EndRow kEnds[] = {
    {"kept_folder_never_packed", 2, false, false, true, false, true},
    {"cleaned_folder_never_packed", 2, true, false, false, false, true},
    {"packed_then_kept_for_a_dialog", 2, false, true, true, false, false},
    {"packed_and_cleaned", 2, true, true, false, false, false},
    {"client_side_keeps_its_archive", 0, true, true, false, true, false},
};
INSTANTIATE_TEST_SUITE_P(Ends, ReportEndTest, ::testing::ValuesIn(kEnds),
                         [](const ::testing::TestParamInfo<EndRow>& info) { return std::string(info.param.name); });

} // namespace
