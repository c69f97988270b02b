#pragma once
// Base of a wizard's model: the parts that decide the wizard's course (page flow, page factory,
// action state provider, action handler), its pages, its controller, and how it ends.

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QUrl>

class CAbstractWizardActionHandler;
class CAbstractWizardActionStateProvider;
class CAbstractWizardPage;
class CAbstractWizardPageFactory;
class CAbstractWizardPageFlow;
class CAbstractWizardPart;
class CWizardController;

class CAbstractWizardModel : public QObject {
    Q_OBJECT
public:
    explicit CAbstractWizardModel(QObject* parent = nullptr);
    ~CAbstractWizardModel() override;

    // The declarative frame the wizard is shown in; the library's frame keeps the pages in the
    // item "wizardPageAreaObject".
    virtual QUrl wizardQml() const;

    // The model owns the parts handed to it and deletes a part that another replaces. The action
    // state provider and the action handler have the library's defaults until set.
    void setPageFlow(CAbstractWizardPageFlow* flow);
    void setPageFactory(CAbstractWizardPageFactory* factory);
    void setActionStateProvider(CAbstractWizardActionStateProvider* provider);
    void setActionHandler(CAbstractWizardActionHandler* handler);
    CAbstractWizardPageFlow* pageFlow() const;
    CAbstractWizardPageFactory* pageFactory() const;
    CAbstractWizardActionStateProvider* actionStateProvider() const;
    CAbstractWizardActionHandler* actionHandler() const;

    CWizardController* wizardCtrl() const;

    // The page object for `id`; null when none was made yet.
    CAbstractWizardPage* page(int id) const;
    // The page object for `id`, made by the page factory when there is none; null for an id the
    // factory does not know.
    CAbstractWizardPage* addPage(int id);

    // Rolls back the pages visited after `id`, newest first, then `id` itself, and enters it.
    // False when `id` was not visited or the wizard is rolling back already.
    bool rollbackTo(int id);
    // True while the wizard rolls pages back on its way to an earlier page.
    bool isRollingBack() const;

    // Ends the wizard: finished(result), once; the wizard does nothing more.
    void done(int result);
    bool hasFinished() const;

signals:
    // The wizard ended with this result (WizardResult, or what the model passed to done).
    void finished(int result);

protected:
    // Deletes the pages, newest first. The base does it when it is destroyed; a model whose
    // pages use what the derived model holds calls it in its own destructor.
    void deletePages();

private:
    void install(CAbstractWizardPart* part, QPointer<CAbstractWizardPart>& slot);

    CWizardController* m_controller;
    QPointer<CAbstractWizardPart> m_flow;
    QPointer<CAbstractWizardPart> m_factory;
    QPointer<CAbstractWizardPart> m_stateProvider;
    QPointer<CAbstractWizardPart> m_handler;
    QMap<int, QPointer<CAbstractWizardPage>> m_pages;
    QList<int> m_creationOrder;
    bool m_finished = false;
};
