// Replays every saved fuzz input of the disk API (platform/kestrune/fuzz/regressions/<entry>).
#include "platform/kestrune/fuzz/KestruneFuzzInput.h"
#include "testsupport/FuzzRegressions.h"

namespace {

// ZLV_SOURCE_DIR must expand to a string literal, since it is joined to the next one at compile
// time; the closing slash lets each test append a bare folder name.
const QString kSaved = QStringLiteral(ZLV_SOURCE_DIR "/platform/kestrune/fuzz/regressions/");

TEST(KestruneFuzzRegressions, Disks)
{
    ReplayFuzzRegressions(kSaved + "disk", fuzzDiskInput);
}

TEST(KestruneFuzzRegressions, LvmMetadata)
{
    ReplayFuzzRegressions(kSaved + "lvm", fuzzLvmInput);
}

TEST(KestruneFuzzRegressions, ExtVolumes)
{
    // The folder alone picks the function its inputs go to: an input saved under "lvm" never
    // reaches fuzzExtInput.
    ReplayFuzzRegressions(kSaved + "ext", fuzzExtInput);
}

TEST(KestruneFuzzRegressions, MountTables)
{
    ReplayFuzzRegressions(kSaved + "mounts", fuzzMountsInput);
}

}   // namespace
