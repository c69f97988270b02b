// Content areas with real QML: when content is announced and unloaded, the animations, an area
// over a declarative item, the window's close hook, content that fails to load, the wizard's frame.

#include "platform/zlvgui/CAbstractWizardModel.h"
#include "platform/zlvgui/CContent.h"
#include "platform/zlvgui/CContentArea.h"
#include "platform/zlvgui/CContentInfo.h"
#include "platform/zlvgui/CContentProvider.h"
#include "platform/zlvgui/CContentWindow.h"
#include "platform/zlvgui/CDeclarativeWizardContentProvider.h"
#include "platform/zlvgui/DeclarativeWidgets.h"
#include "platform/zlvgui/WidgetUtils.h"
#include "platform/zlvgui/ZlvGuiResult.h"
#include "testsupport/TraceLogCapture.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

const int kWaitMs = 10000;

QUrl fixture(const char* name)
{
    return QUrl::fromLocalFile(QStringLiteral(ZLV_SOURCE_DIR "/platform/zlvgui/tests/fixtures/") +
                               QLatin1String(name));
}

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

class ContentAreaTest : public ::testing::Test {
protected:
    void SetUp() override { DeclarativeWidgets::initialize(); }

    CContentArea* area() { return m_window.contentWidget()->contentArea(); }

    // Sets content and waits until it is announced; its root object.
    QObject* show(CContentInfo* info, GUI::ContentAnimationType animation, CContent** content = nullptr)
    {
        CContent* set = area()->setContent(info, animation);
        EXPECT_NE(set, nullptr);
        if (!set)
            return nullptr;
        QSignalSpy loaded(set, &CContent::contentLoaded);
        EXPECT_TRUE(loaded.wait(kWaitMs));
        if (content)
            *content = set;
        return loaded.isEmpty() ? nullptr : loaded.first().first().value<QObject*>();
    }

    CContentWindow m_window;
};

TEST_F(ContentAreaTest, FirstContentIsAnnouncedAfterTheCallAndSizesTheWindow)
{
    WidgetUtils::setWindowResizeEnabled(&m_window, false);
    QVariantMap properties{{QStringLiteral("contextTag"), QStringLiteral("abc")}};
    CContent* content = area()->setContent(new CQmlContentInfo(fixture("plain.qml"), nullptr, properties),
                                           GUI::SlideAnimation);
    ASSERT_NE(content, nullptr);
    QSignalSpy loaded(content, &CContent::contentLoaded);
    QSignalSpy ready(content, &CContent::contentReady);
    EXPECT_EQ(loaded.count(), 0) << "announced before the caller could connect";
    ASSERT_TRUE(loaded.wait(kWaitMs));
    EXPECT_EQ(ready.count(), 1);

    QObject* root = loaded.first().first().value<QObject*>();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->objectName(), QStringLiteral("plain"));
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
    const Row rows[] = {{GUI::NoAnimation, 0}, {GUI::SlideAnimation, 200}, {GUI::FadeAnimation, 150}};
    m_window.show();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.animation);
        CContent* first = nullptr;
        ASSERT_NE(show(new CQmlContentInfo(fixture("plain.qml"), nullptr, {}), GUI::NoAnimation, &first), nullptr);
        ASSERT_TRUE(waitFor([&] { return m_window.isVisible() && first->view()->isVisible(); }));
        QPointer<QWidget> firstView = first->view();

        QStringList events;
        QObject::connect(first, &CContent::contentUnloaded, [&] { events << QStringLiteral("unloaded"); });
        QElapsedTimer clock;
        clock.start();
        CContent* second = area()->setContent(new CQmlContentInfo(fixture("frame.qml"), nullptr, {}), row.animation);
        QWidget* host = area()->hostWidget();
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
        EXPECT_TRUE(waitFor([&] { return firstView.isNull(); })) << "the replaced view stays";
    }
}

TEST_F(ContentAreaTest, AnAreaOverAnItemKeepsTheItemsRectangle)
{
    m_window.resize(500, 300);
    QObject* root = show(new CQmlContentInfo(fixture("frame.qml"), nullptr, {}), GUI::NoAnimation);
    ASSERT_NE(root, nullptr);
    m_window.show();
    auto* item = root->findChild<QQuickItem*>(QStringLiteral("pageAreaObject"));
    ASSERT_NE(item, nullptr);
    auto sceneRect = [item] {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect();
    };

    CContentArea nested(item, &m_window);
    EXPECT_EQ(nested.contentAreaItem(), item);
    EXPECT_EQ(nested.window(), &m_window);
    QWidget* host = nested.hostWidget();
    ASSERT_NE(host, nullptr);
    // 10 pixels inside the content rectangle, above the 56-pixel footer.
    EXPECT_EQ(host->geometry(), QRect(10, 10, 480, 224));

    auto* page = new QWidget;
    CContent* content = nested.setContent(new CWidgetContentInfo(page, nullptr, {{"pageTag", 7}}), GUI::FadeAnimation);
    QSignalSpy loaded(content, &CContent::contentLoaded);
    ASSERT_TRUE(loaded.wait(kWaitMs));
    EXPECT_EQ(loaded.first().first().value<QObject*>(), page);
    EXPECT_EQ(page->parentWidget(), host);
    EXPECT_EQ(page->property("pageTag").toInt(), 7);
    EXPECT_EQ(page->geometry(), QRect(QPoint(0, 0), host->size()));

    m_window.resize(700, 420);
    EXPECT_TRUE(waitFor([&] { return host->geometry() == QRect(10, 10, 680, 344); }))
        << "host " << host->geometry().width() << "x" << host->geometry().height();
    EXPECT_EQ(host->geometry(), sceneRect());
    EXPECT_TRUE(waitFor([&] { return page->size() == host->size(); }));
}

TEST_F(ContentAreaTest, TheContentsProviderDecidesWhetherTheWindowCloses)
{
    for (bool answer : {false, true}) {
        SCOPED_TRACE(answer);
        ClosingProvider provider(answer);
        ASSERT_NE(show(new CQmlContentInfo(fixture("plain.qml"), &provider, {}), GUI::NoAnimation), nullptr);
        m_window.show();
        ASSERT_TRUE(waitFor([&] { return m_window.isVisible(); }));
        EXPECT_EQ(m_window.close(), answer);
        EXPECT_EQ(provider.asked, 1);
        EXPECT_EQ(m_window.isVisible(), !answer);
    }
}

TEST_F(ContentAreaTest, QmlThatFailsToLoadIsLoggedAndNeverAnnounced)
{
    TraceLogCapture log;
    CContent* content = area()->setContent(new CQmlContentInfo(fixture("broken.qml"), nullptr, {}), GUI::NoAnimation);
    ASSERT_NE(content, nullptr);
    QSignalSpy loaded(content, &CContent::contentLoaded);
    EXPECT_FALSE(loaded.wait(300));
    EXPECT_EQ(content->result(), ZlvGuiResult::ContentLoad);
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to load the content")));
    EXPECT_TRUE(log.contains(QStringLiteral("broken.qml")));
}

class TestWizardModel : public CAbstractWizardModel {
public:
    using CAbstractWizardModel::CAbstractWizardModel;
};

TEST_F(ContentAreaTest, AWizardStartsInTheModelsFrame)
{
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
    QQmlContext* context = QQmlEngine::contextForObject(root);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->contextProperty(QStringLiteral("wizardModel")).value<QObject*>(), &model);
    EXPECT_EQ(context->contextProperty(QStringLiteral("contentProvider")).value<QObject*>(), &provider);
    EXPECT_EQ(context->contextProperty(QStringLiteral("wizardStyleType")).toString(), QStringLiteral("zf10"));
    EXPECT_EQ(content->provider(), &provider);
}

} // namespace
