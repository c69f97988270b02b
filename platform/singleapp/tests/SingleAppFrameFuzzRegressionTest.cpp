// Replays the saved inputs of the single-instance message reader's fuzzer
// (platform/singleapp/fuzz/regressions).
#include "platform/singleapp/fuzz/SingleAppFrameFuzzInput.h"
#include "testsupport/FuzzRegressions.h"

namespace {

TEST(SingleAppFrameFuzzRegressionTest, SavedInputsAreReadWithinTheBound)
{
    ReplayFuzzRegressions(QStringLiteral(ZLV_SOURCE_DIR "/platform/singleapp/fuzz/regressions"),
                          fuzzSingleAppFrameInput);
}

}  // namespace
