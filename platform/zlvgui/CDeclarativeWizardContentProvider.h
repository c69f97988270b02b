#pragma once
// Shows a wizard in a content area: the model's frame, with the model and this provider in its
// context ("wizardModel", "contentProvider").

#include "platform/zlvgui/CContentProvider.h"
#include "platform/zlvgui/GuiTypes.h"

#include <QPointer>
#include <QVariantMap>

class CAbstractWizardModel;
class CContent;
class CContentArea;
class QWidget;

class CDeclarativeWizardContentProvider : public CContentProvider {
    Q_OBJECT
public:
    CDeclarativeWizardContentProvider(CContentArea* area, CAbstractWizardModel* model, QWidget* window,
                                      QObject* parent = nullptr);

    CAbstractWizardModel* wizardModel() const;
    CContentArea* contentArea() const;
    QWidget* window() const;

    // Puts the wizard into the area; the returned content announces contentLoaded once shown.
    CContent* startWizard(const QVariantMap& properties, GUI::ContentAnimationType animation);

private:
    QPointer<CContentArea> m_area;
    QPointer<CAbstractWizardModel> m_model;
    QPointer<QWidget> m_window;
};
