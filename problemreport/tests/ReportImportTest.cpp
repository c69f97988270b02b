// A report written as one document comes into the packed form (side files) and back: texts,
// screenshots and dumps as the same bytes, logs as their last 2 MiB, nested documents whole.
#include "problemreport/tests/ReportTestSupport.h"

namespace {

// Takes one report through both forms: singleDocument() serialises a model with inline data,
// fromBaseReport() splits it into side files, and convertToProblemReportOldFormat() puts the
// contents back inline. The import test looks at names, files and the main XML, the conversion
// test at the restored values, and both address items by the order in which singleDocument()
// appended them. Two smaller tests cover rejected input and reading single side files.
class ReportImportTest : public ReportTest {};

// The same size and seed give the same bytes again, so the tests recompute the expected contents
// instead of storing them.
QByteArray bytesOf(int size, int seed)
{
    QByteArray bytes(size, '\0');
    // With seed 1 the first bytes are 17 and 148. The i / 251 term keeps the pattern from
    // repeating every 256 bytes, so a shifted or lost block shows up in a comparison.
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + seed * 17 + i / 251) & 0xFF);
    return bytes;
}

CRepScreenShot* shot(const QString& name, const QString& data)
{
    auto* item = new CRepScreenShot;
    item->setName(name);
    item->setData(data);
    return item;
}

CRepSystemLog* log(const QString& name, const QString& data)
{
    auto* item = new CRepSystemLog;
    item->setName(name);
    item->setData(data);
    return item;
}

// Base64 is plain ASCII, so Latin-1 converts it without loss.
QString base64(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

// The single-document form of a report with one of every kind of item.
QString singleDocument()
{
    CProblemReport report;
    // The non-ASCII letter takes two bytes in UTF-8; the tests expect those same two bytes in the
    // side file and the same letter after conversion.
    report.setHostInfo(QString::fromUtf8("<HostHardwareInfo>\xc3\xa4</HostHardwareInfo>"));
    report.setVmConfig("<Vm/>");
    report.setInstalledSoftware("zlib1g\n");
    report.setFilesMd5InProductBundle("d41d8cd98f00b204e9800998ecf8427e  bin/hostshifter");
    // Unlike the host information, this text gets no side file and is read back directly from the
    // report.
    report.setMountInfo("stays inline");
    auto* client = new ClientInfo;
    client->setEnvironment("HOME=/root");
    report.setClientInfo(client);
    auto* profiles = new KeyboardMouseProfiles;
    auto* profile = new ZolvaneKeyboardMouse;
    profile->setName("Gaming");
    profiles->m_lstProfile << profile;
    report.setKeyboardMouseProfiles(profiles);

    auto* shots = new CRepScreenShots;
    // The order matters, as the tests use these positions. Folders are dropped from the names, so
    // the second and third both become same.png and share one file. The last three have no image
    // data, no name, or a last path part that cannot name a file; they stay inline.
    shots->appendScreenShot(shot("shots/host.png", base64(bytesOf(4000, 1))));
    shots->appendScreenShot(shot("other/b/same.png", base64(bytesOf(10, 2))));
    shots->appendScreenShot(shot("later/same.png", base64(bytesOf(20, 3))));
    shots->appendScreenShot(shot("nodata.png", "no data"));
    shots->appendScreenShot(shot(QString(), base64("unnamed")));
    shots->appendScreenShot(shot("dot/..", base64("dots")));
    auto* user = new CRepUserDefinedData;
    user->setScreenShots(shots);
    report.setUserDefinedData(user);

    QString big(3 * 1024 * 1024, QLatin1Char('x'));
    // Four characters replace four, so the text stays exactly 3 MiB long and its end can be
    // recognised after the cut to 2 MiB.
    big.replace(big.size() - 4, 4, QStringLiteral("\tend"));
    report.appendSystemLog(log("var/log/messages", "kernel: up\n"));
    report.appendSystemLog(log("boot.LOG", "boot"));
    // The trailing slash leaves no file name, so this log keeps both its name and its data in the
    // report.
    report.appendSystemLog(log("dir/", "kept inline"));
    report.appendSystemLog(log("big", big));

    // Size and seed differ per dump, so swapped dumps are noticed. 3000 bytes encode without
    // padding, while 3001 leave one byte over and end in two padding signs.
    for (int i = 0; i < 2; ++i) {
        auto* dump = new CRepCrashDump;
        dump->setDump(base64(bytesOf(3000 + i, 10 + i)));
        report.appendCrashDump(dump);
    }
    return report.toString(false, false);
}

TEST_F(ReportImportTest, TextThatDoesNotReadWritesNothing)
{
    ReportPtr report = newReport();
    ASSERT_TRUE(report);
    // The first text is not well-formed, as HostInfo is never closed; the second is well-formed
    // but has the wrong root element. Both give the same error.
    EXPECT_EQ(report->fromBaseReport("<ProblemReport><HostInfo>x</ProblemReport>"), asReportResult(ZLV_E_XML_LOAD));
    EXPECT_EQ(report->fromBaseReport("<NotAReport/>"), asReportResult(ZLV_E_XML_LOAD));
    // Not even Report.xml may be left behind by a failed import.
    EXPECT_TRUE(folderEntries(report).isEmpty());
}

TEST_F(ReportImportTest, ImportWritesSideFiles)
{
    ReportPtr report = newReport();
    ASSERT_TRUE(report);
    ASSERT_EQ(report->fromBaseReport(singleDocument()), ReportResult::Ok);

    // After the import this getter returns the side file's name, no longer the text itself.
    EXPECT_EQ(report->getHostInfo(), QStringLiteral("HostInfo.xml"));
    EXPECT_EQ(readFile(inFolder(report, "HostInfo.xml")), QByteArray("<HostHardwareInfo>\xc3\xa4</HostHardwareInfo>"));
    // This getter, in contrast, returns the configuration text and not a file name.
    EXPECT_EQ(report->getVmConfigFromArchive(), QStringLiteral("<Vm/>"));
    EXPECT_EQ(report->getMountInfo(), QStringLiteral("stays inline"));
    ASSERT_NE(report->getClientInfo(), nullptr);
    EXPECT_EQ(report->getClientInfo()->getNameInArchive(), QStringLiteral("ClientInfo.xml"));
    // The object stays in the report as a holder of the file name; its contents have moved to the
    // file.
    EXPECT_TRUE(report->getClientInfo()->getEnvironment().isEmpty());
    EXPECT_TRUE(readFile(inFolder(report, "ClientInfo.xml")).contains("HOME=/root"));

    const QList<CRepScreenShot*>& shots = report->getUserDefinedData()->getScreenShots()->screenShots();
    EXPECT_EQ(shots.at(0)->getName(), QStringLiteral("host.png"));
    EXPECT_TRUE(shots.at(0)->getData().isEmpty());
    EXPECT_EQ(readFile(inFolder(report, "host.png")), bytesOf(4000, 1));
    EXPECT_EQ(readFile(inFolder(report, "same.png")), bytesOf(20, 3)); // the later one's bytes
    EXPECT_EQ(shots.at(3)->getData(), QStringLiteral("no data"));
    EXPECT_EQ(shots.at(4)->getData(), base64("unnamed"));
    EXPECT_EQ(shots.at(5)->getName(), QStringLiteral("dot/..")); // no file of that name: kept inline
    EXPECT_EQ(shots.at(5)->getData(), base64("dots"));

    QStringList logNames;
    for (const CRepSystemLog* item : report->getSystemLogs())
        logNames << item->getName();
    // The suffix .log is added even to boot.LOG, and the item without a file name is left as it
    // was.
    EXPECT_EQ(logNames, (QStringList{"messages.log", "boot.LOG.log", "dir/", "big.log"}));
    EXPECT_EQ(report->getSystemLogs().at(2)->getData(), QStringLiteral("kept inline"));
    EXPECT_EQ(readFile(inFolder(report, "messages.log")), QByteArray("kernel: up\n"));

    // Dumps are named by their position, counted from 0.
    EXPECT_EQ(report->getCrashDumps().at(1)->getNameInArchive(), QStringLiteral("CrashDump1"));
    EXPECT_EQ(readFile(inFolder(report, "CrashDump1")), bytesOf(3001, 11));

    // "Report.xml" is saved with the names and without the bulk.
    const QByteArray mainXml = readFile(inFolder(report, "Report.xml"));
    EXPECT_TRUE(mainXml.contains("<HostInfo>HostInfo.xml</HostInfo>"));
    // The limit catches any image or dump of thousands of bytes left inline: the smaller dump's
    // 3000 bytes alone are 4000 characters in base64.
    EXPECT_LT(mainXml.size(), 4000);
    // fileNames() sorts by character code, so capitals come before small letters. same.png is
    // listed once although two screenshots carry that name.
    EXPECT_EQ(fileNames(report->createReportFilesList()),
              (QStringList{"ClientInfo.xml", "CrashDump0", "CrashDump1", "CurrentVm.xml", "FilesMd5InProdBundle.txt",
                           "HostInfo.xml", "InstalledSoftware.txt", "KeyboardMouseProfiles.xml", "Report.xml", "big.log",
                           "boot.LOG.log", "host.png", "messages.log", "same.png"}));
}

TEST_F(ReportImportTest, ConversionBringsEveryItemBackInline)
{
    ReportPtr report = newReport();
    ASSERT_TRUE(report);
    ASSERT_EQ(report->fromBaseReport(singleDocument()), ReportResult::Ok);
    SmartPtr<CProblemReport> inline_ = report->convertToProblemReportOldFormat();
    report.reset(); // the result depends on neither the report nor its folder
    ASSERT_TRUE(inline_);
    const CProblemReport& back = *inline_;
    EXPECT_EQ(back.getHostInfo(), QString::fromUtf8("<HostHardwareInfo>\xc3\xa4</HostHardwareInfo>"));
    EXPECT_EQ(back.getInstalledSoftware(), QStringLiteral("zlib1g\n"));
    EXPECT_EQ(back.getFilesMd5InProductBundle(), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e  bin/hostshifter"));
    // The source document never set this item, so the conversion must leave it empty.
    EXPECT_TRUE(back.getGuestOs().isEmpty());
    ASSERT_NE(back.getClientInfo(), nullptr);
    EXPECT_EQ(back.getClientInfo()->getEnvironment(), QStringLiteral("HOME=/root"));
    ASSERT_NE(back.getKeyboardMouseProfiles(), nullptr);
    ASSERT_EQ(back.getKeyboardMouseProfiles()->m_lstProfile.size(), 1);
    EXPECT_EQ(back.getKeyboardMouseProfiles()->m_lstProfile.first()->getName(), QStringLiteral("Gaming"));

    const QList<CRepScreenShot*>& shots = back.getUserDefinedData()->getScreenShots()->screenShots();
    EXPECT_EQ(QByteArray::fromBase64(shots.at(0)->getData().toLatin1()), bytesOf(4000, 1));
    EXPECT_EQ(shots.at(3)->getData(), QStringLiteral("no data"));
    EXPECT_EQ(shots.at(4)->getData(), base64("unnamed"));

    CProblemReport& model = *inline_;
    const QList<CRepSystemLog*>& logs = model.getSystemLogs();
    EXPECT_EQ(logs.at(0)->getData(), QStringLiteral("kernel: up\n"));
    EXPECT_EQ(logs.at(2)->getData(), QStringLiteral("kept inline"));
    const QString big = logs.at(3)->getData();
    // 0x200000 is 2097152, so the first 1048576 of the 3145728 characters are gone.
    EXPECT_EQ(big.size(), 0x200000);
    // The replacement is one character for one, which keeps the length checked above.
    EXPECT_TRUE(big.endsWith("?end")); // the tab is no printable character

    ASSERT_EQ(model.getCrashDumps().size(), 2);
    EXPECT_EQ(QByteArray::fromBase64(model.getCrashDumps().at(0)->getDump().toLatin1()), bytesOf(3000, 10));
    // Comparing the encoded text, not just the decoded bytes, also covers the padding.
    EXPECT_EQ(model.getCrashDumps().at(1)->getDump(), base64(bytesOf(3001, 11)));
}

TEST_F(ReportImportTest, SideFileReads)
{
    ReportPtr report = newReport();
    ASSERT_TRUE(report);
    // The explicit length is needed because the literal would otherwise end at its zero byte.
    ASSERT_TRUE(makeFile(inFolder(report, "text.txt"), QByteArray("a\0b", 3)));
    // Text is read up to the first zero byte, so the b after it is dropped.
    EXPECT_EQ(report->getValue("text.txt"), QStringLiteral("a"));
    EXPECT_TRUE(report->getValue("missing.txt").isEmpty());
    EXPECT_TRUE(report->getValue(QString()).isEmpty());
    // No configuration was given to this new report, and reading it yields an empty string.
    EXPECT_TRUE(report->getVmConfigFromArchive().isEmpty());
}

} // namespace
