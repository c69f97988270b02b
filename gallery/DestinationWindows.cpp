// The destination page of the wizard and its volume selection dialog, over the migration-agent
// library's scenario backend: a source computer with two disks, LVM and dynamic volumes, a Windows
// guest, and a destination folder whose free space is not measured, as it lies below /dev (so the
// picture does not depend on the machine's disks).

#include "RelocorGUI/CRelocorWizardModel.h"
#include "RelocorGUI/SelectVolumesDlg.h"
#include "RelocorGUI/WizardPageId.h"
#include "gallery/Gallery.h"
#include "gallery/WizardPages.h"

namespace {

const char kScenario[] = R"({"source": {
    "computer": {"os": {"type": 2, "version": "0x809"}, "diskSpaceRequired": 21474836480,
                 "initialVmDirectory": "/dev/shm/zlv-gallery/VMs", "compatibility": {"batteryCheck": 0}},
    "disks": [
      {"number": 1, "size": 64424509440, "iface": 2, "devName": "/dev/sda", "layouts": [
        {"type": 1, "size": 524288000, "partitionNumber": 1, "fsType": 8, "fsLabel": "System Reserved",
         "total": 524288000, "used": 31457280},
        {"type": 1, "size": 63898124288, "partitionNumber": 2, "fsType": 8, "fsLabel": "Windows",
         "total": 63898124288, "used": 21474836480,
         "os": [{"type": 2, "fullName": "Windows 7 Professional", "active": true}]}]},
      {"number": 2, "size": 500107862016, "iface": 3, "devName": "/dev/sdb", "layouts": [
        {"type": 2, "size": 500107862016, "partitionNumber": 5, "fsType": 11, "fsLabel": "Backup",
         "total": 500107862016, "used": 104857600000, "selected": false}]}],
    "volumes": [
      {"type": 3, "guid": "{5f1a}", "fsLabel": "Mirror", "fsType": 8, "total": 1073741824, "used": 536870912},
      {"type": 4, "lvmGroup": "vg0", "lvmName": "/dev/vg0/home", "mountPoint": "/home", "fsType": 13,
       "total": 10737418240, "used": 2147483648, "selected": false}]}})";

QWidget* selectVolumes()
{
    CRelocorWizardModel* model = GalleryWizard::makeModel(kScenario, WizardSide::Client);
    if (!model)
        return GalleryWizard::failed();
    auto* dialog = new CSelectVolumesDlg(QStringLiteral("Relocor"), model, nullptr);
    model->setParent(dialog);
    dialog->prepare();
    return dialog;
}

QWidget* destinationPage()
{
    return GalleryWizard::widgetPage(GalleryWizard::makeModel(kScenario, WizardSide::Client), WP_DESTINATION_PATH);
}

} // namespace

ZLV_GALLERY_WINDOW("dialog-select-volumes", selectVolumes);
ZLV_GALLERY_WINDOW("page-destination", destinationPage);
