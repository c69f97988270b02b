#pragma once
// Base of every concrete page: the wizard's page life (enter, Next, roll back) as a small state
// machine over three operations each page implements: Initialize on entry, Commit on Next and
// Revert to undo. Work that ends later reports through ExecutionCompleted or RevertCompleted.
// Also the page's routing and tests used by the flow and the buttons, and the shared reaction to
// a lost connection.

#include "RelocorGUI/CRelocorWizardPage.h"

enum PageState : int {
    PS_IDLE = 0,      // not entered, or reverted
    PS_EXECUTING = 1, // entered; Initialize ran; waiting for Next or for the page's own work
    PS_REVERTING = 2, // Revert under way
    PS_COMPLETED = 3, // Commit succeeded or the page finished its work
};

class CRelocorWizardPageLogicWrap : public CRelocorWizardPage {
    Q_OBJECT
public:
    CRelocorWizardPageLogicWrap(CAbstractWizardModel& model, int pageId, QObject* parent);

    bool isComplete() const override;
    bool validatePage() override;
    void rollBackPage() override;
    void enterPage(GUI::DirectionType direction) override;
    bool rollbackOnEnter() const override;
    // Publishes the product's mode to the view ("appExecuteMode").
    void processPageContentChange(QQuickItem* item) override;

    virtual int GetNextPageId();
    virtual int GetDefNextPageId() = 0;
    // Sets `name` to the page's entry in the table of contents; false: no entry.
    virtual bool IsPresentInTOC(QString& name);
    // False: the page is never complete and Back skips it.
    virtual bool IsInteractive() const;
    virtual bool IsBackEnabled() const;
    // The page's input test.
    virtual bool IsDataValid() const;
    // True: a close request while the page works does nothing.
    virtual bool IsCloseBlocked() const;
    // True: the page handled Cancel itself.
    virtual bool HandleCancel();

    int GetPageState() const { return m_state; }
    // The page's asynchronous Initialize or Commit work has finished.
    void ExecutionCompleted();
    // The page's asynchronous Revert has finished.
    void RevertCompleted();
    bool CommitPage();
    void RevertPage();

    // Client notification 2: the message of the migration's kind and the roll-back to its
    // connection page.
    void handleConnectionLost();

    // Work on entry; on Next (true: the page is completed); undoing the page (true: finished at
    // once, false: the page calls RevertCompleted later).
    virtual void Initialize();
    virtual bool Commit();
    virtual bool Revert();

signals:
    void DataChanged();
    void stateChanged(int state);

protected:
    void SetPageState(int state);

private:
    QByteArray titleUtf8() const { return title().toUtf8(); }

    int m_state = PS_IDLE;
};
