// The destination page keeps the disk, layout and volume selection and the create-a-VM flag across
// a new reading of the source computer (Refresh). The scenario's "reinit" readings stand for what
// the library finds on each new reading; their selections start as the library's defaults.

#include "DestinationPageSession.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

const int kWaitMs = 20000;

// Two disks (1: 1000 bytes with a primary and a logical layout; 2: 2000 bytes with one layout)
// and two LVM volumes, the user's choice differing from the defaults.
const char kDisks[] = R"([
    {"number": 1, "size": 1000, "layouts": [
        {"type": 1, "size": 100, "partitionNumber": 1, "selected": true},
        {"type": 2, "size": 100, "partitionNumber": 5, "selected": false}]},
    {"number": 2, "size": 2000, "layouts": [
        {"type": 1, "size": 100, "partitionNumber": 1, "selected": false}]}])";
const char kVolumes[] = R"([
    {"type": 4, "lvmGroup": "vg0", "lvmName": "/dev/vg0/a", "selected": false},
    {"type": 4, "lvmGroup": "vg0", "lvmName": "/dev/vg0/b", "selected": true}])";
// The same disks as the library reads them anew: everything selected.
const char kDisksRead[] = R"([
    {"number": 1, "size": 1000, "layouts": [
        {"type": 1, "size": 100, "partitionNumber": 1}, {"type": 2, "size": 100, "partitionNumber": 5}]},
    {"number": 2, "size": 2000, "layouts": [{"type": 1, "size": 100, "partitionNumber": 1}]}])";
const char kVolumesRead[] = R"([
    {"type": 4, "lvmGroup": "vg0", "lvmName": "/dev/vg0/a"}, {"type": 4, "lvmGroup": "vg0", "lvmName": "/dev/vg0/b"}])";

QByteArray reading(const QByteArray& disks, const QByteArray& volumes = kVolumesRead)
{
    return R"({"disks": )" + disks + R"(, "volumes": )" + volumes + "}";
}

QByteArray selectionScenario(const QByteArray& disks, const QList<QByteArray>& readings,
                             const QByteArray& rest = QByteArray())
{
    QByteArray reinit;
    for (const QByteArray& r : readings)
        reinit += (reinit.isEmpty() ? "" : ", ") + r;
    return R"({"source": {"computer": {"os": {"type": 2}, "migrateAsData": 1}, "disks": )" + disks +
           R"(, "volumes": )" + kVolumes + R"(, "reinit": [)" + reinit + R"(]},
              "notify": {"ZlvZRVMigration_InitializeComputer": [[5, "0x8000000", 0]]})" +
           (rest.isEmpty() ? QByteArray() : ", " + rest) + "}";
}

// Refresh, and wait until the reading has been handled.
void refresh(DestinationPageSession& s)
{
    s.button("m_pbRefresh")->click();
    ASSERT_TRUE(settle([&] { return s.page->PendingRequirements() == 0; }, kWaitMs));
}

// What ZlvZRVSysCfgItem_SetSelected was given, in order ("1" selected, "0" not).
QString applied(DestinationPageSession& s)
{
    return s.args("ZlvZRVSysCfgItem_SetSelected", 1).join("");
}

struct RestoreCase {
    const char* name;
    const char* disks;      // the source as first read
    QByteArray read;        // what the new reading finds
    const char* applied;    // the selections applied, in order
    const char* logLine;    // empty: no failure
};

void PrintTo(const RestoreCase& c, std::ostream* os)
{
    *os << c.name;
}

class DestinationRestore : public testing::TestWithParam<RestoreCase> {};

TEST_P(DestinationRestore, AppliesTheSavedChoiceToTheSameDisks)
{
    const RestoreCase& c = GetParam();
    DestinationPageSession s(WizardSide::Agent, WizardFlags::AgentDefaults, selectionScenario(c.disks, {c.read}));
    ASSERT_TRUE(s.ready());
    s.enter();
    refresh(s);
    EXPECT_EQ(applied(s), c.applied);
    // The create-a-VM flag always comes back: no VM was to be made, so the data-disks mode is set.
    EXPECT_EQ(s.args("ZlvZRVMigration_SetMigrateAsData", 1), QStringList{"1"});
    if (*c.logLine)
        EXPECT_TRUE(s.wizard.log.contains(c.logLine)) << s.wizard.log.text().toStdString();
    else
        EXPECT_FALSE(s.wizard.log.contains("sync failed")) << s.wizard.log.text().toStdString();
}

const RestoreCase kRestoreCases[] = {
    {"Unchanged", kDisks, reading(kDisksRead), "10001", ""},
    {"DiskAdded", kDisks,
     reading(R"([{"number": 1, "size": 1000}, {"number": 2, "size": 2000}, {"number": 3, "size": 10}])"), "",
     "syncronize disk list error: disk list changed"},
    {"DiskNumberChanged", kDisks,
     reading(R"([{"number": 1, "size": 1000, "layouts": [{"type": 1, "size": 100}, {"type": 2, "size": 100}]},
                 {"number": 7, "size": 2000}])"),
     "10", "sync failed: disk number differs at index 1"},
    {"SizeChangedAtDisk2", kDisks,
     reading(R"([{"number": 1, "size": 1000, "layouts": [{"type": 1, "size": 100}, {"type": 2, "size": 100}]},
                 {"number": 2, "size": 2001, "layouts": [{"type": 1, "size": 100}]}])"),
     "10", "sync failed: disk 2000 capacity was changed"},
    {"VolumeAdded", kDisks,
     reading(kDisksRead, R"([{"type": 4, "lvmGroup": "vg0", "lvmName": "/dev/vg0/a"}, {"type": 3, "guid": "g"},
                             {"type": 4, "lvmGroup": "vg0", "lvmName": "/dev/vg0/b"}])"),
     "100", "syncronize volumes list error: volumes list changed"},
    // A layout of another type is not saved: the disk's layouts count as changed.
    {"OtherLayoutType",
     R"([{"number": 1, "size": 1000, "layouts": [
            {"type": 1, "size": 100, "selected": true}, {"type": 3, "size": 100}]},
         {"number": 2, "size": 2000, "layouts": [{"type": 1, "size": 100, "selected": false}]}])",
     reading(R"([{"number": 1, "size": 1000, "layouts": [{"type": 1, "size": 100}, {"type": 3, "size": 100}]},
                 {"number": 2, "size": 2000, "layouts": [{"type": 1, "size": 100}]}])"),
     "001", "sync failed: layouts differs for disk 1"},
};

INSTANTIATE_TEST_SUITE_P(Cases, DestinationRestore, testing::ValuesIn(kRestoreCases),
                         [](const testing::TestParamInfo<RestoreCase>& info) { return std::string(info.param.name); });

// The selection the library holds after a restore: layouts of each disk, then the volumes.
QString librarySelection(DestinationPageSession& s)
{
    QString out;
    ZrvHandleWrap hSysCfg;
    ZrvHandleWrap hDisks;
    ZrvHandleWrap hVolumes;
    ZlvZRAgent_GetSysCfg(s.wizard.logic()->GetAgentHandle(), &hSysCfg.GetHandle());
    ZlvZRVSysCfg_GetDiskList(hSysCfg, &hDisks.GetHandle());
    ZlvZRVSysCfg_GetVolumeList(hSysCfg, &hVolumes.GetHandle());
    auto each = [&out](ZRV_HANDLE list, const std::function<void(ZRV_HANDLE)>& visit) {
        ZLV_UINT32 count = 0;
        ZlvZRVHndlList_GetItemsCount(list, &count);
        for (ZLV_UINT32 i = 0; i < count; ++i) {
            ZrvHandleWrap item;
            ZlvZRVHndlList_GetItem(list, i, &item.GetHandle());
            visit(item);
        }
    };
    auto selection = [&out](ZRV_HANDLE item) {
        ZLV_UINT32 value = 0;
        ZlvZRVSysCfgItem_GetSelection(item, &value);
        out += QString::number(value);
    };
    each(hDisks, [&](ZRV_HANDLE disk) {
        ZrvHandleWrap layouts;
        ZlvZRVSysCfgDisk_GetVolumeList(disk, &layouts.GetHandle());
        each(layouts, selection);
    });
    each(hVolumes, selection);
    return out;
}

TEST(DestinationSelection, TheLibraryHoldsTheRestoredChoice)
{
    DestinationPageSession s(WizardSide::Agent, WizardFlags::AgentDefaults, selectionScenario(kDisks, {reading(kDisksRead)}));
    ASSERT_TRUE(s.ready());
    s.enter();
    EXPECT_EQ(librarySelection(s), "21112");
    refresh(s);
    EXPECT_EQ(librarySelection(s), "21112") << "read anew as all selected, then set back";
    bool asData = false;
    ZLV_BOOL value = ZLV_FALSE;
    ZlvZRVMigration_IsMigrateAsData(s.wizard.logic()->GetMigrationHandle(), &value);
    asData = value != ZLV_FALSE;
    EXPECT_TRUE(asData);
}

// A save that fails half-way keeps the lists saved before, which the next restore applies.
TEST(DestinationSelection, AFailedSaveKeepsTheEarlierChoice)
{
    // Layout lists are read twice per refresh and once by the test: the sixth read is the second
    // save's first.
    DestinationPageSession s(WizardSide::Agent, WizardFlags::AgentDefaults,
                             selectionScenario(kDisks, {reading(kDisksRead)},
                                               R"("results": {"ZlvZRVSysCfgDisk_GetVolumeList#6": {"rc": "0x80000001"}})"));
    ASSERT_TRUE(s.ready());
    s.enter();
    refresh(s);
    ASSERT_EQ(applied(s), "10001");

    // The user deselects the first layout of disk 1; the next save fails before it is read.
    {
        ZrvHandleWrap hSysCfg, hDisks, hDisk, hLayouts, hLayout;
        ZlvZRAgent_GetSysCfg(s.wizard.logic()->GetAgentHandle(), &hSysCfg.GetHandle());
        ZlvZRVSysCfg_GetDiskList(hSysCfg, &hDisks.GetHandle());
        ZlvZRVHndlList_GetItem(hDisks, 0, &hDisk.GetHandle());
        ASSERT_EQ(ZlvZRVSysCfgDisk_GetVolumeList(hDisk, &hLayouts.GetHandle()), 0);
        ZlvZRVHndlList_GetItem(hLayouts, 0, &hLayout.GetHandle());
        ZlvZRVSysCfgItem_SetSelected(hLayout, ZLV_FALSE);
    }
    refresh(s);
    EXPECT_TRUE(s.wizard.log.contains("Error : Unable to get disk's layout list. error 0x80000001"));
    EXPECT_EQ(applied(s), "10001" "0" "10001") << "the test's own change, then the earlier choice again";
}

} // namespace
