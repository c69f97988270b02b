// Replays the inputs the tar.gz fuzzer stopped on (common/fuzz/regressions).
#include "common/fuzz/TarGzFuzzInput.h"
#include "testsupport/FuzzRegressions.h"
#include "testsupport/TraceLogCapture.h"

namespace {

TEST(TarGzFuzzRegressionTest, SavedInputsExtractInsideTheSandbox)
{
    TraceLogCapture log;
    ReplayFuzzRegressions(QStringLiteral(ZLV_SOURCE_DIR "/common/fuzz/regressions"), fuzzTarGzInput);
}

}  // namespace
