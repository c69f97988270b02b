#pragma once
// The modal dialog in which the user chooses the disks' partitions (layouts), the dynamic volumes
// and the LVM logical volumes of the source computer to migrate: a tree of check boxes read from
// the source's system configuration, validated at each change (can a virtual machine still be
// made of it?), and written back to the system configuration by OK only.

#include "RelocorGUI/ZRVCallUtils.h"

#include <QDialog>
#include <QList>
#include <QPair>
#include <QString>

class CRelocorWizardLogic;
class CRelocorWizardModel;
class QTreeWidgetItem;

namespace Ui {
class SelectVolumesDlg;
}

class CSelectVolumesDlg : public QDialog {
    Q_OBJECT
public:
    // What a tree entry stands for (ItemTypeRole).
    enum ItemType : int {
        IT_GROUP = 0,
        IT_DISK = 1,
        IT_LAYOUT = 2,
        IT_LDM_VOLUME = 3,
        IT_LVM_VOLUME = 5,
    };
    // Values a tree entry keeps in its first column.
    enum ItemRole : int {
        ItemTypeRole = Qt::UserRole + 1,
        ItemIdRole = Qt::UserRole + 2,     // disk or partition number, volume GUID, "group/volume"
        ItemInfoRole = Qt::UserRole + 3,   // details shown under the tree (rich text)
    };

    CSelectVolumesDlg(const QString& title, CRelocorWizardModel* model, QWidget* parent);
    ~CSelectVolumesDlg() override;

    // Fills the tree from the system configuration of this moment, without a warning and with OK
    // on; exec does it first.
    void prepare();
    // prepare, then runs modally: Accepted once OK wrote the selection, else Rejected.
    int exec() override;

    // The file-system and bus names the tree shows; empty for values it does not know.
    static QString FsTypeToString(ZLV_UINT32 fsType);
    static QString BusTypeToString(ZLV_UINT32 ifaceType);
    // 2 checked, 0 partially checked, any other unchecked (of the selection's low byte).
    static Qt::CheckState SelectionToCheckState(ZLV_UINT32 selection);

public slots:
    void accept() override;
    void OnItemSelectionChanged();
    void OnItemChanged(QTreeWidgetItem* item, int column);

private:
    using VolumeChoice = QPair<QString, bool>;   // a volume entry's id and whether it is checked

    CRelocorWizardModel* getZRModel() const { return m_pModel; }
    CRelocorWizardLogic* getZRLogic() const;

    void InitTree();
    void InitDisksList();
    void InitLdmLvmVolumeList();
    ZRV_HANDLE GetDiskList();
    ZRV_HANDLE GetVolumeList();
    QString GetDiskInfoText(ZRV_HANDLE hDisk);
    QString GetLayoutInfoText(ZRV_HANDLE hLayout);
    bool IsActiveOsVolume(ZRV_HANDLE hVolume);
    // Icon, flags and check box of a layout or volume entry.
    void SetupVolumeItem(QTreeWidgetItem* item, ZRV_HANDLE hVolume);
    // The first item of the list that the entry's id names; 0 when none does.
    ZRV_HANDLE FindDisk(ZRV_HANDLE hDiskList, quint32 number);
    ZRV_HANDLE FindLayout(ZRV_HANDLE hLayoutList, quint32 partitionNumber);
    ZRV_HANDLE FindVolume(ZRV_HANDLE hVolList, const QString& id);
    QList<VolumeChoice> VolumeChoices() const;
    // The layout entries in tree order whose layout the system configuration still has, each with
    // whether it is checked; the numbers of checked (or partly checked) dynamic disks, whose
    // layouts are left out.
    struct LayoutChoices {
        QList<QPair<ZrvHandleWrap, bool>> layouts;
        QList<quint32> checkedDynamicDisks;
    };
    LayoutChoices CollectLayoutChoices();

    void ValidateSelection();
    bool ValidateVmOs(bool allChecked);
    void ShowWarning(const QString& text);
    void HideWarning();
    void SetOkEnabled(bool enabled);

    Ui::SelectVolumesDlg* m_pUi;
    CRelocorWizardModel* m_pModel;
    QTreeWidgetItem* m_pDisksRoot = nullptr;
    QTreeWidgetItem* m_pLdmRoot = nullptr;
    QTreeWidgetItem* m_pLvmRoot = nullptr;
};
