// What validating the new VM's operating system finds for the systems of a source computer's
// configuration, as the wizard's question and the dialog's warning take it.

#include "platform/zragent/live/LiveSysCfg.h"

#include <gtest/gtest.h>

using namespace zrv;

namespace {

// Checks CheckVmOs against a table of small configurations. Each row lists volumes and the systems
// on them; Configuration() builds the object tree from it, and the one parameterised test compares
// the number CheckVmOs returns with the row's result. Rows differ in where root and boot lie, what
// is selected, which system is active and whether it has a boot loader.
enum VolumeType : uint64_t { Primary = 1, Lvm = 4 };

struct VolumeRow {
    const char* id;
    uint64_t type;
    bool selected;
};

struct SystemRow {
    const char* root;   // the volume that holds it
    const char* boot;   // its boot volume when apart, or ""
    bool active;
    bool bootLoader;
};

struct ValidateCase {
    const char* name;
    std::vector<VolumeRow> volumes;
    std::vector<SystemRow> systems;
    ZLV_INT32 result;
};

// Volumes are built first because systems are attached to them by id. For RootOnALogicalVolume, p1
// lands in the disk's layouts and lvm/vg/root in the configuration's own volumes; the latter's
// osList gets a system whose bootVolume is "p1".
std::shared_ptr<SSysCfg> Configuration(const ValidateCase& c)
{
    auto sysCfg = std::make_shared<SSysCfg>();
    auto disk = std::make_shared<SDisk>(Props{});
    std::map<std::string, std::shared_ptr<SVolume>> byId;
    for (const VolumeRow& row : c.volumes) {
        auto volume = std::make_shared<SVolume>(Props{{"id", Prop::of(std::string(row.id))}, {"type", Prop::of(row.type)}});
        volume->selection = row.selected ? ZLV_TERNARY_TRUE : ZLV_TERNARY_FALSE;
        // The map shares the object with the tree, so a system added through it later shows up in
        // the configuration.
        byId[row.id] = volume;
        if (row.type == Lvm)
            sysCfg->volumes.push_back(volume);
        else
            disk->layouts.push_back(volume);
    }
    // Added even when it has no layouts, as in RootAndBootOnOneLogicalVolume, where the only
    // volume is a logical one.
    sysCfg->disks.push_back(disk);
    for (const SystemRow& row : c.systems) {
        Props os{{"active", Prop::of(row.active)}, {"bootLoader", Prop::of(row.bootLoader)}};
        // The property is left out, not set empty, for a system whose boot files are not on a
        // volume of their own.
        if (*row.boot)
            os["bootVolume"] = Prop::of(std::string(row.boot));
        // at() throws for a root that names no listed volume, so a mistyped row fails instead of
        // testing a configuration without that system. The boot id is not checked this way.
        byId.at(row.root)->osList.push_back(std::make_shared<SObject>(Kind::OsInfo, std::move(os)));
    }
    return sysCfg;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ValidateCase; without it a failure would print the parameter as raw bytes.
void PrintTo(const ValidateCase& c, std::ostream* os)
{
    *os << c.name;
}

class LiveVmOsCheck : public testing::TestWithParam<ValidateCase> {};

TEST_P(LiveVmOsCheck, TellsWhatTheSelectionMakes)
{
    EXPECT_EQ(GetParam().result, CheckVmOs(*Configuration(GetParam())));
}

// The installer's LVM layout: /boot on partition 1, the root on a logical volume.
const ValidateCase kCases[] = {
    {"RootOnALogicalVolume", {{"p1", Primary, true}, {"lvm/vg/root", Lvm, true}}, {{"lvm/vg/root", "p1", true, true}}, 8},
    {"BootOnALogicalVolume", {{"p1", Primary, true}, {"lvm/vg/boot", Lvm, true}}, {{"p1", "lvm/vg/boot", true, true}}, 8},
    {"RootAndBootOnOneLogicalVolume", {{"lvm/vg/root", Lvm, true}}, {{"lvm/vg/root", "", true, true}}, 8},
    // The running system decides even when another one on a partition could boot.
    {"RunningOneOnALogicalVolume",
     {{"p1", Primary, true}, {"lvm/vg/root", Lvm, true}},
     {{"p1", "", false, true}, {"lvm/vg/root", "", true, true}},
     8},
    {"OtherOneOnALogicalVolume",
     {{"p1", Primary, true}, {"lvm/vg/old", Lvm, true}},
     {{"p1", "", true, true}, {"lvm/vg/old", "", false, true}},
     2},
    {"OtherOneOnALogicalVolumeAlone", {{"p1", Primary, false}, {"lvm/vg/old", Lvm, true}},
     {{"p1", "", true, true}, {"lvm/vg/old", "", false, true}}, 8},
    {"LogicalRootNotSelected", {{"p1", Primary, true}, {"lvm/vg/root", Lvm, false}},
     {{"lvm/vg/root", "p1", true, true}}, 1},
    {"RootOnAPartition", {{"p1", Primary, true}, {"p2", Primary, true}}, {{"p2", "p1", true, true}}, 2},
    {"BootNotSelected", {{"p1", Primary, false}, {"p2", Primary, true}}, {{"p2", "p1", true, true}}, 10},
    {"NoBootLoader", {{"p2", Primary, true}}, {{"p2", "", true, false}}, 10},
    {"NoSystem", {{"p1", Primary, true}}, {}, 1},
};

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, LiveVmOsCheck, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ValidateCase>& info) { return info.param.name; });

} // namespace
