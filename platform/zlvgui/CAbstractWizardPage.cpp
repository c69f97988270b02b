/*
 * Keeps a page's id, model and title, and supplies the default answer for each step the wizard
 * takes through a page. The defaults suit a page without work of its own: it counts as complete,
 * lets Next pass and reports its roll-back at once.
 */
#include "platform/zlvgui/CAbstractWizardPage.h"

#include "platform/zlvgui/CAbstractWizardModel.h"

CAbstractWizardPage::CAbstractWizardPage(CAbstractWizardModel& model, int pageId, QObject* parent)
    : QObject(parent), m_model(&model), m_pageId(pageId)
{
}

int CAbstractWizardPage::pageId() const
{
    return m_pageId;
}

CAbstractWizardModel* CAbstractWizardPage::wizardModel() const
{
    return m_model;
}

QString CAbstractWizardPage::title() const
{
    return m_title;
}

void CAbstractWizardPage::setTitle(const QString& title)
{
    // Setting the same title again ends here, so a titleChanged handler that writes the title back
    // cannot loop.
    if (title == m_title)
        return;
    m_title = title;
    emit titleChanged(m_title);
    onTitleChanged(m_title);
}

bool CAbstractWizardPage::isComplete() const
{
    return true;
}

bool CAbstractWizardPage::validatePage()
{
    return true;
}

void CAbstractWizardPage::rollBackPage()
{
    // Emitted before this call returns, so a caller has to be connected to the signal before it
    // asks for the roll-back.
    emit pageRolledBack(true);
}

void CAbstractWizardPage::initializePage()
{
}

void CAbstractWizardPage::enterPage(GUI::DirectionType)
{
}

void CAbstractWizardPage::leavePage(GUI::DirectionType)
{
}

void CAbstractWizardPage::cleanupPage()
{
}

bool CAbstractWizardPage::rollbackOnEnter() const
{
    return false;
}

void CAbstractWizardPage::onTitleChanged(const QString&)
{
}
