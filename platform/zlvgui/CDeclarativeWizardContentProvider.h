#pragma once
// Shows a wizard in a content area: the model's frame, with the model and this provider in its
// context ("wizardModel", "contentProvider"), and the wizard's pages in the frame's item
// "wizardPageAreaObject". The wizard starts on its first page once the frame is in place.
//
// A page's view gets the wizard's start properties and two style objects as context properties:
// "pageStyle" (fonts, colours and the content width of the pages) and "wizardStyle" (pictures of
// the selection buttons), chosen by the start property "wizardStyleType".

#include "platform/zlvgui/CContentProvider.h"
#include "platform/zlvgui/CWizardController.h"
#include "platform/zlvgui/GuiTypes.h"

#include <QList>
#include <QPointer>
#include <QVariantMap>

class CAbstractWizardModel;
class CContent;
class CContentArea;
class CDeclarativeWizardPage;
class QShortcut;
class QWidget;

class CDeclarativeWizardContentProvider : public CContentProvider {
    Q_OBJECT
    Q_PROPERTY(CWizardController* wizardCtrl READ wizardCtrl CONSTANT)
public:
    CDeclarativeWizardContentProvider(CContentArea* area, CAbstractWizardModel* model, QWidget* window,
                                      QObject* parent = nullptr);
    ~CDeclarativeWizardContentProvider() override;

    CAbstractWizardModel* wizardModel() const;
    CContentArea* contentArea() const;
    QWidget* window() const;
    CWizardController* wizardCtrl() const;

    // Puts the wizard into the area; the returned content announces contentLoaded once shown.
    CContent* startWizard(const QVariantMap& properties, GUI::ContentAnimationType animation);

    // The area in the frame that shows the pages; null until the frame is in place.
    CContentArea* pageArea() const;
    // The content that shows the current page; null while there is none.
    CContent* pageContent() const;

    // The wizard's action handler decides (CAbstractWizardActionHandler::handleClose).
    bool onCloseRequest() override;

private:
    void onFrameLoaded(QObject* root);
    void showPage(int pageId);
    QVariantMap pageProperties(CDeclarativeWizardPage* page) const;

    QPointer<CContentArea> m_area;
    QPointer<CAbstractWizardModel> m_model;
    QPointer<QWidget> m_window;
    QVariantMap m_startProperties;
    QPointer<QObject> m_pageStyle;
    QPointer<QObject> m_wizardStyle;
    QPointer<CContentArea> m_pageArea;
    QPointer<CContent> m_pageContent;
    QPointer<CDeclarativeWizardPage> m_shownPage;
    QList<QPointer<QShortcut>> m_shortcuts;
};
