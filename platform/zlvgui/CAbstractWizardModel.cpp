#include "platform/zlvgui/CAbstractWizardModel.h"

CAbstractWizardModel::CAbstractWizardModel(QObject* parent) : QObject(parent)
{
}

QUrl CAbstractWizardModel::wizardQml() const
{
    return QUrl(QStringLiteral("qrc:/zlvgui/qml/WizardFrame.qml"));
}
