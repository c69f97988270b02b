#pragma once
// A page of a wizard. The wizard enters a page when it shows it, asks it on Next whether it may be
// left (validatePage), and rolls it back when the user goes back past it or the wizard returns to
// an earlier page (rollBackPage). A page that does its work in the background tells the wizard
// with pageFinished() that it may go on, and a roll-back that ends later with pageRolledBack().

#include "platform/zlvgui/GuiTypes.h"

#include <QObject>
#include <QPointer>
#include <QString>

class CAbstractWizardModel;

class CAbstractWizardPage : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(int pageId READ pageId CONSTANT)
public:
    CAbstractWizardPage(CAbstractWizardModel& model, int pageId, QObject* parent = nullptr);

    int pageId() const;
    CAbstractWizardModel* wizardModel() const;

    QString title() const;
    void setTitle(const QString& title);

    // Whether Next and Finish are enabled; emit completeChanged() when the answer changes.
    virtual bool isComplete() const;
    // Next or Finish: true leaves the page forwards, false keeps it.
    virtual bool validatePage();
    // Undoes the page; the wizard waits for pageRolledBack. Here: nothing to undo.
    virtual void rollBackPage();
    // Before the page is shown on the way forwards.
    virtual void initializePage();
    // The page is shown and becomes the wizard's current page.
    virtual void enterPage(GUI::DirectionType direction);
    // The wizard leaves the page.
    virtual void leavePage(GUI::DirectionType direction);
    // The page drops out of the pages visited, on the way back.
    virtual void cleanupPage();
    // Whether Back onto this page rolls it back before it is entered again.
    virtual bool rollbackOnEnter() const;

signals:
    void titleChanged(const QString& title);
    void completeChanged();
    // The page's work is done: the wizard moves on as after Next.
    void pageFinished();
    // The page has been rolled back (false: it could not be).
    void pageRolledBack(bool success);

protected:
    // Called after the title changed.
    virtual void onTitleChanged(const QString& title);

private:
    QPointer<CAbstractWizardModel> m_model;
    const int m_pageId;
    QString m_title;
};
