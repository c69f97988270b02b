// Crafted documents from outside: entity declarations, deep nesting and oversize files are
// refused before any tree is built, with the load's failure text and code, whether the document
// comes as a file or as text; documents inside the bounds still load.
#include "ZolvaneObjects/CUpdates.h"
#include "ZolvaneObjects/XmlLimits.h"
#include "ZolvaneObjects/tests/XmlTestSupport.h"

#include <QFile>

namespace {

const QByteArray kRoot = "ZolvaneUpdates";

QByteArray Nested(int levels)
{
    // The root element counts as the first level.
    return "<" + kRoot + ">" + QByteArray("<a>").repeated(levels - 1) + QByteArray("</a>").repeated(levels - 1) +
           "</" + kRoot + ">";
}

struct Crafted {
    const char* name;
    QByteArray document;
    QString refusal; // empty: the document loads
};

// One entity of 4,000 characters referenced 200,000 times: 800 KB that expand to 800 million.
QByteArray EntityExpansion()
{
    return "<?xml version=\"1.0\"?>\n<!DOCTYPE " + kRoot + " [\n<!ENTITY e \"" + QByteArray(4000, 'x') + "\">\n]>\n<" +
           kRoot + ">" + QByteArray("&e;").repeated(200000) + "</" + kRoot + ">\n";
}

const Crafted kRows[] = {
    {"entity_expansion", EntityExpansion(), "the document declares entities"},
    {"parameter_entity",
     "<!DOCTYPE " + kRoot + " [<!ENTITY % p \"<!ENTITY e 'x'>\"> %p;]><" + kRoot + ">&e;</" + kRoot + ">",
     "the document declares entities"},
    {"nested_100000_levels", Nested(100000), "elements are nested deeper than 256 levels"},
    {"nested_257_levels", Nested(257), "elements are nested deeper than 256 levels"},
    {"nested_256_levels", Nested(256), QString()},
    {"doctype_without_declarations", "<!DOCTYPE " + kRoot + "><" + kRoot + "/>", QString()},
};

void PrintTo(const Crafted& row, std::ostream* out)
{
    *out << row.name;
}

class XmlLimitsTest : public XmlTestBase, public ::testing::WithParamInterface<Crafted> {};

TEST_P(XmlLimitsTest, FileAndTextAreCheckedBeforeParsing)
{
    const Crafted& row = GetParam();
    write("list.xml", row.document);
    CUpdates fromFile;
    QFile file(path("list.xml"));
    CUpdates fromText;
    const ZLV_RESULT results[] = {fromFile.loadFromFile(&file, false), fromText.fromString(QString::fromUtf8(row.document))};
    for (const CUpdates* doc : {&fromFile, &fromText}) {
        SCOPED_TRACE(doc == &fromFile ? "file" : "text");
        const ZLV_RESULT result = results[doc == &fromFile ? 0 : 1];
        if (row.refusal.isEmpty()) {
            EXPECT_EQ(result, ZLV_S_OK) << qPrintable(doc->GetErrorMessage());
            continue;
        }
        EXPECT_EQ(result, ZLV_E_XML_LOAD);
        EXPECT_EQ(doc->getLoadResult(), ZLV_E_XML_LOAD);
        EXPECT_TRUE(doc->GetErrorMessage().startsWith("Error: " + row.refusal + ", line: "))
            << qPrintable(doc->GetErrorMessage());
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, XmlLimitsTest, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

class XmlSizeTest : public XmlTestBase {};

// A file beyond the bound is refused after reading one byte more than the bound.
TEST_F(XmlSizeTest, OversizeFileIsRefused)
{
    QFile file(path("big.xml"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<" + kRoot + ">");
    const QByteArray blanks(1 << 20, ' ');
    while (file.size() <= XmlLimits::MAX_DOCUMENT_SIZE)
        file.write(blanks);
    file.write("</" + kRoot + ">");
    file.close();

    CUpdates list;
    EXPECT_EQ(list.loadFromFile(&file, false), ZLV_E_XML_LOAD);
    EXPECT_EQ(list.GetErrorMessage(), "Error: the document is larger than 67108864 bytes, line: 0, column: 0.\n");
}

} // namespace
