#pragma once
// Base of a wizard's model: what the wizard shows and how it ends.

#include <QObject>
#include <QUrl>

class CAbstractWizardModel : public QObject {
    Q_OBJECT
public:
    explicit CAbstractWizardModel(QObject* parent = nullptr);

    // The declarative frame the wizard is shown in; the library's frame keeps the pages in the
    // item "wizardPageAreaObject".
    virtual QUrl wizardQml() const;

signals:
    // The wizard ended with this result.
    void finished(int result);
};
