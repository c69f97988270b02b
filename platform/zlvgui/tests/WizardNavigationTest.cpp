// The wizard's course without a view: entering, Next, pages that finish by themselves, Back and
// roll-backs with their order, the table of contents, the end, and the default button states.

#include "platform/zlvgui/CAbstractWizardActionHandler.h"
#include "platform/zlvgui/tests/WizardTestModel.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// An upper limit, not a delay: qWaitFor returns as soon as the condition holds, so a passing test
// does not spend it.
const int kWaitMs = 5000;

// Runs the event loop while it polls. The wizard's deferred steps (roll-backs, moves after a page
// finishes, the end) happen there, so a plain busy loop on the same condition would never see
// them.
bool waitFor(const std::function<bool()>& condition)
{
    return QTest::qWaitFor(condition, kWaitMs);
}

// Walks a started wizard forwards to `id` with Next.
void walkTo(TableWizard& wizard, int id)
{
    // There is no event processing here, so this works only where goNext() moves before it returns
    // and ids grow along the course. A page that is incomplete or refuses to validate would keep
    // the id where it is, and the loop would not end.
    while (wizard.ctrl()->currentPageId() < id)
        wizard.ctrl()->goNext();
}

// What the wizard did to its pages since the last call. Pages are also made when the table of
// contents is refreshed in the event loop: "created" lines only when asked for.
QStringList takeJournal(TableWizard& wizard, bool withCreation = false)
{
    QStringList taken = wizard.journal;
    wizard.journal.clear();
    // The look-ahead keeps the lines that do not end in " created": "2 created" is dropped, "2
    // enter 1" stays. Without this, the result would depend on whether the table of contents was
    // refreshed before or after the step under test.
    if (!withCreation)
        taken = taken.filter(QRegularExpression(QStringLiteral("^(?!.* created$)")));
    return taken;
}

// A key missing from the state reads as false, because an invalid QVariant converts to false. A
// test for false therefore does not tell "disabled" from "not set".
bool state(TableWizard& wizard, WizardActions::ActionType type, const QString& key)
{
    return wizard.ctrl()->actionState(type).value(key).toBool();
}

TEST(WizardNavigation, StartMakesAndEntersTheFlowsFirstPage)
{
    TableWizard wizard;
    // TableFlow returns this value when asked for the page after -1, which is how the wizard finds
    // its start.
    wizard.flow->first = 3;
    wizard.ctrl()->start();
    EXPECT_EQ(wizard.ctrl()->currentPageId(), 3);
    // The number after "enter" is the GUI::DirectionType as an integer. In these tests 1 stands in
    // the lines of a forward move, 2 in those of a move back, and 0 where the shown page is
    // entered again in place.
    EXPECT_EQ(takeJournal(wizard, true), (QStringList{"3 created", "3 initialize", "3 enter 1"}));
    EXPECT_EQ(wizard.ctrl()->history(), QList<int>{3});
    wizard.ctrl()->start();
    EXPECT_TRUE(wizard.journal.isEmpty()) << "started twice";
}

TEST(WizardNavigation, NextValidatesACompletePageAndMovesOnlyWhenItAgrees)
{
    // The page's two answers, then the journal and the current page expected after Next. An
    // incomplete page is not even asked to validate, so its journal stays empty; a refusing page
    // is asked once and stays.
    struct Row {
        const char* name;
        bool complete;
        bool validates;
        QStringList journal;
        int pageAfter;
    };
    const Row rows[] = {
        {"incomplete", false, true, {}, 1},
        {"refused", true, false, {"1 validate"}, 1},
        {"agreed", true, true, {"1 validate", "1 leave 1", "2 initialize", "2 enter 1"}, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TableWizard wizard;
        wizard.ctrl()->start();
        wizard.recordingPage(1)->complete = row.complete;
        wizard.recordingPage(1)->validates = row.validates;
        // Drops the lines of start(), so that the row's journal holds only what Next causes.
        takeJournal(wizard);
        wizard.ctrl()->triggerAction(WizardActions::ActionNext);
        EXPECT_EQ(takeJournal(wizard), row.journal);
        EXPECT_EQ(wizard.ctrl()->currentPageId(), row.pageAfter);
        // The button follows completeness, not validation: after "refused" page 1 is still
        // complete and Next stays enabled. After "agreed" the state is that of page 2, which is
        // complete by default.
        EXPECT_EQ(state(wizard, WizardActions::ActionNext, Wizard::ActionEnabled), row.pageAfter == 2 || row.complete);
    }
}

TEST(WizardNavigation, APageThatWorksInTheBackgroundMovesOnOnlyWhenItFinishes)
{
    TableWizard wizard;
    wizard.ctrl()->start();
    RecordingPage* page = wizard.recordingPage(1);
    page->validates = false; // Next starts the work, the page stays
    takeJournal(wizard);
    wizard.ctrl()->goNext();
    // Lets the event loop run, so that a move which was merely deferred would show up before the
    // id is checked.
    QTest::qWait(50);
    EXPECT_EQ(wizard.ctrl()->currentPageId(), 1);

    // The move is left to the event loop, so the page's own call returns while the page is still
    // the current one. A direct move would leave the page in the middle of its own signal.
    page->finishWork();
    EXPECT_EQ(wizard.ctrl()->currentPageId(), 1) << "moved inside the page's call";
    ASSERT_TRUE(waitFor([&] { return wizard.ctrl()->currentPageId() == 2; }));
    // A page that is no longer shown finishes to no effect.
    page->finishWork();
    // Page 2 is shown by now, and the signal came from page 1. The wait gives a wrongly accepted
    // signal time to move the wizard on to page 3.
    QTest::qWait(50);
    EXPECT_EQ(wizard.ctrl()->currentPageId(), 2);
    // One "validate" only, from goNext(): finishing the work moves on without asking the page
    // again.
    EXPECT_EQ(takeJournal(wizard), (QStringList{"1 validate", "1 leave 1", "2 initialize", "2 enter 1"}));
}

TEST(WizardNavigation, BackRollsTheCurrentPageAndThePreviousOneBackThenEntersIt)
{
    TableWizard wizard;
    wizard.ctrl()->start();
    walkTo(wizard, 4);
    takeJournal(wizard);
    wizard.ctrl()->triggerAction(WizardActions::ActionBack);
    // Going back is not done when the call returns. The roll-back runs on through the event loop,
    // and the journal is complete only once isRollingBack() is false.
    EXPECT_TRUE(wizard.isRollingBack());
    ASSERT_TRUE(waitFor([&] { return !wizard.isRollingBack(); }));
    // The page being left goes through roll-back, leave and cleanup, in that order. The page gone
    // back to is rolled back too, but neither cleaned up nor initialized again, so it keeps what
    // it was set up with.
    EXPECT_EQ(takeJournal(wizard), (QStringList{"4 rollback rolling=1", "4 leave 2", "4 cleanup",
                                                 "3 rollback rolling=1", "3 enter 2"}));
    EXPECT_EQ(wizard.ctrl()->currentPageId(), 3);
    EXPECT_EQ(wizard.ctrl()->history(), (QList<int>{1, 2, 3}));

    // A page that does not want a roll-back on the way back is entered as it stands.
    wizard.recordingPage(2)->rollsBackOnEnter = false;
    // With rollsBackOnEnter off, the line "2 rollback rolling=1" is missing below, while page 3 is
    // rolled back as before.
    wizard.ctrl()->goBack();
    ASSERT_TRUE(waitFor([&] { return !wizard.isRollingBack(); }));
    EXPECT_EQ(takeJournal(wizard), (QStringList{"3 rollback rolling=1", "3 leave 2", "3 cleanup", "2 enter 2"}));
}

TEST(WizardNavigation, RollbackToAnEarlierPageRollsBackNewestFirstAndEntersIt)
{
    TableWizard wizard;
    wizard.ctrl()->start();
    walkTo(wizard, 5);
    takeJournal(wizard);
    // Counts how often a page is announced as current. Going from 5 to 1 must give one signal, so
    // pages 4, 3 and 2 are rolled back without being shown on the way.
    QSignalSpy shown(wizard.ctrl(), &CWizardController::currentPageChanged);
    ASSERT_TRUE(wizard.rollbackTo(1));
    ASSERT_TRUE(waitFor([&] { return !wizard.isRollingBack(); }));
    // Only page 5 has a "leave" line, as it was the one shown. Pages 4, 3 and 2 are rolled back
    // and cleaned up, each before the next older one starts; page 1 is rolled back and entered,
    // but keeps its set-up.
    EXPECT_EQ(takeJournal(wizard),
              (QStringList{"5 rollback rolling=1", "5 leave 2", "5 cleanup", "4 rollback rolling=1", "4 cleanup",
                           "3 rollback rolling=1", "3 cleanup", "2 rollback rolling=1", "2 cleanup",
                           "1 rollback rolling=1", "1 enter 2"}));
    EXPECT_EQ(wizard.ctrl()->history(), QList<int>{1});
    EXPECT_EQ(shown.count(), 1);

    // The page shown rolls back and is entered anew where it stands.
    ASSERT_TRUE(wizard.rollbackTo(1));
    ASSERT_TRUE(waitFor([&] { return !wizard.isRollingBack(); }));
    // Neither left nor cleaned up: the page stays current throughout, and the direction is 0.
    EXPECT_EQ(takeJournal(wizard), (QStringList{"1 rollback rolling=1", "1 enter 0"}));

    // The factory knows page 4, and it was visited earlier, but the roll-back cut the history to
    // page 1. Page 99 is unknown altogether. Both are turned down before a page is touched, as the
    // empty journal shows.
    EXPECT_FALSE(wizard.rollbackTo(4)) << "not visited";
    EXPECT_FALSE(wizard.rollbackTo(99));
    EXPECT_TRUE(wizard.journal.isEmpty());
}

TEST(WizardNavigation, ARollbackThatEndsLaterHoldsTheWizardAndAFailedOneStopsIt)
{
    TableWizard wizard;
    wizard.ctrl()->start();
    walkTo(wizard, 3);
    RecordingPage* third = wizard.recordingPage(3);
    // The page now notes the roll-back without reporting its end, so the wizard has to wait until
    // finishRollback() is called.
    third->holdsRollback = true;
    wizard.ctrl()->goBack();
    QTest::qWait(50);
    EXPECT_TRUE(wizard.isRollingBack());
    EXPECT_EQ(wizard.ctrl()->currentPageId(), 3);
    EXPECT_FALSE(state(wizard, WizardActions::ActionNext, Wizard::ActionEnabled));
    EXPECT_FALSE(state(wizard, WizardActions::ActionBack, Wizard::ActionEnabled));
    // The call goes past the disabled button, so the controller itself has to ignore Next during a
    // roll-back.
    wizard.ctrl()->goNext();
    EXPECT_FALSE(wizard.journal.contains("3 validate"));

    // Another page's roll-back is none of the wizard's business.
    wizard.recordingPage(1)->finishRollback(true);
    EXPECT_TRUE(wizard.isRollingBack());
    // This ends page 3's part. Page 2 is then rolled back too and reports at once, as its
    // holdsRollback is off.
    third->finishRollback(true);
    ASSERT_TRUE(waitFor([&] { return !wizard.isRollingBack(); }));
    EXPECT_EQ(wizard.ctrl()->currentPageId(), 2);

    // A failed roll-back leaves the wizard on the page as it is, not entered again.
    wizard.ctrl()->goNext();
    takeJournal(wizard);
    // The pointer is still good: going back cleaned page 3 up but kept the object, and Next showed
    // the same one again.
    third->holdsRollback = true;
    wizard.ctrl()->goBack();
    third->finishRollback(false);
    // Checked without a wait: the failure ends the rolling state within the page's signal.
    EXPECT_FALSE(wizard.isRollingBack());
    QTest::qWait(50);
    EXPECT_EQ(wizard.ctrl()->currentPageId(), 3);
    // No leave, cleanup or enter follows, so the page is not half torn down and Back can be tried
    // again.
    EXPECT_EQ(takeJournal(wizard), QStringList{"3 rollback rolling=1"});
    EXPECT_TRUE(state(wizard, WizardActions::ActionBack, Wizard::ActionEnabled));
}

TEST(WizardNavigation, TableOfContentsFollowsTheDefaultNextPagesAndMakesMissingPagesFirst)
{
    TableWizard wizard(4);
    wizard.flow->next[2] = 4; // page 3 is only reached by a choice
    // Set before a page exists, because the factory calls it only while it creates one.
    wizard.factory->prepare = [](RecordingPage* page) {
        if (page->pageId() == 4)
            page->setTitle(QString()); // no entry
    };
    wizard.flow->next[4] = 7;         // unknown: no page, the list ends there
    int current = 0;
    // Each call also writes the position of the current page to `current`, so check the names
    // first and the index after.
    auto names = [&] {
        QStringList list;
        for (const CWizardController::TocEntry& entry : wizard.ctrl()->tableOfContents(&current))
            list << QStringLiteral("%1:%2").arg(entry.pageId).arg(entry.name);
        return list;
    };
    // The default course is 1, 2, 4, 7. Page 4 has no title and gets no entry, and 7 has no page,
    // so two entries remain. The index is -1 as the wizard has not started.
    EXPECT_EQ(names(), (QStringList{"1:Page 1", "2:Page 2"}));
    EXPECT_EQ(current, -1);
    // Asking for the contents makes the pages on the default course, since their titles are
    // needed. Page 3 lies off that course and is not made.
    EXPECT_EQ(takeJournal(wizard, true), (QStringList{"1 created", "2 created", "4 created"}));
    EXPECT_EQ(wizard.page(7), nullptr);
    EXPECT_EQ(wizard.addPage(7), nullptr);

    wizard.ctrl()->start();
    wizard.ctrl()->goNext();
    EXPECT_EQ(names(), (QStringList{"1:Page 1", "2:Page 2"}));
    EXPECT_EQ(current, 1);

    // A page changes its course: the list follows once the flow says so.
    wizard.flow->next[2] = 3;
    // The spy must exist before the signal is emitted. Changing the map alone tells the wizard
    // nothing; the flow has to announce the new next page of 2.
    QSignalSpy changed(wizard.ctrl(), &CWizardController::tableOfContentsChanged);
    emit wizard.flow->defNextPageIdChanged(2);
    ASSERT_TRUE(changed.wait(kWaitMs));
    // The course is now 1, 2, 3, 4, 7: page 3 joins the list, and page 4 still has no title.
    EXPECT_EQ(wizard.ctrl()->tocNames(), (QStringList{"Page 1", "Page 2", "Page 3"}));
    EXPECT_EQ(wizard.ctrl()->tocCurrentIndex(), 1);
    wizard.page(3)->setTitle(QStringLiteral("Renamed"));
    ASSERT_TRUE(changed.wait(kWaitMs));
    EXPECT_EQ(wizard.ctrl()->tocNames().last(), QStringLiteral("Renamed"));
}

TEST(WizardNavigation, DefaultButtonsFollowThePageAndTheFlow)
{
    TableWizard wizard(2);
    wizard.ctrl()->start();
    using A = WizardActions::ActionType;
    EXPECT_TRUE(state(wizard, A::ActionBack, Wizard::ActionVisible));
    EXPECT_FALSE(state(wizard, A::ActionBack, Wizard::ActionEnabled)) << "nothing before the first page";
    EXPECT_TRUE(state(wizard, A::ActionNext, Wizard::ActionVisible));
    EXPECT_FALSE(state(wizard, A::ActionFinish, Wizard::ActionVisible));
    EXPECT_TRUE(state(wizard, A::ActionCancel, Wizard::ActionEnabled));

    QSignalSpy published(wizard.ctrl(), &CWizardController::actionStatesChanged);
    wizard.recordingPage(1)->complete = false;
    // The field is plain data, so the button changes only when the page announces it. The new
    // states are published within the signal, hence the count of 1 without a wait.
    emit wizard.recordingPage(1)->completeChanged();
    EXPECT_EQ(published.count(), 1);
    EXPECT_FALSE(wizard.ctrl()->actionStates().at(A::ActionNext).toMap().value(Wizard::ActionEnabled).toBool());
    // Needed for the step below: goNext() does not leave an incomplete page.
    wizard.recordingPage(1)->complete = true;
    emit wizard.recordingPage(1)->completeChanged();

    wizard.ctrl()->goNext();
    EXPECT_TRUE(state(wizard, A::ActionBack, Wizard::ActionEnabled));
    EXPECT_FALSE(state(wizard, A::ActionNext, Wizard::ActionVisible)) << "last page";
    EXPECT_TRUE(state(wizard, A::ActionFinish, Wizard::ActionVisible));
    EXPECT_EQ(wizard.ctrl()->actionState(A::ActionFinish).value(Wizard::ActionText).toString(), QStringLiteral("Finish"));
}

TEST(WizardNavigation, TheWizardEndsOnceWithFinishCancelOrClose)
{
    class Keeping : public CAbstractWizardActionHandler {
    public:
        // Refuses the first request and allows those after it: `asked` is 1 on the first call and
        // 2 on the second.
        bool handleClose() override { return ++asked > 1; }
        int asked = 0;
    };
    // How the wizard is brought to its end, and the number that finished() must carry: 1 when it
    // was completed, 0 when it was cancelled or closed.
    struct Row {
        const char* name;
        std::function<void(TableWizard&)> act;
        int result;
    };
    const Row rows[] = {
        {"finish", [](TableWizard& w) { w.ctrl()->goNext(); w.ctrl()->triggerAction(WizardActions::ActionFinish); }, 1},
        {"page 2 finishes its work", [](TableWizard& w) { w.ctrl()->goNext(); w.recordingPage(2)->finishWork(); }, 1},
        {"cancel", [](TableWizard& w) { w.ctrl()->triggerAction(WizardActions::ActionCancel); }, 0},
        {"close refused, then allowed",
         [](TableWizard& w) {
             w.setActionHandler(new Keeping);
             EXPECT_FALSE(w.ctrl()->requestClose());
             EXPECT_FALSE(w.hasFinished());
             EXPECT_TRUE(w.ctrl()->requestClose());
         },
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TableWizard wizard(2);
        QSignalSpy finished(&wizard, &CAbstractWizardModel::finished);
        wizard.ctrl()->start();
        row.act(wizard);
        ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }));
        EXPECT_EQ(finished.first().first().toInt(), row.result);
        EXPECT_TRUE(wizard.hasFinished());
        EXPECT_FALSE(state(wizard, WizardActions::ActionBack, Wizard::ActionEnabled));

        // From here each call must come to nothing: no page hears of it, and done(5) neither
        // repeats finished() nor changes the result already reported.
        takeJournal(wizard);
        wizard.ctrl()->goBack();
        wizard.ctrl()->goNext();
        wizard.ctrl()->finish();
        wizard.done(5);
        EXPECT_TRUE(wizard.ctrl()->requestClose());
        QTest::qWait(20);
        EXPECT_EQ(finished.count(), 1);
        EXPECT_EQ(takeJournal(wizard), QStringList());
    }
}

} // namespace
