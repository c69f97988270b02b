// Replays the answers the HTTP response fuzzer stopped on (http/fuzz/regressions/response).
#include "testsupport/FuzzRegressions.h"
#include "testsupport/TraceLogCapture.h"
#include "http/fuzz/HttpResponseFuzzInput.h"

namespace {

TEST(HttpResponseFuzzRegressionTest, SavedAnswersAreReadCleanly)
{
    TraceLogCapture log;
    ReplayFuzzRegressions(QStringLiteral(ZLV_SOURCE_DIR "/http/fuzz/regressions/response"), fuzzHttpResponseInput);
}

}  // namespace
