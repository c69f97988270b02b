// Replays every saved fuzz input (ZolvaneObjects/fuzz/regressions) through the event readers.
#include "ZolvaneObjects/fuzz/EventFuzzInput.h"
#include "ZolvaneObjects/tests/XmlTestSupport.h"
#include "testsupport/FuzzRegressions.h"

namespace {

class EventFuzzRegressionTest : public XmlTestBase {};

TEST_F(EventFuzzRegressionTest, SavedInputsReadCleanly)
{
    ReplayFuzzRegressions(QStringLiteral(ZLV_SOURCE_DIR "/ZolvaneObjects/fuzz/regressions"), fuzzEventInput);
}

} // namespace
