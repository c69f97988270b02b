// Replays the saved inputs of the document fuzzer (ZolvaneObjects/fuzz/document-regressions):
// each is read from the token stream and through a tree, and both must give the same document,
// warnings, errors and text.
#include "ZolvaneObjects/fuzz/DocumentFuzzInput.h"
#include "ZolvaneObjects/tests/XmlTestSupport.h"
#include "testsupport/FuzzRegressions.h"

namespace {

class DocumentStreamReadTest : public XmlTestBase {};

TEST_F(DocumentStreamReadTest, SavedInputsReadAsThroughATree)
{
    ReplayFuzzRegressions(QStringLiteral(ZLV_SOURCE_DIR "/ZolvaneObjects/fuzz/document-regressions"),
                          fuzzDocumentInput);
}

} // namespace
