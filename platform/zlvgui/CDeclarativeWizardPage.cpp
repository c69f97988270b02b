/*
 * Gives a wizard page its default view. createContentInfo wraps the address from pageQml, so a
 * subclass overrides pageQml for other QML and createContentInfo for another kind of content.
 */
#include "platform/zlvgui/CDeclarativeWizardPage.h"

#include "platform/zlvgui/CContentInfo.h"
#include "platform/zlvgui/CDeclarativeWizardContentProvider.h"

#include <QQuickItem>

CDeclarativeWizardPage::CDeclarativeWizardPage(CAbstractWizardModel& model, int pageId, QObject* parent)
    : CAbstractWizardPage(model, pageId, parent)
{
}

QUrl CDeclarativeWizardPage::pageQml() const
{
    return QUrl(QStringLiteral("qrc:/zlvgui/qml/WizardPage.qml"));
}

CContentInfo* CDeclarativeWizardPage::createContentInfo(CDeclarativeWizardContentProvider* provider,
                                                        const QVariantMap& properties)
{
    return new CQmlContentInfo(pageQml(), provider, properties);
}

void CDeclarativeWizardPage::processPageContentChange(QQuickItem*)
{
}

void CDeclarativeWizardPage::processPageContentReady()
{
}

// The provider writes this pointer as a friend and clears it when it moves to another page.
QQuickItem* CDeclarativeWizardPage::pageContentItem() const
{
    return m_contentItem;
}
