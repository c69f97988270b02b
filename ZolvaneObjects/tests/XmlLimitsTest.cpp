// Crafted documents from outside: entity declarations, deep nesting and oversize files are
// refused before any tree is built, with the load's failure text and code, whether the document
// comes as a file or as text; documents inside the bounds still load.
#include "ZolvaneObjects/CUpdates.h"
#include "ZolvaneObjects/XmlLimits.h"
#include "ZolvaneObjects/tests/XmlTestSupport.h"

#include <QElapsedTimer>
#include <QFile>

#include <limits>

namespace {

const QByteArray kRoot = "ZolvaneUpdates";

QByteArray Nested(int levels)
{
    // The root element counts as the first level.
    return "<" + kRoot + ">" + QByteArray("<a>").repeated(levels - 1) + QByteArray("</a>").repeated(levels - 1) +
           "</" + kRoot + ">";
}

// " a0=\"0\" a1=\"1\" ...": that many attributes of distinct names.
QByteArray Attributes(int count)
{
    QByteArray text;
    text.reserve(count * 12);
    for (int i = 0; i < count; ++i)
        text += " a" + QByteArray::number(i) + "=\"" + QByteArray::number(i) + "\"";
    return text;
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
    {"attributes_65", "<" + kRoot + Attributes(65) + "/>", "an element carries more than 64 attributes"},
    {"attributes_64", "<" + kRoot + Attributes(64) + "/>", QString()},
    {"attributes_64_with_quoted_markup",
     "<!DOCTYPE " + kRoot + " [<!-- a=\"1\" > -->]><" + kRoot + Attributes(63) + " z='=>\"'/>", QString()},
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

// One element of many attributes is refused on every road (the scanner's, the tree's from a file
// in UTF-8 or UTF-16, the tree's from text) in time that grows with the document's length: the
// least of interleaved runs of two sizes, four times apart, stays well under the sixteen times
// that looking for a repeated name among all the earlier ones costs.
TEST_F(XmlSizeTest, ManyAttributesOfOneElementCostTimeInProportion)
{
    const int small = 75000;
    const int large = 4 * small; // 300,000 attributes, 3.5 MB
    const struct Road {
        const char* name;
        QByteArray before; // what goes before the root element
        bool utf16;
        bool asText;
    } roads[] = {{"scanner", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", false, false},
                 {"tree, file", "<!-- a comment leaves it to the tree -->\n", false, false},
                 {"tree, UTF-16 file", "", true, false},
                 {"tree, text", "<!-- a comment -->\n", false, true}};
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        const auto document = [&](int count) {
            const QByteArray text = road.before + "<" + kRoot + Attributes(count) + "/>\n";
            if (!road.utf16)
                return text;
            const QString decoded = QString::fromUtf8(text);
            return QByteArray("\xff\xfe") +
                   QByteArray(reinterpret_cast<const char*>(decoded.utf16()), decoded.size() * 2);
        };
        const QByteArray texts[2] = {document(small), document(large)};
        write("small.xml", texts[0]);
        write("large.xml", texts[1]);
        const QString line = road.before.isEmpty() ? "line: 1, column: 1" : "line: 2, column: 1";
        const auto load = [&](int which) {
            CUpdates list;
            QElapsedTimer clock;
            clock.start();
            ZLV_RESULT result;
            if (road.asText) {
                result = list.fromString(QString::fromUtf8(texts[which]));
            } else {
                QFile file(path(which == 0 ? "small.xml" : "large.xml"));
                result = list.loadFromFile(&file, false);
            }
            const qint64 took = clock.nsecsElapsed();
            EXPECT_EQ(result, ZLV_E_XML_LOAD);
            EXPECT_EQ(list.GetErrorMessage(), "Error: an element carries more than 64 attributes, " + line + ".\n");
            return took;
        };
        qint64 least[2] = {std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::max()};
        // Repeated while the ratio is near its bound, and not once the larger document takes seconds.
        for (int run = 0; run < 7; ++run) {
            for (int which : {0, 1})
                least[which] = qMin(least[which], load(which));
            const double ratio = double(least[1]) / double(qMax<qint64>(least[0], 1));
            if ((run >= 2 && ratio < 7) || least[1] > 5000000000LL)
                break;
        }
        const double ratio = double(least[1]) / double(qMax<qint64>(least[0], 1));
        EXPECT_LT(ratio, 10.0) << "small " << least[0] << " ns, large " << least[1] << " ns";
        RecordProperty(std::string("ratio ") + road.name, std::to_string(ratio));
    }
}

} // namespace
