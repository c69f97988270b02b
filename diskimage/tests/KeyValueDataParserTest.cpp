// The key-value descriptor parser, on its own and with the VMDK descriptor blocks, against
// descriptors that qemu-img writes.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <QBuffer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "diskimage/KeyValueDataParser.h"
#include "diskimage/VMDKSparseImage.h"
#include "testsupport/TraceLogCapture.h"

namespace {

// Feeds descriptor text to the key-value parser, changes it through the parser's calls and
// compares the dumped bytes with the expected text. A block must be described, with its header and
// line formats, before Parse or InsertLine can use it; the VMDK tests get a parser with its blocks
// already described. The descriptions survive a new Parse, while the lines and the open mode are
// replaced, so one parser can serve several texts in a test. Text that matches no format is still
// kept, so an unchanged descriptor dumps back byte for byte.
typedef KeyValueDataParser::BlockFormat Format;

class KeyValueDataParserTest : public ::testing::Test {
protected:
    QByteArray LogText() const { return m_Log.bytes(); }

    // Wraps the text in a read-only buffer and parses from its start. The second zero is the end
    // of the range and means up to the end of the device. The buffer dies on return, so later
    // calls work on what the parser has kept.
    static bool Parse(KeyValueDataParser& parser, const QByteArray& text,
                      KeyValueDataParser::OpenMode mode = KeyValueDataParser::ReadWrite, uint32_t maxLines = 1000,
                      uint32_t maxLineLength = 1024)
    {
        QBuffer device;
        device.setData(text);
        device.open(QIODevice::ReadOnly);
        return parser.Parse(mode, device, 0, 0, maxLineLength, maxLines);
    }

    // Writes the parser's lines into a fresh buffer from offset 0, which gives the tests one byte
    // string to compare.
    static QByteArray Dumped(const KeyValueDataParser& parser)
    {
        QBuffer device;
        device.open(QIODevice::WriteOnly);
        parser.Dump(device, 0);
        return device.data();
    }

    // "name = value" lines under a "[name]" header, as a small stand-in for a described format.
    static void DescribeSection(KeyValueDataParser& parser, const char* name, const QString& headerText)
    {
        // One expression reads a line and one template writes it, with group and placeholder 1 as
        // the key and 2 as the value. A value may be empty but holds word characters alone, so "a
        // b" does not fit, and neither does a line without its line end.
        const Format line(QStringLiteral("^(\\w+) = (\\w*)\\n"), 1, 2, QStringLiteral("%1 = %2\n"), 1, 2);
        // ASSERT_TRUE returns from the function it stands in, which is why this helper returns
        // void; a failure here does not leave the calling test.
        ASSERT_TRUE(parser.DescribeBlock(QString::fromLatin1(name),
                                         QRegExp(QStringLiteral("^\\[") + QString::fromLatin1(name) +
                                                 QStringLiteral("\\]\\n")),
                                         headerText, line, QList<Format>()));
    }

    // The fixture is built anew for each test, so neither files nor captured log text carry over
    // from one test to the next.
    QTemporaryDir m_Dir;
    TraceLogCapture m_Log;
};

// The descriptor text of a qemu-made monolithic sparse image, without its NUL padding.
QByteArray PeerDescriptor(const QString& path, QByteArray* padded)
{
    // A result other than 0 covers a program that could not be started as well as one that failed.
    // The caller then sees an empty text and stops.
    if (QProcess::execute(QStringLiteral("qemu-img"), {QStringLiteral("create"), QStringLiteral("-q"),
                                                       QStringLiteral("-f"), QStringLiteral("vmdk"), path,
                                                       QStringLiteral("1G")}) != 0)
        return QByteArray();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    // The sparse header at the start of the file gives the descriptor's place and length in
    // sectors, hence the factors of 512 below.
    VMDKSparseImage::SparseExtentHeader header;
    file.read(reinterpret_cast<char*>(&header), sizeof(header));
    file.seek((qint64)header.descriptorOffset * 512);
    *padded = file.read((qint64)header.descriptorSize * 512);
    // The caller gets both forms: the whole padded sectors through the pointer, and the text up to
    // the first NUL as the result.
    return padded->left(padded->indexOf('\0'));
}

TEST_F(KeyValueDataParserTest, PeerDescriptorParsesAndDumpsBackByteIdentical)
{
    QByteArray padded;
    const QByteArray text = PeerDescriptor(m_Dir.filePath(QStringLiteral("peer.vmdk")), &padded);
    ASSERT_FALSE(text.isEmpty());
    // Makes sure there really is padding, otherwise the parse below would not show that reading
    // stops at the NUL.
    ASSERT_GT(padded.size(), text.size());

    SmartPtr<KeyValueDataParser> parser = VMDKSparseImage::InitVMDKParser();
    ASSERT_TRUE(parser);
    // Parsing the padded sectors stops at the first NUL.
    ASSERT_TRUE(Parse(*parser, padded));
    EXPECT_EQ(text, Dumped(*parser));

    const QMap<QString, QStringList> header = parser->GetBlockValues(QStringLiteral("HEADER"));
    EXPECT_EQ(QStringList{QStringLiteral("1")}, header.value(QStringLiteral("version")));
    EXPECT_EQ(QStringList{QStringLiteral("ffffffff")}, header.value(QStringLiteral("parentCID")));
    EXPECT_EQ(QStringList{QStringLiteral("monolithicSparse")}, header.value(QStringLiteral("createType")));
    // In this block the key is the quoted file name near the end of the line, and the fields
    // before it are the values in written order. The size is in sectors: 1 GiB / 512 = 2097152.
    const QMap<QString, QStringList> extents = parser->GetBlockValues(QStringLiteral("EXTENTS"));
    EXPECT_EQ((QStringList{QStringLiteral("RW"), QStringLiteral("2097152"), QStringLiteral("SPARSE")}),
              extents.value(QStringLiteral("peer.vmdk")));
    EXPECT_EQ(QStringList{QStringLiteral("16")},
              parser->GetBlockValues(QStringLiteral("DDB")).value(QStringLiteral("ddb.geometry.heads")));

    // A same-length change alters that line only.
    KeyValueDataParser::Line* cid = parser->GetLineByKey(QStringLiteral("HEADER"), QStringLiteral("CID"));
    ASSERT_NE(nullptr, cid);
    // Copied before the update, because the line that cid points to is about to change.
    const QString oldCid = cid->Values.value(0);
    // Inserting under an existing key replaces the values of that line in place and adds no second
    // line.
    ASSERT_TRUE(parser->InsertLine(QStringLiteral("HEADER"), QStringLiteral("CID"), {QStringLiteral("0badf00d")}));
    QByteArray expected = text;
    expected.replace("CID=" + oldCid.toLatin1() + "\n", "CID=0badf00d\n");
    EXPECT_EQ(expected, Dumped(*parser));
}

TEST_F(KeyValueDataParserTest, BuiltDescriptorHasTheLinesInOrderAndParsesBack)
{
    // Zeroed, as image creation hands it over.
    std::vector<char> buffer(VMDKSparseImage::kDescriptorBytes, 0);
    ASSERT_EQ(DiskImageResult::Ok, VMDKSparseImage::BuildDescriptor(buffer.data(), (uint32_t)buffer.size(), 2097152,
                                                   QStringLiteral("disk.vmdk")));
    // This constructor reads up to the first NUL, so the text ends where the zeros left in the
    // buffer begin.
    const QByteArray text(buffer.data());
    // Group 1 captures the CID, and \1 requires the long content ID to end with the same eight
    // digits. The cylinder count is the sector count divided by heads times sectors, rounded down:
    // 2097152 / (16 * 63) = 2080, with 512 sectors left over.
    const QRegularExpression shape(QStringLiteral(
        "^# Disk DescriptorFile\\n"
        "version=1\\n"
        "encoding=\"UTF-8\"\\n"
        "CID=([0-9a-f]{8})\\n"
        "parentCID=ffffffff\\n"
        "isNativeSnapshot=\"no\"\\n"
        "createType=\"monolithicSparse\"\\n"
        "\\n"
        "# Extent description\\n"
        "RW 2097152 SPARSE \"disk.vmdk\"\\n"
        "\\n"
        "# The Disk Data Base \\n"
        "#DDB\\n"
        "\\n"
        "ddb.virtualHWVersion = \"8\"\\n"
        "ddb.longContentID = \"[0-9a-f]{24}\\1\"\\n"
        "ddb.uuid = \"([0-9a-f]{2} ){7}[0-9a-f]{2}-([0-9a-f]{2} ){7}[0-9a-f]{2}\"\\n"
        "ddb.geometry.cylinders = \"2080\"\\n"
        "ddb.geometry.heads = \"16\"\\n"
        "ddb.geometry.sectors = \"63\"\\n"
        "ddb.geometry.adapterType = \"ide\"\\n$"));
    const QRegularExpressionMatch match = shape.match(QString::fromLatin1(text));
    ASSERT_TRUE(match.hasMatch()) << text.constData();
    const uint32_t cid = match.captured(1).toUInt(nullptr, 16);
    // The lower bound keeps the first hex digit non-zero, so the CID has eight digits without
    // padding; the upper bound keeps it positive as an int.
    EXPECT_GE(cid, 0x10000000u);
    EXPECT_LE(cid, 0x7FFFFFF5u);
    SmartPtr<KeyValueDataParser> parser = VMDKSparseImage::InitVMDKParser();
    // Parses the full buffer with its zeros, as a reader of the stored sectors would see it.
    ASSERT_TRUE(Parse(*parser, QByteArray(buffer.data(), (int)buffer.size())));
    EXPECT_EQ(text, Dumped(*parser));
}

TEST_F(KeyValueDataParserTest, CidStaysInItsRange)
{
    // The CID differs from call to call, so the bounds and the text forms are checked over 200
    // draws instead of one.
    for (int i = 0; i < 200; ++i) {
        QString cid, longId, uuid;
        const int number = VMDKSparseImage::CreateCID(cid, longId, uuid);
        ASSERT_GE(number, 0x10000000);
        ASSERT_LE(number, 0x7FFFFFF5);
        ASSERT_EQ(QString::asprintf("%08x", number), cid);
        ASSERT_TRUE(longId.endsWith(cid));
        // 24 hex digits of its own followed by the 8 of the CID.
        ASSERT_EQ(32, longId.size());
        // Sixteen bytes as two digits each, with 15 separators between them: 32 + 15 = 47.
        ASSERT_EQ(47, uuid.size());
    }
}

// The extent line puts the file name between double quotes, so a quote inside the name leaves a
// line its format does not match. Building then stops with InvalidParam and logs the name.
TEST_F(KeyValueDataParserTest, FileNameWithQuoteFailsTheExtentLine)
{
    std::vector<char> buffer(VMDKSparseImage::kDescriptorBytes, 0);
    EXPECT_EQ(DiskImageResult::InvalidParam, VMDKSparseImage::BuildDescriptor(buffer.data(), (uint32_t)buffer.size(), 2048,
                                                           QStringLiteral("a\"b.vmdk")));
    EXPECT_TRUE(LogText().contains("Error: can't insert a\"b.vmdk into embedded descriptor!"));
}

TEST_F(KeyValueDataParserTest, OptionalOffsetGoesWithItsBlank)
{
    SmartPtr<KeyValueDataParser> parser = VMDKSparseImage::InitVMDKParser();
    // Three values leave the offset out, and the dumped line ends right after the closing quote.
    // The fourth value of b.raw brings the number together with the blank before it. No HEADER
    // line was inserted, so the dump starts with the header of the extents block.
    ASSERT_TRUE(parser->InsertLine(QStringLiteral("EXTENTS"), QStringLiteral("a.vmdk"),
                                   {QStringLiteral("RW"), QStringLiteral("8"), QStringLiteral("SPARSE")}));
    ASSERT_TRUE(parser->InsertLine(QStringLiteral("EXTENTS"), QStringLiteral("b.raw"),
                                   {QStringLiteral("RDONLY"), QStringLiteral("16"), QStringLiteral("FLAT"),
                                    QStringLiteral("4")}));
    EXPECT_EQ(QByteArray("\n# Extent description\nRW 8 SPARSE \"a.vmdk\"\nRDONLY 16 FLAT \"b.raw\" 4\n"),
              Dumped(*parser));
    // The file name is the key and is not counted among the values.
    EXPECT_EQ(4, parser->GetLineByKey(QStringLiteral("EXTENTS"), QStringLiteral("b.raw"))->Values.size());
}

TEST_F(KeyValueDataParserTest, MissingMandatoryValueFallsThroughToTheNextFormat)
{
    KeyValueDataParser parser;
    // With two values given, the triple's third placeholder is missing and not optional: it stays
    // in the text, the line cannot match, and the pair format takes the values.
    const Format triple(QStringLiteral("^(\\w+): (\\w+) (\\w+) (\\w+)\\n"), 1, QSet<int>{2, 3, 4},
                        QStringLiteral("%1: %2 %3 %4\n"), 1, QSet<int>{2, 3, 4}, QSet<int>{2});
    // The pair takes exactly the two values that the triple above cannot place, since the triple
    // lets placeholder 2 alone be absent and here 4 is the one without a value.
    const Format pair(QStringLiteral("^(\\w+): (\\w+) (\\w+)\\n"), 1, QSet<int>{2, 3}, QStringLiteral("%1: %2 %3\n"),
                      1, QSet<int>{2, 3}, QSet<int>{});
    // This form of the call gives the block no header, so the dump begins directly with its first
    // line.
    ASSERT_TRUE(parser.DescribeBlock(QStringLiteral("B"), pair, {triple}));
    ASSERT_TRUE(parser.InsertLine(QStringLiteral("B"), QStringLiteral("m"), {QStringLiteral("x"), QStringLiteral("y")}));
    EXPECT_TRUE(LogText().contains("Error: wrong optinal values format!"));
    ASSERT_TRUE(parser.InsertLine(QStringLiteral("B"), QStringLiteral("n"),
                                  {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}));
    EXPECT_EQ(QByteArray("m: x y\nn: 1 2 3\n"), Dumped(parser));
    EXPECT_EQ(QStringList({QStringLiteral("x"), QStringLiteral("y")}),
              parser.GetLineByKey(QStringLiteral("B"), QStringLiteral("m"))->Values);
    // One value fits neither format. The insert fails as a whole, and the dump below is the same
    // as before.
    EXPECT_FALSE(parser.InsertLine(QStringLiteral("B"), QStringLiteral("o"), {QStringLiteral("1")}));
    EXPECT_TRUE(LogText().contains("Error: can't insert new line by key 'o' because values do not match any existing format"));
    EXPECT_EQ(QByteArray("m: x y\nn: 1 2 3\n"), Dumped(parser));
}

TEST_F(KeyValueDataParserTest, FirstLineOfABlockBringsItsHeaderAtTheEnd)
{
    KeyValueDataParser parser;
    DescribeSection(parser, "one", QStringLiteral("[one]\n"));
    DescribeSection(parser, "two", QStringLiteral("\n[two]\n"));
    // The blocks appear in the order of their first lines, not in the order they were described:
    // two comes first although one was described first.
    ASSERT_TRUE(parser.InsertLine(QStringLiteral("two"), QStringLiteral("a"), {QStringLiteral("1")}));
    ASSERT_TRUE(parser.InsertLine(QStringLiteral("one"), QStringLiteral("b"), {QStringLiteral("2")}));
    // The block already has its header, so the line goes behind that block's last line and in
    // front of [one].
    ASSERT_TRUE(parser.InsertLine(QStringLiteral("two"), QStringLiteral("c"), {QStringLiteral("3")}));
    EXPECT_EQ(QByteArray("\n[two]\na = 1\nc = 3\n[one]\nb = 2\n"), Dumped(parser));

    // An empty block gets its next line after its header, not at the end.
    ASSERT_TRUE(parser.ClearBlock(QStringLiteral("two")));
    ASSERT_TRUE(parser.InsertLine(QStringLiteral("two"), QStringLiteral("d"), {QStringLiteral("4")}));
    EXPECT_EQ(QByteArray("\n[two]\nd = 4\n[one]\nb = 2\n"), Dumped(parser));
}

TEST_F(KeyValueDataParserTest, ParseKeepsForeignLinesAndFindsEachBlockOnce)
{
    KeyValueDataParser parser;
    DescribeSection(parser, "one", QStringLiteral("[one]\n"));
    DescribeSection(parser, "two", QStringLiteral("[two]\n"));
    // The unmatched line after y closes block two. The second [two] line closes block one and is
    // itself kept in the dump, but "z = 4" behind it is not.
    const QByteArray text("# comment\n[two]\nx = 1\n\ny = 2\nnot a key line\n[one]\na = 3\n[two]\nz = 4\n");
    ASSERT_TRUE(Parse(parser, text));
    // Reading stops once every block was found and closed: the second [two] is not read.
    EXPECT_EQ(text.left(text.indexOf("z = 4")), Dumped(parser));

    QStringList keys;
    ASSERT_TRUE(parser.GetBlockKeys(QStringLiteral("two"), keys));
    // The keys come back in line order, and the blank line between them adds no entry.
    EXPECT_EQ((QStringList{QStringLiteral("x"), QStringLiteral("y")}), keys);
    uint32_t index = 0;
    ASSERT_TRUE(parser.GetLineIdx(QStringLiteral("two"), QStringLiteral("y"), index));
    EXPECT_EQ(2u, index);   // the blank line counts
    EXPECT_EQ(QString("\n"), parser.GetLineByIdx(QStringLiteral("two"), 1)->Text);
    // Index 3 would be "not a key line". It ended the block, so it does not belong to it, although
    // it stays in the dump.
    EXPECT_EQ(nullptr, parser.GetLineByIdx(QStringLiteral("two"), 3));
    EXPECT_EQ(QStringList{QStringLiteral("3")},
              parser.GetBlockValues(QStringLiteral("one")).value(QStringLiteral("a")));
    // A name that was never described gives false, not an empty list.
    EXPECT_FALSE(parser.GetBlockKeys(QStringLiteral("three"), keys));
}

TEST_F(KeyValueDataParserTest, ParseBoundaries)
{
    KeyValueDataParser parser;
    DescribeSection(parser, "one", QStringLiteral("[one]\n"));
    const QByteArray text("[one]\nkey = value\nother = thing\n");

    // A limit of no lines is not an error: the parse succeeds and holds nothing.
    ASSERT_TRUE(Parse(parser, text, KeyValueDataParser::ReadWrite, 0));
    EXPECT_TRUE(Dumped(parser).isEmpty());

    QBuffer device;
    device.setData(text);
    device.open(QIODevice::ReadOnly);
    // Starting at the very end of the data also succeeds and clears what the parser held.
    ASSERT_TRUE(parser.Parse(KeyValueDataParser::ReadWrite, device, text.size(), 0, 1024, 100));
    EXPECT_TRUE(Dumped(parser).isEmpty());

    // A range that ends inside a line cuts it there.
    ASSERT_TRUE(parser.Parse(KeyValueDataParser::ReadWrite, device, 0, 20, 1024, 100));
    // 20 bytes cover the header (6), the first pair (12) and "ot" from the next line. The fragment
    // matches no format but is kept.
    EXPECT_EQ(text.left(20), Dumped(parser));

    // A line longer than the buffer comes in pieces of 7 bytes; the piece that no longer matches
    // closes the block and, with no block left, ends the reading.
    ASSERT_TRUE(Parse(parser, text, KeyValueDataParser::ReadWrite, 100, 8));
    // A length of 8 leaves 7 for text and 1 for the end mark. The header has 6 bytes and fits;
    // "key = v" fills a piece without reaching the line end, so it does not match.
    EXPECT_EQ(QByteArray("[one]\nkey = v"), Dumped(parser));

    // The line limit counts the header too, so 2 gives the header and one pair.
    ASSERT_TRUE(Parse(parser, text, KeyValueDataParser::ReadWrite, 2));
    EXPECT_EQ(QByteArray("[one]\nkey = value\n"), Dumped(parser));

    // A NUL inside a line ends the text there: nothing after it is read as further lines.
    ASSERT_TRUE(Parse(parser, QByteArray("[one]\nkey = v\0ignored\nother = thing\n", 37)));
    // The length passed above is needed because the array would otherwise end at the NUL: 6 + 7 +
    // 1 + 8 + 14 = 36 bytes, and the literal's own terminator makes 37.
    EXPECT_EQ(QByteArray("[one]\nkey = v"), Dumped(parser));

    // Pieces of a long line end on whole characters: "é" (two bytes) waits for the next piece
    // instead of leaving half of itself as a replacement character.
    ASSERT_TRUE(Parse(parser, QByteArray("[one]\nkey = abc\xc3\xa9\n"), KeyValueDataParser::ReadWrite, 100, 11));
    // With a length of 11 a piece holds 10 bytes: the 9 of "key = abc" and the first half of "é".
    // That half is held back, so the piece has 9 bytes.
    EXPECT_EQ(QByteArray("[one]\nkey = abc"), Dumped(parser));
}

TEST_F(KeyValueDataParserTest, TwoLineHeaderIsMatchedWithTheLineBefore)
{
    SmartPtr<KeyValueDataParser> parser = VMDKSparseImage::InitVMDKParser();
    // This title line has no blank before its line end, unlike the one BuildDescriptor writes, and
    // still counts as the first half of the header.
    const QByteArray text("# The Disk Data Base\n#DDB\nddb.a = \"1\"\n");
    ASSERT_TRUE(Parse(*parser, text));
    EXPECT_NE(nullptr, parser->GetLineByKey(QStringLiteral("DDB"), QStringLiteral("ddb.a")));
    // Without its first line the header is not recognised.
    ASSERT_TRUE(Parse(*parser, QByteArray("#DDB\nddb.a = \"1\"\n")));
    // The parse above succeeds all the same: a block that is not found is no error, it just has no
    // lines to look up.
    EXPECT_EQ(nullptr, parser->GetLineByKey(QStringLiteral("DDB"), QStringLiteral("ddb.a")));
}

TEST_F(KeyValueDataParserTest, ModesLimitChanges)
{
    KeyValueDataParser parser;
    DescribeSection(parser, "one", QStringLiteral("[one]\n"));
    const QByteArray text("[one]\nkey = abc\nother = x\n");

    ASSERT_TRUE(Parse(parser, text, KeyValueDataParser::FixedSize));
    // "xyz" is as long as "abc", so the line keeps its size and the change is accepted; "longer"
    // would add three bytes and is refused.
    EXPECT_TRUE(parser.InsertLine(QStringLiteral("one"), QStringLiteral("key"), {QStringLiteral("xyz")}));
    EXPECT_FALSE(parser.InsertLine(QStringLiteral("one"), QStringLiteral("key"), {QStringLiteral("longer")}));
    EXPECT_TRUE(LogText().contains("Error: update line by key 'key' with line size change is not permitted!"));
    EXPECT_FALSE(parser.InsertLine(QStringLiteral("one"), QStringLiteral("new"), {QStringLiteral("1")}));
    EXPECT_TRUE(LogText().contains("Error: try to insert new 'new = 1"));
    // Removing a line would shorten the text, so it is refused in this mode, as adding one is.
    EXPECT_FALSE(parser.RemoveLine(QStringLiteral("one"), QStringLiteral("key")));
    // The same length rule holds for keys: "kez" replaces "key" and the line keeps its value.
    EXPECT_TRUE(parser.SetKey(QStringLiteral("one"), QStringLiteral("key"), QStringLiteral("kez")));
    EXPECT_EQ(QByteArray("[one]\nkez = xyz\nother = x\n"), Dumped(parser));
    // ClearBlock is accepted in this mode although RemoveLine is not; it drops the lines and keeps
    // the header.
    EXPECT_TRUE(parser.ClearBlock(QStringLiteral("one")));
    EXPECT_EQ(QByteArray("[one]\n"), Dumped(parser));

    // Parsing again brings back the original lines and sets the new mode, so the changes made
    // above have no effect here.
    ASSERT_TRUE(Parse(parser, text, KeyValueDataParser::ReadOnly));
    EXPECT_FALSE(parser.InsertLine(QStringLiteral("one"), QStringLiteral("key"), {QStringLiteral("xyz")}));
    EXPECT_FALSE(parser.SetKey(QStringLiteral("one"), QStringLiteral("key"), QStringLiteral("kez")));
    EXPECT_FALSE(parser.ClearBlock(QStringLiteral("one")));
    EXPECT_TRUE(LogText().contains("Error: can't insert line with read only mode"));
    // The three refused calls must leave the text exactly as it was parsed.
    EXPECT_EQ(text, Dumped(parser));

    // The calls that were refused for changing the size now succeed. The new line takes its place
    // at the end of the block, after the one that stayed.
    ASSERT_TRUE(Parse(parser, text, KeyValueDataParser::ReadWrite));
    EXPECT_TRUE(parser.InsertLine(QStringLiteral("one"), QStringLiteral("key"), {QStringLiteral("longer")}));
    EXPECT_TRUE(parser.RemoveLine(QStringLiteral("one"), QStringLiteral("other")));
    EXPECT_TRUE(parser.InsertLine(QStringLiteral("one"), QStringLiteral("new"), {QStringLiteral("1")}));
    EXPECT_EQ(QByteArray("[one]\nkey = longer\nnew = 1\n"), Dumped(parser));
}

TEST_F(KeyValueDataParserTest, UpdateThatBreaksTheFormatKeepsTheLine)
{
    KeyValueDataParser parser;
    DescribeSection(parser, "one", QStringLiteral("[one]\n"));
    ASSERT_TRUE(Parse(parser, QByteArray("[one]\nkey = abc\n")));
    // The blank in "a b" does not fit the value expression. The new text is checked before it
    // replaces the old one, so a failed update changes nothing; the same goes for the key with a
    // blank.
    EXPECT_FALSE(parser.InsertLine(QStringLiteral("one"), QStringLiteral("key"), {QStringLiteral("a b")}));
    EXPECT_TRUE(LogText().contains("Error: can't validate string 'key = a b"));
    EXPECT_FALSE(parser.SetKey(QStringLiteral("one"), QStringLiteral("key"), QStringLiteral("bad key")));
    EXPECT_EQ(QByteArray("[one]\nkey = abc\n"), Dumped(parser));
    // Text and stored values are checked separately, since an update has to leave both as they
    // were.
    EXPECT_EQ(QStringList{QStringLiteral("abc")}, parser.GetLineByKey(QStringLiteral("one"), QStringLiteral("key"))->Values);
}

TEST_F(KeyValueDataParserTest, LaterDuplicateKeyWins)
{
    KeyValueDataParser parser;
    DescribeSection(parser, "one", QStringLiteral("[one]\n"));
    // Both lines match the format under one key. Lookup by key gives the second line, and the
    // value map has a single entry for the two.
    ASSERT_TRUE(Parse(parser, QByteArray("[one]\nkey = first\nkey = second\n")));
    EXPECT_EQ(QStringList{QStringLiteral("second")},
              parser.GetLineByKey(QStringLiteral("one"), QStringLiteral("key"))->Values);
    EXPECT_EQ(1, parser.GetBlockValues(QStringLiteral("one")).size());
    // A block name can be described once; a second description of "one" is refused even with an
    // empty format.
    EXPECT_FALSE(parser.DescribeBlock(QStringLiteral("one"), Format(), QList<Format>()));
}

TEST_F(KeyValueDataParserTest, DumpIntoASmallBufferEndsItWithNul)
{
    KeyValueDataParser parser;
    DescribeSection(parser, "one", QStringLiteral("[one]\n"));
    ASSERT_TRUE(Parse(parser, QByteArray("[one]\nkey = abc\n")));
    // Two bytes longer than the size passed to Dump, so a write past that size would overwrite an
    // 'x'.
    char buffer[12];
    memset(buffer, 'x', sizeof(buffer));
    // The size counts from the start of the buffer and includes the offset: 10 - 2 leaves 8 bytes,
    // used for 7 characters and the closing NUL at index 9. The result counts the NUL too.
    EXPECT_EQ(8u, parser.Dump(buffer, 10, 2));
    EXPECT_EQ(0, memcmp(buffer, "xx[one]\nk", 9));
    EXPECT_EQ(0, buffer[9]);
    EXPECT_EQ('x', buffer[10]);
    // An offset equal to the size leaves no room even for the NUL, so the result is 0, as it is
    // for a buffer of size 0.
    EXPECT_EQ(0u, parser.Dump(buffer, 10, 10));
    EXPECT_EQ(0u, parser.Dump(buffer, 0, 0));
}

}  // namespace
