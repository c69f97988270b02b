/*
 * Checks how a virtual machine configuration takes on one of four numbered profiles and how it is
 * later compared with its profile. Each test builds a host and a configuration in memory; the host
 * gives CPU count and recommended memory, the configuration gives guest version and retina flag.
 * From these buildVmProfileSettings makes a table of property paths, each with one value per
 * profile type, and applyVmProfile writes one column of it into the configuration.
 * checkVmProfileSettings then reports whether a configuration still agrees with the table. The
 * tests share no changing state.
 */
#include "RelocorGUI/VmProfileSettings.h"

#include "platform/agentmodel/CVmConfiguration.h"
#include "platform/models/CHostHardwareInfo.h"

#include <gtest/gtest.h>

namespace {

// Differs from the fixed 1024 of profile 0, so a test can tell which of the two sources a memory
// value came from.
constexpr unsigned kRecommendedMemory = 3072;

std::unique_ptr<CHostHardwareInfo> hostWithCpus(unsigned cpus)
{
    auto host = std::make_unique<CHostHardwareInfo>();
    host->getCpu()->setNumber(cpus);
    host->getMemorySettings()->setRecommendedMaxVmMemory(kRecommendedMemory);
    return host;
}

std::unique_ptr<CVmConfiguration> configFor(unsigned osVersion, bool retina = false)
{
    auto config = std::make_unique<CVmConfiguration>();
    config->getVmSettings()->getVmCommonOptions()->setOsVersion(osVersion);
    config->getVmSettings()->getVmRuntimeOptions()->setHostRetinaEnabled(retina);
    return config;
}

TEST(VmProfileSettings, OnlyTheMiddleGuestVersionsTakeProfiles)
{
    // Both edges are tested from either side: 0x805 and 0x806, 0x80E and 0x80F. 0x906 shows that
    // the low byte alone does not decide, since 0x806 is accepted.
    const struct {
        unsigned version;
        bool supported;
    } rows[] = {{0x805, false}, {0x806, true}, {0x809, true}, {0x80E, true}, {0x80F, false}, {0x906, false}};
    for (const auto& row : rows)
        EXPECT_EQ(isVmProfileSupportedOs(row.version), row.supported) << std::hex << row.version;
}

TEST(VmProfileSettings, EveryTablePathIsSetByEachProfile)
{
    const auto host = hostWithCpus(8);
    for (unsigned type = 0; type < 4; ++type) {
        // A fresh configuration for each type, so a path that one profile fails to set cannot keep
        // the value of the one before.
        auto config = configFor(0x80C);
        ASSERT_EQ(applyVmProfile(type, *host, config.get()), VmProfileResult::Ok);
        const VmProfileSettings table = buildVmProfileSettings(*host, *config);
        // Stops here on a wrong size; with an empty table the loop below would pass without
        // checking anything.
        ASSERT_EQ(table.size(), 42);
        for (auto it = table.cbegin(); it != table.cend(); ++it) {
            const QVariant value = config->getPropertyValue(it.key());
            ASSERT_TRUE(value.isValid()) << qPrintable(it.key());
            // Compared as text because the number types may differ: the table holds signed values
            // for profile 0 and unsigned ones for the rest.
            EXPECT_EQ(value.toString(), it.value().at(int(type)).toString()) << qPrintable(it.key()) << " type " << type;
        }
        EXPECT_EQ(config->getVmSettings()->getVmProfile()->getType(), type);
    }
}

TEST(VmProfileSettings, CpusFollowTheHostAndProfileZeroKeepsTwo)
{
    // For profiles 1 to 3 the rows agree with half the host's CPUs, rounded down, but at least 2:
    // 3 CPUs give 1, raised to 2, and 8 give 4. Profile 0 stays at 2 even on 8.
    const struct {
        unsigned hostCpus;
        unsigned expected[4];
    } rows[] = {{2, {2, 2, 2, 2}}, {3, {2, 2, 2, 2}}, {8, {2, 4, 4, 4}}};
    for (const auto& row : rows) {
        const auto host = hostWithCpus(row.hostCpus);
        const VmProfileSettings table = buildVmProfileSettings(*host, *configFor(0x80A));
        const QList<QVariant> cpus = table.value(QStringLiteral("Hardware.Cpu.Number"));
        for (unsigned type = 0; type < 4; ++type) {
            EXPECT_EQ(cpus.at(int(type)).toUInt(), row.expected[type]) << row.hostCpus << " CPUs, type " << type;
            // Profile 0 holds signed values, the others unsigned ones.
            EXPECT_EQ(cpus.at(int(type)).userType(), type == 0 ? int(QMetaType::Int) : int(QMetaType::UInt));
        }
        const QList<QVariant> memory = table.value(QStringLiteral("Hardware.Memory.RAM"));
        EXPECT_EQ(memory.at(0), QVariant(1024));
        EXPECT_EQ(memory.at(2), QVariant(kRecommendedMemory));
    }
}

TEST(VmProfileSettings, VideoMemoryByGuestVersionAndRetina)
{
    // The step lies between 0x808 and 0x809. Below it all profiles get 256, with or without
    // retina; from 0x809 on, profiles 1 and 3 get 512, and retina lifts 0 and 2 to 512 as well.
    const struct {
        unsigned version;
        bool retina;
        unsigned expected[4];
    } rows[] = {
        {0x808, false, {256, 256, 256, 256}},
        {0x808, true, {256, 256, 256, 256}},
        {0x809, false, {256, 512, 256, 512}},
        {0x809, true, {512, 512, 512, 512}},
    };
    const auto host = hostWithCpus(4);
    for (const auto& row : rows) {
        for (unsigned type = 0; type < 4; ++type) {
            auto config = configFor(row.version, row.retina);
            ASSERT_EQ(applyVmProfile(type, *host, config.get()), VmProfileResult::Ok);
            EXPECT_EQ(config->getVmHardwareList()->getVideo()->getVideoMemorySize(), row.expected[type])
                << std::hex << row.version << " retina " << row.retina << " type " << type;
        }
    }
}

TEST(VmProfileSettings, TheGuestHypervisorFollowsTheSystemFamily)
{
    // A higher number does not mean yes: 0x901 and 0xF00 have the hypervisor, 0xA00 between them
    // does not.
    const struct {
        unsigned version;
        bool hypervisor;
    } rows[] = {{0x80B, false}, {0x80C, true}, {0x80E, true}, {0x901, true}, {0xF00, true}, {0x1003, true}, {0xA00, false}};
    const auto host = hostWithCpus(4);
    for (const auto& row : rows) {
        // Read from the table, not through applyVmProfile, which refuses guests that take no
        // profiles. Column 2 stands for the profile looked at here.
        const VmProfileSettings table = buildVmProfileSettings(*host, *configFor(row.version));
        EXPECT_EQ(table.value(QStringLiteral("Hardware.Cpu.VirtualizedHV")).at(2).toBool(), row.hypervisor)
            << std::hex << row.version;
    }
}

TEST(VmProfileSettings, RefusedProfilesChangeNothing)
{
    const auto host = hostWithCpus(8);
    // Type 4 is the first past the valid 0 to 3. The last row is wrong in both ways and expects
    // UnsupportedGuestOs, which fixes the order of the checks: guest first, then type.
    const struct {
        unsigned version;
        unsigned type;
        VmProfileResult result;
    } rows[] = {{0x80A, 4, VmProfileResult::InvalidParam}, {0x805, 1, VmProfileResult::UnsupportedGuestOs},
                {0x805, 4, VmProfileResult::UnsupportedGuestOs}};
    for (const auto& row : rows) {
        auto config = configFor(row.version);
        // A successful call clears this flag, so setting it lets the comparison show a refused
        // call that cleared it too early.
        config->getVmSettings()->getVmProfile()->setCustom(true);
        const QString before = config->toString(false, false);
        EXPECT_EQ(applyVmProfile(row.type, *host, config.get()), row.result);
        EXPECT_EQ(config->toString(false, false), before);
    }
}

TEST(VmProfileSettings, ApplyingMarksTheProfileNotCustom)
{
    const auto host = hostWithCpus(8);
    auto config = configFor(0x80A);
    config->getVmSettings()->getVmProfile()->setCustom(true);
    ASSERT_EQ(applyVmProfile(VMP_DEVELOPMENT, *host, config.get()), VmProfileResult::Ok);
    EXPECT_EQ(config->getVmSettings()->getVmProfile()->getType(), unsigned(VMP_DEVELOPMENT));
    EXPECT_FALSE(config->getVmSettings()->getVmProfile()->isCustom());
    EXPECT_EQ(config->getVmHardwareList()->getMemory()->getRamSize(), kRecommendedMemory);
}

// The expected results are 0 when the configuration agrees or the guest takes no profiles, 1 when
// a table path differs, and -1 when only changes are asked for and no table path has changed.
TEST(VmProfileSettings, CheckTellsAgreementChangeAndChangesOutsideTheTable)
{
    const auto host = hostWithCpus(8);
    auto applied = configFor(0x80A);
    ASSERT_EQ(applyVmProfile(VMP_ISOLATED, *host, applied.get()), VmProfileResult::Ok);
    const QString appliedText = applied->toString(false, false);
    // Copies go through the text form, so each starts equal to the applied configuration and can
    // be changed without touching it.
    auto copy = [&] {
        auto config = std::make_unique<CVmConfiguration>();
        config->fromString(appliedText);
        return config;
    };

    auto tableChanged = copy();
    ASSERT_TRUE(tableChanged->setPropertyValue(QStringLiteral("Settings.Tools.SharedProfile.UseMusic"), true, nullptr));
    auto outsideChanged = copy();
    ASSERT_TRUE(outsideChanged->setPropertyValue(QStringLiteral("Settings.General.Name"), QStringLiteral("other"), nullptr));
    // The odd CPU count shows that an unsupported guest gives 0 even though its values differ from
    // any profile.
    auto unsupported = configFor(0x80F);
    unsupported->getVmHardwareList()->getCpu()->setNumber(7);

    // The previous configuration matters only with onlyChanged set. The same tableChanged gives 1
    // against the applied one but -1 without a previous one, as no change can then be found.
    const struct {
        const char* what;
        const CVmConfiguration* config;
        const CVmConfiguration* previous;
        bool onlyChanged;
        int expected;
    } rows[] = {
        {"applied, whole table", applied.get(), nullptr, false, 0},
        {"one table path changed, whole table", tableChanged.get(), nullptr, false, 1},
        {"unsupported guest", unsupported.get(), applied.get(), false, 0},
        {"unsupported guest, only changed", unsupported.get(), applied.get(), true, 0},
        {"one table path changed, only changed", tableChanged.get(), applied.get(), true, 1},
        {"only a path outside the table changed", outsideChanged.get(), applied.get(), true, -1},
        {"nothing changed", applied.get(), applied.get(), true, -1},
        {"no previous configuration", tableChanged.get(), nullptr, true, -1},
    };
    for (const auto& row : rows)
        EXPECT_EQ(checkVmProfileSettings(*host, row.config, row.previous, row.onlyChanged), row.expected) << row.what;
}

TEST(VmProfileSettings, DiffNamesFullPaths)
{
    auto a = configFor(0x80A);
    auto b = configFor(0x80A);
    b->getVmSettings()->getVmRuntimeOptions()->getFullScreen()->setScaleViewMode(2);
    b->getVmHardwareList()->getCpu()->setNumber(6);
    // The expected order is that of the paths, not of the calls: the CPU number was changed last
    // but is listed first.
    EXPECT_EQ(a->diff(b.get()),
              QStringList({QStringLiteral("Hardware.Cpu.Number"), QStringLiteral("Settings.Runtime.FullScreen.ScaleViewMode")}));
}

} // namespace
