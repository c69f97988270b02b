// Inputs the network configuration's fuzzers stopped on, replayed through their entries.
#include "hostinfo/netconfig/fuzz/NetconfigFuzzInputs.h"
#include "testsupport/FuzzRegressions.h"

namespace {

const QString kSaved = QStringLiteral(ZLV_SOURCE_DIR "/hostinfo/netconfig/fuzz/regressions/");

TEST(NetconfigFuzzRegressions, IniFile)
{
    ReplayFuzzRegressions(kSaved + "ini", fuzzIniFileInput);
}

TEST(NetconfigFuzzRegressions, OlderSettings)
{
    ReplayFuzzRegressions(kSaved + "prefs", fuzzNetPrefsInput);
}

TEST(NetconfigFuzzRegressions, ConfigurationDocument)
{
    ReplayFuzzRegressions(kSaved + "config", fuzzNetConfigInput);
}

} // namespace
