// Replays the answers the HTTP fuzzers stopped on (http/fuzz/regressions/).
#include "testsupport/FuzzRegressions.h"
#include "testsupport/TraceLogCapture.h"
#include "http/fuzz/HttpAnswerReaderFuzzInput.h"
#include "http/fuzz/HttpResponseFuzzInput.h"

namespace {

// Feeds each saved fuzz input through the function its fuzzer uses, one test for whole responses
// and one for answer framing, so an input that once stopped a fuzzer is tried again on every run.
TEST(HttpResponseFuzzRegressionTest, SavedAnswersAreReadCleanly)
{
    TraceLogCapture log;
    ReplayFuzzRegressions(QStringLiteral(ZLV_SOURCE_DIR "/http/fuzz/regressions/response"), fuzzHttpResponseInput);
}

TEST(HttpResponseFuzzRegressionTest, SavedAnswersAreFramedWithinBounds)
{
    ReplayFuzzRegressions(QStringLiteral(ZLV_SOURCE_DIR "/http/fuzz/regressions/answer_reader"),
                          fuzzHttpAnswerReaderInput);
}

}  // namespace
