// Screenshots in reports: Base64 in a plain report, a copied file in a packed one; host and
// guest screenshots told apart by their names.

#include "problemreport/CProblemReportUtils.h"
#include "problemreport/tests/ReportTestSupport.h"

namespace {

QStringList names(CProblemReport& report)
{
    QStringList result;
    if (report.getUserDefinedData() && report.getUserDefinedData()->getScreenShots()) {
        for (const CRepScreenShot* shot : report.getUserDefinedData()->getScreenShots()->screenShots())
            result << shot->getName();
    }
    return result;
}

} // namespace

TEST_F(ReportTest, ScreenshotsInPlainAndPackedReports)
{
    const QString host = "/tmp/src/ZlvProblemReportHostScreen-1.png";
    const QString guest = "/tmp/src/ZlvProblemReportScreen-2.png";
    ASSERT_TRUE(makeFile(host, QByteArray("\x89PNG host", 9)));
    ASSERT_TRUE(makeFile(guest, "guest"));

    CProblemReport plain;
    CProblemReportUtils::appendScreenshot(plain, host);
    CProblemReportUtils::appendScreenshot(plain, "/tmp/src/missing.png");
    ASSERT_EQ(names(plain), QStringList({host, "/tmp/src/missing.png"}));
    const QList<CRepScreenShot*>& shots = plain.getUserDefinedData()->getScreenShots()->screenShots();
    EXPECT_EQ(shots.at(0)->getData(), QString::fromLatin1(QByteArray("\x89PNG host", 9).toBase64()));
    EXPECT_TRUE(shots.at(1)->getData().isEmpty());

    ReportPtr report = newReport();
    ASSERT_TRUE(report);
    CProblemReportUtils::appendScreenshot(*report, guest);
    CProblemReportUtils::appendScreenshot(*report, host);
    EXPECT_EQ(names(*report), QStringList({"ZlvProblemReportScreen-2.png", "ZlvProblemReportHostScreen-1.png"}));
    EXPECT_EQ(readFile(inFolder(report, "ZlvProblemReportHostScreen-1.png")), QByteArray("\x89PNG host", 9));

    ASSERT_TRUE(CProblemReportUtils::getHostScreenshot(*report));
    EXPECT_EQ(CProblemReportUtils::getHostScreenshot(*report)->getName(), "ZlvProblemReportHostScreen-1.png");
    EXPECT_EQ(CProblemReportUtils::getGuestScreenshot(*report)->getName(), "ZlvProblemReportScreen-2.png");

    // The same entry twice in the list goes once, and is deleted once.
    CRepScreenShots* list = report->getUserDefinedData()->getScreenShots();
    list->appendScreenShot(list->screenShots().at(1));
    CProblemReportUtils::removeHostScreenshot(*report);
    EXPECT_EQ(names(*report), QStringList{"ZlvProblemReportScreen-2.png"});
    EXPECT_FALSE(CProblemReportUtils::getHostScreenshot(*report));
    CProblemReportUtils::removeGuestScreenshot(*report);
    EXPECT_TRUE(names(*report).isEmpty());
    EXPECT_FALSE(CProblemReportUtils::getGuestScreenshot(*report));
}
