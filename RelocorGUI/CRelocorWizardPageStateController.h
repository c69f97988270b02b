#pragma once
// Follows the states of the wizard's pages: the page that last began executing or reverting
// receives the session's notifications, and a page that rolled back on its own is entered again
// (or ends the wizard, after a close request).

#include <QObject>
#include <QPointer>

class CRelocorWizardModel;
class CRelocorWizardPageLogicWrap;

class CRelocorWizardPageStateController : public QObject {
    Q_OBJECT
public:
    explicit CRelocorWizardPageStateController(CRelocorWizardModel* model);

    // Null until a page executes; never cleared.
    CRelocorWizardPageLogicWrap* activePage() const;

public slots:
    void onPageCreated(CRelocorWizardPageLogicWrap* page);
    void onPageStateChanged(int state);
    void onPageRolledBack();

private:
    CRelocorWizardModel* m_model;
    QPointer<CRelocorWizardPageLogicWrap> m_activePage;
};
