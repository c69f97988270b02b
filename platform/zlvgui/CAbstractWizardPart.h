#pragma once
// Base of the parts a wizard model is built from (page flow, page factory, action state provider,
// action handler): the model that installed the part, which owns it from then on.

#include <QObject>
#include <QPointer>

class CAbstractWizardModel;

class CAbstractWizardPart : public QObject {
    Q_OBJECT
public:
    // Null until the part is installed in a model.
    CAbstractWizardModel* wizardModel() const;

protected:
    explicit CAbstractWizardPart(QObject* parent = nullptr);

private:
    friend class CAbstractWizardModel;
    QPointer<CAbstractWizardModel> m_model;
};
