// Replays the inputs the secret-mask fuzzer stopped on (common/fuzz/regressions/secret-mask).
#include "common/fuzz/SecretMaskFuzzInput.h"
#include "testsupport/FuzzRegressions.h"
#include "testsupport/TraceLogCapture.h"

namespace {

TEST(SecretMaskFuzzRegressionTest, SavedInputsMaskOnceAndStayInTheirBuffer)
{
    TraceLogCapture log;
    ReplayFuzzRegressions(QStringLiteral(ZLV_SOURCE_DIR "/common/fuzz/regressions/secret-mask"), fuzzSecretMask);
}

}  // namespace
