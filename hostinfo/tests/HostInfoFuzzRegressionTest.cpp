// Inputs the inventory's fuzzers stopped on, replayed through their entries.
#include "hostinfo/fuzz/HostInfoFuzzInputs.h"
#include "testsupport/FuzzRegressions.h"

namespace {

const QString kSaved = QStringLiteral(ZLV_SOURCE_DIR "/hostinfo/fuzz/regressions/");

TEST(HostInfoFuzzRegressions, VtdHookList)
{
    ReplayFuzzRegressions(kSaved + "vtdhook", fuzzVtdHookInput);
}

TEST(HostInfoFuzzRegressions, PciDeviceList)
{
    ReplayFuzzRegressions(kSaved + "pcilist", fuzzPciListInput);
}

} // namespace
