#pragma once
// The virtual machine that the agent copied onto an external storage device: the user picks its
// configuration file, the edition's source validates it and, when it is valid, the page shows the
// guest's icon, the VM's name and the bundle; otherwise why it cannot be used. Next is enabled
// exactly while a valid VM is chosen.

#include "RelocorGUI/CRelocorWizardPageLogicWrap.h"

#include <memory>

class CExtStorageSource;
class QWidget;

namespace Ui {
class WPExStorageImage;
}

class CWPExStorageImage : public CRelocorWizardPageLogicWrap {
    Q_OBJECT
public:
    CWPExStorageImage(CAbstractWizardModel& model, int pageId, QObject* parent);
    ~CWPExStorageImage() override;

    int getHelpTopicId() override;
    int GetNextPageId() override;
    int GetDefNextPageId() override;
    bool IsPresentInTOC(QString& name) override;
    bool IsDataValid() const override;
    void Initialize() override;
    bool Commit() override;

public slots:
    void setVmPath(QString path);
    void openChooseVmDialog();
    void updateUi();

private:
    void setupPage();
    void showValidationPage(QWidget* page);
    void getValidationErrorTexts(int result, QString& title, QString& description) const;

    Ui::WPExStorageImage* m_ui;
    QString m_vmPath;
    std::unique_ptr<CExtStorageSource> m_pSource;
    int m_nValidationResult = 0;
};
