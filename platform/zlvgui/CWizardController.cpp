/*
 * Drives a wizard over a history of visited page ids whose last entry is the current page. Moves
 * forward ask the flow for the next id, append it and show the page; moves back queue history
 * indices, roll those pages back one at a time and cut the history only at the end. Pages answer
 * through the signals connected in attachPage(), at once or later, so canAct() blocks other moves
 * while a roll-back runs. After a move, the button states are compared with the last published
 * ones, and the table of contents is rebuilt from the event loop.
 */
#include "platform/zlvgui/CWizardController.h"

#include "common/Logger.h"
#include "platform/zlvgui/CAbstractWizardActionHandler.h"
#include "platform/zlvgui/CAbstractWizardActionStateProvider.h"
#include "platform/zlvgui/CAbstractWizardModel.h"
#include "platform/zlvgui/CAbstractWizardPage.h"
#include "platform/zlvgui/CAbstractWizardPageFlow.h"

#include <QSet>

namespace {

// A flow whose default next pages run in a circle still gives a finite table of contents.
const int kMaxTocPages = 64;

// Turns a state into the map form that actionStates() publishes and updateWizardActions()
// compares.
QVariantMap toMap(const WizardActionState& state)
{
    QVariantMap map;
    for (auto it = state.cbegin(); it != state.cend(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

} // namespace

// The model is also the QObject parent, so it outlives the controller and m_model needs no guard.
CWizardController::CWizardController(CAbstractWizardModel* model) : QObject(model), m_model(model)
{
}

void CWizardController::start()
{
    if (m_started)
        return;
    // Set before the checks, so a start that fails is not tried again; the history then stays
    // empty and canAct() stays false.
    m_started = true;
    CAbstractWizardPageFlow* flow = m_model->pageFlow();
    if (!flow) {
        ZLV_LOG(L_FATAL, "ZlvGui", "The wizard has no page flow");
        return;
    }
    const int first = flow->getNextPageId(-1);
    CAbstractWizardPage* page = m_model->addPage(first);
    if (!page) {
        ZLV_LOG(L_FATAL, "ZlvGui", "The wizard has no page %d to start with", first);
        return;
    }
    // The history comes first, so that the page already counts as current while it initializes.
    m_history = {first};
    page->initializePage();
    show(page, GUI::ForwardDirection);
}

bool CWizardController::isStarted() const
{
    return m_started;
}

int CWizardController::currentPageId() const
{
    return m_history.isEmpty() ? -1 : m_history.last();
}

CAbstractWizardPage* CWizardController::currentPage() const
{
    return m_history.isEmpty() ? nullptr : m_model->page(m_history.last());
}

QString CWizardController::currentTitle() const
{
    CAbstractWizardPage* page = currentPage();
    return page ? page->title() : QString();
}

QList<int> CWizardController::history() const
{
    return m_history;
}

int CWizardController::previousPageId(int id) const
{
    // The last visit counts when a page occurs more than once. With history 1, 2, 5, id 5 gives 2;
    // id 1 is at index 0 and an unvisited id at -1, and both give -1.
    const int at = m_history.lastIndexOf(id);
    return at > 0 ? m_history.at(at - 1) : -1;
}

bool CWizardController::isRollingBack() const
{
    return m_rollingBack;
}

// Gate for moves: a page must be shown, the wizard not ended and no roll-back under way. When it
// holds, currentPage() is not null, which goNext() and finish() rely on.
bool CWizardController::canAct() const
{
    return m_started && !m_rollingBack && !m_model->hasFinished() && currentPage();
}

void CWizardController::attachPage(CAbstractWizardPage* page)
{
    // A queued call can arrive after the page has been deleted; the guard is null by then, where a
    // plain pointer would dangle.
    QPointer<CAbstractWizardPage> guard(page);
    connect(page, &CAbstractWizardPage::completeChanged, this, [this, guard] {
        if (guard && guard == currentPage())
            updateWizardActions();
    });
    // Queued: a page may finish inside enterPage, before the wizard is done showing it.
    connect(page, &CAbstractWizardPage::pageFinished, this, [this, guard] {
        // Checked again on arrival, since the wizard may have moved, ended or begun a roll-back
        // while the call was queued.
        if (guard && guard == currentPage() && canAct())
            moveForward(guard);
    }, Qt::QueuedConnection);
    connect(page, &CAbstractWizardPage::pageRolledBack, this, [this, guard](bool success) {
        onPageRolledBack(guard, success);
    });
    connect(page, &CAbstractWizardPage::titleChanged, this, [this, guard] {
        if (guard && guard == currentPage())
            emit currentTitleChanged();
        scheduleTableOfContents();
    });
}

void CWizardController::onFlowChanged()
{
    updateWizardActions();
    scheduleTableOfContents();
}

// Announces the page and enters it. The history must already end with this page, because listeners
// and the button update read currentPageId(). With enter false the page is shown without
// enterPage().
void CWizardController::show(CAbstractWizardPage* page, GUI::DirectionType direction, bool enter)
{
    emit currentPageChanged(page->pageId());
    emit currentTitleChanged();
    if (enter)
        page->enterPage(direction);
    // Comes after enterPage(), so that the buttons reflect what the page set up on entry.
    updateWizardActions();
    scheduleTableOfContents();
}

void CWizardController::goNext()
{
    CAbstractWizardPage* page = currentPage();
    if (!canAct() || !page->validatePage())
        return;
    // Validation may have ended the wizard or moved it.
    if (canAct() && currentPage() == page)
        moveForward(page);
}

// Ends the wizard from the current page without asking the flow for a next one. As in goNext(),
// the state is checked again after validation.
void CWizardController::finish()
{
    CAbstractWizardPage* page = currentPage();
    if (!canAct() || !page->validatePage())
        return;
    if (canAct() && currentPage() == page) {
        page->leavePage(GUI::ForwardDirection);
        m_model->done(WIZARD_ACCEPTED);
    }
}

void CWizardController::moveForward(CAbstractWizardPage* from)
{
    // Having no flow counts like a next page of -1: the wizard ends as accepted.
    const int next = m_model->pageFlow() ? m_model->pageFlow()->getNextPageId(from->pageId()) : -1;
    if (next == -1) {
        from->leavePage(GUI::ForwardDirection);
        m_model->done(WIZARD_ACCEPTED);
        return;
    }
    // The new page is obtained before the old one is left, so a failure here keeps the wizard on
    // its current page with the history unchanged.
    CAbstractWizardPage* page = m_model->addPage(next);
    if (!page) {
        ZLV_LOG(L_FATAL, "ZlvGui", "The wizard has no page %d to follow page %d", next, from->pageId());
        return;
    }
    from->leavePage(GUI::ForwardDirection);
    m_history.append(next);
    page->initializePage();
    show(page, GUI::ForwardDirection);
}

void CWizardController::goBack()
{
    if (!canAct())
        return;
    const int current = currentPageId();
    // The flow chooses the target, not the history, so several visited pages may be undone in one
    // step; a target outside the history is refused below.
    const int target = m_model->pageFlow() ? m_model->pageFlow()->getPrevPageId(current) : -1;
    if (target == -1) {
        ZLV_LOG(L_INFO, "ZlvGui", "No page to go back to from page %d", current);
        return;
    }
    if (!m_history.contains(target)) {
        ZLV_LOG(L_WARN, "ZlvGui", "Page %d, before page %d, was never visited", target, current);
        return;
    }
    CAbstractWizardPage* targetPage = m_model->page(target);
    startRollback(target, targetPage && targetPage->rollbackOnEnter());
}

// Unlike goBack(), this rolls back the target page too, whatever its rollbackOnEnter() says. A
// true result means the roll-back was started, not that it succeeded.
bool CWizardController::rollbackTo(int id)
{
    if (!canAct())
        return false;
    if (!m_history.contains(id)) {
        ZLV_LOG(L_WARN, "ZlvGui", "Cannot roll back to page %d: it was not visited", id);
        return false;
    }
    startRollback(id, true);
    return true;
}

// Queues history indices rather than ids, since one page may occur twice. With history 1, 2, 3, 4
// and target 2, the target index is 1 and the queue is 3, 2, followed by 1 if rollTarget is set.
void CWizardController::startRollback(int target, bool rollTarget)
{
    m_rollbackTargetIndex = m_history.lastIndexOf(target);
    m_rollbackPending.clear();
    for (int i = m_history.size() - 1; i > m_rollbackTargetIndex; --i)
        m_rollbackPending.append(i);
    if (rollTarget)
        m_rollbackPending.append(m_rollbackTargetIndex);
    // Set before rollNext(), because a page may answer inside rollBackPage() and
    // onPageRolledBack() ignores answers while this is false.
    m_rollingBack = true;
    updateWizardActions();
    rollNext();
}

// Starts the roll-back of one page and returns; onPageRolledBack() calls it again for the next.
// The loop only skips entries whose page no longer exists.
void CWizardController::rollNext()
{
    while (!m_rollbackPending.isEmpty()) {
        CAbstractWizardPage* page = m_model->page(m_history.at(m_rollbackPending.first()));
        if (!page) {
            m_rollbackPending.removeFirst();
            continue;
        }
        // Stored before the call, as the answer may come from within it. The index stays at the
        // head of the queue until then.
        m_rollbackWaitingFor = page;
        page->rollBackPage();
        return;
    }
    // Queued: whoever else hears the last page's pageRolledBack still sees isRollingBack().
    QMetaObject::invokeMethod(this, &CWizardController::finishRollback, Qt::QueuedConnection);
}

void CWizardController::onPageRolledBack(CAbstractWizardPage* page, bool success)
{
    // Pages also roll themselves back, or are rolled back by a handler; only the page waited for counts.
    if (!m_rollingBack || !page || page != m_rollbackWaitingFor)
        return;
    // Cleared first, so a repeated signal from the same page does not take another index off the
    // queue.
    m_rollbackWaitingFor = nullptr;
    const int index = m_rollbackPending.takeFirst();
    if (!success) {
        ZLV_LOG(L_WARN, "ZlvGui", "Page %d could not be rolled back", page->pageId());
        stopRollbackAt(index);
        return;
    }
    // Pages after the target are cleaned up; the target is only rolled back. Just the last page of
    // the history is still on show, so it alone needs leaving: the others were left on the way
    // forward.
    if (index > m_rollbackTargetIndex) {
        if (index == m_history.size() - 1)
            page->leavePage(GUI::BackwardDirection);
        page->cleanupPage();
    }
    rollNext();
}

// The page whose roll-back failed becomes the current page as it stands; it is not entered again.
void CWizardController::stopRollbackAt(int historyIndex)
{
    m_rollingBack = false;
    m_rollbackPending.clear();
    // With history 1, 2, 3, 4, a failure at index 2 cuts it to 1, 2, 3 and shows page 3. A failure
    // at index 3 leaves page 4 current, so only the buttons are refreshed.
    const bool moved = historyIndex < m_history.size() - 1;
    m_history = m_history.mid(0, historyIndex + 1);
    if (CAbstractWizardPage* page = currentPage(); page && moved)
        show(page, GUI::BackwardDirection, false);
    else
        updateWizardActions();
}

void CWizardController::finishRollback()
{
    if (!m_rollingBack)
        return;
    m_rollingBack = false;
    m_rollbackPending.clear();
    // The wizard may have ended while this call was queued; then no page is entered.
    if (m_model->hasFinished()) {
        updateWizardActions();
        return;
    }
    // Worked out before the history is cut, as afterwards the target is the last entry in either
    // case. Rolling back the current page itself enters it again with NoDirection.
    const bool same = m_rollbackTargetIndex == m_history.size() - 1;
    m_history = m_history.mid(0, m_rollbackTargetIndex + 1);
    CAbstractWizardPage* page = currentPage();
    if (!page) {
        ZLV_LOG(L_FATAL, "ZlvGui", "Page %d to go back to is gone", currentPageId());
        updateWizardActions();
        return;
    }
    show(page, same ? GUI::NoDirection : GUI::BackwardDirection);
}

WizardActionState CWizardController::actionState(WizardActions::ActionType type) const
{
    CAbstractWizardActionStateProvider* provider = m_model->actionStateProvider();
    // Without a provider or a current page, actions count as hidden and disabled, so
    // triggerAction() does nothing.
    if (!provider || currentPageId() == -1)
        return {{Wizard::ActionVisible, false}, {Wizard::ActionEnabled, false}, {Wizard::ActionText, QString()}};
    return provider->getActionStateForPage(type, currentPageId());
}

QVariantList CWizardController::actionStates() const
{
    return m_actionStates;
}

// Asks the provider about each action and publishes the list only if it changed, so calling this
// often is cheap for listeners. A map's position in the list is its action type's number.
void CWizardController::updateWizardActions()
{
    QVariantList states;
    for (int type = 0; type < WizardActions::ActionCount; ++type)
        states << toMap(actionState(WizardActions::ActionType(type)));
    if (states == m_actionStates)
        return;
    m_actionStates = states;
    emit actionStatesChanged();
}

void CWizardController::triggerAction(int type)
{
    // The number comes from QML, so its range is checked before the cast to ActionType.
    if (!m_started || m_model->hasFinished() || type < 0 || type >= WizardActions::ActionCount)
        return;
    const auto action = WizardActions::ActionType(type);
    // Asked of the provider anew rather than read from m_actionStates, which may lag behind.
    const WizardActionState state = actionState(action);
    if (!state.value(Wizard::ActionVisible).toBool() || !state.value(Wizard::ActionEnabled).toBool())
        return;
    CAbstractWizardActionHandler* handler = m_model->actionHandler();
    if (!handler)
        return;
    switch (action) {
    case WizardActions::ActionBack:
        handler->handleBack();
        break;
    case WizardActions::ActionNext:
        handler->handleNext();
        break;
    case WizardActions::ActionCancel:
        handler->handleCancel();
        break;
    case WizardActions::ActionFinish:
        handler->handleFinish();
        break;
    case WizardActions::ActionHelp:
        handler->handleHelp();
        break;
    }
}

void CWizardController::triggerDefaultAction()
{
    const WizardActionState finish = actionState(WizardActions::ActionFinish);
    const bool canFinish = finish.value(Wizard::ActionVisible).toBool() && finish.value(Wizard::ActionEnabled).toBool();
    // If Finish is hidden or disabled, Next is tried; triggerAction() checks that one itself, so
    // nothing happens when neither can be pressed.
    triggerAction(canFinish ? WizardActions::ActionFinish : WizardActions::ActionNext);
}

void CWizardController::help()
{
    // Does not go through triggerAction(), which would also demand that the Help button be
    // visible.
    if (!m_started || m_model->hasFinished() || !actionState(WizardActions::ActionHelp).value(Wizard::ActionEnabled).toBool())
        return;
    if (CAbstractWizardActionHandler* handler = m_model->actionHandler())
        handler->handleHelp();
}

bool CWizardController::requestClose()
{
    if (m_model->hasFinished())
        return true;
    CAbstractWizardActionHandler* handler = m_model->actionHandler();
    // The handler can refuse by returning false; without a handler the wizard ends as rejected.
    if (handler && !handler->handleClose())
        return false;
    m_model->done(WIZARD_REJECTED);
    return true;
}

QList<CWizardController::TocEntry> CWizardController::tableOfContents(int* currentIndex)
{
    QList<TocEntry> entries;
    int current = -1;
    CAbstractWizardPageFlow* flow = m_model->pageFlow();
    if (flow) {
        QSet<int> listed;
        auto add = [&](int id) {
            if (listed.contains(id))
                return;
            // Recorded before the name is looked up, so pages without a name also count as seen
            // and the walk below stops at them.
            listed.insert(id);
            const QString name = flow->getPageTocName(id);
            if (!name.isEmpty())
                entries.append({id, name});
        };
        for (int id : qAsConst(m_history))
            add(id);
        // Taken before the pages still to come are added. With history 1, 2, 3 and no name for
        // page 3, the entries are 1 and 2 and current is 1, the entry of page 2.
        current = entries.size() - 1;
        int id = flow->getDefNextPageId(currentPageId());
        // The walk ends at -1, at a page already listed or at one that cannot be made; the step
        // limit covers a flow that keeps giving new ids.
        for (int steps = 0; id != -1 && !listed.contains(id) && steps < kMaxTocPages; ++steps) {
            if (!m_model->addPage(id))
                break;
            add(id);
            id = flow->getDefNextPageId(id);
        }
    }
    if (currentIndex)
        *currentIndex = current;
    return entries;
}

QStringList CWizardController::tocNames() const
{
    QStringList names;
    for (const TocEntry& entry : m_toc)
        names << entry.name;
    return names;
}

int CWizardController::tocCurrentIndex() const
{
    return m_tocCurrent;
}

// Merges requests: however many arrive before the event loop runs, one refresh is queued.
void CWizardController::scheduleTableOfContents()
{
    if (m_tocRefreshQueued)
        return;
    m_tocRefreshQueued = true;
    QMetaObject::invokeMethod(this, &CWizardController::refreshTableOfContents, Qt::QueuedConnection);
}

void CWizardController::refreshTableOfContents()
{
    // Cleared before the rebuild, which may add pages; a change they report then queues another
    // refresh instead of being lost.
    m_tocRefreshQueued = false;
    int current = -1;
    const QList<TocEntry> entries = tableOfContents(&current);
    // Equal sizes are needed before m_toc[i] may be read in the loop, which also stops at the
    // first difference.
    bool same = entries.size() == m_toc.size() && current == m_tocCurrent;
    for (int i = 0; same && i < entries.size(); ++i)
        same = entries[i].pageId == m_toc[i].pageId && entries[i].name == m_toc[i].name;
    if (same)
        return;
    m_toc = entries;
    m_tocCurrent = current;
    emit tableOfContentsChanged();
}
