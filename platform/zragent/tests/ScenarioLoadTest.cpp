// The scenario reader over the inputs its fuzzer saved.

#include "platform/zragent/fuzz/ScenarioFuzzInput.h"

#include "testsupport/FuzzRegressions.h"

#include <gtest/gtest.h>

TEST(ScenarioLoad, SavedFuzzInputs)
{
    ReplayFuzzRegressions(QStringLiteral(ZRAGENT_FUZZ_REGRESSIONS), fuzzScenarioInput);
}
