/*
 * Shows the source computer's disks, LDM volumes and LVM volumes as a tree with check boxes and
 * writes the choice to the system configuration on OK. The rows keep identifiers instead of
 * library handles, so validation and accept() fetch the lists again and look each row up. A
 * changed check box goes through OnItemChanged() to ValidateSelection(), which sets the warning
 * and the OK button. The selection of the disk layouts and volumes is written only in accept(),
 * while validation may already set the migration's data-disks mode.
 */
#include "RelocorGUI/SelectVolumesDlg.h"

#include "RelocorGUI/CRelocorWizardLogic.h"
#include "RelocorGUI/CRelocorWizardModel.h"
#include "RelocorGUI/SourceSysCfg.h"
#include "RelocorGUI/ZRVCallUtils.h"

#include "agent/app/kit/UiConstants.h"
#include "platform/zlvgui/FontUtils.h"
#include "platform/zlvgui/SizeStrings.h"

#include "ui_SelectVolumesDlg.h"

#include <QPushButton>
#include <QTreeWidget>

#include <iterator>
#include <memory>
#include <utility>

namespace {

const char kLog[] = "RelocorWizardModel";
const char kDiskIcon[] = ":Pixmaps/disk.png";
const char kActiveOsIcon[] = ":Pixmaps/partition_activeos.png";
const char kPartitionIcon[] = ":Pixmaps/partition.png";
const Qt::WindowFlags kWindowFlags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint;

// Layout and volume types of the system configuration.
enum : ZLV_UINT32 {
    kPrimaryLayout = 1,
    kLogicalLayout = 2,
    kLdmVolume = 3,
    kLvmVolume = 4,
};
const ZLV_UINT32 kDynamicDisk = 2;
const ZLV_UINT32 kCustomFlagHidden = 0x1;
const ZLV_UINT32 kLvmPhysicalVolumePartition = 0x8E;

// Results of the library's operating-system validation.
enum VmOsValidation : ZLV_INT32 {
    kVmOsAsDataDisks = 1,
    kVmOsValid = 2,
    kVmOsMultipleOs = 3,
    kVmOsLayoutsNotCaptured = 4,
    kVmOsHardwareChangesImpossible = 5,
    kVmOsNotSupported = 6,
    kVmOsHardwareChangesImpossible2 = 7,
    kVmOsOnDynamicVolume = 8,
    kVmOsNoData = 9,
    kVmOsNoBootLoader = 10,
};

// Indexed by the library's file-system number, so the order is the mapping: an entry inserted in
// the middle would rename those after it.
const char* const kFsNames[] = {"NONE", "REISER4", "REISERFS", "JFS", "EXT3FS", "EXT2FS", "HFSPLUS",
                                "XFS", "NTFS", "HPFS", "FAT16", "FAT32", "LINUXSWAP", "EXT4FS"};
// The null at index 0 gives an empty name, and GetDiskInfoText() then leaves the bus out.
const char* const kBusNames[] = {nullptr, "ATA", "SATA", "USB", "SCSI", "1394", "RAID",
                                 "ATAPI", "SSA", "FIBRE", "ISCSI", "SAS"};

// The status of the call is not passed on, so callers can only test for an empty string, as the
// name fallbacks below do.
QString stringOf(ZlvZRV::StringGetter getter, ZRV_HANDLE handle)
{
    QString value;
    ZlvZRV::GetQStr(getter, handle, value);
    return value;
}

// Identifies an LVM volume in the tree: group "vg0" and name "root" give "vg0/root". The id is
// stored when the tree is filled and built again in FindVolume(), so both must use this function
// or no volume is found.
QString MakeLvmVolumeId(const QString& group, const QString& name)
{
    return group + QLatin1Char('/') + name;
}

// The list's handle is written into the caller's wrapper. Failures are logged here, so callers
// need only the returned flag.
bool osInfoList(ZRV_HANDLE hVolume, ZrvHandleWrap& list)
{
    const ZLV_INT32 rc = ZlvZRVSysCfgVolume_GetOsInfoList(hVolume, &list.GetHandle());
    if (rc < 0)
        ZLV_LOG(L_FATAL, kLog, "Error : Unable to get layout's OS info list. error 0x%X", unsigned(rc));
    return rc >= 0;
}

// True for the disk rows, whose partial state sums up their layouts; volume rows carry neither
// flag.
bool isTriState(const QTreeWidgetItem* item)
{
    return item->flags() & (Qt::ItemIsAutoTristate | Qt::ItemIsUserTristate);
}

} // namespace

CSelectVolumesDlg::CSelectVolumesDlg(const QString& title, CRelocorWizardModel* model, QWidget* parent)
    : QDialog(parent), m_pUi(new Ui::SelectVolumesDlg), m_pModel(model)
{
    m_pUi->setupUi(this);
    setFont(FontUtils::getNormalFont(false));
    setWindowTitle(title);
    setWindowFlags(kWindowFlags);
    connect(m_pUi->m_twPartitions, &QTreeWidget::itemChanged, this, &CSelectVolumesDlg::OnItemChanged);
    connect(m_pUi->m_twPartitions, &QTreeWidget::itemSelectionChanged, this, &CSelectVolumesDlg::OnItemSelectionChanged);
    // OK runs this class's accept(), which writes the choice before closing. Cancel goes straight
    // to QDialog::reject(), so the selection in the configuration stays as it was.
    connect(m_pUi->m_dlgButtonBox, &QDialogButtonBox::accepted, this, &CSelectVolumesDlg::accept);
    connect(m_pUi->m_dlgButtonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

CSelectVolumesDlg::~CSelectVolumesDlg()
{
    delete m_pUi;
}

// Null without a model. Volume rows and the validation of a selection use the logic without
// testing it, so the dialog needs a model before it can show volumes.
CRelocorWizardLogic* CSelectVolumesDlg::getZRLogic() const
{
    return m_pModel ? m_pModel->getZRLogic() : nullptr;
}

void CSelectVolumesDlg::prepare()
{
    // Must come first: while the tree is being filled, changes to items already in it emit
    // itemChanged and start validation on a partial tree. The two calls below wipe the warning and
    // button state this leaves behind.
    InitTree();
    HideWarning();
    SetOkEnabled(true);
}

// Fills the tree anew at each opening, so check marks from a cancelled visit are gone and the
// library's selection shows again.
int CSelectVolumesDlg::exec()
{
    prepare();
    return QDialog::exec();
}

QString CSelectVolumesDlg::FsTypeToString(ZLV_UINT32 fsType)
{
    // A number past the end of the table gives an empty string, which leaves the column blank.
    return fsType < std::size(kFsNames) ? QLatin1String(kFsNames[fsType]) : QString();
}

QString CSelectVolumesDlg::BusTypeToString(ZLV_UINT32 ifaceType)
{
    return ifaceType < std::size(kBusNames) && kBusNames[ifaceType] ? QLatin1String(kBusNames[ifaceType]) : QString();
}

// Only the low byte counts. An undefined selection becomes a partial check, which VolumeChoices()
// and CollectLayoutChoices() treat as not selected unless OnItemChanged() has raised it to a full
// one.
Qt::CheckState CSelectVolumesDlg::SelectionToCheckState(ZLV_UINT32 selection)
{
    switch (selection & 0xff) {
    case ZLV_TERNARY_TRUE:
        return Qt::Checked;
    case ZLV_TERNARY_UNDEFINED:
        return Qt::PartiallyChecked;
    default:
        return Qt::Unchecked;
    }
}

ZRV_HANDLE CSelectVolumesDlg::GetDiskList()
{
    return SourceSysCfg::GetDiskList(getZRLogic());
}

ZRV_HANDLE CSelectVolumesDlg::GetVolumeList()
{
    return SourceSysCfg::GetVolumeList(getZRLogic());
}

void CSelectVolumesDlg::InitTree()
{
    m_pUi->m_twPartitions->clear();
    // clear() has deleted the items these pointed to. They are set again only as groups are added,
    // and a null pointer later means that the group is not shown.
    m_pDisksRoot = m_pLdmRoot = m_pLvmRoot = nullptr;
    InitDisksList();
    InitLdmLvmVolumeList();
    for (int column = 0; column < m_pUi->m_twPartitions->columnCount(); ++column)
        m_pUi->m_twPartitions->resizeColumnToContents(column);
    setFixedHeight(sizeHint().height());
}

// Fills in what partitions, LDM volumes and LVM volumes have in common. The callers attach each
// row to a parent that is not yet in the tree widget, so setting the check state here emits no
// itemChanged and starts no validation.
void CSelectVolumesDlg::SetupVolumeItem(QTreeWidgetItem* item, ZRV_HANDLE hVolume)
{
    const bool activeOs = IsActiveOsVolume(hVolume);
    item->setIcon(0, QIcon(QLatin1String(activeOs ? kActiveOsIcon : kPartitionIcon)));
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
    // The volume of the running system stays in, unless the user chose the volumes freely or the
    // migration makes data disks only.
    if (activeOs && !getZRModel()->isCustomVolumesSelection() &&
        !GetVal(ZlvZRVMigration_IsMigrateAsData, getZRLogic()->GetMigrationHandle(), false))
        flags &= ~Qt::ItemIsEnabled;
    // Replaces the default flags as a whole and leaves out the tristate ones, so a click only
    // switches a volume between checked and unchecked.
    item->setFlags(flags);
    item->setText(1, FsTypeToString(GetVal(ZlvZRVSysCfgVolume_GetFsType, hVolume, 0)));
    ZLV_UINT64 total = 0;
    ZLV_UINT64 free = 0;
    ZLV_UINT64 used = 0;
    // Without file-system figures both columns show zero instead of whatever the failed call may
    // have left.
    if (ZlvZRVSysCfgVolume_GetFsSpace(hVolume, &total, &free, &used) < 0)
        total = free = used = 0;
    item->setText(2, Zolvane::getPrettySizeString(total, true));
    item->setText(3, Zolvane::getPrettySizeString(used, true));
    item->setCheckState(0, SelectionToCheckState(GetVal(ZlvZRVSysCfgItem_GetSelection, hVolume, 0)));
}

// A disk or layout that cannot be read ends the filling: the disks added before it stay, the one
// being built is freed by its unique_ptr, and the rest are not shown.
void CSelectVolumesDlg::InitDisksList()
{
    // Given the tree widget as parent, the group is a top-level row at once, even if no disk
    // follows.
    m_pDisksRoot = new QTreeWidgetItem(m_pUi->m_twPartitions, QStringList(QObject::tr(IDS_WP_PL_HDD_ITEM_NAME)));
    m_pDisksRoot->setData(0, ItemTypeRole, int(IT_GROUP));

    ZrvHandleWrap hDiskList;
    hDiskList.GetHandle() = GetDiskList();
    const ZLV_UINT32 count = GetVal(ZlvZRVHndlList_GetItemsCount, hDiskList, 0);
    for (ZLV_UINT32 i = 0; i < count; ++i) {
        ZrvHandleWrap hDisk;
        if (!SourceSysCfg::GetItem(hDiskList, i, hDisk, "disk handle"))
            return;
        const ZLV_UINT32 number = GetVal(ZlvZRVSysCfgDisk_GetNumber, hDisk, 0);
        auto disk = std::make_unique<QTreeWidgetItem>();
        disk->setText(0, QObject::tr(ID_TEXT_DISK_ITEM_NAME).arg(number));
        disk->setText(2, Zolvane::getPrettySizeString(GetVal(ZlvZRVSysCfgDisk_GetSize, hDisk, 0), true));
        disk->setData(0, ItemTypeRole, int(IT_DISK));
        // The key by which CollectLayoutChoices() finds this disk again.
        disk->setData(0, ItemIdRole, number);
        disk->setData(0, ItemInfoRole, GetDiskInfoText(hDisk));
        disk->setIcon(0, QIcon(QLatin1String(kDiskIcon)));

        ZrvHandleWrap hLayoutList;
        if (!SourceSysCfg::GetLayoutList(hDisk, hLayoutList))
            return;
        const ZLV_UINT32 layouts = GetVal(ZlvZRVHndlList_GetItemsCount, hLayoutList, 0);
        for (ZLV_UINT32 k = 0; k < layouts; ++k) {
            ZrvHandleWrap hLayout;
            if (!SourceSysCfg::GetItem(hLayoutList, k, hLayout, "disk layout handle"))
                return;
            const ZLV_UINT64 size = GetVal(ZlvZRVSysCfgVolume_GetSize, hLayout, 0);
            const ZLV_UINT32 type = GetVal(ZlvZRVSysCfgVolume_GetType, hLayout, 0);
            // Empty entries and other layout types get no row. CollectLayoutChoices() works from
            // the rows, so accept() never touches the selection of a layout skipped here or just
            // below.
            if (size == 0 || (type != kPrimaryLayout && type != kLogicalLayout))
                continue;
            // LVM physical volumes show as their logical volumes under the LVM group instead.
            if ((GetVal(ZlvZRVSysCfgVolume_GetCustomFlags, hLayout, 0) & kCustomFlagHidden) ||
                (GetVal(ZlvZRVSysCfgVolume_GetPartitionType, hLayout, 0) & 0xff) == kLvmPhysicalVolumePartition)
                continue;
            auto* layout = new QTreeWidgetItem(disk.get());
            layout->setData(0, ItemInfoRole, GetLayoutInfoText(hLayout));
            // Looked up later only in the layout list of the same disk, so the number need not be
            // unique across disks.
            layout->setData(0, ItemIdRole, GetVal(ZlvZRVSysCfgVolume_GetPartitionNumber, hLayout, 0));
            QString name = stringOf(ZlvZRVSysCfgVolume_GetFsLabel, hLayout);
            if (name.isEmpty())
                name = stringOf(ZlvZRVSysCfgVolume_GetDevName, hLayout);
            layout->setText(0, name);
            layout->setData(0, ItemTypeRole, int(IT_LAYOUT));
            SetupVolumeItem(layout, hLayout);
        }
        // Ownership passes from the unique_ptr to the tree here; until now an early return would
        // have freed the disk with its layouts.
        QTreeWidgetItem* added = disk.release();
        m_pDisksRoot->addChild(added);
        // With the auto-tristate flag the disk's box shows the combined state of its layouts, and
        // clicking it passes the new state on to them.
        added->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsAutoTristate);
        added->setExpanded(true);
    }
    m_pDisksRoot->setExpanded(true);
}

// Builds both groups outside the tree and adds them at the end. Unlike in InitDisksList(), one
// unreadable volume therefore means that neither group appears, because both are freed on the
// early return.
void CSelectVolumesDlg::InitLdmLvmVolumeList()
{
    auto ldm = std::make_unique<QTreeWidgetItem>(QStringList(QObject::tr(IDS_WP_PL_LDM_ITEM_NAME)));
    auto lvm = std::make_unique<QTreeWidgetItem>(QStringList(QObject::tr(IDS_WP_PL_LVM_ITEM_NAME)));
    ldm->setData(0, ItemTypeRole, int(IT_GROUP));
    lvm->setData(0, ItemTypeRole, int(IT_GROUP));

    ZrvHandleWrap hVolList;
    hVolList.GetHandle() = GetVolumeList();
    const ZLV_UINT32 count = GetVal(ZlvZRVHndlList_GetItemsCount, hVolList, 0);
    for (ZLV_UINT32 i = 0; i < count; ++i) {
        ZrvHandleWrap hVol;
        if (!SourceSysCfg::GetItem(hVolList, i, hVol, "volume handle"))
            return;
        const ZLV_UINT32 type = GetVal(ZlvZRVSysCfgVolume_GetType, hVol, 0);
        QTreeWidgetItem* item = nullptr;
        if (type == kLdmVolume) {
            item = new QTreeWidgetItem(ldm.get());
            QString name = stringOf(ZlvZRVSysCfgVolume_GetFsLabel, hVol);
            if (name.isEmpty())
                name = stringOf(ZlvZRVSysCfgVolume_GetDevName, hVol);
            item->setText(0, name);
            // LDM volumes are found again by GUID, as the label shown may be empty or shared by
            // several volumes.
            item->setData(0, ItemIdRole, stringOf(ZlvZRVSysCfgVolume_GetGuid, hVol));
            item->setData(0, ItemTypeRole, int(IT_LDM_VOLUME));
        } else if (type == kLvmVolume) {
            item = new QTreeWidgetItem(lvm.get());
            const QString lvmName = stringOf(ZlvZRVSysCfgVolume_GetLvmName, hVol);
            // An unmounted volume is named by the last part of its LVM name: "a/b" shows as "b",
            // and a name without a slash is shown whole.
            QString name = stringOf(ZlvZRVSysCfgVolume_GetMountPoint, hVol);
            if (name.isEmpty())
                name = lvmName.section(QLatin1Char('/'), -1);
            item->setText(0, name);
            item->setData(0, ItemIdRole, MakeLvmVolumeId(stringOf(ZlvZRVSysCfgVolume_GetLvmGroupName, hVol), lvmName));
            item->setData(0, ItemTypeRole, int(IT_LVM_VOLUME));
        } else {
            // Other types are left out here; primary and logical partitions have their rows under
            // the disks.
            continue;
        }
        item->setData(0, ItemInfoRole, QString());
        SetupVolumeItem(item, hVol);
    }
    // Pairs each group with the member that is to point to it. Pointers are used because a
    // unique_ptr cannot be copied into the table.
    const std::pair<std::unique_ptr<QTreeWidgetItem>*, QTreeWidgetItem**> groups[] = {{&ldm, &m_pLdmRoot},
                                                                                        {&lvm, &m_pLvmRoot}};
    for (const auto& group : groups) {
        // An empty group stays with its unique_ptr and is deleted on return, and its member
        // remains null.
        if ((*group.first)->childCount() == 0)
            continue;
        QTreeWidgetItem* added = group.first->release();
        m_pUi->m_twPartitions->addTopLevelItem(added);
        added->setExpanded(true);
        *group.second = added;
    }
}

// Joins bus and device name with "; ". If either is empty its caption and the separator are left
// out as well, and with neither the text is empty.
QString CSelectVolumesDlg::GetDiskInfoText(ZRV_HANDLE hDisk)
{
    static const QString kField = QStringLiteral("<b>%1:</b> %2");
    QString text;
    const QString bus = BusTypeToString(GetVal(ZlvZRVSysCfgDisk_GetIfaceType, hDisk, 0));
    if (!bus.isEmpty())
        text = kField.arg(QObject::tr(ID_TEXT_DISK_BUS_TYPE), bus);
    const QString device = stringOf(ZlvZRVSysCfgDisk_GetDevName, hDisk);
    if (!device.isEmpty()) {
        if (!text.isEmpty())
            text += QLatin1String("; ");
        text += kField.arg(QObject::tr(ID_TEXT_DISK_DEVICE_NAME), device);
    }
    return text;
}

// Gives one line for each operating system on the layout. An unreadable entry is skipped here,
// since it costs only a line of text, whereas the methods filling the tree stop.
QString CSelectVolumesDlg::GetLayoutInfoText(ZRV_HANDLE hLayout)
{
    ZrvHandleWrap hOsList;
    if (!osInfoList(hLayout, hOsList))
        return QString();
    QStringList entries;
    const ZLV_UINT32 count = GetVal(ZlvZRVHndlList_GetItemsCount, hOsList, 0);
    for (ZLV_UINT32 i = 0; i < count; ++i) {
        ZrvHandleWrap hOs;
        if (!SourceSysCfg::GetItem(hOsList, i, hOs, "disk OS info handle"))
            continue;
        const char* caption = GetVal(ZlvZRVSysCfgOsInfo_IsActiveOs, hOs, true) ? ID_TEXT_ACTIVE_OS_NAME : ID_TEXT_OS_NAME;
        entries << QStringLiteral("<b>%1:</b> %2").arg(QObject::tr(caption), stringOf(ZlvZRVSysCfgOsInfo_GetFullName, hOs));
    }
    return entries.join(QLatin1String("<br>"));
}

// Only the first entry of the operating-system list decides. A missing list, an empty one or an
// unreadable entry counts as not active, and SetupVolumeItem() then leaves the row open to the
// user.
bool CSelectVolumesDlg::IsActiveOsVolume(ZRV_HANDLE hVolume)
{
    ZrvHandleWrap hOsList;
    if (!osInfoList(hVolume, hOsList) || GetVal(ZlvZRVHndlList_GetItemsCount, hOsList, 0) == 0)
        return false;
    ZrvHandleWrap hOs;
    if (!SourceSysCfg::GetItem(hOsList, 0, hOs, "disk OS info handle"))
        return false;
    return GetVal(ZlvZRVSysCfgOsInfo_IsActiveOs, hOs, true);
}

ZRV_HANDLE CSelectVolumesDlg::FindDisk(ZRV_HANDLE hDiskList, quint32 number)
{
    return SourceSysCfg::FindItem(hDiskList, [number](ZRV_HANDLE hDisk) {
        return GetVal(ZlvZRVSysCfgDisk_GetNumber, hDisk, 0) == number;
    });
}

ZRV_HANDLE CSelectVolumesDlg::FindLayout(ZRV_HANDLE hLayoutList, quint32 partitionNumber)
{
    return SourceSysCfg::FindItem(hLayoutList, [partitionNumber](ZRV_HANDLE hLayout) {
        return GetVal(ZlvZRVSysCfgVolume_GetPartitionNumber, hLayout, 0) == partitionNumber;
    });
}

// Compares the kind of id that InitLdmLvmVolumeList() stored for the volume's type: the GUID for
// LDM, group and name for LVM. The two methods must change together.
ZRV_HANDLE CSelectVolumesDlg::FindVolume(ZRV_HANDLE hVolList, const QString& id)
{
    return SourceSysCfg::FindItem(hVolList, [&id](ZRV_HANDLE hVol) {
        const ZLV_UINT32 type = GetVal(ZlvZRVSysCfgVolume_GetType, hVol, 0);
        return (type == kLdmVolume && stringOf(ZlvZRVSysCfgVolume_GetGuid, hVol) == id) ||
               (type == kLvmVolume && MakeLvmVolumeId(stringOf(ZlvZRVSysCfgVolume_GetLvmGroupName, hVol),
                                                      stringOf(ZlvZRVSysCfgVolume_GetLvmName, hVol)) == id);
    });
}

// Reads the tree alone, LVM rows before LDM rows. The loop condition skips a group that was not
// added, and the flag is true only for a full check.
QList<CSelectVolumesDlg::VolumeChoice> CSelectVolumesDlg::VolumeChoices() const
{
    QList<VolumeChoice> choices;
    for (QTreeWidgetItem* group : {m_pLvmRoot, m_pLdmRoot}) {
        for (int i = 0; group && i < group->childCount(); ++i) {
            const QTreeWidgetItem* item = group->child(i);
            choices << VolumeChoice(item->data(0, ItemIdRole).toString(), item->checkState(0) == Qt::Checked);
        }
    }
    return choices;
}

// Matches the disk and layout rows to fresh library handles. A disk or layout that is no longer
// found is logged and left out, so it affects neither the validation nor what accept() writes.
CSelectVolumesDlg::LayoutChoices CSelectVolumesDlg::CollectLayoutChoices()
{
    LayoutChoices choices;
    if (!m_pDisksRoot)
        return choices;
    ZrvHandleWrap hDiskList;
    hDiskList.GetHandle() = GetDiskList();
    for (int d = 0; d < m_pDisksRoot->childCount(); ++d) {
        QTreeWidgetItem* diskItem = m_pDisksRoot->child(d);
        const quint32 number = diskItem->data(0, ItemIdRole).toUInt();
        ZrvHandleWrap hDisk;
        hDisk.GetHandle() = FindDisk(hDiskList, number);
        if (!hDisk) {
            ZLV_LOG(L_FATAL, kLog, "Error : unable to find disk with role id %u", number);
            continue;
        }
        // Any state but unchecked puts a dynamic disk on this list, a partial check included, and
        // its layouts are then not collected. An unchecked dynamic disk goes on like the others,
        // and its layouts are reported as not selected.
        if (GetVal(ZlvZRVSysCfgDisk_GetType, hDisk, 0) == kDynamicDisk && diskItem->checkState(0) != Qt::Unchecked) {
            choices.checkedDynamicDisks << number;
            continue;
        }
        ZrvHandleWrap hLayoutList;
        if (!SourceSysCfg::GetLayoutList(hDisk, hLayoutList))
            continue;
        for (int l = 0; l < diskItem->childCount(); ++l) {
            QTreeWidgetItem* layoutItem = diskItem->child(l);
            const quint32 partition = layoutItem->data(0, ItemIdRole).toUInt();
            ZrvHandleWrap hLayout;
            hLayout.GetHandle() = FindLayout(hLayoutList, partition);
            if (!hLayout) {
                ZLV_LOG(L_FATAL, kLog, "Error : unable to find partition/layout with role id %u", partition);
                continue;
            }
            choices.layouts << qMakePair(hLayout, layoutItem->checkState(0) == Qt::Checked);
        }
    }
    return choices;
}

void CSelectVolumesDlg::OnItemSelectionChanged()
{
    const QList<QTreeWidgetItem*> selected = m_pUi->m_twPartitions->selectedItems();
    // Shows the details of the first selected row. Group rows have none stored, so selecting one
    // empties the line.
    m_pUi->m_lblItemInfo->setText(selected.isEmpty() ? QString() : selected.first()->data(0, ItemInfoRole).toString());
}

// Corrects the changed row before validating. Unchecking a disk also unchecks a disabled system
// volume below it, and the second test puts that check back. Each correction emits itemChanged
// again, but the nested call finds nothing more to correct, so it goes only one level deep.
void CSelectVolumesDlg::OnItemChanged(QTreeWidgetItem* item, int column)
{
    if (column != 0 || !item)
        return;
    if (!isTriState(item) && item->checkState(0) == Qt::PartiallyChecked)
        item->setCheckState(0, Qt::Checked);
    // The volume of the running system always stays checked.
    if (!(item->flags() & Qt::ItemIsEnabled) && item->checkState(0) != Qt::Checked)
        item->setCheckState(0, Qt::Checked);
    ValidateSelection();
}

// Ends in one of three ways: nothing checked, which warns and blocks OK; a failed system check,
// for which ValidateVmOs() has already set the warning; or an accepted selection, which clears the
// warning and enables OK.
void CSelectVolumesDlg::ValidateSelection()
{
    bool nothingChecked = true;
    bool allChecked = true;
    const LayoutChoices choices = CollectLayoutChoices();
    // Replaced below in every case: the dynamic disk's layouts count for nothing.
    if (!choices.checkedDynamicDisks.isEmpty())
        ShowWarning(QObject::tr(IDS_WPPL_WNG_DYN_VOL_NOT_SUPPORTED));
    // One checked row clears the first flag and one unchecked row the second. With two layouts
    // checked and one not, both are false.
    for (const auto& layout : choices.layouts) {
        if (layout.second)
            nothingChecked = false;
        else
            allChecked = false;
    }

    ZrvHandleWrap hVolList;
    hVolList.GetHandle() = GetVolumeList();
    for (const VolumeChoice& choice : VolumeChoices()) {
        ZrvHandleWrap hVol;
        hVol.GetHandle() = FindVolume(hVolList, choice.first);
        // A volume missing from the library's list changes neither flag, so it cannot make the
        // selection count as incomplete.
        if (!hVol) {
            ZLV_LOG(L_FATAL, kLog, "Error : unable to find volume with role id %s", qUtf8Printable(choice.first));
            continue;
        }
        if (choice.second)
            nothingChecked = false;
        else
            allChecked = false;
    }

    if (nothingChecked) {
        ZLV_LOG(L_FATAL, kLog, "No volume has been selected");
        ShowWarning(QObject::tr(IDS_WPPL_WNG_NO_VOLUME_ERROR));
        SetOkEnabled(false);
        return;
    }
    // A migration as data disks skips the check of the operating system. ValidateVmOs() can switch
    // that mode on itself, and later changes then no longer reach it.
    if (!GetVal(ZlvZRVMigration_IsMigrateAsData, getZRLogic()->GetMigrationHandle(), false) &&
        !ValidateVmOs(allChecked)) {
        ZLV_LOG(L_FATAL, kLog, "Validate VM OS failed");
        return;
    }
    // Needed for the data-disks case, which skips ValidateVmOs(); after a successful check it only
    // repeats what was done there.
    HideWarning();
    SetOkEnabled(true);
}

// Returns true when the selection may be used, with the warning already cleared and OK enabled. On
// false it has set the warning and logged the reason, so the caller must leave both alone.
bool CSelectVolumesDlg::ValidateVmOs(bool allChecked)
{
    ZrvHandleWrap hMigration = getZRLogic()->GetMigrationHandle();
    ZLV_LOG(L_INFO, kLog, "Source computer layouts captured %u",
            unsigned(GetVal(ZlvZRVMigration_GetCapturedLayoutsCount, hMigration, 0)));
    const ZLV_INT32 result = GetVal(ZlvZRVMigration_ValidateVmOs, hMigration, ZLV_INT32(kVmOsAsDataDisks));
    ZLV_LOG(L_INFO, kLog, "VM operating system validation result %d", result);

    // A computer with several operating systems passes only if all rows found are checked; with a
    // single one unchecked, the same result leads to the warning below.
    if (result == kVmOsValid || (result == kVmOsMultipleOs && allChecked)) {
        const bool dataDisks = getZRModel()->isDataDisksMode();
        if (dataDisks)
            ZLV_LOG(L_INFO, kLog, "'Data disks' migration mode is enabled !");
        // Written as soon as validation succeeds, not on OK, so it stays set even if the dialog is
        // cancelled afterwards.
        ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_SetMigrateAsData, (hMigration, TO_ZLV_BOOL(dataDisks)));
        HideWarning();
        SetOkEnabled(true);
        return true;
    }

    // Used for any result not listed below. Several of the listed cases replace only the log line,
    // so the log tells them apart while the user reads the same general warning.
    const char* line = "Invalid warning: Unknown error";
    const char* warning = ID_TEXT_WNG_UNKNOWN_ERROR;
    switch (result) {
    case kVmOsAsDataDisks:
        line = "Invalid warning (must be validated before): Cannot get resulting VM, migrate as data disks";
        warning = ID_TEXT_WNG_TRANSFER_AS_DATA_DISKS;
        break;
    case kVmOsMultipleOs:
        line = "Multiple OS type computer configuration is detected. Suggest user to migrate all computer layouts";
        warning = ID_TEXT_WNG_MULTIPLE_OS_CONFIG;
        break;
    case kVmOsLayoutsNotCaptured:
        line = "Invalid warning (must be initially greyed): Boot layout or system layout are not selected by user";
        warning = ID_TEXT_WNG_OS_LAYOUTS_NOT_CAPTURED;
        break;
    case kVmOsHardwareChangesImpossible:
    case kVmOsHardwareChangesImpossible2:
        line = "Invalid warning (must be validated before): Apply hardware changes is impossible for VM OS";
        break;
    case kVmOsNotSupported:
        line = "Invalid warning (must be validated before): OS is not supported (used only for Windows VM OS)";
        break;
    case kVmOsOnDynamicVolume:
        line = "Invalid warning (must be validated before): OS lays on logical/dynamic volume(s)";
        break;
    case kVmOsNoData:
        line = "Invalid warning (must be validated before): Cannot retrieve the necessary data for VM OS";
        break;
    case kVmOsNoBootLoader:
        line = "Cannot find boot loader";
        warning = ID_TEXT_WNG_CANNOT_FIND_BOOT_LOADER;
        break;
    default:
        break;
    }
    ZLV_LOG(L_FATAL, kLog, "%s", line);
    ShowWarning(QObject::tr(warning));
    // With a free choice of volumes the user may go on with a selection that makes no machine.
    if (!getZRModel()->isCustomVolumesSelection())
        SetOkEnabled(false);
    return false;
}

void CSelectVolumesDlg::ShowWarning(const QString& text)
{
    m_pUi->m_lblWarningText->setText(text);
    m_pUi->m_lblWarning->show();
    m_pUi->m_lblWarningText->show();
}

void CSelectVolumesDlg::HideWarning()
{
    m_pUi->m_lblWarningText->clear();
    m_pUi->m_lblWarning->hide();
    m_pUi->m_lblWarningText->hide();
}

void CSelectVolumesDlg::SetOkEnabled(bool enabled)
{
    // button() returns null if the form's button box has no OK button.
    if (QPushButton* ok = m_pUi->m_dlgButtonBox->button(QDialogButtonBox::Ok))
        ok->setEnabled(enabled);
}

// Writes the state of the rows to the library and then closes the dialog. It works from the rows
// as they are now, looked up afresh, and not from the result of the last validation.
void CSelectVolumesDlg::accept()
{
    const LayoutChoices choices = CollectLayoutChoices();
    // Only logged: the layouts of such a disk are missing from the list below, so they keep the
    // selection they had.
    for (const quint32 number : choices.checkedDynamicDisks)
        ZLV_LOG(L_FATAL, kLog, "Warning : dynamic disk was checked id %u", number);
    // Unchecked layouts are written too; otherwise one selected on an earlier visit would stay
    // selected.
    for (const auto& layout : choices.layouts) {
        const ZRV_HANDLE hLayout = layout.first;
        ZRV_CHECKED_CALL_ASSERT(ZlvZRVSysCfgItem_SetSelected, (hLayout, TO_ZLV_BOOL(layout.second)));
    }
    ZrvHandleWrap hVolList;
    hVolList.GetHandle() = GetVolumeList();
    for (const VolumeChoice& choice : VolumeChoices()) {
        ZrvHandleWrap hVol;
        hVol.GetHandle() = FindVolume(hVolList, choice.first);
        // A volume that is not found keeps its selection, and the remaining ones are still
        // written.
        if (!hVol) {
            ZLV_LOG(L_FATAL, kLog, "Error : unable to find volume with role id %s", qUtf8Printable(choice.first));
            continue;
        }
        ZRV_CHECKED_CALL_ASSERT(ZlvZRVSysCfgItem_SetSelected, (hVol, TO_ZLV_BOOL(choice.second)));
    }
    // Comes last, so the selection is already written when exec() returns to the caller.
    QDialog::accept();
}
