// The library's declarative elements with real QML (offscreen, software rendering), driven with the
// mouse and the keyboard, and the helpers pages build on them: item look-up, progress operation,
// profiles, operating-system icons, size texts, the multi-line check box.

#include "platform/zlvgui/CAbstractProgressOperation.h"
#include "platform/zlvgui/CMultilineCheckBox.h"
#include "platform/zlvgui/CVmProfileDataObject.h"
#include "platform/zlvgui/DeclarativeWidgets.h"
#include "platform/zlvgui/GuiTypes.h"
#include "platform/zlvgui/QuickItemUtils.h"
#include "platform/zlvgui/ResourceUtils.h"
#include "platform/zlvgui/SizeStrings.h"

#include <QCheckBox>
#include <QLabel>
#include <QPixmap>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Drives a QML page in a QQuickWidget with synthetic mouse and key events, and reads the outcome
// back through item properties, signals and the lists and counters on the page's root object. Each
// fixture test loads the page afresh, finds its items by object name and clicks at their scene
// centre. The plain tests at the end need no page and call the C++ helpers and the check box
// directly. Waits poll a condition and end as soon as it holds, so kWaitMs is only the limit
// before a failure.
const int kWaitMs = 10000;

class ElementsTest : public ::testing::Test {
protected:
    // initialize() comes before setSource(), because a local page is loaded within that call.
    // Sizing the view to the root object keeps the whole page inside the widget, where clicks can
    // reach it. A failed assertion here skips the test body, but TearDown() still runs. With no
    // errors, value(0) yields a default error instead of reading past the end.
    void SetUp() override
    {
        DeclarativeWidgets::initialize();
        m_view.setResizeMode(QQuickWidget::SizeViewToRootObject);
        m_view.setSource(QUrl::fromLocalFile(QStringLiteral(ZLV_SOURCE_DIR "/platform/zlvgui/tests/fixtures/elements.qml")));
        ASSERT_EQ(m_view.status(), QQuickWidget::Ready) << qPrintable(m_view.errors().value(0).toString());
        m_view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_view));
    }

    // Runs while m_view still exists but after the locals of the test body are gone, so the page
    // outlives any operation a test lent it.
    void TearDown() override { releaseQuickResources(&m_view); }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. A missing name
    // is recorded as a failure and null is still returned, so a test that must stop there asserts
    // on the pointer itself.
    QQuickItem* item(const char* name)
    {
        QQuickItem* found = findChildItem(m_view.rootObject(), QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // The view's scene starts at the widget's top left corner, so scene coordinates serve as
    // widget coordinates. An unscaled item of 40 x 20 at scene position (100, 50) gives (120, 60).
    QPoint centre(QQuickItem* item) const
    {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }

    // The event goes to the view and not to the item, so Qt Quick's own hit testing decides who
    // gets it. The target must be laid out and visible by then.
    void click(QQuickItem* target) { QTest::mouseClick(&m_view, Qt::LeftButton, {}, centre(target)); }

    QStringList toggles() const { return m_view.rootObject()->property("toggles").toStringList(); }

    QQuickWidget m_view;
};

// findChild() walks QObject parents, while a Repeater's items hang below the column only as visual
// children, through parentItem(). An unknown name and a null root both give null.
TEST_F(ElementsTest, FindChildItemFindsWhatARepeaterMadeWhereFindChildDoesNot)
{
    QQuickItem* root = m_view.rootObject();
    QQuickItem* second = findChildItem(root, QStringLiteral("btnSecond"));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->parentItem(), findChildItem(root, QStringLiteral("buttonColumn")));
    EXPECT_EQ(root->findChild<QQuickItem*>(QStringLiteral("btnSecond")), nullptr)
        << "a Repeater's items are found as QObject children too: the helper is no longer needed";
    EXPECT_EQ(findChildItem(root, QStringLiteral("nothing")), nullptr);
    EXPECT_EQ(findChildItem(nullptr, QStringLiteral("btnSecond")), nullptr);
}

TEST_F(ElementsTest, ToggleButtonsOfAnExclusiveGroupKeepOneChecked)
{
    QQuickItem* first = item("btnFirst");
    QQuickItem* second = item("btnSecond");
    QQuickItem* third = item("btnThird");
    ASSERT_TRUE(first && second && third);
    EXPECT_TRUE(first->property("checked").toBool());

    click(second);
    EXPECT_TRUE(second->property("checked").toBool());
    EXPECT_FALSE(first->property("checked").toBool());
    // The order matters: the button clicked reports its new state first, and only then is the
    // former one unchecked.
    EXPECT_EQ(toggles(), (QStringList{"btnSecond=true", "btnFirst=false"}));

    // Clicked again: stays checked. A clicked() from outside acts like the mouse.
    click(second);
    EXPECT_TRUE(second->property("checked").toBool());
    // Invoked by name and in the same thread, so the handlers have run before the next line reads
    // the result.
    QMetaObject::invokeMethod(third, "clicked");
    EXPECT_TRUE(third->property("checked").toBool());
    EXPECT_FALSE(second->property("checked").toBool());
    // Set from C++, as a page marks the current choice.
    first->setProperty("checked", true);
    EXPECT_FALSE(third->property("checked").toBool());
    // Two entries for each real change: the click on second, the clicked() on third and the
    // property set on first make 6. The repeated click on second adds none.
    EXPECT_EQ(toggles().size(), 6);

    // The signal is declared in QML and has no C++ member pointer, hence the string form of the
    // spy.
    QSignalSpy doubled(m_view.rootObject(), SIGNAL(buttonDoubleClicked(QString)));
    QTest::mouseDClick(&m_view, Qt::LeftButton, {}, centre(second));
    ASSERT_EQ(doubled.count(), 1);
    EXPECT_EQ(doubled.first().first().toString(), QStringLiteral("btnSecond"));
}

TEST_F(ElementsTest, ProgressItemShowsItsOperationAndPausesIt)
{
    CAbstractProgressOperation operation;
    operation.setName(QStringLiteral("Copying"));
    operation.setDescription(QStringLiteral("Disk 1 of 2"));
    operation.setProgress(25);
    // Handed over as a plain QObject pointer. The operation stays owned by this test.
    m_view.rootObject()->setProperty("operation", QVariant::fromValue<QObject*>(&operation));

    EXPECT_EQ(item("progressName")->property("text").toString(), QStringLiteral("Copying"));
    EXPECT_EQ(item("progressDescription")->property("text").toString(), QStringLiteral("Disk 1 of 2"));
    QQuickItem* bar = item("progressBar");
    QQuickItem* fill = item("progressFill");
    // 25 of 100 is a quarter of the bar. A tolerance of one pixel allows for rounding.
    EXPECT_TRUE(QTest::qWaitFor([&] { return qAbs(fill->width() - bar->width() / 4) < 1; }, kWaitMs));
    QQuickItem* pause = item("progressPauseButton");
    EXPECT_FALSE(pause->isVisible()) << "not pausable";

    operation.setPausable(true);
    // Read with no wait in between: the button must follow the operation's change signal at once.
    ASSERT_TRUE(pause->isVisible());
    click(pause);
    EXPECT_TRUE(operation.isPaused());
    click(pause);
    EXPECT_FALSE(operation.isPaused());
    // The item's own switch hides the button although the operation is still pausable.
    item("progress")->setProperty("pauseButtonVisible", false);
    EXPECT_FALSE(pause->isVisible());

    // A value above the range is cut to 100, so the fill ends exactly at the bar's width and not
    // at two and a half times it.
    operation.setProgress(250);
    EXPECT_EQ(operation.progress(), 100);
    EXPECT_TRUE(QTest::qWaitFor([&] { return qAbs(fill->width() - bar->width()) < 1; }, kWaitMs));
}

// A copy reports its progress every few dozen milliseconds: each report may draw the item once, but
// an animated fill would redraw the page at the frame rate for the whole copy.
TEST_F(ElementsTest, ProgressFillFollowsEachStepAtOnceWithoutAnimating)
{
    item("busy")->setProperty("running", false);   // the only other thing that draws on its own
    CAbstractProgressOperation operation;
    operation.setProgress(10);
    m_view.rootObject()->setProperty("operation", QVariant::fromValue<QObject*>(&operation));
    QQuickItem* bar = item("progressBar");
    QQuickItem* fill = item("progressFill");
    ASSERT_TRUE(QTest::qWaitFor([&] { return qAbs(fill->width() - bar->width() / 10) < 1; }, kWaitMs));

    QTest::qWait(200);   // the frames the start asked for are drawn
    // Created after the pause above, so that only frames caused by the next step are counted.
    QSignalSpy frames(m_view.quickWindow(), &QQuickWindow::afterRendering);
    operation.setProgress(60);
    // No event loop runs between the step and this check, so an animated fill would still stand
    // near a tenth of the bar.
    EXPECT_NEAR(fill->width(), bar->width() * 0.6, 1) << "the fill takes the new width in the same call";
    // Long enough for a 60 Hz animation to draw a dozen frames.
    QTest::qWait(400);
    // At 60 Hz, 400 ms has room for about 24 frames, so a limit of 3 tells a single step from an
    // animation even on a slow machine.
    EXPECT_LE(frames.count(), 3) << "a progress step draws the item once or twice, not an animation";
}

TEST_F(ElementsTest, VmProfileListShowsTheProfilesAndReportsTheChoice)
{
    const QList<QObject*> profiles = CVmProfileDataObject::vmProfiles();
    ASSERT_EQ(profiles.size(), 4);
    // A profile's place in the list equals its type, which lets the rows below be addressed by
    // type number.
    for (int type = 0; type < 4; ++type) {
        SCOPED_TRACE(type);
        EXPECT_EQ(profiles[type]->property("type").toInt(), type);
        EXPECT_FALSE(profiles[type]->property("name").toString().isEmpty());
        // The icons are URLs for QML, while QPixmap wants a resource path: the URL's path, such as
        // /a/b.png, becomes :/a/b.png. A missing picture loads as a null pixmap.
        for (const char* icon : {"icon", "bigIcon"})
            EXPECT_FALSE(QPixmap(QLatin1Char(':') + profiles[type]->property(icon).toUrl().path()).isNull()) << icon;
    }
    // Compares pointers, so a second call has to return the same objects. Callers share them and
    // must not delete them.
    EXPECT_EQ(CVmProfileDataObject::vmProfiles(), profiles) << "made once";

    m_view.rootObject()->setProperty("profiles", QVariant::fromValue(profiles));
    QQuickItem* list = item("profileList");
    QSignalSpy selected(list, SIGNAL(profileSelected(int)));
    QSignalSpy doubled(list, SIGNAL(profileDoubleClicked(int)));
    QQuickItem* row2 = item("vmProfile2");
    QQuickItem* row3 = item("vmProfile3");
    ASSERT_TRUE(row2 && row3);
    // Until the list is laid out the rows may share one position, and a click would land on the
    // wrong one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return row3->y() > row2->y() && row2->y() > 0; }, kWaitMs)) << "rows not laid out";
    click(row2);
    EXPECT_EQ(list->property("currentProfileType").toInt(), 2);
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(selected.first().first().toInt(), 2);
    // A double click must both report the profile and make it the current one.
    QTest::mouseDClick(&m_view, Qt::LeftButton, {}, centre(row3));
    ASSERT_EQ(doubled.count(), 1);
    EXPECT_EQ(doubled.first().first().toInt(), 3);
    EXPECT_EQ(list->property("currentProfileType").toInt(), 3);
}

TEST_F(ElementsTest, LineEditTakesOnlyIPv4AddressesAndAcceptsThemWithReturn)
{
    QQuickItem* edit = item("address");
    struct Row {
        const char* typed;
        const char* kept;
        bool acceptable;
    };
    // A key is refused if the text could then no longer grow into an address. In "1.2.3.4.5" the
    // fourth dot is refused and the 5 joins the 4, giving 45. "10.0.0." is kept as an unfinished
    // address but is not acceptable.
    const Row rows[] = {
        {"192.168.1.20", "192.168.1.20", true},
        {"10.0.0.", "10.0.0.", false},
        {"255.255.255.255", "255.255.255.255", true},
        {"192.168.1.256", "192.168.1.25", true},   // the 6 would make it no address
        {"1a2.3", "12.3", false},
        {"01.2.3.4", "0.2.3.4", true},              // no leading zero: the 1 is refused
        {"1.2.3.4.5", "1.2.3.45", true},
    };
    // Keys go to the item with active focus, so the field is clicked before the first row is
    // typed.
    click(edit);
    ASSERT_TRUE(edit->hasActiveFocus());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.typed);
        edit->setProperty("text", QString());
        QTest::keyClicks(&m_view, QString::fromLatin1(row.typed));
        EXPECT_EQ(edit->property("text").toString(), QString::fromLatin1(row.kept));
        EXPECT_EQ(edit->property("acceptableInput").toBool(), row.acceptable);
        // The page's counter runs on across the rows, so each row compares with the value just
        // before Return. An unfinished address must leave it unchanged.
        const int before = m_view.rootObject()->property("accepted").toInt();
        QTest::keyClick(&m_view, Qt::Key_Return);
        EXPECT_EQ(m_view.rootObject()->property("accepted").toInt(), before + (row.acceptable ? 1 : 0));
    }
}

TEST_F(ElementsTest, BusyIndicatorTurnsOnlyWhileItRunsAndShows)
{
    QQuickItem* busy = item("busy");
    const int start = busy->property("step").toInt();
    EXPECT_TRUE(QTest::qWaitFor([&] { return busy->property("step").toInt() != start; }, kWaitMs));
    busy->setVisible(false);
    // Lets a step already under way finish before the value is taken. The 300 ms after it must
    // then bring no change.
    QTest::qWait(100);
    const int stopped = busy->property("step").toInt();
    QTest::qWait(300);
    EXPECT_EQ(busy->property("step").toInt(), stopped);
    EXPECT_EQ(item("list")->property("currentIndex").toInt(), -1);
}

TEST(PrettySize, Rows)
{
    struct Row {
        quint64 bytes;
        bool precise;
        const char* text;
    };
    // Units are steps of 1024. Precise texts keep one decimal and drop a zero one, others round to
    // whole units: 1536 bytes are 1.5 KB or 2 KB. Adding 1 << 26 to 1.5 GiB gives 1.5625, shown as
    // 1.6. The casts precede the shifts because 5 << 40 does not fit an int.
    const Row rows[] = {
        {0, true, "0 B"},
        {1023, true, "1023 B"},
        {1024, true, "1 KB"},
        {1536, true, "1.5 KB"},
        {1536, false, "2 KB"},
        {1048575, true, "1 MB"},                      // 1023.999 KB rounds up into the next unit
        {quint64(3) << 29, true, "1.5 GB"},           // 1.5 GiB
        {(quint64(3) << 29) + (quint64(1) << 26), true, "1.6 GB"},
        {quint64(5) << 40, false, "5 TB"},
        {~quint64(0), true, "16 EB"},                 // 2^64 - 1
    };
    for (const Row& row : rows)
        EXPECT_EQ(Zolvane::getPrettySizeString(row.bytes, row.precise), QString::fromLatin1(row.text)) << row.bytes;
}

TEST(OsIcons, EveryFamilyAndSizeHasAPicture)
{
    struct Row {
        unsigned int osVersion;
        int size;
        const char* name;
        int pixels;
    };
    // The second byte of the version picks the family: 0x80A gives 8, windows, and 0x1002 gives
    // 0x10, linux. Values of no known family, 0 and 0xFF here, fall back to "other". Only two
    // picture sizes are expected: 32 pixels for IconSize16, 22 and 32, and 128 for the larger
    // ones.
    const Row rows[] = {
        {0x80A, GUI::IconSize128, "windows", 128}, {0x806, GUI::IconSize16, "windows", 32},
        {0x90F, 6, "linux", 128},                  {0xF01, GUI::IconSize32, "linux", 32},
        {0x1002, GUI::IconSize48, "linux", 128},   {0x70B, GUI::IconSize64, "mac", 128},
        {0xFFFF, GUI::IconSize22, "other", 32},    {0x0, GUI::IconSize128, "other", 128},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.osVersion);
        const QString path = ResourceUtils::getOsIconPath((row.osVersion >> 8) & 0xFF, row.osVersion, row.size);
        EXPECT_TRUE(path.contains(QLatin1String(row.name))) << qPrintable(path);
        const QPixmap picture(path);
        // Also catches a path with no file behind it, since a null pixmap has no size.
        EXPECT_EQ(picture.size(), QSize(row.pixels, row.pixels)) << qPrintable(path);
    }
}

TEST(ProgressOperation, KeepsItsValuesInBoundsAndPausesOnlyWhenPausable)
{
    CAbstractProgressOperation operation;
    QSignalSpy progress(&operation, &CAbstractProgressOperation::progressChanged);
    operation.setProgress(-5);
    EXPECT_EQ(operation.progress(), 0);
    // -5 is raised to 0, which is the value already held, so no change is signalled.
    EXPECT_EQ(progress.count(), 0);
    operation.setProgress(40);
    operation.pause();
    EXPECT_FALSE(operation.isPaused()) << "not pausable";
    operation.setPausable(true);
    operation.pause();
    EXPECT_TRUE(operation.isPaused());
    // Taking away the ability to pause also ends a pause in progress; otherwise nothing could
    // resume it through the button.
    operation.setPausable(false);
    EXPECT_FALSE(operation.isPaused());
    operation.setPausable(true);
    // Paused again at 40 so that start() has both a pause and a progress value to clear.
    operation.pause();
    operation.start();
    EXPECT_EQ(operation.progress(), 0);
    EXPECT_FALSE(operation.isPaused());
    QSignalSpy cancelled(&operation, &CAbstractProgressOperation::cancelled);
    operation.cancel();
    EXPECT_EQ(cancelled.count(), 1);
}

TEST(MultilineCheckBox, TheTextWrapsAndAClickOnItTogglesTheBox)
{
    CMultilineCheckBox box;
    box.setText(QStringLiteral("I have already moved my Documents, Pictures, Downloads, Music, Videos and Bookmarks "
                               "from my PC to my Mac"));
    // Set by name to go through the Qt property. An undeclared name would only create a dynamic
    // property, and labelIndent() would not return 5.
    box.setProperty("labelIndent", 5);
    EXPECT_EQ(box.labelIndent(), 5);
    box.resize(220, box.heightForWidth(220));
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    // At 2000 pixels the text needs far fewer lines than at 220, so wrapping must more than double
    // the height.
    EXPECT_GT(box.heightForWidth(220), 2 * box.heightForWidth(2000)) << "the text does not wrap";
    EXPECT_EQ(box.property("text").toString(), box.text());

    QSignalSpy states(&box, &CMultilineCheckBox::stateChanged);
    QSignalSpy clicks(&box, &CMultilineCheckBox::clicked);
    // The point lies near the label's top left corner, where the text begins.
    QTest::mouseClick(box.label(), Qt::LeftButton, {}, QPoint(10, 5));
    EXPECT_EQ(box.checkState(), Qt::Checked);
    QTest::mouseClick(box.checkBox(), Qt::LeftButton);
    EXPECT_FALSE(box.isChecked());
    // One change and one click for each of the two clicks, whether made on the label or on the
    // box.
    EXPECT_EQ(states.count(), 2);
    EXPECT_EQ(clicks.count(), 2);
    box.setEnabled(false);
    QTest::mouseClick(box.label(), Qt::LeftButton, {}, QPoint(10, 5));
    // The box was unchecked before, so a click that got through would show as checked.
    EXPECT_FALSE(box.isChecked());
}

} // namespace
