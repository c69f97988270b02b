// The volume selection dialog over the scenario backend: what the tree lists, the rules of its
// check boxes, the validation with its warnings and OK, and what OK writes.

#include "WizardSession.h"

#include "RelocorGUI/SelectVolumesDlg.h"

#include "testsupport/ModalDialogs.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

using Dlg = CSelectVolumesDlg;

// Compared with the label character by character, like the other warning texts below, so a change
// of wording in the dialog has to be repeated here.
const char kNoVolume[] = "No volumes selected. Please select at least one volume to continue.";

// Disk 1 (SATA, /dev/sda): the active system's root, a swap partition, and four layouts that are
// not listed; disk 2: one layout whose selection is undefined; two LVM volumes, no dynamic ones.
const char kSource[] = R"(
    "disks": [
      {"number": 1, "size": 64000000000, "iface": 2, "devName": "/dev/sda", "layouts": [
        {"type": 1, "size": 1000, "partitionNumber": 1, "fsType": 13, "fsLabel": "root", "total": 1000, "used": 400,
         "os": [{"type": 9, "fullName": "Debian 12", "active": true}, {"type": 9, "fullName": "Old", "active": false}]},
        {"type": 2, "size": 1000, "partitionNumber": 5, "fsType": 12, "devName": "/dev/sda5", "selected": false},
        {"type": 1, "size": 0, "partitionNumber": 2, "fsLabel": "empty"},
        {"type": 3, "size": 1000, "partitionNumber": 3, "fsLabel": "dynamic"},
        {"type": 1, "size": 1000, "partitionNumber": 4, "fsLabel": "hidden", "customFlags": 1},
        {"type": 2, "size": 1000, "partitionNumber": 6, "fsLabel": "pv", "partitionType": 142}]},
      {"number": 2, "size": 1000, "iface": 12, "layouts": [
        {"type": 1, "size": 1000, "partitionNumber": 1, "fsType": 99, "fsLabel": "data", "selection": 0}]}],
    "volumes": [
      {"type": 4, "lvmGroup": "vg0", "lvmName": "/dev/vg0/home", "mountPoint": "/home", "fsType": 4},
      {"type": 4, "lvmGroup": "vg0", "lvmName": "/dev/vg0/swap", "selected": false}])";

// Builds the scenario around the fixed disks and volumes. The first argument adds members to the
// computer object, the second adds members beside "source"; both are JSON text without outer
// braces or a leading comma.
QByteArray dialogScenario(const QByteArray& computer = QByteArray(), const QByteArray& rest = QByteArray())
{
    QByteArray members = R"("os": {"type": 9})";
    // The comma is added only if something follows: "migrateAsData": 1 gives "os": {"type": 9},
    // "migrateAsData": 1, and an empty argument leaves the first member alone.
    if (!computer.isEmpty())
        members += ", " + computer;
    return "{\"source\": {\"computer\": {" + members + "}, " + kSource + "}" + (rest.isEmpty() ? "" : ", " + rest) + "}";
}

// The widgets a test works with. They belong to the dialog, so the pointers must not be kept after
// runDialog() has returned.
struct Opened {
    QTreeWidget* tree;
    QLabel* warning;
    QPushButton* ok;
    Dlg* dialog;
};

Opened parts(QWidget* modal)
{
    auto* dialog = qobject_cast<Dlg*>(modal);
    EXPECT_NE(dialog, nullptr);
    // The widgets are found by object name, so renaming one in the dialog breaks these tests at
    // run time and not when they are built.
    return {dialog->findChild<QTreeWidget*>("m_twPartitions"), dialog->findChild<QLabel*>("m_lblWarningText"),
            dialog->findChild<QDialogButtonBox*>("m_dlgButtonBox")->button(QDialogButtonBox::Ok), dialog};
}

// Runs the dialog; `act` sees it open, and closes it (else it is cancelled).
int runDialog(WizardSession& wizard, const std::function<void(Opened)>& act)
{
    Dlg dialog(QStringLiteral("Relocor"), wizard.model.get(), nullptr);
    // Has to be set up before exec(), which blocks in its own event loop until the dialog closes.
    // For the same reason the lambda may capture locals by reference.
    whenModalShown([&](QWidget* modal) {
        act(parts(modal));
        if (modal->isVisible())
            static_cast<QDialog*>(modal)->reject();
    });
    return dialog.exec();
}

QStringList childNames(QTreeWidgetItem* item)
{
    QStringList names;
    // A null item gives an empty list, so a missing tree item shows up as a failed comparison.
    for (int i = 0; item && i < item->childCount(); ++i)
        names << item->child(i)->text(0);
    return names;
}

QTreeWidgetItem* disk(const Opened& d, int index)
{
    // Disks are children of the first group and are counted from 0, so disk(d, 0) is the one shown
    // as "Disk 1".
    return d.tree->topLevelItem(0)->child(index);
}

bool warningShown(const Opened& d)
{
    // isHidden() looks at the label's own state and not at that of its parents. A label that is
    // shown but has no text does not count as a warning.
    return !d.warning->isHidden() && !d.warning->text().isEmpty();
}

TEST(SelectVolumesDialog, ListsWhatCanBeChosen)
{
    WizardSession wizard(WizardSide::Agent, WizardFlags::AgentDefaults, dialogScenario());
    ASSERT_EQ(wizard.initResult, 0);
    runDialog(wizard, [](Opened d) {
        // Inside the lambda an ASSERT leaves only the lambda; runDialog() then cancels the dialog
        // and the test comes to its end.
        ASSERT_EQ(d.tree->topLevelItemCount(), 2) << "no dynamic volumes: no group for them";
        EXPECT_EQ(d.tree->topLevelItem(0)->text(0), "Hard Disk Drives");
        EXPECT_EQ(d.tree->topLevelItem(1)->text(0), "LVM Volumes");
        EXPECT_EQ(d.tree->topLevelItem(0)->data(0, Dlg::ItemTypeRole).toInt(), Dlg::IT_GROUP);
        EXPECT_EQ(childNames(d.tree->topLevelItem(0)), (QStringList{"Disk 1", "Disk 2"}));
        // Two of six layouts remain. Those left out have size 0, type 3, customFlags 1 and
        // partitionType 142. The swap partition has no label, so its device name is shown.
        EXPECT_EQ(childNames(disk(d, 0)), (QStringList{"root", "/dev/sda5"}));
        // The first volume is shown by its mount point; the second has none and is shown by the
        // last part of /dev/vg0/swap.
        EXPECT_EQ(childNames(d.tree->topLevelItem(1)), (QStringList{"/home", "swap"}));

        QTreeWidgetItem* sda = disk(d, 0);
        EXPECT_EQ(sda->data(0, Dlg::ItemTypeRole).toInt(), Dlg::IT_DISK);
        EXPECT_EQ(sda->data(0, Dlg::ItemIdRole).toUInt(), 1u);
        // The bus name is derived from the interface number, here 2. A part without a value is
        // left out, so the second disk has no text at all.
        EXPECT_EQ(sda->data(0, Dlg::ItemInfoRole).toString(), "<b>Bus type:</b> SATA; <b>Device name:</b> /dev/sda");
        EXPECT_EQ(disk(d, 1)->data(0, Dlg::ItemInfoRole).toString(), "") << "bus 12 has no name, no device";
        EXPECT_TRUE(sda->flags() & Qt::ItemIsAutoTristate);
        // Qt derives the state of an auto-tristate item from its children: root is checked and
        // /dev/sda5 is not, so the disk is partly checked.
        EXPECT_EQ(sda->checkState(0), Qt::PartiallyChecked);

        QTreeWidgetItem* root = sda->child(0);
        EXPECT_EQ(root->data(0, Dlg::ItemTypeRole).toInt(), Dlg::IT_LAYOUT);
        EXPECT_EQ(root->data(0, Dlg::ItemIdRole).toUInt(), 1u);
        // The second column shows the name for the fsType number: 13 gives EXT4FS, 12 LINUXSWAP
        // and 4 EXT3FS, while 99 has no name and stays blank.
        EXPECT_EQ(root->text(1), "EXT4FS");
        EXPECT_EQ(sda->child(1)->text(1), "LINUXSWAP");
        EXPECT_EQ(disk(d, 1)->child(0)->text(1), "") << "a file system without a name";
        EXPECT_EQ(root->data(0, Dlg::ItemInfoRole).toString(),
                  "<b>Active operating system:</b> Debian 12<br><b>Operating system:</b> Old");
        // A disabled item cannot be changed by the user. Root is locked because it holds the
        // system marked active.
        EXPECT_FALSE(root->flags() & Qt::ItemIsEnabled) << "the running system stays in";
        EXPECT_TRUE(sda->child(1)->flags() & Qt::ItemIsEnabled);
        EXPECT_EQ(root->checkState(0), Qt::Checked);
        EXPECT_EQ(sda->child(1)->checkState(0), Qt::Unchecked);
        EXPECT_EQ(disk(d, 1)->child(0)->checkState(0), Qt::PartiallyChecked) << "selection 0 as the library gave it";

        QTreeWidgetItem* home = d.tree->topLevelItem(1)->child(0);
        EXPECT_EQ(home->data(0, Dlg::ItemTypeRole).toInt(), Dlg::IT_LVM_VOLUME);
        // The id joins group and volume name with a slash, and the name begins with one itself,
        // hence the double slash.
        EXPECT_EQ(home->data(0, Dlg::ItemIdRole).toString(), "vg0//dev/vg0/home");
        EXPECT_EQ(home->text(1), "EXT3FS");

        EXPECT_FALSE(warningShown(d)) << d.warning->text().toStdString();
        EXPECT_TRUE(d.ok->isEnabled());
        // Making an item current has to copy its information text to the label below the tree.
        d.tree->setCurrentItem(sda);
        EXPECT_EQ(d.dialog->findChild<QLabel*>("m_lblItemInfo")->text(), sda->data(0, Dlg::ItemInfoRole).toString());
    });
}

TEST(SelectVolumesDialog, TheRunningSystemCannotBeUncheckedUnlessChosenFreely)
{
    // Root stays checked only in the first row; the custom selection flag and a computer migrated
    // as data each release it.
    const struct {
        quint32 flags;
        const char* computer;
        Qt::CheckState root;
    } cases[] = {
        {WizardFlags::AgentDefaults, "", Qt::Checked},
        {WizardFlags::AgentDefaults | WizardFlags::CustomVolumeSelection, "", Qt::Unchecked},
        {WizardFlags::AgentDefaults, R"("migrateAsData": 1)", Qt::Unchecked},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        WizardSession wizard(WizardSide::Agent, c.flags, dialogScenario(c.computer));
        ASSERT_EQ(wizard.initResult, 0);
        runDialog(wizard, [&](Opened d) {
            QTreeWidgetItem* sda = disk(d, 0);
            // Setting an auto-tristate item to checked or unchecked passes that state on to its
            // children.
            sda->setCheckState(0, Qt::Checked);
            EXPECT_EQ(sda->child(1)->checkState(0), Qt::Checked) << "checking a disk checks its layouts";
            sda->setCheckState(0, Qt::Unchecked);
            EXPECT_EQ(sda->child(1)->checkState(0), Qt::Unchecked);
            // The unchecking has reached /dev/sda5 in every row; what differs is whether the
            // dialog keeps root checked against its disk.
            EXPECT_EQ(sda->child(0)->checkState(0), c.root);
        });
    }
}

TEST(SelectVolumesDialog, NothingCheckedStopsOkAlsoWhenChosenFreely)
{
    WizardSession wizard(WizardSide::Agent, WizardFlags::AgentDefaults | WizardFlags::CustomVolumeSelection,
                         dialogScenario());
    ASSERT_EQ(wizard.initResult, 0);
    runDialog(wizard, [](Opened d) {
        // The custom selection flag is needed here, because without it root would stay checked and
        // the selection could never become empty.
        disk(d, 0)->setCheckState(0, Qt::Unchecked);
        disk(d, 1)->setCheckState(0, Qt::Unchecked);
        // The second LVM volume starts unchecked, so this removes the last selected item.
        d.tree->topLevelItem(1)->child(0)->setCheckState(0, Qt::Unchecked);
        EXPECT_EQ(d.warning->text(), kNoVolume);
        EXPECT_TRUE(warningShown(d));
        EXPECT_FALSE(d.ok->isEnabled());
        // One checked volume is enough to withdraw the warning and enable OK again.
        d.tree->topLevelItem(1)->child(1)->setCheckState(0, Qt::Checked);
        EXPECT_FALSE(warningShown(d));
        EXPECT_TRUE(d.ok->isEnabled());
    });
    EXPECT_TRUE(wizard.log.contains("No volume has been selected"));
}

// A layout whose selection is undefined starts partly checked and becomes checked once handled.
TEST(SelectVolumesDialog, LayoutsAreNotTriState)
{
    WizardSession wizard(WizardSide::Agent, WizardFlags::AgentDefaults, dialogScenario());
    ASSERT_EQ(wizard.initResult, 0);
    runDialog(wizard, [](Opened d) {
        QTreeWidgetItem* data = disk(d, 1)->child(0);
        // A tree widget reports a new text by the same itemChanged signal as a new check state, so
        // the item is handled although its box was not touched.
        data->setText(0, "data (renamed)");   // any change of its first column
        EXPECT_EQ(data->checkState(0), Qt::Checked);
    });
}

// One validation result and what the dialog must make of it, given what is checked and whether
// volumes are chosen freely.
struct VmOsCase {
    // The number the scenario returns as the outcome of the operating system validation.
    int result;
    // False leaves one LVM volume unchecked, which matters for results that depend on a complete
    // selection.
    bool allChecked;
    bool custom;
    const char* warning;   // empty: none, OK on
    // A part of the log text that tells apart results sharing one warning, such as 5, 6 and 8.
    const char* logLine;
};

void PrintTo(const VmOsCase& c, std::ostream* os)
{
    *os << c.result;
}

class SelectVolumesVmOs : public testing::TestWithParam<VmOsCase> {};

TEST_P(SelectVolumesVmOs, WarnsByTheValidationResult)
{
    const VmOsCase& c = GetParam();
    const quint32 flags = WizardFlags::AgentDefaults | (c.custom ? quint32(WizardFlags::CustomVolumeSelection) : 0u);
    // The result is placed in the computer object as a bare number, for example "validateVmOs": 3.
    WizardSession wizard(WizardSide::Agent, flags, dialogScenario(R"("validateVmOs": )" + QByteArray::number(c.result)));
    ASSERT_EQ(wizard.initResult, 0);
    runDialog(wizard, [&](Opened d) {
        // Check everything (or leave the LVM swap volume out), which validates.
        disk(d, 0)->setCheckState(0, Qt::Checked);
        disk(d, 1)->setCheckState(0, Qt::Checked);
        // For a partial selection this volume is already unchecked, so the validation is then set
        // off by the changes to the disks above.
        d.tree->topLevelItem(1)->child(1)->setCheckState(0, c.allChecked ? Qt::Checked : Qt::Unchecked);
        // Tests the first character, so an empty string means that no warning is expected.
        if (*c.warning) {
            EXPECT_EQ(d.warning->text().toStdString(), c.warning);
            // A warning blocks OK in the normal mode, but with custom selection it merely informs
            // and OK stays enabled.
            EXPECT_EQ(d.ok->isEnabled(), c.custom);
        } else {
            EXPECT_FALSE(warningShown(d)) << d.warning->text().toStdString();
            EXPECT_TRUE(d.ok->isEnabled());
        }
    });
    // The log belongs to the session, which outlives the dialog, so it can be read after the
    // dialog has closed.
    EXPECT_TRUE(wizard.log.contains(c.logLine)) << wizard.log.text().toStdString();
    EXPECT_TRUE(wizard.log.contains(QStringLiteral("VM operating system validation result %1").arg(c.result)));
    if (!*c.warning) {
        // An accepted selection also sets the migrate-as-data option in the library; the journal
        // has to show that call although OK was never clicked.
        EXPECT_FALSE(wizard.scenario().calls("ZlvZRVMigration_SetMigrateAsData").isEmpty());
    }
}

const char kAsData[] =
    "The volumes you selected cannot be transferred to a Zolvane virtual machine, because neither of them contains an "
    "operating system or is an active volume. Please add a volume with an operating system or an active volume.";
const char kMultipleOs[] =
    "The source computer has more than one operating system. Please select all source computer volumes to ensure "
    "that all operating systems are transferred correctly.";
const char kNotCaptured[] =
    "The boot volume or system volume needed for virtual machine creation has not been selected. Please select all "
    "volumes to ensure that the source computer is transferred correctly.";
const char kUnknown[] =
    "The volumes you selected cannot be transferred to a Zolvane virtual machine. Please select all source computer "
    "volumes to ensure that the source computer is transferred correctly.";
const char kNoBootLoader[] =
    "The volumes you selected contain no boot loader files. Please select all source computer volumes to ensure that "
    "the source computer is transferred correctly.";

// Result 3 depends on the check boxes: with everything checked there is no warning, with one
// volume left out there is. Result 2 accepts a partial selection. The rows for 0 and 11 lie just
// outside 1 to 10 and show that an unknown number gets the general warning.
const VmOsCase kVmOsCases[] = {
    {1, true, false, kAsData, "Cannot get resulting VM, migrate as data disks"},
    {2, false, false, "", "VM operating system validation result 2"},
    {3, true, false, "", "VM operating system validation result 3"},
    {3, false, false, kMultipleOs, "Multiple OS type computer configuration is detected"},
    {3, false, true, kMultipleOs, "Validate VM OS failed"},
    {4, true, false, kNotCaptured, "Boot layout or system layout are not selected by user"},
    {5, true, false, kUnknown, "Apply hardware changes is impossible for VM OS"},
    {6, true, false, kUnknown, "OS is not supported (used only for Windows VM OS)"},
    {7, true, false, kUnknown, "Apply hardware changes is impossible for VM OS"},
    {8, true, false, kUnknown, "OS lays on logical/dynamic volume(s)"},
    {9, true, false, kUnknown, "Cannot retrieve the necessary data for VM OS"},
    {10, true, false, kNoBootLoader, "Cannot find boot loader"},
    {10, true, true, kNoBootLoader, "Cannot find boot loader"},
    {0, true, false, kUnknown, "Invalid warning: Unknown error"},
    {11, true, false, kUnknown, "Invalid warning: Unknown error"},
};

INSTANTIATE_TEST_SUITE_P(Results, SelectVolumesVmOs, testing::ValuesIn(kVmOsCases),
                         [](const testing::TestParamInfo<VmOsCase>& info) {
                             // The number alone would not be unique: result 3 occurs three times,
                             // as Result3All, Result3Some and Result3SomeCustom.
                             return "Result" + std::to_string(info.param.result) +
                                    (info.param.allChecked ? "All" : "Some") + (info.param.custom ? "Custom" : "");
                         });

// OK writes each layout by its own check box (a partly checked one counts as not selected) and
// each volume; Cancel writes nothing.
TEST(SelectVolumesDialog, OkWritesEachBoxAndCancelNothing)
{
    for (const bool ok : {true, false}) {
        SCOPED_TRACE(ok);
        WizardSession wizard(WizardSide::Agent, WizardFlags::AgentDefaults, dialogScenario());
        ASSERT_EQ(wizard.initResult, 0);
        const int result = runDialog(wizard, [&](Opened d) {
            // Reverses both LVM boxes, so a dialog that wrote back the original states would be
            // noticed.
            d.tree->topLevelItem(1)->child(0)->setCheckState(0, Qt::Unchecked);
            d.tree->topLevelItem(1)->child(1)->setCheckState(0, Qt::Checked);
            // The disk is partly checked, yet root has to be written as selected and /dev/sda5 as
            // not, so the disk's own state cannot be what is written.
            EXPECT_EQ(disk(d, 0)->checkState(0), Qt::PartiallyChecked);
            if (ok)
                d.ok->click();
        });
        // Without the click the dialog is still open when the lambda ends, and runDialog() cancels
        // it.
        EXPECT_EQ(result, ok ? QDialog::Accepted : QDialog::Rejected);
        QStringList written;
        // The second argument of each call, in journal order, forms one digit. After OK root and
        // swap give 1 and the three between them 0, hence "10001"; after Cancel there are no calls
        // and the string is empty.
        for (const QJsonObject& call : wizard.scenario().calls("ZlvZRVSysCfgItem_SetSelected"))
            written << QString::number(call.value("args").toArray().at(1).toInt());
        // root, sda5, data (never handled: partly checked), /home, swap
        EXPECT_EQ(written.join(""), ok ? "10001" : "");
    }
}

} // namespace
