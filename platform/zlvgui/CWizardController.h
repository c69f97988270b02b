#pragma once
// Moves a wizard through its pages: the pages visited, the page shown, Next, Back, Finish and
// roll-backs, and the state of the buttons. Its properties and invokable methods serve the QML of
// the frame and of the pages (contentProvider.wizardCtrl).
//
// A page is entered once it is the current page. Next (goNext) asks the page to validate and moves
// to the flow's next page when it agrees; a page's pageFinished() moves on alike. Back (goBack)
// rolls back, newest first, every page visited after the flow's previous page, then that page
// itself when its rollbackOnEnter() says so, and enters it; each roll-back may end later, with
// the page's pageRolledBack(). A move to page -1 ends the wizard with WIZARD_ACCEPTED.

#include "platform/zlvgui/GuiTypes.h"
#include "platform/zlvgui/WizardTypes.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>

class CAbstractWizardModel;
class CAbstractWizardPage;

class CWizardController : public QObject {
    Q_OBJECT
    Q_PROPERTY(int currentPageId READ currentPageId NOTIFY currentPageChanged)
    Q_PROPERTY(QString currentTitle READ currentTitle NOTIFY currentTitleChanged)
    Q_PROPERTY(QVariantList actionStates READ actionStates NOTIFY actionStatesChanged)
    Q_PROPERTY(QStringList tocNames READ tocNames NOTIFY tableOfContentsChanged)
    Q_PROPERTY(int tocCurrentIndex READ tocCurrentIndex NOTIFY tableOfContentsChanged)
public:
    struct TocEntry {
        int pageId;
        QString name;
    };

    explicit CWizardController(CAbstractWizardModel* model);

    // Shows the first page, the flow's next page of -1; once.
    void start();
    bool isStarted() const;

    // -1 before the start.
    int currentPageId() const;
    CAbstractWizardPage* currentPage() const;
    QString currentTitle() const;
    // The pages visited, the current one last.
    QList<int> history() const;
    // The page visited before `id`; -1 for the first page and for a page not visited.
    int previousPageId(int id) const;

    bool isRollingBack() const;
    bool rollbackTo(int id);

    // What the action state provider says of the action on the current page.
    WizardActionState actionState(WizardActions::ActionType type) const;
    // The last states published, one map per action type (Wizard:: keys).
    QVariantList actionStates() const;

    // The pages visited, then the default next pages from the current one (pages that do not
    // exist yet are made first); pages without a name are left out. `currentIndex`: the entry of
    // the current page, or of the last listed page before it; -1 for none.
    QList<TocEntry> tableOfContents(int* currentIndex = nullptr);
    QStringList tocNames() const;
    // Index of the current page in tocNames, or of the last listed page before it; -1 for none.
    int tocCurrentIndex() const;

    Q_INVOKABLE void goBack();
    Q_INVOKABLE void goNext();
    Q_INVOKABLE void finish();
    Q_INVOKABLE void updateWizardActions();
    // A button was pressed: the action handler acts when the action is visible and enabled.
    Q_INVOKABLE void triggerAction(int type);
    // Return: Finish when it can be pressed, else Next.
    Q_INVOKABLE void triggerDefaultAction();
    // F1: the handler's help, when Help is enabled (shown or not).
    Q_INVOKABLE void help();
    // The window is asked to close: true when the wizard has ended or ends now.
    bool requestClose();

signals:
    // The wizard shows another page (or the same one anew after a roll-back to it).
    void currentPageChanged(int pageId);
    void currentTitleChanged();
    void actionStatesChanged();
    void tableOfContentsChanged();

private:
    friend class CAbstractWizardModel;
    void attachPage(CAbstractWizardPage* page);
    void onFlowChanged();

    void moveForward(CAbstractWizardPage* from);
    void show(CAbstractWizardPage* page, GUI::DirectionType direction, bool enter = true);
    void startRollback(int target, bool rollTarget);
    void rollNext();
    void onPageRolledBack(CAbstractWizardPage* page, bool success);
    void finishRollback();
    void stopRollbackAt(int historyIndex);
    void scheduleTableOfContents();
    void refreshTableOfContents();
    bool canAct() const;

    CAbstractWizardModel* m_model;
    bool m_started = false;
    QList<int> m_history;
    QVariantList m_actionStates;
    QList<TocEntry> m_toc;
    int m_tocCurrent = -1;
    bool m_tocRefreshQueued = false;

    // A roll-back on its way to the page at m_rollbackTargetIndex of the history: the history
    // indices still to roll back, newest first.
    bool m_rollingBack = false;
    int m_rollbackTargetIndex = -1;
    QList<int> m_rollbackPending;
    QPointer<CAbstractWizardPage> m_rollbackWaitingFor;
};
