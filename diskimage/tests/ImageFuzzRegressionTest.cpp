// Replays the inputs the image fuzzers stopped on (diskimage/fuzz/regressions/<target>).
#include "diskimage/fuzz/ImageFuzzInput.h"
#include "testsupport/FuzzRegressions.h"
#include "testsupport/TraceLogCapture.h"

namespace {

// Runs saved fuzzer inputs through the fuzz entry points as ordinary tests. Each parameter pairs a
// folder of inputs with the function that takes them, and the single test body replays that
// folder.
struct FuzzTarget {
    const char* folder;
    FuzzEntry entry;
};

void PrintTo(const FuzzTarget& target, std::ostream* os)
{
    *os << target.folder;
}

class ImageFuzzRegressionTest : public ::testing::TestWithParam<FuzzTarget> {
protected:
    // A fixture member, so log capture spans the whole replay of one target.
    TraceLogCapture m_Log;
};

TEST_P(ImageFuzzRegressionTest, SavedInputsRunCleanly)
{
    // The folder is joined to a source path fixed at compile time, so the replay does not depend
    // on the working directory.
    ReplayFuzzRegressions(QStringLiteral(ZLV_SOURCE_DIR "/diskimage/fuzz/regressions/") + GetParam().folder,
                          GetParam().entry);
}

INSTANTIATE_TEST_SUITE_P(Targets, ImageFuzzRegressionTest,
                         ::testing::Values(FuzzTarget{"vhd", fuzzVhdInput}, FuzzTarget{"vmdk", fuzzVmdkInput},
                                           FuzzTarget{"expanding", fuzzExpandingInput},
                                           FuzzTarget{"partition", fuzzPartitionInput},
                                           FuzzTarget{"descriptor", fuzzDescriptorInput}),
                         [](const ::testing::TestParamInfo<FuzzTarget>& info) {
                             // The folder name doubles as the test name suffix, so it has to be
                             // unique and free of punctuation.
                             return std::string(info.param.folder);
                         });

}  // namespace
