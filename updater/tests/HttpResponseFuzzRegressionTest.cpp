// Replays the answers the HTTP response fuzzer stopped on (updater/fuzz/regressions/http).
#include "testsupport/FuzzRegressions.h"
#include "testsupport/TraceLogCapture.h"
#include "updater/fuzz/HttpResponseFuzzInput.h"

namespace {

TEST(HttpResponseFuzzRegressionTest, SavedAnswersAreReadCleanly)
{
    TraceLogCapture log;
    ReplayFuzzRegressions(QStringLiteral(ZLV_SOURCE_DIR "/updater/fuzz/regressions/http"), fuzzHttpResponseInput);
}

}  // namespace
