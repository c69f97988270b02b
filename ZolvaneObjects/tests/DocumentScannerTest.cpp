// Utf8XmlScanner against QXmlStreamReader: what the scanner accepts reads token by token as the
// stream reader reads it and gives the elements the DOM parser gives (fuzzScannerInput aborts on
// any difference), what it declines is read through a tree, and the documents the classes write
// are all scanned.
#include "ZolvaneObjects/CUpdates.h"
#include "ZolvaneObjects/Utf8XmlScanner.h"
#include "ZolvaneObjects/XmlLimits.h"
#include "ZolvaneObjects/fuzz/ScannerFuzzInput.h"
#include "ZolvaneObjects/tests/XmlTestSupport.h"
#include "testsupport/FuzzRegressions.h"

#include <QBuffer>
#include <QXmlStreamReader>

namespace {

// Pins down which input the scanner takes, from one-line documents through blocks of code points
// up to a whole saved list. The small documents go to the accept check and then, as the same
// bytes, to the fuzz entry point. The list tests work a level higher: they load one document from
// text, file and device and compare what toString gives afterwards. The fixture adds nothing of
// its own to XmlTestBase, whose helpers place and read the files.
class DocumentScannerTest : public XmlTestBase {};

void compareReaders(const QByteArray& bytes)
{
    fuzzScannerInput(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
}

// Reads to the end because the stream reader reports an error when it reaches it, not on
// construction. atEnd() also turns true after an error, so the loop stops on broken input and
// hasError() tells the two endings apart.
bool streamReaderAccepts(const QByteArray& bytes)
{
    QXmlStreamReader reader(bytes);
    while (!reader.atEnd())
        reader.readNext();
    return !reader.hasError();
}

// The depth counts the root: nested(2) is <e><e></e></e>.
QByteArray nested(int depth)
{
    return QByteArray("<e>").repeated(depth) + QByteArray("</e>").repeated(depth);
}

TEST_F(DocumentScannerTest, ReadsPlainDocumentsAndLeavesTheRestToTheStreamReader)
{
    const struct {
        const char* name;
        // Rows with zero bytes pass an explicit length, since a plain literal would end at the
        // first zero. The NUL row has 3 + 1 + 4 = 8 bytes.
        QByteArray bytes;
        // False means declined, not malformed: the comment, CDATA and character reference rows are
        // well-formed XML.
        bool scanned;
    } rows[] = {
        {"elements only", "<a><b/><c></c></a>", true},
        {"declaration", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a/>", true},
        {"declaration in other quotes and case", "<?xml version='1.0' encoding='utf-8' ?><a/>", true},
        {"declaration without encoding", "<?xml version=\"1.0\"?><a/>", true},
        {"byte order mark", "\xef\xbb\xbf<?xml version=\"1.0\"?><a/>", true},
        {"white space around everything", " \n<a >\n <b\tc = \"1\"\n/> </a\n>\n\t", true},
        {"entities", "<a b=\"&lt;&gt;&amp;&quot;&apos;\">&lt;&gt;&amp;&quot;&apos;</a>", true},
        {"tabs and line feeds in text", "<a>\tx\ny\n</a>", true},
        {"quotes inside values", "<a b='\"' c=\"'\"/>", true},
        {"markup characters that need no escape", "<a b=\"x>y\">] ]] ]> x>y</a>", true},
        {"names of all kinds", "<_a.b-1><Z9 _x.y-z=\"1\"/></_a.b-1>", true},
        {"UTF-8", "<a b=\"\xc3\xa9\">\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xef\xb7\x90 \xf4\x8f\xbf\xbf</a>", true},
        {"space beyond ASCII", "<a>\xc2\xa0\xe2\x80\x83</a>", true},
        {"deepest nesting", nested(XmlLimits::MAX_DEPTH), true},

        {"too deep", nested(XmlLimits::MAX_DEPTH + 1), false},
        {"nothing", "", false},
        {"white space only", " \n", false},
        {"unclosed", "<a><b></b>", false},
        {"mismatched end", "<a><b></a></b>", false},
        {"second root", "<a/><b/>", false},
        {"text after the root", "<a/>x", false},
        {"text before the root", "x<a/>", false},
        {"duplicate attribute", "<a b=\"1\" b=\"2\"/>", false},
        {"attributes without space", "<a b=\"1\"c=\"2\"/>", false},
        {"attribute without value", "<a b/>", false},
        {"'<' in a value", "<a b=\"<\"/>", false},
        {"unknown entity", "<a>&nbsp;</a>", false},
        {"entity without end", "<a>&amp</a>", false},
        {"character reference", "<a>&#65;</a>", false},
        {"']]>' in text", "<a>x]]>y</a>", false},
        {"comment", "<a><!-- c --></a>", false},
        {"processing instruction", "<a><?p d?></a>", false},
        {"CDATA", "<a><![CDATA[x]]></a>", false},
        {"DTD", "<!DOCTYPE a><a/>", false},
        {"namespace declaration", "<a xmlns=\"urn:x\"/>", false},
        {"prefixed name", "<x:a xmlns:x=\"urn:x\"/>", false},
        {"reserved attribute name", "<a xml-b=\"1\"/>", false},
        {"tab in a value", "<a b=\"x\ty\"/>", false},
        {"line feed in a value", "<a b=\"x\ny\"/>", false},
        {"carriage return", "<a>\r\n</a>", false},
        {"control character", "<a>\x01</a>", false},
        {"NUL", QByteArray("<a>\0</a>", 8), false},
        {"U+FFFE", "<a>\xef\xbf\xbe</a>", false},
        {"U+FFFF in a value", "<a b=\"\xef\xbf\xbf\"/>", false},
        {"overlong form", "<a>\xc0\x80</a>", false},
        {"surrogate", "<a>\xed\xa0\x80</a>", false},
        {"beyond U+10FFFF", "<a>\xf4\x90\x80\x80</a>", false},
        {"truncated sequence", "<a>\xe2\x82</a>", false},
        {"name beyond ASCII", "<\xc3\xa9/>", false},
        {"version 1.1", "<?xml version=\"1.1\"?><a/>", false},
        {"other encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xe9</a>", false},
        {"standalone", "<?xml version=\"1.0\" standalone=\"yes\"?><a/>", false},
        {"declaration not at the start", " <?xml version=\"1.0\"?><a/>", false},
        {"UTF-16", QByteArray("<\0a\0/\0>\0", 8), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Utf8XmlScanner::accepts(row.bytes), row.scanned);
        // The check runs one way. The scanner may decline a document that the stream reader takes,
        // but it must not accept one that the stream reader refuses.
        if (row.scanned) {
            EXPECT_TRUE(streamReaderAccepts(row.bytes));
        }
        // Comes last because a difference ends the whole program; by then a wrong accept decision
        // has already been reported under the row's name.
        compareReaders(row.bytes);
    }
}

// Every character beyond ASCII that the stream reader takes as it stands, the scanner takes the
// same, in text and in attribute values; the two it refuses, the scanner declines, and a byte
// order mark inside the document it leaves to the tree.
TEST_F(DocumentScannerTest, EveryCodePointAsTheStreamReaderReadsIt)
{
    // Blocks of 0x1000 keep the documents small and let a failure name its range. The last block
    // starts at 0x10F080, and the inner bound cuts it off at 0x10FFFF.
    for (uint start = 0x80; start < 0x110000; start += 0x1000) {
        QString block;
        // Surrogates are skipped because a lone one has no UTF-8 form. Their range is half a block
        // long, so no block ends up empty. Noncharacters of the higher planes, such as U+1FFFE,
        // stay in.
        for (uint c = start; c < start + 0x1000 && c < 0x110000; ++c)
            if ((c < 0xD800 || c > 0xDFFF) && c != 0xFFFE && c != 0xFFFF && c != 0xFEFF)
                block += QString::fromUcs4(&c, 1);
        const QByteArray utf8 = block.toUtf8();
        for (const QByteArray& document : {"<a>" + utf8 + "</a>", "<a b=\"" + utf8 + "\"/>"}) {
            ASSERT_TRUE(Utf8XmlScanner::accepts(document)) << std::hex << start;
            compareReaders(document);
        }
    }
    for (const ushort c : {0xFFFE, 0xFFFF, 0xFEFF}) {
        const QByteArray utf8 = QString(QChar(c)).toUtf8();
        for (const QByteArray& document : {"<a>" + utf8 + "</a>", "<a b=\"" + utf8 + "\"/>"}) {
            EXPECT_FALSE(Utf8XmlScanner::accepts(document));
            EXPECT_EQ(streamReaderAccepts(document), c == 0xFEFF);
        }
    }
}

// A list as the classes write it, with markup characters and text beyond ASCII, is scanned; read
// from a file with CRLF line ends (the file's text mode drops the carriage returns) it gives the
// same document, and from a device that keeps them, the document its text gives.
TEST_F(DocumentScannerTest, ListsTheClassesWriteAreScanned)
{
    CUpdates list;
    auto* product = new CUpdProduct;
    // The literal is split after \x9c because a hex escape takes in every hex digit that follows,
    // and the "be" of the next word would become part of it.
    product->setProductName(QString::fromUtf8("Zolvane \xc3\x9c" "bersetzer & <Co>"));
    auto* version = new CUpdProductVersion;
    version->setMajor(10);
    version->setStringRepresentation("10.0");
    for (int i = 0; i < 3; ++i) {
        auto* update = new CUpdate;
        update->setUpdateName({QString::fromUtf8("de_DE#Aktualisierung \xe2\x80\x9e%1\xe2\x80\x9c").arg(i)});
        // A raw "]]>" in element text, or a raw tab or line feed in an attribute value, would make
        // the scanner decline the file. The accept check below therefore also holds the writer's
        // escaping in place.
        update->setUpdateDescription({"en_US#Fixes \"quoted\" & <tagged> ]]> text\tand lines\n"});
        update->setFilePath(QString("http://127.0.0.1/u/%1.tar.gz?a=1&b=2").arg(i));
        update->addAncestor("fennick.10.0.2-27712.en_US.zolvane.lin");
        version->appendUpdate(update);
    }
    product->appendVersion(version);
    list.appendProduct(product);
    ASSERT_EQ(list.saveToFile(path("list.xml"), true, true), ZLV_S_OK);
    const QByteArray saved = read("list.xml");
    EXPECT_TRUE(Utf8XmlScanner::accepts(saved));
    compareReaders(saved);

    CUpdates fromText;
    ASSERT_EQ(fromText.fromString(QString::fromUtf8(saved)), ZLV_S_OK) << qPrintable(fromText.GetErrorMessage());
    // The text route sets the reference for the file loads below, so it is first compared with the
    // list that was built in memory.
    const QString expected = fromText.toString(true, false);
    EXPECT_EQ(expected, list.toString(true, false));

    CUpdates fromFile;
    ASSERT_EQ(fromFile.loadFromFile(path("list.xml"), true), ZLV_S_OK) << qPrintable(fromFile.GetErrorMessage());
    EXPECT_EQ(fromFile.toString(true, false), expected);

    QByteArray crlf = saved;
    crlf.replace("\n", "\r\n");
    write("crlf.xml", crlf);
    CUpdates fromCrlfFile;
    ASSERT_EQ(fromCrlfFile.loadFromFile(path("crlf.xml"), true), ZLV_S_OK);
    EXPECT_EQ(fromCrlfFile.toString(true, false), expected);

    EXPECT_FALSE(Utf8XmlScanner::accepts(crlf));
    // QBuffer works on crlf itself, not on a copy, so the array must stay alive and unchanged
    // while the device is in use.
    QBuffer device(&crlf);
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    CUpdates fromDevice;
    ASSERT_EQ(fromDevice.loadFromDevice(&device), ZLV_S_OK) << qPrintable(fromDevice.GetErrorMessage());
    CUpdates fromCrlfText;
    // The device result is measured against the text of the same CRLF bytes, not against the
    // reference from the saved file.
    ASSERT_EQ(fromCrlfText.fromString(QString::fromUtf8(crlf)), ZLV_S_OK);
    EXPECT_EQ(fromDevice.toString(true, false), fromCrlfText.toString(true, false));
}

// A document the scanner declines fails with the words and place of the reader of outside XML.
TEST_F(DocumentScannerTest, DeclinedDocumentsFailInTheReadersWords)
{
    const QByteArray broken = "<ZolvaneUpdates>\n<Product id=\"0\"><ProductName>p</ProductName>\n</ZolvaneUpdates>";
    QBuffer device;
    device.setData(broken);
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    CUpdates list;
    QString error;
    int line = 0;
    int column = 0;
    CUpdates fromText;
    // The text call hands out the message and the line separately, while the device call gives
    // just its result code. The two failures are therefore compared through GetErrorMessage().
    EXPECT_EQ(fromText.fromString(QString::fromUtf8(broken), false, &error, &line, &column), ZLV_E_XML_LOAD);
    EXPECT_EQ(list.loadFromDevice(&device), ZLV_E_XML_LOAD);
    EXPECT_EQ(list.GetErrorMessage(), fromText.GetErrorMessage());
    EXPECT_EQ(error, "Opening and ending tag mismatch.");
    EXPECT_EQ(line, 3);
}

// Sends the stored inputs through the same entry point as compareReaders, so they get the same
// comparison as the rows above. ZLV_SOURCE_DIR has to be a string literal for the path to be
// joined at compile time.
TEST_F(DocumentScannerTest, SavedInputsReadAsTheStreamReaderReadsThem)
{
    ReplayFuzzRegressions(QStringLiteral(ZLV_SOURCE_DIR "/ZolvaneObjects/fuzz/scanner-regressions"),
                          fuzzScannerInput);
}

} // namespace
