// Replays the update lists and configurations the update-list fuzzer stopped on
// (updater/fuzz/regressions/update-list) through patchwarden's check.
#include "testsupport/FuzzRegressions.h"
#include "testsupport/TraceLogCapture.h"
#include "updater/fuzz/UpdateListFuzzInput.h"

namespace {

TEST(UpdateListFuzzRegressionTest, SavedListsAreCheckedCleanly)
{
    TraceLogCapture log;
    ReplayFuzzRegressions(QStringLiteral(ZLV_SOURCE_DIR "/updater/fuzz/regressions/update-list"), fuzzUpdateListInput);
}

}  // namespace
