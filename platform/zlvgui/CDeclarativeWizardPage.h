#pragma once
// A wizard page with a view: the wizard's content provider asks the page for its content
// (createContentInfo) when it shows the page, and tells it when the view is in place.

#include "platform/zlvgui/CAbstractWizardPage.h"

#include <QPointer>
#include <QUrl>
#include <QVariantMap>

class CContentInfo;
class CDeclarativeWizardContentProvider;
class QQuickItem;

class CDeclarativeWizardPage : public CAbstractWizardPage {
    Q_OBJECT
public:
    CDeclarativeWizardPage(CAbstractWizardModel& model, int pageId, QObject* parent = nullptr);

    // The page's QML; here, an empty WizardPage.
    virtual QUrl pageQml() const;
    // What the provider shows for the page; `properties` become the view's context properties
    // (pageStyle, wizardStyle, the wizard's start properties). Here: pageQml() as QML content.
    // The provider takes an info without parent.
    virtual CContentInfo* createContentInfo(CDeclarativeWizardContentProvider* provider,
                                            const QVariantMap& properties);
    // The view has loaded; `item` is its root item, null for a view that is a widget.
    virtual void processPageContentChange(QQuickItem* item);
    // The view is in place and the previous page's view is gone.
    virtual void processPageContentReady();

    // The root item of the page's view; null before it is loaded and after it is replaced.
    QQuickItem* pageContentItem() const;

private:
    friend class CDeclarativeWizardContentProvider;
    QPointer<QQuickItem> m_contentItem;
};
