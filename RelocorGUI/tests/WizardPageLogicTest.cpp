// The page logic wrapper's state machine with its log lines, the page base and its adapter, and
// what Back, Close, Cancel and Help do while a page works, over the scenario backend.

#include "WizardSession.h"

#include "RelocorGUI/CRelocorWizardActionHandler.h"
#include "RelocorGUI/CRelocorWizardActionStateProvider.h"
#include "RelocorGUI/CRelocorWizardPageStateController.h"
#include "RelocorGUI/WizardPageId.h"

#include "agent/app/kit/MessageBoxes.h"
#include "platform/zlvgui/CAbstractWizardPageFactory.h"
#include "platform/zlvgui/WizardTypes.h"

#include <QQuickItem>
#include <QSignalSpy>
#include <QWizardPage>

#include <gtest/gtest.h>

namespace {

// A page whose operations are scripted and counted.
class ScriptedPage : public CRelocorWizardPageLogicWrap {
public:
    ScriptedPage(CAbstractWizardModel& model, int id) : CRelocorWizardPageLogicWrap(model, id, &model)
    {
        // The title is what the page's log lines quote: page 6 logs as "Scripted 6", and the tests
        // below count those exact lines.
        setTitle(QStringLiteral("Scripted %1").arg(id));
    }
    // This and the overrides after it answer from public fields, so a test can change an answer
    // between two calls on the same page.
    int GetDefNextPageId() override { return next; }
    bool IsInteractive() const override { return interactive; }
    bool IsDataValid() const override { return valid; }
    bool IsCloseBlocked() const override { return closeBlocked; }
    bool HandleCancel() override { return handlesCancel; }
    int getHelpTopicId() override { return helpTopic; }

    // With -1 the page has no successor, which makes it the last one.
    int next = -1;
    bool interactive = true;
    bool valid = true;
    bool closeBlocked = false;
    bool handlesCancel = false;
    // With false the page stays executing after validatePage, and a later attempt can still
    // complete it.
    bool commitAnswer = true;
    // With true the roll-back is over as soon as Revert returns. With false the page stays in
    // PS_REVERTING until the test calls RevertCompleted, which stands for work that ends later.
    bool revertAnswer = true;
    int helpTopic = 0;
    // The three counters show which requests got through the state machine; one refused because of
    // the page's state leaves them as they were.
    int initializes = 0;
    int commits = 0;
    int reverts = 0;

    void Initialize() override { ++initializes; }
    bool Commit() override
    {
        ++commits;
        return commitAnswer;
    }
    bool Revert() override
    {
        ++reverts;
        return revertAnswer;
    }
};

// Makes scripted pages in place of the wizard's own, through the page state controller.
class ScriptedFactory : public CAbstractWizardPageFactory {
public:
    // Also ties the new page to the model's page state controller, which the roll-back tests rely
    // on to enter a page again after it has reverted.
    CAbstractWizardPage* createPage(int id, CAbstractWizardModel& model) override
    {
        auto* page = new ScriptedPage(model, id);
        // Pages below WP_DESTINATION_PATH form a plain chain by number: 6 leads to 7. The
        // destination page, 11, and those after it get -1 and so end the wizard.
        page->next = id < WP_DESTINATION_PATH ? id + 1 : -1;
        // The cast holds because the sessions here build a CRelocorWizardModel. The controller
        // learns of the page after its successor is set and before the model gets it back.
        static_cast<CRelocorWizardModel&>(model).getPageStateController()->onPageCreated(page);
        return page;
    }
};

// A session whose pages come from ScriptedFactory, with the model's finished signal recorded from
// the start.
class ScriptedWizard : public WizardSession {
public:
    ScriptedWizard(int side = WizardSide::Agent, quint32 flags = WizardFlags::AgentDefaults)
        : WizardSession(side, flags)
    {
        // The factory is replaced before a test asks for its first page, so that the pages it gets
        // are scripted ones.
        model->setPageFactory(new ScriptedFactory);
        finished = std::make_unique<QSignalSpy>(model.get(), &CAbstractWizardModel::finished);
    }
    // The static_cast is unchecked and relies on the page having been made by ScriptedFactory.
    ScriptedPage* scripted(int id) { return static_cast<ScriptedPage*>(page(id)); }
    CRelocorWizardActionHandler* handler() const
    {
        return qobject_cast<CRelocorWizardActionHandler*>(model->actionHandler());
    }
    // -1 means the wizard has not finished. Otherwise this is the code of the first finished
    // signal, so a test that cares about repeated signals has to check the count as well.
    int result() const { return finished->isEmpty() ? -1 : finished->first().first().toInt(); }

    // As a member of the derived class it is destroyed before the base's model, the object it
    // watches.
    std::unique_ptr<QSignalSpy> finished;
};

// Takes one page through its whole life without starting the wizard. The log is not marked in
// between, so every count below is a total since the session began.
TEST(RelocorWizardPageLogic, StateMachineRowsAndTheirLines)
{
    ScriptedWizard wizard;
    ASSERT_EQ(wizard.initResult, 0);
    ScriptedPage* page = wizard.scripted(WP_AGENT_INTRO);
    // The spies are attached before the page is first entered, so the list compared at the end
    // holds the complete sequence of states.
    QSignalSpy states(page, &CRelocorWizardPageLogicWrap::stateChanged);
    QSignalSpy finishedPage(page, &CAbstractWizardPage::pageFinished);
    QSignalSpy rolledBack(page, &CAbstractWizardPage::pageRolledBack);
    TraceLogCapture& log = wizard.log;

    // Entered twice: Initialize runs once.
    page->enterPage(GUI::ForwardDirection);
    page->enterPage(GUI::ForwardDirection);
    EXPECT_EQ(page->initializes, 1);
    EXPECT_EQ(log.count("Page \"Scripted 6\" - executing"), 1);
    // The number in these lines is the state the page was in when the call came: 0 is idle, 1
    // executing, 2 reverting and 3 completed.
    EXPECT_EQ(log.count("Wrong page state 1"), 1);

    // A refused Commit stays executing; a later one completes; Next on a completed page skips Commit.
    page->commitAnswer = false;
    EXPECT_FALSE(page->validatePage());
    EXPECT_EQ(page->GetPageState(), PS_EXECUTING);
    page->commitAnswer = true;
    EXPECT_TRUE(page->validatePage());
    EXPECT_TRUE(page->validatePage());
    // Three validatePage calls but two commits: one refused, one accepted, and none for the page
    // that had already completed.
    EXPECT_EQ(page->commits, 2);
    EXPECT_EQ(page->GetPageState(), PS_COMPLETED);
    EXPECT_EQ(log.count("Page \"Scripted 6\" - validation changes"), 2);
    EXPECT_EQ(log.count("Page \"Scripted 6\" - completed"), 1);

    // A Revert that answers false waits for RevertCompleted; a second request only logs.
    page->revertAnswer = false;
    page->RevertPage();
    EXPECT_EQ(page->GetPageState(), PS_REVERTING);
    page->RevertPage();
    // The second request must not run Revert again while the first is still pending.
    EXPECT_EQ(page->reverts, 1);
    EXPECT_EQ(log.count("Page \"Scripted 6\" - cannot revert, it's being already reverted"), 1);
    EXPECT_FALSE(page->validatePage());
    EXPECT_EQ(log.count("Page \"Scripted 6\" - cannot validate, wrong page state 2"), 1);
    // Nothing is reported while the page waits; pageRolledBack comes only with RevertCompleted.
    EXPECT_TRUE(rolledBack.isEmpty());

    // ExecutionCompleted after the revert began only logs and does not advance.
    page->ExecutionCompleted();
    // Work that ends after a roll-back has begun must not complete the page, or the wizard could
    // move on from data that is being undone.
    EXPECT_EQ(log.count("Wrong page state 2"), 1);
    // Still empty although the page completed once above: completing through validatePage does not
    // emit pageFinished, while ExecutionCompleted does, as shown below.
    EXPECT_TRUE(finishedPage.isEmpty());

    // The roll-back reported: the page state controller enters the page anew (no wizard roll-back).
    page->RevertCompleted();
    ASSERT_EQ(rolledBack.count(), 1);
    EXPECT_EQ(log.count("Page \"Scripted 6\" - reverted"), 1);
    // The page went through idle and was entered again within the RevertCompleted call, so it
    // already executes here and Initialize has run a second time.
    EXPECT_EQ(page->GetPageState(), PS_EXECUTING);
    EXPECT_EQ(page->initializes, 2);
    page->ExecutionCompleted();
    EXPECT_EQ(finishedPage.count(), 1);
    page->RevertCompleted();
    // The page has completed, so a roll-back reported now is out of turn: it is logged with state
    // 3 and changes nothing.
    EXPECT_EQ(log.count("Wrong page state 3"), 1);

    QList<int> seen;
    for (const QList<QVariant>& s : states)
        seen << s.first().toInt();
    // One entry for each real change. The refused calls add none, and PS_IDLE appears only for the
    // moment between the roll-back and the new entry.
    EXPECT_EQ(seen, QList<int>({PS_EXECUTING, PS_COMPLETED, PS_REVERTING, PS_IDLE, PS_EXECUTING, PS_COMPLETED}));

    // A second page that was never entered, so it is idle: there is nothing to roll back, and
    // Revert must not run.
    ScriptedPage* idle = wizard.scripted(WP_ENABLE_AUTO_LOGON);
    idle->RevertPage();
    EXPECT_EQ(log.count("Page \"Scripted 7\" - cannot revert, wrong page state 0"), 1);
    EXPECT_EQ(idle->reverts, 0);
}

TEST(RelocorWizardPageLogic, CompletenessAndTheViewsMode)
{
    ScriptedWizard wizard;
    ASSERT_EQ(wizard.initResult, 0);
    ScriptedPage* page = wizard.scripted(WP_AGENT_INTRO);
    // Next needs both answers: a page that is not interactive is incomplete even when its data is
    // valid.
    const struct {
        bool interactive;
        bool valid;
        bool complete;
    } rows[] = {{true, true, true}, {true, false, false}, {false, true, false}, {false, false, false}};
    for (const auto& r : rows) {
        page->interactive = r.interactive;
        page->valid = r.valid;
        EXPECT_EQ(page->isComplete(), r.complete) << r.interactive << r.valid;
    }
    QSignalSpy complete(page, &CAbstractWizardPage::completeChanged);
    // Pages emit DataChanged when their input changes; it has to reach the wizard as
    // completeChanged, once per emission, for the completeness to be read again.
    emit page->DataChanged();
    EXPECT_EQ(complete.count(), 1);
    EXPECT_TRUE(page->rollbackOnEnter());

    for (const auto& [product, mode] : {std::pair{1, "sorvi"}, std::pair{2, "brelk"}, std::pair{0, ""}, std::pair{7, ""}}) {
        WizardModelParams params;
        params.productType = product;
        // Built without a session or a factory, as only the product type matters here. The model
        // is declared before the page and so outlives it.
        CRelocorWizardModel model(params);
        ScriptedPage shown(model, 6);
        QQuickItem item;
        // The starting value differs from every expected one, so an empty result for products 0
        // and 7 proves that the page wrote the property rather than left it alone.
        item.setProperty("appExecuteMode", QStringLiteral("unset"));
        shown.processPageContentChange(&item);
        EXPECT_EQ(item.property("appExecuteMode").toString(), QString::fromLatin1(mode)) << product;
        // A page whose view is gone passes null, which must be accepted.
        shown.processPageContentChange(nullptr);
    }
}

TEST(RelocorWizardPageBase, AdapterStyleAndHelpTopics)
{
    WizardModelParams params;
    // Style sheet and palette are set before the model is built, since the adapter is expected to
    // show the values the model was created with.
    params.styleSheet = QStringLiteral("QWizardPage { color: red; }");
    params.palette.setColor(QPalette::Window, Qt::darkCyan);
    CRelocorWizardModel model(params);
    ScriptedPage page(model, 6);
    auto* adapter = qobject_cast<CRelocorWizardPageAdapter*>(page.sourcePage());
    ASSERT_NE(adapter, nullptr);
    EXPECT_EQ(adapter->page(), &page);
    EXPECT_EQ(adapter->styleSheet(), params.styleSheet);
    EXPECT_EQ(adapter->palette().color(QPalette::Window), QColor(Qt::darkCyan));
    // The title was set in the page's constructor, and the adapter shows it as well as the later
    // change below.
    EXPECT_EQ(adapter->title(), QStringLiteral("Scripted 6"));
    page.setTitle(QStringLiteral("Renamed"));
    EXPECT_EQ(adapter->title(), QStringLiteral("Renamed"));
    EXPECT_EQ(CRelocorWizardPage::getDialogParent(), nullptr);
    EXPECT_EQ(CRelocorWizardPage::getApplicationName(), QCoreApplication::applicationName());

    // On the agent the app-store flag alone turns the topic into 0. On the client the migration
    // type decides, and the flag selects another set of topics: the network type gives 29393 with
    // it and 33153 without. An unknown type gives 0.
    const struct {
        int side;
        quint32 flags;
        int type;
        int topic;
    } topics[] = {
        {0, WizardFlags::AgentDefaults, MT_UNKNOWN, 29378},
        {0, WizardFlags::AgentDefaults | WizardFlags::AppStoreEdition, MT_UNKNOWN, 0},
        {1, WizardFlags::AppStoreEdition, MT_P2V_WITHIN_NET, 29393},
        {1, WizardFlags::AppStoreEdition, MT_P2V_WITHIN_USB, 29393},
        {1, WizardFlags::AppStoreEdition, MT_P2V_WITHIN_EXTSTOR, 29378},
        {1, 0, MT_P2V_WITHIN_NET, 33153},
        {1, 0, MT_P2V_WITHIN_NET_NO_RSM, 33153},
        {1, 0, MT_P2V_WITHIN_USB, 33151},
        {1, 0, MT_P2V_WITHIN_EXTSTOR, 33155},
        {1, 0, MT_UNKNOWN, 0},
        {1, 0, 7, 0},
    };
    for (const auto& t : topics) {
        ScriptedWizard wizard(t.side, t.flags);
        ASSERT_EQ(wizard.initResult, 0);
        ZlvZRVMigration_SetType(wizard.logic()->GetMigrationHandle(), t.type);
        ScriptedPage* shown = wizard.scripted(WP_AGENT_INTRO);
        // The page's own helpTopic is still 0 here, so the expected number comes from the side,
        // the flags and the type and not from the page.
        EXPECT_EQ(shown->getWizardHelpTopic(), t.topic) << t.side << " " << t.flags << " " << t.type;
    }
}

// Uses the wizard's own pages, not scripted ones, as the states are asked for real page ids.
TEST(RelocorWizardActions, ButtonStatesOnThePages)
{
    WizardSession session(WizardSide::Client, WizardFlags::AgentDefaults);
    ASSERT_EQ(session.initResult, 0);
    auto* provider = qobject_cast<CRelocorWizardActionStateProvider*>(session.model->actionStateProvider());
    ASSERT_NE(provider, nullptr);
    session.ctrl()->start();
    // Asks for the state of a button on a given page, which need not be the current one.
    auto state = [&](WizardActions::ActionType type, int id) { return provider->getActionStateForPage(type, id); };

    const WizardActionState back = state(WizardActions::ActionBack, WP_MIGRATION_MODE);
    EXPECT_TRUE(back.value(Wizard::ActionVisible).toBool());
    EXPECT_TRUE(back.value(Wizard::ActionEnabled).toBool());
    EXPECT_EQ(back.value(Wizard::ActionText).toString(), QStringLiteral("Go Back"));
    EXPECT_EQ(state(WizardActions::ActionNext, WP_MIGRATION_MODE).value(Wizard::ActionText).toString(), "Continue");
    EXPECT_EQ(state(WizardActions::ActionFinish, WP_MIGRATION_MODE).value(Wizard::ActionText).toString(), "Done");
    EXPECT_FALSE(state(WizardActions::ActionHelp, WP_MIGRATION_MODE).value(Wizard::ActionVisible).toBool());

    // Busy: Next off, one update per change.
    QSignalSpy updates(session.ctrl(), &CWizardController::actionStatesChanged);
    provider->setBusy(true);
    provider->setBusy(true);
    // The second setBusy(true) changes nothing and must not cause another update.
    EXPECT_EQ(updates.count(), 1);
    EXPECT_FALSE(state(WizardActions::ActionNext, WP_MIGRATION_MODE).value(Wizard::ActionEnabled).toBool());
    provider->setBusy(false);
    EXPECT_TRUE(state(WizardActions::ActionNext, WP_MIGRATION_MODE).value(Wizard::ActionEnabled).toBool());
    // One update for becoming busy and one for becoming free again.
    EXPECT_EQ(updates.count(), 2);

    // A page that is not interactive disables Back; with 0x8 and a VM to create Finish is hidden.
    CRelocorWizardPageLogicWrap* progress = session.page(WP_PROGRESS);
    EXPECT_FALSE(state(WizardActions::ActionBack, WP_PROGRESS).value(Wizard::ActionEnabled).toBool());
    Q_UNUSED(progress);
}

TEST(RelocorWizardActions, BackHiddenOnTheFinalPageAndFinishByVm)
{
    // The casts make the three tuples the same type, which the braced list needs. Finish is hidden
    // in the first row only, where 0x8 is set and a VM is to be created; dropping either condition
    // shows it.
    for (const auto& [flags, computer, finishShown] :
         {std::tuple{quint32(WizardFlags::AgentDefaults), "", false},
          std::tuple{quint32(WizardFlags::BackLeavesWizard), "", true},
          std::tuple{quint32(WizardFlags::AgentDefaults), R"("migrateAsData": 1)", true}}) {
        ScriptedWizard wizard(WizardSide::Agent, flags);
        ASSERT_EQ(wizard.initResult, 0);
        // ScriptedWizard takes no scenario, so the text only tells whether to migrate as data: an
        // empty one sets 0, the other sets 1.
        ZlvZRVMigration_SetMigrateAsData(wizard.logic()->GetMigrationHandle(), QByteArray(computer).isEmpty() ? 0 : 1);
        ScriptedPage* first = wizard.scripted(WP_AGENT_INTRO);
        // The factory gave page 6 the successor 7; without one, the first page is also the final
        // page. Set before the wizard starts on it.
        first->next = -1;
        wizard.ctrl()->start();
        auto* provider = wizard.model->actionStateProvider();
        const WizardActionState back = provider->getActionStateForPage(WizardActions::ActionBack, WP_AGENT_INTRO);
        EXPECT_FALSE(back.value(Wizard::ActionVisible).toBool()) << "Back is hidden on the last page";
        // The text is filled in even while the button is hidden, and so is the text of Finish
        // below.
        EXPECT_EQ(back.value(Wizard::ActionText).toString(), QStringLiteral("Go Back"));
        const WizardActionState finish = provider->getActionStateForPage(WizardActions::ActionFinish, WP_AGENT_INTRO);
        EXPECT_EQ(finish.value(Wizard::ActionVisible).toBool(), finishShown) << flags << computer;
        EXPECT_EQ(finish.value(Wizard::ActionText).toString(), QStringLiteral("Done"));
    }
}

// Each block builds its own wizard, because the one before has finished. The codes tell the
// outcomes apart: 2 after a roll-back for Close or Cancel, WIZARD_REJECTED for closing a completed
// page, and 100 for leaving by Back.
TEST(RelocorWizardActions, CloseCancelAndBackWhileAPageWorks)
{
    // Close while executing: the page reverts, then the wizard ends with 2.
    {
        ScriptedWizard wizard;
        ASSERT_EQ(wizard.initResult, 0);
        wizard.ctrl()->start();
        ScriptedPage* page = wizard.scripted(WP_AGENT_INTRO);
        // Keeps the roll-back open, so that the time between the request and the end can be
        // checked.
        page->revertAnswer = false;
        // False means that the window must not close yet; the wizard ends later, when the page
        // reports its roll-back.
        EXPECT_FALSE(wizard.ctrl()->requestClose());
        EXPECT_EQ(wizard.log.count("Handle wizard closing event"), 1);
        EXPECT_EQ(page->GetPageState(), PS_REVERTING);
        EXPECT_TRUE(wizard.finished->isEmpty());
        EXPECT_FALSE(wizard.ctrl()->requestClose()) << "a second request while reverting";
        page->RevertCompleted();
        EXPECT_EQ(wizard.result(), 2);
        // Two requests were made, but the wizard must finish only once.
        EXPECT_EQ(wizard.finished->count(), 1);
    }
    // Close on a blocked page does nothing; on a completed page it closes at once.
    {
        ScriptedWizard wizard;
        ASSERT_EQ(wizard.initResult, 0);
        wizard.ctrl()->start();
        ScriptedPage* page = wizard.scripted(WP_AGENT_INTRO);
        page->closeBlocked = true;
        EXPECT_FALSE(wizard.ctrl()->requestClose());
        EXPECT_EQ(page->reverts, 0);
        // A refused close must not be remembered, or the next roll-back would end the wizard
        // unasked.
        EXPECT_FALSE(wizard.handler()->isCloseRequested());
        page->closeBlocked = false;
        ASSERT_TRUE(page->validatePage());
        // A completed page has no work to undo, so the request is granted at once and Revert does
        // not run.
        EXPECT_TRUE(wizard.ctrl()->requestClose());
        EXPECT_EQ(page->reverts, 0);
        EXPECT_EQ(wizard.result(), WIZARD_REJECTED);
    }
    // Cancel: a page that handles it keeps the wizard; otherwise revert and 2.
    {
        ScriptedWizard wizard;
        ASSERT_EQ(wizard.initResult, 0);
        wizard.ctrl()->start();
        ScriptedPage* page = wizard.scripted(WP_AGENT_INTRO);
        // The page takes the cancel on itself, so neither a roll-back nor the end of the wizard
        // may follow.
        page->handlesCancel = true;
        wizard.ctrl()->triggerAction(WizardActions::ActionCancel);
        EXPECT_EQ(page->reverts, 0);
        EXPECT_TRUE(wizard.finished->isEmpty());
        page->handlesCancel = false;
        wizard.ctrl()->triggerAction(WizardActions::ActionCancel);
        EXPECT_EQ(page->reverts, 1);
        // Revert answers true by default, so the roll-back and the end of the wizard both happen
        // within the triggerAction call.
        EXPECT_EQ(wizard.result(), 2);
    }
    // Back on the first page while it executes: rolled back first, then 100.
    {
        ScriptedWizard wizard;
        ASSERT_EQ(wizard.initResult, 0);
        wizard.ctrl()->start();
        ScriptedPage* page = wizard.scripted(WP_AGENT_INTRO);
        page->revertAnswer = false;
        wizard.ctrl()->triggerAction(WizardActions::ActionBack);
        EXPECT_EQ(page->GetPageState(), PS_REVERTING);
        EXPECT_TRUE(wizard.finished->isEmpty()) << "not before the page has rolled back";
        page->RevertCompleted();
        EXPECT_EQ(wizard.result(), 100);
        // After an ordinary roll-back the controller enters the page again, as the state machine
        // test shows; on the way out of the wizard it must not, or the page would start its work
        // anew.
        EXPECT_EQ(page->initializes, 1) << "not entered again";
    }
    // Back on the first page once it has completed: 100 at once.
    {
        ScriptedWizard wizard;
        ASSERT_EQ(wizard.initResult, 0);
        wizard.ctrl()->start();
        ScriptedPage* page = wizard.scripted(WP_AGENT_INTRO);
        // Completes the page without moving on, so it stays current while there is nothing left to
        // revert.
        ASSERT_TRUE(page->validatePage());
        wizard.handler()->handleBack();
        EXPECT_EQ(page->reverts, 0);
        EXPECT_EQ(wizard.result(), 100);
    }
}

TEST(RelocorWizardActions, HelpAsksTheModelForThePagesTopic)
{
    ScriptedWizard wizard;
    ASSERT_EQ(wizard.initResult, 0);
    QSignalSpy help(wizard.model.get(), &CRelocorWizardModel::helpTopicRequired);
    // Before start there is no page to ask for a topic, so no signal may come out.
    wizard.handler()->handleHelp();
    EXPECT_TRUE(help.isEmpty()) << "no current page";
    wizard.ctrl()->start();
    wizard.handler()->handleHelp();
    wizard.scripted(WP_AGENT_INTRO)->helpTopic = 33153;
    wizard.handler()->handleHelp();
    // The request made while the page's topic was 0 counts too: the signal is emitted with 0, and
    // whoever receives it decides what that means.
    ASSERT_EQ(help.count(), 2);
    EXPECT_EQ(help.at(0).at(0).toInt(), 0);
    EXPECT_EQ(help.at(1).at(0).toInt(), 33153);
    // The call without a current page adds no log line, so three requests leave two.
    EXPECT_EQ(wizard.log.count("help request"), 2);
}

// The migration type decides both the message and the page to return to, so each row sets the type
// before the connection is lost.
TEST(RelocorWizardPageLogic, ConnectionLostRollsBackToTheConnectionPage)
{
    const struct {
        int type;
        int target;
        const char* message;
    } rows[] = {
        {MT_P2V_WITHIN_NET, WP_CONNECT_VIA_NETWORK, "Network connection was lost."},
        {MT_P2V_WITHIN_USB, WP_CONNECT_VIA_USB, "Connection was lost."},
    };
    for (const auto& r : rows) {
        ScriptedWizard wizard(WizardSide::Client, 0);
        ASSERT_EQ(wizard.initResult, 0);
        ZlvZRVMigration_SetType(wizard.logic()->GetMigrationHandle(), r.type);
        // Has to exist before the error box opens, as it answers the box in place of a user and
        // records what was shown.
        MessageBoxResponder responder;
        wizard.ctrl()->start();
        // 2 -> 3 -> 4 -> 5
        for (int step = 0; step < 3; ++step)
            wizard.ctrl()->goNext();
        // The way here passed pages 3 and 4, so both connection pages lie behind the current one
        // and either can be the target of the roll-back.
        ASSERT_EQ(wizard.ctrl()->currentPageId(), WP_EX_STORAGE_IMAGE);
        wizard.scripted(WP_EX_STORAGE_IMAGE)->handleConnectionLost();
        ASSERT_EQ(responder.boxes().size(), 1);
        EXPECT_EQ(responder.boxes()[0].kind, int(MBK_ERROR));
        EXPECT_EQ(responder.boxes()[0].message, QString::fromLatin1(r.message));
        EXPECT_EQ(responder.boxes()[0].title, QCoreApplication::applicationName());
        // The roll-back passes back over several pages and may still be running when the call
        // returns, so the current page is checked only once it has ended.
        ASSERT_TRUE(settle([&] { return !wizard.ctrl()->isRollingBack(); }));
        EXPECT_EQ(wizard.ctrl()->currentPageId(), r.target);
    }
}

} // namespace
