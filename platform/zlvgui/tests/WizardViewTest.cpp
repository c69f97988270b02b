// The wizard in a real window (offscreen): the frame with its title, contents and buttons, QML
// pages and widget pages in the frame's page area, the order in which a page hears of them, the
// keyboard, and the window's close request.

#include "platform/zlvgui/CAbstractWizardActionHandler.h"
#include "platform/zlvgui/CContent.h"
#include "platform/zlvgui/CContentArea.h"
#include "platform/zlvgui/CContentInfo.h"
#include "platform/zlvgui/CContentWindow.h"
#include "platform/zlvgui/CDeclarativeWizardContentProvider.h"
#include "platform/zlvgui/CDeclarativeWizardProxyPage.h"
#include "platform/zlvgui/DeclarativeWidgets.h"
#include "platform/zlvgui/QuickItemUtils.h"
#include "platform/zlvgui/tests/WizardTestModel.h"
#include "testsupport/TraceLogCapture.h"

#include <QLabel>
#include <QQuickItem>
#include <QQuickWidget>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWizardPage>

#include <gtest/gtest.h>

namespace {

const int kWaitMs = 10000;

bool waitFor(const std::function<bool()>& condition)
{
    return QTest::qWaitFor(condition, kWaitMs);
}

// A widget page: its view is a QWizardPage with one label.
class FormPage : public CDeclarativeWizardProxyPage {
public:
    FormPage(CAbstractWizardModel& model, int id, QStringList* journal)
        : CDeclarativeWizardProxyPage(model, id), m_journal(journal)
    {
        setTitle(QStringLiteral("Form %1").arg(id));
        auto* form = new QWizardPage;
        auto* layout = new QVBoxLayout(form);
        layout->addWidget(new QLabel(QStringLiteral("A form")));
        // The form is created without a parent on purpose: setSourcePage() refuses a widget that
        // another one holds.
        setSourcePage(form);
    }
    void enterPage(GUI::DirectionType direction) override { m_journal->append(QStringLiteral("%1 enter %2").arg(pageId()).arg(direction)); }
    // A widget page has no QML item, so the expected line is "2 content 0". The tests take it as
    // the sign that the form has been put in place.
    void processPageContentChange(QQuickItem* item) override
    {
        m_journal->append(QStringLiteral("%1 content %2").arg(pageId()).arg(item != nullptr));
    }

private:
    QStringList* m_journal;
};

class FormFactory : public TableFactory {
public:
    using TableFactory::TableFactory;
    CAbstractWizardPage* createPage(int id, CAbstractWizardModel& model) override
    {
        // Page 2 bypasses TableFactory: it leaves no "created" line, and `prepare` is not called
        // for it. Other ids still have to be in `known`.
        if (id == 2)
            return new FormPage(model, id, journal);
        return TableFactory::createPage(id, model);
    }
    // A second pointer to the same journal, because the base class keeps its own private. It must
    // be set before page 2 is made, as FormPage writes through it unchecked.
    QStringList* journal = nullptr;
};

class WizardViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DeclarativeWidgets::initialize();
        auto* factory = new FormFactory(&m_wizard.journal);
        m_factory = factory;
        factory->journal = &m_wizard.journal;
        factory->known = {1, 2};
        factory->prepare = [](RecordingPage* page) {
            page->qml = QUrl::fromLocalFile(QStringLiteral(ZLV_SOURCE_DIR "/platform/zlvgui/tests/fixtures/wizardpage.qml"));
        };
        m_wizard.setPageFactory(factory);
        // The wizard was built with a count of 0, so its table is empty until here: page 1 leads
        // to page 2, which is the last.
        m_wizard.flow->next = {{1, 2}, {2, -1}};
        m_provider = new CDeclarativeWizardContentProvider(m_window.contentWidget()->contentArea(), &m_wizard, &m_window,
                                                          &m_window);
    }

    // Starts the wizard and waits until the first page's view is in place.
    QQuickItem* start()
    {
        CContent* frame = m_provider->startWizard({{QStringLiteral("wizardStyleType"), QStringLiteral("zf10")}},
                                                  GUI::NoAnimation);
        EXPECT_NE(frame, nullptr);
        m_window.show();
        // "1 ready" is the last line a QML page writes on its way in, so the view exists once it
        // appears. On a timeout the journal is printed to show how far the page got.
        EXPECT_TRUE(waitFor([&] { return m_wizard.journal.contains(QStringLiteral("1 ready")); }))
            << m_wizard.journal.join(", ").toStdString();
        return frame ? qobject_cast<QQuickItem*>(frame->rootObject()) : nullptr;
    }

    QString frameText(QQuickItem* frame, const char* name)
    {
        QQuickItem* item = findChildItem(frame, QString::fromLatin1(name));
        return item ? item->property("text").toString() : QStringLiteral("<none>");
    }

    // Clicks an item of the frame where it is on screen.
    void click(QQuickItem* frame, const char* name)
    {
        // The asserts leave only this helper; the test goes on after a failed click.
        QQuickItem* item = findChildItem(frame, QString::fromLatin1(name));
        ASSERT_NE(item, nullptr) << name;
        auto* view = m_window.findChild<QQuickWidget*>();
        ASSERT_NE(view, nullptr);
        // The centre is taken in scene coordinates, which for a QQuickWidget are those of the
        // widget, so the mouse event lands where the item is drawn.
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(view, Qt::LeftButton, {}, centre.toPoint());
    }

    // Declared before the window and so destroyed after it: the window and what it owns can still
    // reach the wizard while they go.
    TableWizard m_wizard{0};
    FormFactory* m_factory = nullptr; // the wizard's, in place of the table's
    CContentWindow m_window;
    CDeclarativeWizardContentProvider* m_provider = nullptr;
};

TEST_F(WizardViewTest, APageIsEnteredBeforeItsViewAndTheViewSeesTheWizard)
{
    QQuickItem* frame = start();
    ASSERT_NE(frame, nullptr);
    // Matches "1 " anywhere in a line. Page 2's "2 enter 1" would not slip in, since nothing
    // follows its 1.
    const QStringList journal = m_wizard.journal.filter(QStringLiteral("1 "));
    // The page is set up and entered before its view arrives. "content 1" says that an item was
    // handed over, and "ready" comes last.
    EXPECT_EQ(journal, (QStringList{"1 created", "1 initialize", "1 enter 1", "1 content 1", "1 ready"}));

    auto* page = qobject_cast<CDeclarativeWizardPage*>(m_wizard.page(1));
    QQuickItem* view = page->pageContentItem();
    ASSERT_NE(view, nullptr);
    // The fixture copies what it finds in its surroundings into properties. They show that the
    // style passed to startWizard(), the controller and the page are within reach of the QML.
    EXPECT_EQ(view->objectName(), QStringLiteral("fixturePage"));
    EXPECT_EQ(view->property("fontSeen").toString(), QStringLiteral("Segoe UI"));
    EXPECT_EQ(view->property("styleType").toString(), QStringLiteral("zf10"));
    EXPECT_TRUE(view->property("hasController").toBool());
    EXPECT_EQ(view->property("pageSeen").toInt(), 1);

    EXPECT_EQ(frameText(frame, "wizardTitle"), QStringLiteral("Page 1"));
    // The contents are refreshed in the event loop, hence the wait. "Form 2" is listed although
    // page 2 has not been shown, because its title requires the page to be made.
    EXPECT_TRUE(waitFor([&] { return m_wizard.ctrl()->tocNames() == QStringList({"Page 1", "Form 2"}); }));
    // The page's view lies inside the frame's page area.
    QQuickItem* area = findChildItem(frame, QStringLiteral("wizardPageAreaObject"));
    // The item may lie on fractions of a pixel while a widget cannot. toAlignedRect() rounds
    // outwards, so a span from 10.5 to 20.5 becomes 10 to 21, and the host widget must cover
    // exactly that.
    const QRect areaRect = area->mapRectToScene(QRectF(0, 0, area->width(), area->height())).toAlignedRect();
    EXPECT_EQ(m_provider->pageArea()->hostWidget()->geometry(), areaRect);
}

TEST_F(WizardViewTest, TheFramesButtonsAndReturnDriveTheWizardThroughWidgetAndQmlPages)
{
    QQuickItem* frame = start();
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(waitFor([&] { return findChildItem(frame, QStringLiteral("wizardNextButton"))->isVisible(); }));
    EXPECT_FALSE(findChildItem(frame, QStringLiteral("wizardFinishButton"))->isVisible());

    // A disabled button does nothing.
    m_wizard.recordingPage(1)->complete = false;
    // The button learns of the change only through this signal.
    emit m_wizard.recordingPage(1)->completeChanged();
    click(frame, "wizardNextButton");
    // Leaves time for a click that got through after all; it would show as "1 validate" in the
    // journal.
    QTest::qWait(50);
    EXPECT_FALSE(m_wizard.journal.contains(QStringLiteral("1 validate")));
    m_wizard.recordingPage(1)->complete = true;
    emit m_wizard.recordingPage(1)->completeChanged();

    click(frame, "wizardNextButton");
    ASSERT_TRUE(waitFor([&] { return m_wizard.journal.contains(QStringLiteral("2 content 0")); }));
    // recordingPage(2) would give null here, as the form is not a RecordingPage.
    auto* form = static_cast<CDeclarativeWizardProxyPage*>(m_wizard.page(2));
    EXPECT_EQ(form->pageContentItem(), nullptr);
    EXPECT_TRUE(m_provider->pageArea()->hostWidget()->isAncestorOf(form->sourcePage()));
    EXPECT_TRUE(form->sourcePage()->isVisible());
    // Leaving page 1 takes its view item away; the page object itself stays and gets an item again
    // on Back.
    EXPECT_EQ(qobject_cast<CDeclarativeWizardPage*>(m_wizard.page(1))->pageContentItem(), nullptr)
        << "the left page keeps a view item";
    EXPECT_EQ(frameText(frame, "wizardTitle"), QStringLiteral("Form 2"));
    ASSERT_TRUE(waitFor([&] { return findChildItem(frame, QStringLiteral("wizardFinishButton"))->isVisible(); }));

    // Back shows the QML page again; Next returns to the same widget.
    click(frame, "wizardBackButton");
    // Both conditions are needed: the id can change before the view has been put in place.
    ASSERT_TRUE(waitFor([&] { return m_wizard.ctrl()->currentPageId() == 1 && m_wizard.recordingPage(1)->pageContentItem(); }));
    click(frame, "wizardNextButton");
    // Counts instead of using contains(), which the first visit would already satisfy.
    ASSERT_TRUE(waitFor([&] { return m_wizard.journal.count(QStringLiteral("2 content 0")) == 2; }));
    EXPECT_TRUE(form->sourcePage()->isVisible());

    QSignalSpy finished(&m_wizard, &CAbstractWizardModel::finished);
    m_window.activateWindow();
    // The key goes to the window, not to a button. Page 2 is the last, so Return means Finish here
    // and the result is 1.
    QTest::keyClick(&m_window, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }));
    EXPECT_EQ(finished.first().first().toInt(), 1);
}

TEST_F(WizardViewTest, ReturnInAFieldOfThePageStaysWithTheField)
{
    // Replaces the fixture chosen in SetUp(). This has to come before start(), which makes page 1.
    m_factory->prepare = [](RecordingPage* page) {
        page->qml = QUrl::fromLocalFile(QStringLiteral(ZLV_SOURCE_DIR "/platform/zlvgui/tests/fixtures/addresspage.qml"));
    };
    start();
    m_window.activateWindow();
    QQuickItem* view = m_wizard.recordingPage(1)->pageContentItem();
    ASSERT_NE(view, nullptr);
    QQuickItem* field = findChildItem(view, QStringLiteral("address"));
    ASSERT_NE(field, nullptr);
    // The page has a QQuickWidget of its own, separate from the frame's, so the click and the keys
    // are sent there and not through click().
    auto* pageView = qobject_cast<QQuickWidget*>(m_provider->pageContent()->view());
    ASSERT_NE(pageView, nullptr);
    QTest::mouseClick(pageView, Qt::LeftButton, {}, field->mapToScene(QPointF(10, 10)).toPoint());
    // Keys typed before the field has the focus would go elsewhere.
    ASSERT_TRUE(waitFor([&] { return field->hasActiveFocus(); }));
    QTest::keyClicks(pageView, QStringLiteral("10.0.0.1"));
    QTest::keyClick(pageView, Qt::Key_Return);
    // The page's `submitted` property shows that the field itself received Return.
    EXPECT_EQ(view->property("submitted").toInt(), 1);
    // Page 1 is complete and would agree to Next, so a Return passed on to the frame would bring
    // up page 2 within this wait.
    QTest::qWait(50);
    EXPECT_EQ(m_wizard.ctrl()->currentPageId(), 1) << "Return also pressed Next";

    // Elsewhere Return presses the wizard's default button.
    m_window.setFocus();
    QTest::keyClick(&m_window, Qt::Key_Return);
    EXPECT_TRUE(waitFor([&] { return m_wizard.ctrl()->currentPageId() == 2; }));
}

TEST_F(WizardViewTest, TheWindowClosesWhenTheActionHandlerLetsIt)
{
    class Keeping : public CAbstractWizardActionHandler {
    public:
        bool handleClose() override { return allow; }
        bool allow = false;
    };
    auto* handler = new Keeping;
    m_wizard.setActionHandler(handler);
    start();
    // QWidget::close() returns false when the close event is ignored. The refusal thus travels
    // from the handler to the window, which stays visible, and the wizard has not ended.
    EXPECT_FALSE(m_window.close());
    EXPECT_TRUE(m_window.isVisible());
    EXPECT_FALSE(m_wizard.hasFinished());
    handler->allow = true;
    QSignalSpy finished(&m_wizard, &CAbstractWizardModel::finished);
    EXPECT_TRUE(m_window.close());
    // Checked without a wait: the wizard ends within close(), with 0 as for Cancel.
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.first().first().toInt(), 0);
}

TEST(WizardProxyPage, ASourcePageIsTakenOnceAndOnlyWhenNoWidgetHoldsIt)
{
    TraceLogCapture log;
    TableWizard wizard(0);
    CDeclarativeWizardProxyPage first(wizard, 1);
    CDeclarativeWizardProxyPage second(wizard, 2);
    EXPECT_FALSE(first.setSourcePage(nullptr));
    QWidget holder;
    // This widget has a parent and is refused. It stays with `holder`, which deletes it.
    auto* held = new QWizardPage(&holder);
    EXPECT_FALSE(first.setSourcePage(held));
    auto* page = new QWizardPage;
    EXPECT_TRUE(first.setSourcePage(page));
    EXPECT_EQ(first.sourcePage(), page);
    EXPECT_FALSE(first.setSourcePage(new QWizardPage(&holder)));
    // `page` had no parent when it was created, but it now belongs to the first wizard page, so a
    // second one cannot take it. The refusal is logged with the id of the page that asked.
    EXPECT_FALSE(second.setSourcePage(page)) << "one widget, two pages";
    EXPECT_EQ(second.sourcePage(), nullptr);
    EXPECT_TRUE(log.contains(QStringLiteral("Source page of wizard page 2 refused")));
    // Without a source page, the page shows the library's empty QML page.
    CContentInfo* info = second.createContentInfo(nullptr, {});
    EXPECT_NE(qobject_cast<CQmlContentInfo*>(info), nullptr);
    // The caller owns the content info it asked for.
    delete info;
}

} // namespace
