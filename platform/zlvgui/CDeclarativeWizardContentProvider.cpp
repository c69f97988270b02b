#include "platform/zlvgui/CDeclarativeWizardContentProvider.h"

#include "common/Logger.h"
#include "platform/zlvgui/CAbstractWizardModel.h"
#include "platform/zlvgui/CContentArea.h"
#include "platform/zlvgui/CContentInfo.h"

#include <QWidget>

CDeclarativeWizardContentProvider::CDeclarativeWizardContentProvider(CContentArea* area, CAbstractWizardModel* model,
                                                                     QWidget* window, QObject* parent)
    : CContentProvider(parent, model), m_area(area), m_model(model), m_window(window)
{
}

CAbstractWizardModel* CDeclarativeWizardContentProvider::wizardModel() const
{
    return m_model;
}

CContentArea* CDeclarativeWizardContentProvider::contentArea() const
{
    return m_area;
}

QWidget* CDeclarativeWizardContentProvider::window() const
{
    return m_window;
}

CContent* CDeclarativeWizardContentProvider::startWizard(const QVariantMap& properties,
                                                         GUI::ContentAnimationType animation)
{
    if (!m_area || !m_model) {
        ZLV_LOG(L_FATAL, "ZlvGui", "A wizard needs a content area and a model");
        return nullptr;
    }
    QVariantMap context = properties;
    context.insert(QStringLiteral("wizardModel"), QVariant::fromValue<QObject*>(m_model.data()));
    return m_area->setContent(new CQmlContentInfo(m_model->wizardQml(), this, context), animation);
}
