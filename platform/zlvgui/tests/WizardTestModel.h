/*
 * Gives the wizard tests a model that needs no real pages: each page writes what is done to it as
 * a line of text into one journal, which the wizard holds and the pages and factory share by
 * pointer. The controller asks the flow for the next id and the factory for its page, and the page
 * then answers from public fields that a test sets beforehand. Changing such a field emits
 * nothing, so a test must emit the matching signal itself. The flow table and the set of known ids
 * are separate, which allows a course that leads to an id without a page.
 */
#pragma once
// A wizard whose course is a table: pages that record what the wizard does to them, a flow of
// default next pages, and a factory that knows a set of ids.

#include "platform/zlvgui/CAbstractWizardModel.h"
#include "platform/zlvgui/CAbstractWizardPageFactory.h"
#include "platform/zlvgui/CAbstractWizardPageFlow.h"
#include "platform/zlvgui/CDeclarativeWizardPage.h"
#include "platform/zlvgui/CWizardController.h"

#include <QMap>
#include <QSet>
#include <QStringList>

class RecordingPage : public CDeclarativeWizardPage {
    Q_OBJECT
public:
    RecordingPage(CAbstractWizardModel& model, int id, QStringList* journal)
        : CDeclarativeWizardPage(model, id), m_journal(journal)
    {
        setTitle(QStringLiteral("Page %1").arg(id));
    }

    bool isComplete() const override { return complete; }
    bool validatePage() override
    {
        note(QStringLiteral("validate"));
        return validates;
    }
    // Records whether the wizard already counts as rolling back at this moment ("rolling=1").
    // Success is reported from inside the call unless holdsRollback is set; then the roll-back
    // stays open until finishRollback().
    void rollBackPage() override
    {
        note(QStringLiteral("rollback rolling=%1").arg(wizardModel()->isRollingBack()));
        if (!holdsRollback)
            emit pageRolledBack(true);
    }
    void initializePage() override { note(QStringLiteral("initialize")); }
    void enterPage(GUI::DirectionType direction) override { note(QStringLiteral("enter %1").arg(direction)); }
    void leavePage(GUI::DirectionType direction) override { note(QStringLiteral("leave %1").arg(direction)); }
    void cleanupPage() override { note(QStringLiteral("cleanup")); }
    bool rollbackOnEnter() const override { return rollsBackOnEnter; }
    void processPageContentChange(QQuickItem* item) override { note(QStringLiteral("content %1").arg(item != nullptr)); }
    void processPageContentReady() override { note(QStringLiteral("ready")); }
    // Without a test's own file the page falls back on the base class's QML.
    QUrl pageQml() const override { return qml.isEmpty() ? CDeclarativeWizardPage::pageQml() : qml; }

    void finishWork() { emit pageFinished(); }
    void finishRollback(bool success) { emit pageRolledBack(success); }

    bool complete = true;
    bool validates = true;
    bool holdsRollback = false;
    bool rollsBackOnEnter = true;
    QUrl qml;

private:
    // Lines start with the page id, as in "3 enter 1", so tests can pick out one page's lines.
    void note(const QString& what) { m_journal->append(QStringLiteral("%1 %2").arg(pageId()).arg(what)); }
    QStringList* m_journal;
};

class TableFlow : public CAbstractWizardPageFlow {
    Q_OBJECT
public:
    // -1 has two meanings: as the argument it asks for the first page, as the result it says that
    // none follows. An id missing from the table also gives -1 and so ends the course.
    int getDefNextPageId(int id) const override { return id == -1 ? first : next.value(id, -1); }
    int first = 1;
    QMap<int, int> next;
};

class TableFactory : public CAbstractWizardPageFactory {
    Q_OBJECT
public:
    explicit TableFactory(QStringList* journal) : m_journal(journal) {}
    CAbstractWizardPage* createPage(int id, CAbstractWizardModel& model) override
    {
        if (!known.contains(id))
            return nullptr;
        m_journal->append(QStringLiteral("%1 created").arg(id));
        auto* page = new RecordingPage(model, id, m_journal);
        // Runs after the constructor, so it can replace the default title or set the answers
        // before the wizard sees the page.
        if (prepare)
            prepare(page);
        return page;
    }
    QSet<int> known;
    std::function<void(RecordingPage*)> prepare;

private:
    QStringList* m_journal;
};

// Pages 1 → 2 → … → count, each known to the factory.
class TableWizard : public CAbstractWizardModel {
    Q_OBJECT
public:
    explicit TableWizard(int count = 5) : flow(new TableFlow), factory(new TableFactory(&journal))
    {
        for (int id = 1; id <= count; ++id) {
            factory->known.insert(id);
            // With a count of 2 the table is 1 to 2 and 2 to -1. With 0 the loop does not run, and
            // the test fills in the course and the pages itself.
            flow->next.insert(id, id < count ? id + 1 : -1);
        }
        setPageFlow(flow);
        setPageFactory(factory);
    }
    // Null when the page is of another class, such as a widget page, so use it only for ids that
    // the factory makes as RecordingPage.
    RecordingPage* recordingPage(int id) { return qobject_cast<RecordingPage*>(page(id)); }
    CWizardController* ctrl() { return wizardCtrl(); }

    QStringList journal;
    TableFlow* flow;
    TableFactory* factory;
};
