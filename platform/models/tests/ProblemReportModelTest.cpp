// The problem-report model: every class passes the document round trip, a filled report is
// valid against docs/problem-report.xsd, and reading a report never goes through the setters
// that a packed report overrides.
#include "platform/models/CDispatcherConfig.h"
#include "platform/models/CProblemReport.h"
#include "ZolvaneObjects/tests/DocumentRoundTrip.h"

#include <memory>

namespace {

// Both screenshots carry the same data and differ only in name, so the names alone show whether
// their order was kept.
CRepScreenShots* sampleShots()
{
    auto* shots = new CRepScreenShots;
    for (const char* name : {"host.png", "guest.png"}) {
        auto* shot = new CRepScreenShot;
        shot->setName(name);
        shot->setData("iVBORw0KGgo=");
        shots->appendScreenShot(shot);
    }
    return shots;
}

// The two histories have their own list and entry classes. The first gets one entry and the second
// two, so neither can pass for the other.
CRepInstallations* sampleInstallations()
{
    auto* history = new CRepInstallations;
    auto* mac = new CRepMacInstallations;
    auto* macEntry = new CRepMacInstallationData;
    // Only the date is set, so this entry also shows how one with no version name is written and
    // read.
    macEntry->setInstalledVersionDate("2013-10-22 10:00:00");
    mac->m_lstMacInstallationData << macEntry;
    history->setMacInstallationHistoryes(mac);
    auto* zf = new CRepZFInstallations;
    for (const char* version : {"9.0.1", "10.0.2"}) {
        auto* entry = new CRepZFInstallationData;
        entry->setInstalledVersionName(version);
        entry->setInstalledVersionDate("2014-09-04 10:39:05");
        zf->m_lstZFInstallationData << entry;
    }
    history->setZFInstallationHistoryes(zf);
    return history;
}

KeyboardMouseProfiles* sampleProfiles()
{
    auto* profiles = new KeyboardMouseProfiles;
    // The name in the archive is set together with an inline profile, so both have to survive side
    // by side in one element.
    profiles->setNameInArchive("KeyboardMouseProfiles.xml");
    auto* profile = new ZolvaneKeyboardMouse;
    profile->setName("Gaming");
    profiles->m_lstProfile << profile;
    return profiles;
}

ClientInfo* sampleClient()
{
    auto* client = new ClientInfo;
    // The client's texts contain line breaks, a tab and something that looks like an element. They
    // are plain strings to the model and must come back as such, with the markup not turned into
    // child elements.
    client->setClientSettings("Updates/Enabled -- true\n");
    client->setHostInfo("<HostHardwareInfo/>");
    client->setEnvironment("HOME=/root\nLANG=C");
    client->setInstalledSoftware("zlib1g\tinstall");
    return client;
}

// Every item filled, the single-document form: dumps and screenshots inline.
CProblemReport* sampleReport()
{
    auto* report = new CProblemReport;
    // Deliberately not PRT_PROBLEM_REPORT, which is what a report without a type reads as: a type
    // lost on the way would otherwise go unnoticed.
    report->setReportType(PRT_CRASH_REPORT);
    report->setHostInfo(QString::fromUtf8("<HostHardwareInfo>\xc3\xa4</HostHardwareInfo>"));
    report->setAllProcesses("USER PID\nroot 1");
    report->setLaunchdInfo("launchd");
    report->setFilesMd5InProductBundle("d41d8cd98f00b204e9800998ecf8427e  x");
    report->setMountInfo("/dev/sda1 on / type ext4");
    report->setAudioPluginsInfo("none");
    auto* qx = new CRepQxReport;
    qx->setNameInArchive("QxReport.xml");
    qx->setReport("container report");
    report->setQxReport(qx);
    auto* vmInfo = new CRepAdvancedVmInfo;
    // Only the name in the archive is given, the form an item has when its content is not inline.
    vmInfo->setNameInArchive("AdvancedVmInfo.xml");
    report->setAdvancedVmInfo(vmInfo);
    report->setKeyboardMouseProfiles(sampleProfiles());
    report->setClientInfo(sampleClient());
    // The two dumps differ only in process number: the first has 100 in its path and as its pid,
    // the second 101.
    for (int i = 0; i < 2; ++i) {
        auto* dump = new CRepCrashDump;
        dump->setPath(QStringLiteral("/tmp/zolvane_crash_dumps/hostshifter.1-2-3-4.%1.lin.lcore").arg(100 + i));
        dump->setDump("AAECAw==");
        dump->setAppPid(QString::number(100 + i));
        dump->setCreationDateTime("2020-01-31 10:11:12.123");
        report->appendCrashDump(dump);
    }
    auto* memory = new CRepMemoryDump;
    memory->setPath("/var/crash/mem");
    memory->setDump("/w==");
    report->appendMemoryDump(memory);
    auto* log = new CRepSystemLog;
    log->setName("messages");
    log->setData("Jan 31 kernel: up\n");
    report->appendSystemLog(log);
    auto* user = new CRepUserDefinedData;
    user->setScreenShots(sampleShots());
    report->setUserDefinedData(user);
    auto* statistics = new CRepAutoStatisticInfo;
    statistics->setInstallationsData(sampleInstallations());
    report->setAutoStatisticInfo(statistics);
    return report;
}

// The name is the same as in the network test, which is harmless as both tables sit in unnamed
// namespaces. Parts such as the client info are listed again on their own, so a failure points at
// the class and not just at the whole report.
const DocumentClass kClasses[] = {
    describe<CProblemReport>("CProblemReport", sampleReport),
    describe<CRepContactInfo>("CRepContactInfo", [] {
        // The sample report sets no contact info, so this row is where a filled one makes the
        // round trip.
        auto* contact = new CRepContactInfo;
        contact->setName("Ann");
        contact->setEmail("ann@example.invalid");
        return contact;
    }),
    describe<KeyboardMouseProfiles>("KeyboardMouseProfiles", sampleProfiles),
    describe<ClientInfo>("ClientInfo", sampleClient),
    describe<CRepUserDefinedData>("CRepUserDefinedData", [] {
        auto* user = new CRepUserDefinedData;
        user->setScreenShots(sampleShots());
        return user;
    }),
    describe<CRepInstallations>("CRepInstallations", sampleInstallations),
    describe<CDispatcherConfig>("CDispatcherConfig", [] {
        auto* config = new CDispatcherConfig;
        // Preferences are carried as read: their elements come back where they stood.
        config->getDispatcherSettings()->getCommonPreferences()->fromString(
            "<CommonPreferences><Workspace><DefaultVmDirectory>/var/vms</DefaultVmDirectory></Workspace>"
            "<Memory max=\"8192\"/></CommonPreferences>");
        return config;
    }),
};

INSTANTIATE_TEST_SUITE_P(ProblemReport, DocumentRoundTripTest, ::testing::ValuesIn(kClasses), documentClassName);

class ProblemReportModelTest : public XmlTestBase {};

// Checks both extremes against the schema, a filled report and a default one. It needs xmllint on
// the machine and reads the schema from the source tree through ZLV_SOURCE_DIR.
TEST_F(ProblemReportModelTest, FilledReportMatchesTheSchema)
{
    std::unique_ptr<CProblemReport> report(sampleReport());
    // sampleReport leaves this item out, so an empty one is added to put its element before the
    // schema too.
    report->setContactInfo(new CRepContactInfo);
    // An assertion, because xmllint would otherwise complain about a file that was never written
    // and hide the real cause.
    ASSERT_EQ(report->saveToFile(path("Report.xml"), true, true), ZLV_S_OK);
    EXPECT_TRUE(toolSucceeds("xmllint", {"--noout", "--schema", ZLV_SOURCE_DIR "/docs/problem-report.xsd", path("Report.xml")}));
    const CProblemReport empty;
    write("empty.xml", empty.toString(true, false).toUtf8());
    EXPECT_TRUE(toolSucceeds("xmllint", {"--noout", "--schema", ZLV_SOURCE_DIR "/docs/problem-report.xsd", path("empty.xml")}));
}

// A report of another version lacks members: it reads, with everything absent left empty.
TEST_F(ProblemReportModelTest, MissingMembersReadAsEmpty)
{
    CProblemReport report;
    ASSERT_EQ(report.fromString("<ProblemReport><HostInfo>HostInfo.xml</HostInfo></ProblemReport>"), ZLV_S_OK)
        << qPrintable(report.GetErrorMessage());
    EXPECT_EQ(report.getHostInfo(), QStringLiteral("HostInfo.xml"));
    // An absent type falls back to PRT_PROBLEM_REPORT, and absent single items are null pointers
    // rather than empty objects, so callers have to test for null.
    EXPECT_EQ(report.getReportType(), PRT_PROBLEM_REPORT);
    EXPECT_EQ(report.getClientInfo(), nullptr);
    EXPECT_EQ(report.getUserDefinedData(), nullptr);
    EXPECT_TRUE(report.getCrashDumps().isEmpty());
    // A foreign root element is an error, unlike missing members, and must not pass for an empty
    // report.
    EXPECT_EQ(report.fromString("<SomethingElse/>"), ZLV_E_XML_LOAD);
}

// A report whose setters write elsewhere, as a packed report's do.
class CountingReport : public CProblemReport {
public:
    // Drops the value on purpose. If reading went through this setter, the counter would rise and
    // the host info would also stay empty.
    void setHostInfo(const QString&) override { ++overrides; }
    // Passes the item on after counting, because the base class takes ownership of it; without the
    // call the item would leak.
    void setClientInfo(ClientInfo* item) override
    {
        ++overrides;
        CProblemReport::setClientInfo(item);
    }
    int overrides = 0;
};

TEST_F(ProblemReportModelTest, ReadingAndCopyingStoreMembersDirectly)
{
    std::unique_ptr<CProblemReport> sample(sampleReport());
    CountingReport report;
    ASSERT_EQ(report.fromString(sample->toString(false, false)), ZLV_S_OK);
    // A second pass from the first result, so reading is checked on two objects and their counters
    // are added up below.
    CountingReport copy;
    copy.fromString(report.toString(false, false));
    EXPECT_EQ(report.overrides + copy.overrides, 0);
    EXPECT_EQ(report.getHostInfo(), sample->getHostInfo());
    ASSERT_NE(report.getClientInfo(), nullptr);
    EXPECT_EQ(report.getClientInfo()->getEnvironment(), QStringLiteral("HOME=/root\nLANG=C"));
    // A call from outside does reach the override. This shows that the counter works and that the
    // zero above means something.
    report.setHostInfo("x");
    EXPECT_EQ(report.overrides, 1);
}

// An item emptied as a packed report empties it keeps only its name in the archive.
TEST_F(ProblemReportModelTest, ResetItemKeepsOnlyItsNameInArchive)
{
    std::unique_ptr<KeyboardMouseProfiles> profiles(sampleProfiles());
    // The name is set last, after the lists are cleared and the defaults restored, so that the
    // reset cannot wipe it.
    profiles->ClearLists();
    profiles->setDefaults(nullptr);
    profiles->setNameInArchive("KeyboardMouseProfiles.xml");
    KeyboardMouseProfiles read;
    ASSERT_EQ(read.fromString(profiles->toString(false, false)), ZLV_S_OK);
    EXPECT_EQ(read.getNameInArchive(), QStringLiteral("KeyboardMouseProfiles.xml"));
    EXPECT_TRUE(read.m_lstProfile.isEmpty());
}

TEST_F(ProblemReportModelTest, SingleItemsTakeOwnershipAndNullClears)
{
    CProblemReport report;
    auto* first = new ClientInfo;
    report.setClientInfo(first);
    report.setClientInfo(first); // the held one again: kept, not freed
    EXPECT_EQ(report.getClientInfo(), first);
    report.setClientInfo(new ClientInfo); // the sanitizer tells whether the first was freed once
    EXPECT_NE(report.getClientInfo(), first);
    report.setClientInfo(nullptr);
    EXPECT_EQ(report.getClientInfo(), nullptr);
    // The search text has no closing bracket, so it would find the element with or without
    // attributes. A null item must write no element, not an empty one.
    EXPECT_EQ(report.toString(false, false).indexOf("<ClientInfo"), -1);
}

TEST_F(ProblemReportModelTest, PlainReportTakesLogsInline)
{
    // 3 MiB of filler, which is 3145728 bytes. The last three are replaced one for one by a tab, a
    // letter and a line break, so the size stays the same and the end can be recognised.
    QByteArray log(3 * 1024 * 1024, 'a');
    log.replace(log.size() - 3, 3, "\tz\n");
    write("messages", log);
    CProblemReport report;
    report.appendTemplateSystemLog(path("messages"), "messages", 5);
    report.appendSystemLog(path("missing"), "missing");
    // Two appends but one log: the file that does not exist adds no entry.
    ASSERT_EQ(report.getSystemLogs().size(), 1);
    const QString data = report.getSystemLogs().first()->getData();
    // Of the 3 MiB, 2097152 bytes remain. As the marker from the end is still there, it is the
    // first 1 MiB that was dropped. The tab comes back as a question mark while the line break is
    // kept.
    EXPECT_EQ(data.size(), 2 * 1024 * 1024);
    EXPECT_TRUE(data.endsWith("?z\n"));
}

} // namespace
