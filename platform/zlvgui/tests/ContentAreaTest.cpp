// Content areas with real QML: when content is announced and unloaded, the animations, an area
// over a declarative item and the pages it scrolls, the window's size on a screen too small for its
// content, the window's close hook, content that fails to load, the wizard's frame.

#include "platform/zlvgui/CAbstractWizardModel.h"
#include "platform/zlvgui/CContent.h"
#include "platform/zlvgui/CContentArea.h"
#include "platform/zlvgui/CContentInfo.h"
#include "platform/zlvgui/CContentProvider.h"
#include "platform/zlvgui/CContentWindow.h"
#include "platform/zlvgui/CDeclarativeWizardContentProvider.h"
#include "platform/zlvgui/ContentScrollArea.h"
#include "platform/zlvgui/DeclarativeWidgets.h"
#include "platform/zlvgui/WidgetUtils.h"
#include "platform/zlvgui/ZlvGuiResult.h"
#include "testsupport/TraceLogCapture.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWidget>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

// An upper limit, not a delay: the waits end as soon as their condition holds, so a generous value
// costs time only when something fails.
const int kWaitMs = 10000;

// The files are read from the source tree, whose root the build passes in as ZLV_SOURCE_DIR, so
// they need no copying or resource file.
QUrl fixture(const char* name)
{
    return QUrl::fromLocalFile(QStringLiteral(ZLV_SOURCE_DIR "/platform/zlvgui/tests/fixtures/") +
                               QLatin1String(name));
}

// Polls the condition and runs the event loop for 10 ms between checks, so animations, layouts and
// queued calls go on meanwhile. A condition that already holds returns at once, without any event
// being processed. The result is false after kWaitMs, and the caller has to check it.
bool waitFor(const std::function<bool()>& condition)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > kWaitMs)
            return false;
        QTest::qWait(10);
    }
    return true;
}

// Gives a fixed answer to the window's close request and counts how often it was asked.
class ClosingProvider : public CContentProvider {
public:
    explicit ClosingProvider(bool answer) : CContentProvider(nullptr, nullptr), m_answer(answer) {}
    bool onCloseRequest() override
    {
        ++asked;
        return m_answer;
    }
    int asked = 0;

private:
    bool m_answer;
};

// GoogleTest builds a new fixture for each test, so every test starts with its own window and an
// empty slate of content.
class ContentAreaTest : public ::testing::Test {
protected:
    // The window is a member and therefore already exists here; the declarative part has to be set
    // up before a test loads its first content.
    void SetUp() override { DeclarativeWidgets::initialize(); }

    CContentArea* area() { return m_window.contentWidget()->contentArea(); }

    // Sets content and waits until it is announced; its root object.
    QObject* show(CContentInfo* info, GUI::ContentAnimationType animation, CContent** content = nullptr)
    {
        // Connecting the spy after this call works because content is announced later, from the
        // event loop.
        CContent* set = area()->setContent(info, animation);
        EXPECT_NE(set, nullptr);
        // ASSERT macros need a function that returns void, so the helper records the failure and
        // leaves by hand; callers check for null.
        if (!set)
            return nullptr;
        QSignalSpy loaded(set, &CContent::contentLoaded);
        EXPECT_TRUE(loaded.wait(kWaitMs));
        if (content)
            *content = set;
        // The signal's first argument is the root object. A wait that ran out leaves the spy
        // empty, and the result is null.
        return loaded.isEmpty() ? nullptr : loaded.first().first().value<QObject*>();
    }

    CContentWindow m_window;
};

TEST_F(ContentAreaTest, FirstContentIsAnnouncedAfterTheCallAndSizesTheWindow)
{
    // Resizing is turned off before there is content, so the window has to take its size from the
    // content once that arrives.
    WidgetUtils::setWindowResizeEnabled(&m_window, false);
    QVariantMap properties{{QStringLiteral("contextTag"), QStringLiteral("abc")}};
    CContent* content = area()->setContent(new CQmlContentInfo(fixture("plain.qml"), nullptr, properties),
                                           GUI::SlideAnimation);
    ASSERT_NE(content, nullptr);
    QSignalSpy loaded(content, &CContent::contentLoaded);
    QSignalSpy ready(content, &CContent::contentReady);
    EXPECT_EQ(loaded.count(), 0) << "announced before the caller could connect";
    // An announcement made inside setContent() would have come before the spies existed, and this
    // wait would run out.
    ASSERT_TRUE(loaded.wait(kWaitMs));
    // There is no further wait, so contentReady must have come by the time the wait for
    // contentLoaded returns.
    EXPECT_EQ(ready.count(), 1);

    QObject* root = loaded.first().first().value<QObject*>();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->objectName(), QStringLiteral("plain"));
    // The value went in as "contextTag" and is read back from the root's own property, which shows
    // that it reached the QML.
    EXPECT_EQ(root->property("tag").toString(), QStringLiteral("abc"));
    EXPECT_EQ(content->result(), ZlvGuiResult::Ok);

    m_window.show();
    EXPECT_TRUE(waitFor([&] { return m_window.size() == QSize(400, 250); }));
    EXPECT_EQ(m_window.minimumSize(), m_window.maximumSize()) << "not resizable";
}

TEST_F(ContentAreaTest, ReplacedContentIsUnloadedBeforeTheNextIsAnnounced)
{
    struct Row {
        GUI::ContentAnimationType animation;
        int atLeastMs;
    };
    // The times are lower bounds for the announcement, counted from the replacement. A slow
    // machine only makes it later, so the check does not depend on speed.
    const Row rows[] = {{GUI::NoAnimation, 0}, {GUI::SlideAnimation, 200}, {GUI::FadeAnimation, 150}};
    m_window.show();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.animation);
        CContent* first = nullptr;
        // The first content comes without animation in each round, so the time measured below
        // belongs to the replacement alone.
        ASSERT_NE(show(new CQmlContentInfo(fixture("plain.qml"), nullptr, {}), GUI::NoAnimation, &first), nullptr);
        ASSERT_TRUE(waitFor([&] { return m_window.isVisible() && first->view()->isVisible(); }));
        QPointer<QWidget> firstView = first->view();

        QStringList events;
        // Connected before the replacement starts, so an unload that happens inside setContent()
        // is recorded too.
        QObject::connect(first, &CContent::contentUnloaded, [&] { events << QStringLiteral("unloaded"); });
        QElapsedTimer clock;
        clock.start();
        CContent* second = area()->setContent(new CQmlContentInfo(fixture("frame.qml"), nullptr, {}), row.animation);
        QWidget* host = area()->hostWidget();
        // These values are taken inside the contentLoaded handler, because a look afterwards could
        // not tell whether the animation was already over when the signal came. Over means that
        // the view is visible at (0, 0) and no label lies directly on the host.
        bool inPlace = false;
        qint64 announcedAfter = -1;
        QObject::connect(second, &CContent::contentLoaded, [&](QObject*) {
            events << QStringLiteral("loaded");
            announcedAfter = clock.elapsed();
            inPlace = second->view()->pos() == QPoint(0, 0) && second->view()->isVisible() &&
                      host->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly).isEmpty();
        });
        QObject::connect(second, &CContent::contentReady, [&] { events << QStringLiteral("ready"); });

        ASSERT_TRUE(waitFor([&] { return events.size() == 3; }));
        EXPECT_EQ(events, (QStringList{QStringLiteral("unloaded"), QStringLiteral("loaded"), QStringLiteral("ready")}));
        EXPECT_TRUE(inPlace) << "announced before the animation ended";
        EXPECT_GE(announcedAfter, row.atLeastMs);
        EXPECT_EQ(area()->currentContent(), second);
        // The old view may be deleted some time after the announcement, so the pointer is watched
        // rather than checked once.
        EXPECT_TRUE(waitFor([&] { return firstView.isNull(); })) << "the replaced view stays";
    }
}

TEST_F(ContentAreaTest, AnAreaOverAnItemKeepsTheItemsRectangle)
{
    // These sizes give the rectangle expected below: 500 less 10 on either side is 480, and 300
    // less 20 and the 56-pixel footer is 224.
    m_window.resize(500, 300);
    QObject* root = show(new CQmlContentInfo(fixture("frame.qml"), nullptr, {}), GUI::NoAnimation);
    ASSERT_NE(root, nullptr);
    m_window.show();
    auto* item = root->findChild<QQuickItem*>(QStringLiteral("pageAreaObject"));
    ASSERT_NE(item, nullptr);
    // Widget geometry is in whole pixels, so the item's scene rectangle is aligned to them before
    // the two are compared.
    auto sceneRect = [item] {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect();
    };

    // Being a local, the nested area is destroyed before the window and the item it stands on.
    CContentArea nested(item, &m_window);
    EXPECT_EQ(nested.contentAreaItem(), item);
    EXPECT_EQ(nested.window(), &m_window);
    QWidget* host = nested.hostWidget();
    ASSERT_NE(host, nullptr);
    // 10 pixels inside the content rectangle, above the 56-pixel footer.
    EXPECT_EQ(host->geometry(), QRect(10, 10, 480, 224));

    auto* page = new QWidget;
    // For widget content the given properties end up on the widget itself, and the widget is also
    // the root object that is announced.
    CContent* content = nested.setContent(new CWidgetContentInfo(page, nullptr, {{"pageTag", 7}}), GUI::FadeAnimation);
    QSignalSpy loaded(content, &CContent::contentLoaded);
    ASSERT_TRUE(loaded.wait(kWaitMs));
    EXPECT_EQ(loaded.first().first().value<QObject*>(), page);
    EXPECT_TRUE(host->isAncestorOf(page));
    EXPECT_EQ(page->property("pageTag").toInt(), 7);
    EXPECT_EQ(page->geometry(), QRect(QPoint(0, 0), host->size()));

    // The margins and the footer stay the same: 700 - 20 = 680 and 420 - 20 - 56 = 344. The host
    // follows through events, hence the wait.
    m_window.resize(700, 420);
    EXPECT_TRUE(waitFor([&] { return host->geometry() == QRect(10, 10, 680, 344); }))
        << "host " << host->geometry().width() << "x" << host->geometry().height();
    EXPECT_EQ(host->geometry(), sceneRect());
    EXPECT_TRUE(waitFor([&] { return page->size() == host->size(); }));
}

// A widget whose size hint is the content window's first content.
class SizedWidget : public QWidget {
public:
    explicit SizedWidget(QSize hint) : m_hint(hint) {}
    QSize sizeHint() const override { return m_hint; }

private:
    QSize m_hint;
};

// The offscreen screen is 800 x 600: a window whose content asks for more takes the screen, may
// be made smaller down to its minimum, never larger; content that fits keeps its own size.
TEST_F(ContentAreaTest, AWindowWithoutResizingFitsItsScreen)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Guards the premise: on a screen at least 1200 pixels wide the content would fit and the
    // checks below would prove nothing.
    ASSERT_LT(screen.width(), 1200);
    WidgetUtils::setWindowResizeEnabled(&m_window, false);
    ASSERT_NE(show(new CWidgetContentInfo(new SizedWidget(QSize(1200, 900)), nullptr, {}), GUI::NoAnimation), nullptr);
    m_window.show();
    // With its frame, which the platform adds round it, the window covers the screen.
    EXPECT_TRUE(waitFor([&] { return m_window.frameGeometry() == screen; }))
        << m_window.frameGeometry().width() << "x" << m_window.frameGeometry().height();
    // Size limits apply to the area inside the frame, while the screen has to hold the frame too.
    // If the frame added 4 x 30 pixels, an 800 x 600 screen would leave 796 x 570.
    const QSize frame = m_window.frameGeometry().size() - m_window.size();
    EXPECT_EQ(m_window.maximumSize() + frame, screen.size());
    EXPECT_EQ(m_window.minimumSize(), QSize(CContentWindow::kMinimumWidth, CContentWindow::kMinimumHeight));
    // resize() keeps within the minimum and maximum size, so the requests that follow test both
    // limits: one between them is taken as it is, 2000 x 2000 ends at the maximum and 100 x 100 at
    // the minimum.
    m_window.resize(600, 420);
    EXPECT_EQ(m_window.size(), QSize(600, 420)) << "the user makes it smaller";
    m_window.resize(2000, 2000);
    EXPECT_EQ(m_window.size() + frame, screen.size()) << "never larger than the screen";
    m_window.resize(100, 100);
    EXPECT_EQ(m_window.size(), m_window.minimumSize());
    // Turned on, the user sizes it freely.
    WidgetUtils::setWindowResizeEnabled(&m_window, true);
    // QWIDGETSIZE_MAX is Qt's value for a widget without an upper limit.
    EXPECT_EQ(m_window.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
}

// A window smaller than its content asks for (a small screen), whose frame's page area holds
// 480 x 224 (frame.qml): a page larger than that scrolls, its controls scrolled into sight as they
// take the focus; one that fits fills the area without a scroll bar.
TEST_F(ContentAreaTest, APageLargerThanItsAreaScrolls)
{
    m_window.resize(500, 300);
    QObject* root = show(new CQmlContentInfo(fixture("frame.qml"), nullptr, {}), GUI::NoAnimation);
    ASSERT_NE(root, nullptr);
    m_window.show();
    // Asking for 1000 x 600 in a window of 500 x 300 creates the state in which pages scroll; the
    // assertion that follows makes sure of it before anything else is measured.
    m_window.contentWidget()->setPreferredSize(QSize(1000, 600));
    ASSERT_FALSE(m_window.showsContentWhole());
    // A widget receives the focus only in an active window, and the scrolling checked below is set
    // off by focus.
    m_window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&m_window));
    CContentArea nested(root->findChild<QQuickItem*>(QStringLiteral("pageAreaObject")), &m_window);
    QWidget* host = nested.hostWidget();
    ASSERT_NE(host, nullptr);
    ASSERT_EQ(host->size(), QSize(480, 224));
    // Waits for the announcement and then until the scroll area keeps the page's minimum size, so
    // that callers measure a settled layout.
    auto showIn = [&](CContentInfo* info) {
        CContent* content = nested.setContent(info, GUI::NoAnimation);
        QSignalSpy loaded(content, &CContent::contentLoaded);
        EXPECT_TRUE(loaded.wait(kWaitMs));
        EXPECT_NE(content->scrollArea(), nullptr);
        EXPECT_TRUE(waitFor([&] { return content->scrollArea()->keepsMinimum(); }));
        return content;
    };

    // A widget page: its layout's minimum is taller than the area, not wider.
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* top = new QPushButton(QStringLiteral("Top"));
    auto* bottom = new QPushButton(QStringLiteral("Bottom"));
    layout->addWidget(top);
    // The spacing alone is taller than the 224 pixels of the area, so the page must scroll
    // vertically, while two narrow buttons leave the width within bounds.
    layout->addSpacing(400);
    layout->addWidget(bottom);
    CContent* content = showIn(new CWidgetContentInfo(page, nullptr, {}));
    // Held in a QPointer, because the test later checks that replacing the page deletes this
    // scroll area.
    QPointer<ContentScrollArea> scroll = content->scrollArea();
    ASSERT_TRUE(waitFor([&] { return scroll->verticalScrollBar()->isVisible(); }));
    EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
    EXPECT_GE(page->height(), page->minimumSizeHint().height());
    // The page starts at its top, so a value above 0 further down can be put down to the focus
    // change.
    EXPECT_EQ(scroll->verticalScrollBar()->value(), 0);
    bottom->setFocus(Qt::TabFocusReason);
    // The button's rectangle is translated into viewport coordinates and has to lie wholly inside;
    // a partly visible button would not do.
    EXPECT_TRUE(waitFor([&] { return scroll->viewport()->rect().contains(QRect(bottom->mapTo(scroll->viewport(), QPoint(0, 0)), bottom->size())); }))
        << "the focus is scrolled into sight";
    EXPECT_GT(scroll->verticalScrollBar()->value(), 0);

    // A page that fits: no scroll bar, the whole area; the page before is the test's again.
    auto* small = new QWidget;
    new QVBoxLayout(small);
    small->layout()->addWidget(new QLabel(QStringLiteral("Fits")));
    CContent* fits = showIn(new CWidgetContentInfo(small, nullptr, {}));
    // The scroll bars follow the page's size through queued calls.
    EXPECT_TRUE(waitFor([&] {
        return small->size() == host->size() && !fits->scrollArea()->verticalScrollBar()->isVisible() &&
               !fits->scrollArea()->horizontalScrollBar()->isVisible();
    }));
    EXPECT_TRUE(waitFor([&] { return scroll.isNull(); })) << "the replaced scroll area stays";
    EXPECT_FALSE(page->isVisible());
    EXPECT_EQ(page->parentWidget(), host) << "a page the area did not make goes back to the host";
    // The page survived its replacement and is now a child of the host, where it would stay until
    // the host goes, so the test removes it before the next content.
    delete page;

    // A QML page grows to what its items cover: the centred box whole, the far button, and its
    // declared minimum; the box moves into sight rather than being cut off on the left.
    CContent* tall = showIn(new CQmlContentInfo(fixture("tallpage.qml"), nullptr, {}));
    auto* view = qobject_cast<QQuickWidget*>(tall->view());
    ASSERT_NE(view, nullptr);
    auto* pageRoot = qobject_cast<QQuickItem*>(tall->rootObject());
    ASSERT_NE(pageRoot, nullptr);
    // Lower bounds, because the page may grow beyond what its items need.
    EXPECT_TRUE(waitFor([&] { return view->width() >= 700 && view->height() >= 590; }))
        << view->width() << "x" << view->height();
    auto* box = pageRoot->findChild<QQuickItem*>(QStringLiteral("wideBox"));
    ASSERT_NE(box, nullptr);
    // A scroll bar cannot go below 0, so a part of the box at a negative x could never be brought
    // into sight.
    EXPECT_GE(box->mapToScene(QPointF(0, 0)).x(), 0);
    // A page of at least 700 x 590 exceeds the 480 x 224 area in both directions, so both bars
    // have to appear.
    EXPECT_TRUE(waitFor([&] {
        return tall->scrollArea()->horizontalScrollBar()->isVisible() && tall->scrollArea()->verticalScrollBar()->isVisible();
    }));
    auto* far = pageRoot->findChild<QQuickItem*>(QStringLiteral("farButton"));
    ASSERT_NE(far, nullptr);
    // Two steps are needed: the view takes the focus among the widgets, then the button takes it
    // among the items of the scene.
    view->setFocus(Qt::TabFocusReason);
    far->forceActiveFocus(Qt::TabFocusReason);
    EXPECT_TRUE(waitFor([&] { return tall->scrollArea()->verticalScrollBar()->value() > 0; }));
}

TEST_F(ContentAreaTest, TheContentsProviderDecidesWhetherTheWindowCloses)
{
    // The refusing round comes first and leaves the window open; the agreeing round then closes
    // it.
    for (bool answer : {false, true}) {
        SCOPED_TRACE(answer);
        ClosingProvider provider(answer);
        ASSERT_NE(show(new CQmlContentInfo(fixture("plain.qml"), &provider, {}), GUI::NoAnimation), nullptr);
        m_window.show();
        ASSERT_TRUE(waitFor([&] { return m_window.isVisible(); }));
        // close() returns whether the window accepted the request, so it has to match the
        // provider's answer.
        EXPECT_EQ(m_window.close(), answer);
        // Exactly one question per attempt: a hook that ran twice could ask the user twice.
        EXPECT_EQ(provider.asked, 1);
        EXPECT_EQ(m_window.isVisible(), !answer);
    }
}

TEST_F(ContentAreaTest, QmlThatFailsToLoadIsLoggedAndNeverAnnounced)
{
    // The capture has to exist before the content is set, or a message logged during loading would
    // be missed.
    TraceLogCapture log;
    CContent* content = area()->setContent(new CQmlContentInfo(fixture("broken.qml"), nullptr, {}), GUI::NoAnimation);
    ASSERT_NE(content, nullptr);
    QSignalSpy loaded(content, &CContent::contentLoaded);
    // This wait is expected to run out. It is short because a successful run spends all of it, yet
    // it gives the event loop time for a late announcement.
    EXPECT_FALSE(loaded.wait(300));
    // The failure shows in the result, not in a null pointer: setContent() returned an object for
    // the broken file as well.
    EXPECT_EQ(content->result(), ZlvGuiResult::ContentLoad);
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to load the content")));
    EXPECT_TRUE(log.contains(QStringLiteral("broken.qml")));
}

// Adds nothing to the base model but its constructors; the base behaviour is enough to start a
// wizard.
class TestWizardModel : public CAbstractWizardModel {
public:
    using CAbstractWizardModel::CAbstractWizardModel;
};

TEST_F(ContentAreaTest, AWizardStartsInTheModelsFrame)
{
    // The model is declared before the provider that points to it, so the provider is destroyed
    // first.
    TestWizardModel model;
    CDeclarativeWizardContentProvider provider(area(), &model, &m_window);
    CContent* content = provider.startWizard({{QStringLiteral("wizardStyleType"), QStringLiteral("zf10")}},
                                             GUI::FadeAnimation);
    ASSERT_NE(content, nullptr);
    QSignalSpy loaded(content, &CContent::contentLoaded);
    ASSERT_TRUE(loaded.wait(kWaitMs));
    auto* root = loaded.first().first().value<QObject*>();
    ASSERT_NE(root, nullptr);
    EXPECT_NE(root->findChild<QQuickItem*>(QStringLiteral("wizardPageAreaObject")), nullptr);
    // The context of the root object holds the names its QML can read. Comparing the pointers
    // shows that the views get this very model and provider, not copies or stand-alone defaults.
    QQmlContext* context = QQmlEngine::contextForObject(root);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->contextProperty(QStringLiteral("wizardModel")).value<QObject*>(), &model);
    EXPECT_EQ(context->contextProperty(QStringLiteral("contentProvider")).value<QObject*>(), &provider);
    EXPECT_EQ(context->contextProperty(QStringLiteral("wizardStyleType")).toString(), QStringLiteral("zf10"));
    EXPECT_EQ(content->provider(), &provider);
}

} // namespace
