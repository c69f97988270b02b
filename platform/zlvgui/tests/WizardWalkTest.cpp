// The demo wizard (zlv-wizarddemo) walked like a user: under a private Xvfb display, xdotool
// clicks the real buttons where the demo says they are and presses Return; ImageMagick takes each
// page from the screen and tesseract reads its title. An --auto run on the offscreen platform
// leaves a picture of every page, whose titles tesseract reads too.

#include "testsupport/EnvGuard.h"
#include "testsupport/Tool.h"
#include "testsupport/ToolLines.h"
#include "testsupport/peers/XvfbDisplay.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Limit for one awaited line of the demo's output, not for the whole walk.
const int kLineWaitMs = 30000;

struct DemoPage {
    int id;
    const char* title;
};
// Each title is compared twice: with the demo's "page" line and with the text read from the
// picture. Ids and wording must therefore match the demo exactly.
const DemoPage kPages[] = {{1, "Welcome"}, {2, "Choose a Method"}, {3, "Collecting Data"},
                           {4, "Confirm Settings"}, {5, "All Done"}};

// The demo as it runs: its lines as they come, and where the items of the page shown are.
class Demo : public ToolLines {
public:
    Demo(const QProcessEnvironment& env, const QStringList& arguments)
        : ToolLines(QStringLiteral(ZLV_WIZARD_DEMO), env, arguments, kLineWaitMs, QStringLiteral("page "))
    {
    }
    QString seen() const { return lines().join(QLatin1Char('\n')); }
    int finish() { return ToolLines::finish(20000, false); }
};

// Tesseract's reading of the title: the rectangle cut from the picture, dark on light, enlarged.
QString readTitle(const QString& picture, const QRect& title, const QString& workDir)
{
    // One thread: tesseract's spinning worker threads crawl on a machine busy with other tests.
    EnvGuard env;
    env.set("OMP_THREAD_LIMIT", "1");
    const QString cut = QDir(workDir).filePath(QStringLiteral("title.png"));
    // ImageMagick's geometry is width x height + x + y: a title at 20,10 that is 300 wide and 40
    // high gives "300x40+20+10".
    const QString crop = QStringLiteral("%1x%2+%3+%4").arg(title.width()).arg(title.height()).arg(title.x()).arg(title.y());
    // +repage drops the offset that the crop leaves in the image. Negating turns the light title
    // on its dark ground into dark text on light.
    if (!toolSucceeds(QStringLiteral("convert"), {picture, QStringLiteral("-crop"), crop, QStringLiteral("+repage"),
                                                  QStringLiteral("-colorspace"), QStringLiteral("Gray"), QStringLiteral("-negate"),
                                                  QStringLiteral("-resize"), QStringLiteral("300%"), cut}))
        return QStringLiteral("<no crop>");
    // Page segmentation mode 7 treats the picture as a single line of text, which is what a title
    // is.
    const QString text = toolOutput(QStringLiteral("tesseract"), {cut, QStringLiteral("stdout"), QStringLiteral("--psm"),
                                                                  QStringLiteral("7"), QStringLiteral("-l"), QStringLiteral("eng")});
    // Tesseract ends its output with white space; without this the exact comparison with the title
    // would fail.
    return text.simplified();
}

// A failed call is recorded but does not stop the walk; the next wait for a line then shows the
// result.
void xdotool(const QStringList& arguments)
{
    EXPECT_TRUE(toolSucceeds(QStringLiteral("xdotool"), arguments)) << arguments.join(QLatin1Char(' ')).toStdString();
}

TEST(WizardWalk, XdotoolWalksTheDemoToFinishAndTesseractReadsEveryTitle)
{
    XvfbDisplay display;
    QString error;
    ASSERT_TRUE(display.start(&error)) << error.toStdString();
    EnvGuard env;
    // For the tools this process starts (xdotool and import). The demo gets the same display
    // through clientEnvironment().
    env.set("DISPLAY", display.display().toLocal8Bit());
    env.set("XAUTHORITY", display.xauthorityPath().toLocal8Bit());
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());

    Demo demo(display.clientEnvironment(), {work.filePath(QStringLiteral("pages"))});
    // Takes what follows the first space: "window 123" gives "123". An empty result means that the
    // line did not come.
    const QString window = demo.waitFor(QStringLiteral("window ")).section(QLatin1Char(' '), 1);
    ASSERT_FALSE(window.isEmpty()) << demo.errors().toStdString();
    // Item rectangles are relative to the demo's window, hence --window. Move and click go in one
    // call. The assert leaves only the lambda, so an item without a rectangle is not clicked.
    auto click = [&](const QRect& rect) {
        ASSERT_FALSE(rect.isEmpty());
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(rect.center().x()),
                 QString::number(rect.center().y()), QStringLiteral("click"), QStringLiteral("1")});
    };

    QElapsedTimer collecting;
    for (const DemoPage& page : kPages) {
        SCOPED_TRACE(page.title);
        const QString entered = demo.waitFor(QStringLiteral("page %1 ").arg(page.id));
        ASSERT_EQ(entered, QStringLiteral("page %1 %2").arg(page.id).arg(QLatin1String(page.title))) << demo.seen().toStdString();
        // The clock runs from the line announcing page 3 to the one announcing page 4. The demo's
        // working page must take at least 1800 ms before it lets the wizard go on.
        if (page.id == 3)
            collecting.start();
        if (page.id == 4) {
            EXPECT_GE(collecting.elapsed(), 1800) << "the working page went on before it finished";
        }
        // "page" says that the page was entered, "ready" that its view is there. A picture taken
        // between the two could show an unfinished page.
        ASSERT_FALSE(demo.waitFor(QStringLiteral("ready %1").arg(page.id)).isEmpty()) << demo.errors().toStdString();

        const QString shot = work.filePath(QStringLiteral("screen-%1.png").arg(page.id));
        ASSERT_TRUE(toolSucceeds(QStringLiteral("import"), {QStringLiteral("-window"), window, shot}));
        EXPECT_EQ(readTitle(shot, demo.item(QStringLiteral("wizardTitle")), work.path()), QLatin1String(page.title));

        switch (page.id) {
        case 2:
            click(demo.item(QStringLiteral("btnStorage")));
            // Return takes the place of a click on Next here, so the walk covers the default
            // button as well.
            xdotool({QStringLiteral("key"), QStringLiteral("Return")});
            break;
        case 3:
            break; // it goes on by itself
        case 4:
            click(demo.item(QStringLiteral("confirmBox")));
            click(demo.item(QStringLiteral("wizardNextButton")));
            break;
        case 5:
            // An empty rectangle means that the demo reported no such item for this page.
            EXPECT_TRUE(demo.item(QStringLiteral("wizardNextButton")).isEmpty()) << "Next on the last page";
            click(demo.item(QStringLiteral("wizardFinishButton")));
            break;
        default:
            // Among the listed pages only page 1 comes here.
            click(demo.item(QStringLiteral("wizardNextButton")));
        }
    }
    // 1 is the result of a completed wizard; a cancelled or closed one would report 0.
    EXPECT_EQ(demo.waitFor(QStringLiteral("finished")), QStringLiteral("finished 1"));
    EXPECT_EQ(demo.finish(), 0) << demo.errors().toStdString();
}

TEST(WizardWalk, AnAutomaticRunLeavesAPictureOfEveryPage)
{
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    // Starts from the system environment so that paths and libraries are still found. With the
    // offscreen platform and the software renderer the run needs neither a display nor a graphics
    // card.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    const QString pages = work.filePath(QStringLiteral("pages"));
    Demo demo(env, {pages, QStringLiteral("--auto")});
    EXPECT_EQ(demo.waitFor(QStringLiteral("finished")), QStringLiteral("finished 1")) << demo.seen().toStdString();
    EXPECT_EQ(demo.finish(), 0) << demo.errors().toStdString();

    // MultilineOption lets ^ and $ match at each line of the joined output. The numbers are x, y,
    // width and height, in the order QRect takes them: "item wizardTitle 20 10 300 40" becomes
    // QRect(20, 10, 300, 40).
    const QRegularExpression titleLine(QStringLiteral("^item wizardTitle (\\d+) (\\d+) (\\d+) (\\d+)$"),
                                       QRegularExpression::MultilineOption);
    const QRegularExpressionMatch title = titleLine.match(demo.seen());
    ASSERT_TRUE(title.hasMatch()) << demo.seen().toStdString();
    // Taken from the first matching line and used for each picture below, so the title has to keep
    // its place from page to page.
    const QRect rect(title.captured(1).toInt(), title.captured(2).toInt(), title.captured(3).toInt(), title.captured(4).toInt());
    for (const DemoPage& page : kPages) {
        SCOPED_TRACE(page.title);
        const QString picture = QDir(pages).filePath(QStringLiteral("page-%1.png").arg(page.id));
        ASSERT_TRUE(QFile::exists(picture));
        EXPECT_EQ(readTitle(picture, rect, work.path()), QLatin1String(page.title));
    }
}

} // namespace
