// Every appliance, proxy-settings and user-profile document class loads its golden file, written
// from the documents' field tables, and saves it back canonically equal (xmllint --c14n), kept
// foreign elements included; a copy saves the same.
#include "ZolvaneObjects/CDispUser.h"
#include "ZolvaneObjects/tests/XmlTestSupport.h"

#include <functional>
#include <memory>

namespace {

// Runs one cycle of load, save, copy and save over a table of document classes. Each row pairs a
// fixture's base name with two factories that return CBaseNode pointers, so a single test body
// serves classes of different types. The body compares canonical XML twice: once for the loaded
// document's save, once for the save of a copy whose source is already destroyed. A further class
// joins with one row and a fixture file of the same name.
struct GoldenDocument {
    const char* fixture;
    std::function<CBaseNode*()> blank;
    std::function<CBaseNode*(const CBaseNode*)> copy;
};

template <class T>
GoldenDocument golden(const char* fixture)
{
    // The static_cast holds only because the test hands copy a node made by blank of the same row,
    // so both sides mean the same T.
    return {fixture, [] { return new T; }, [](const CBaseNode* n) { return new T(static_cast<const T*>(n)); }};
}

void PrintTo(const GoldenDocument& doc, std::ostream* os)
{
    *os << doc.fixture;
}

const GoldenDocument kDocuments[] = {
    golden<CAppliance>("appliance"),
    golden<CDispApplianceConfigs>("appliance-configs"),
    golden<CDispUserSettings>("user-settings"),
    golden<CDispInternetExplorerSettings>("system-settings"),
    golden<CDispProxySettings>("proxy-settings"),
    golden<CDispUserAccess>("user-access"),
    golden<CDispUserWorkspace>("user-workspace"),
    golden<CDispUser>("user-profile"),
};

class GoldenDocumentTest : public XmlTestBase, public ::testing::WithParamInterface<GoldenDocument> {
protected:
    static QString fixture(const char* name)
    {
        return QStringLiteral(ZLV_SOURCE_DIR "/ZolvaneObjects/tests/fixtures/documents/%1.xml").arg(name);
    }
};

TEST_P(GoldenDocumentTest, LoadSaveIsCanonicallyEqual)
{
    const GoldenDocument& doc = GetParam();
    QFile::copy(fixture(doc.fixture), path("golden.xml"));

    std::unique_ptr<CBaseNode> node(doc.blank());
    ASSERT_EQ(node->loadFromFile(path("golden.xml"), true), ZLV_S_OK) << qPrintable(node->GetErrorMessage());
    ASSERT_EQ(node->saveToFile(path("saved.xml"), true, true), ZLV_S_OK);
    const QByteArray golden = c14n("golden.xml");
    // Two empty results would compare equal, so the golden text must have content before the
    // comparisons mean anything.
    ASSERT_FALSE(golden.isEmpty());
    EXPECT_EQ(c14n("saved.xml"), golden);

    std::unique_ptr<CBaseNode> copy(doc.copy(node.get()));
    node.reset(); // the copy shares nothing with its source
    ASSERT_EQ(copy->saveToFile(path("copy.xml"), true, true), ZLV_S_OK);
    EXPECT_EQ(c14n("copy.xml"), golden);
}

INSTANTIATE_TEST_SUITE_P(Documents, GoldenDocumentTest, ::testing::ValuesIn(kDocuments),
                         [](const ::testing::TestParamInfo<GoldenDocument>& info) {
                             // GoogleTest does not accept a hyphen in a parameter name, so
                             // "appliance-configs" runs as "appliance_configs".
                             std::string name = info.param.fixture;
                             for (char& c : name)
                                 if (c == '-')
                                     c = '_';
                             return name;
                         });

} // namespace
