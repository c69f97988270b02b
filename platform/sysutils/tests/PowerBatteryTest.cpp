// Whether the computer runs on external power, read from a fixture tree of power supplies.

#include "common/HostRoot.h"
#include "platform/sysutils/PowerBattery.h"
#include "testsupport/TestFiles.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace {

// One power supply of the fixture. The name becomes its directory, and each other member becomes
// the content of the attribute file of the same name. A null scope leaves that file out, just as a
// null online does.
struct Supply {
    const char* name;
    const char* type;
    const char* online;   // null: no such attribute
    const char* scope;
};

// One fixture tree and the answer expected for it. The supplies create the class directory
// themselves through mkpath, so classDir matters only when the list is empty: it separates a
// missing directory from an empty one.
struct PowerCase {
    const char* name;
    bool classDir;
    std::vector<Supply> supplies;
    bool external;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PowerCase. A failing case then prints its name instead of raw bytes.
void PrintTo(const PowerCase& c, std::ostream* os) { *os << c.name; }

class PowerBatteryTest : public ::testing::TestWithParam<PowerCase> {
protected:
    // The host root outlives the test body, so it is reset here, where it also happens after an
    // ASSERT has left the body early.
    void TearDown() override { setHostRoot(QString()); }
};

TEST_P(PowerBatteryTest, ExternalPowerOrNoBatteryOfTheComputer)
{
    const PowerCase& c = GetParam();
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString dir = root.filePath(QStringLiteral("sys/class/power_supply"));
    if (c.classDir) {
        ASSERT_TRUE(QDir().mkpath(dir));
    }
    for (const Supply& s : c.supplies) {
        const QString supply = dir + QLatin1Char('/') + QLatin1String(s.name);
        ASSERT_TRUE(QDir().mkpath(supply));
        // As the kernel writes them: one line each.
        ASSERT_TRUE(writeFile(supply + QStringLiteral("/type"), QByteArray(s.type) + '\n'));
        ASSERT_TRUE(writeFile(supply + QStringLiteral("/status"), "Discharging\n"));
        if (s.online) {
            ASSERT_TRUE(writeFile(supply + QStringLiteral("/online"), QByteArray(s.online) + '\n'));
        }
        if (s.scope) {
            ASSERT_TRUE(writeFile(supply + QStringLiteral("/scope"), QByteArray(s.scope) + '\n'));
        }
    }
    setHostRoot(root.path());
    // Starts as the opposite of the expected answer, so a call that reports success without
    // setting its output fails the next check but one.
    bool external = !c.external;
    // Success is expected in every case, even without the class directory: a computer with no
    // supplies listed counts as externally powered and is not an error.
    EXPECT_EQ(Utils::GetPowerBatteryStatus(external), Global::ErrorSuccess);
    EXPECT_EQ(external, c.external);
}

// The two mouse cases show what scope does: a battery of scope Device alone gives true, but with
// BAT0 beside it the answer is false. The names become part of the test names, so they must be
// unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Supplies, PowerBatteryTest,
    ::testing::Values(
        PowerCase{"no_supply_class", false, {}, true},
        PowerCase{"no_supply", true, {}, true},
        PowerCase{"battery_alone", true, {{"BAT0", "Battery", nullptr, nullptr}}, false},
        PowerCase{"battery_and_mains_online", true,
                  {{"BAT0", "Battery", nullptr, nullptr}, {"AC", "Mains", "1", nullptr}}, true},
        PowerCase{"battery_and_mains_offline", true,
                  {{"AC", "Mains", "0", nullptr}, {"BAT0", "Battery", nullptr, nullptr}}, false},
        PowerCase{"usb_charger_online", true,
                  {{"BAT1", "Battery", nullptr, "System"}, {"ucsi-source-psy-1", "USB", "1", nullptr}}, true},
        PowerCase{"only_a_mouse_battery", true, {{"hidpp_battery_0", "Battery", nullptr, "Device"}}, true},
        PowerCase{"mouse_battery_beside_the_computers", true,
                  {{"hidpp_battery_0", "Battery", nullptr, "Device"}, {"BAT0", "Battery", nullptr, nullptr}}, false}),
    [](const ::testing::TestParamInfo<PowerCase>& info) { return std::string(info.param.name); });

} // namespace
