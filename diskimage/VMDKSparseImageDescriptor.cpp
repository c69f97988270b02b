// The text descriptor a monolithic sparse VMDK carries after its header: its blocks for the
// key-value parser, the content identifiers, and the lines a new image gets.

#include <stdio.h>

#include <QRandomGenerator>
#include <new>

#include "common/Logger.h"
#include "common/Uuid.h"
#include "diskimage/KeyValueDataParser.h"
#include "diskimage/VMDKSparseImage.h"

namespace {

typedef KeyValueDataParser::BlockFormat Format;

// Describes a header line whose value stands without quotes. Group 1 of the pattern is the key and
// group 2 the value, and the same two fill %1 and %2 when the line is written, so CID=1234abcd
// comes back exactly as read.
Format HeaderKey(const char* pattern)
{
    return Format(QString::fromLatin1(pattern), 1, 2, QStringLiteral("%1=%2\n"), 1, 2);
}

}  // namespace

// Returns a parser that knows the three blocks of a descriptor but holds no lines yet. It is null
// when the parser object can't be allocated, so callers test it before use.
SmartPtr<KeyValueDataParser> VMDKSparseImage::InitVMDKParser()
{
    SmartPtr<KeyValueDataParser> parser;
    try {
        parser.reset(new KeyValueDataParser);
    } catch (const std::bad_alloc&) {
        ZLV_LOG(0, "dimg", "Error: memory problems!");
        return SmartPtr<KeyValueDataParser>();
    }

    // These three keys need formats of their own because the general one below writes every value
    // in quotes. They are also stricter: version must be 1, and both identifiers must be eight
    // lower-case hex digits.
    const QList<Format> headerLines = {HeaderKey(R"re(^(version)=(1)\n)re"), HeaderKey(R"re(^(CID)=([a-f0-9]{8})\n)re"),
                                       HeaderKey(R"re(^(parentCID)=([a-f0-9]{8})\n)re")};
    // Quotes are optional when reading but always written, so encoding=UTF-8 is accepted and goes
    // back as encoding="UTF-8". An empty value doesn't match.
    const Format header(QString::fromLatin1(R"re(^([^=\s]+)="?([^"]+)"?\n)re"), 1, 2, QStringLiteral("%1=\"%2\"\n"), 1, 2);
    bool res = parser->DescribeBlock(QStringLiteral("HEADER"),
                                     QRegExp(QString::fromLatin1(R"re(^# Disk Descriptor\s?File\n)re")),
                                     QStringLiteral("# Disk DescriptorFile\n"), header, headerLines);
    ZLV_ASSERT(res, "dimg");

    // An extent without an offset loses the blank in front of it too.
    const Format extent(QString::fromLatin1(R"re(^(RW|RDONLY|NOACCESS)\s(\d+)\s(SPARSE|FLAT)\s"([^"]+)"(\s(\d+)?)?\n)re"), 4,
                        QSet<int>{1, 2, 3, 6}, QStringLiteral("%1 %2 %3 \"%4\" %5\n"), 4, QSet<int>{1, 2, 3, 5},
                        QSet<int>{5});
    // The file name, group 4, is the key of an extent line. Group 5 holds the offset together with
    // its blank, so the value is taken from group 6, the digits alone; in the output the offset is
    // %5.
    res = parser->DescribeBlock(QStringLiteral("EXTENTS"), QRegExp(QString::fromLatin1(R"re(^# Extent description\n)re")),
                                QStringLiteral("\n# Extent description\n"), extent, QList<Format>());
    ZLV_ASSERT(res, "dimg");

    // Unlike a header line, a ddb line has a blank on both sides of the equals sign, requires the
    // quotes and may have an empty value.
    const Format ddb(QString::fromLatin1(R"re(^(ddb\.[^\s]+)\s=\s"([^"]*)"\n)re"), 1, 2, QStringLiteral("%1 = \"%2\"\n"), 1, 2);
    res = parser->DescribeBlock(QStringLiteral("DDB"), QRegExp(QString::fromLatin1(R"re(^# The Disk Data Base\s?\n#DDB\n)re")),
                                QStringLiteral("\n# The Disk Data Base \n#DDB\n\n"), ddb, QList<Format>());
    ZLV_ASSERT(res, "dimg");
    return parser;
}

// Fills all three identifiers and returns the number that cid spells in hex.
int VMDKSparseImage::CreateCID(QString& cid, QString& longContentId, QString& uuid)
{
    // Keeps the identifier in [0x10000000, 0x7FFFFFF5], the range images made here always had.
    const quint32 random = QRandomGenerator::global()->bounded(0x80000000u);
    // Dividing before adding keeps the sum inside a positive int. A random 0 gives 0x10000000 and
    // the largest, 0x7FFFFFFF, gives 0x7FFFFFF5, so the text has eight digits without padding and
    // can't equal the ffffffff that stands for no parent.
    const int number = (int)(random / 1.1428571489392494) + 0x10000000;
    cid = QString::asprintf("%08x", (unsigned)number);

    unsigned char first[16];
    unsigned char second[16];
    ZlvUuid::generate(first);
    ZlvUuid::generate(second);
    longContentId.clear();
    // Twelve random bytes make 24 digits and the CID adds the last 8, for 32 in all. A new CID
    // therefore needs a new long identifier too.
    for (int i = 0; i < 12; ++i)
        longContentId += QString::asprintf("%02x", first[i]);
    longContentId += cid;
    const unsigned char* u = second;
    uuid = QString::asprintf("%02x %02x %02x %02x %02x %02x %02x %02x-%02x %02x %02x %02x %02x %02x %02x %02x", u[0],
                             u[1], u[2], u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13], u[14],
                             u[15]);
    return number;
}

// Collects the lines in a parser and writes them to buffer only at the end, so a failure before
// the dump leaves the buffer untouched. The capacity is in sectors, for the extent line and the
// geometry alike.
DiskImageResult VMDKSparseImage::BuildDescriptor(char* buffer, uint32_t size, uint64_t capacity, const QString& fileName)
{
    SmartPtr<KeyValueDataParser> parser = InitVMDKParser();
    if (!parser) {
        ZLV_LOG(0, "dimg", "Error: VMDK monolithic parser creation failed");
        return DiskImageResult::BufferFailed;
    }
    QString cid, longContentId, uuid;
    CreateCID(cid, longContentId, uuid);
    const QString parentCid = QString::asprintf("%08x", 0xFFFFFFFFu);
    IDiskImage::_CHSData chs;
    IDiskImage::ConvertToCHS(capacity, chs);

    struct Insertion {
        const char* block;
        QString key;
        QStringList values;
    };
    // Values follow the order of the block's format, without the key. For disk.vmdk with 2048
    // sectors the extent becomes RW 2048 SPARSE "disk.vmdk"; the offset is left out, which that
    // format allows.
    const Insertion lines[] = {
        {"HEADER", QStringLiteral("version"), {QStringLiteral("1")}},
        {"HEADER", QStringLiteral("encoding"), {QStringLiteral("UTF-8")}},
        {"HEADER", QStringLiteral("CID"), {cid}},
        {"HEADER", QStringLiteral("parentCID"), {parentCid}},
        {"HEADER", QStringLiteral("isNativeSnapshot"), {QStringLiteral("no")}},
        {"HEADER", QStringLiteral("createType"), {QStringLiteral("monolithicSparse")}},
        {"EXTENTS", fileName, {QStringLiteral("RW"), QString::number(capacity), QStringLiteral("SPARSE")}},
        {"DDB", QStringLiteral("ddb.virtualHWVersion"), {QStringLiteral("8")}},
        {"DDB", QStringLiteral("ddb.longContentID"), {longContentId}},
        {"DDB", QStringLiteral("ddb.uuid"), {uuid}},
        {"DDB", QStringLiteral("ddb.geometry.cylinders"), {QString::number(chs.Cylinders)}},
        {"DDB", QStringLiteral("ddb.geometry.heads"), {QString::number(chs.Heads)}},
        {"DDB", QStringLiteral("ddb.geometry.sectors"), {QString::number(chs.Sectors)}},
        {"DDB", QStringLiteral("ddb.geometry.adapterType"), {QStringLiteral("ide")}},
    };
    for (const Insertion& line : lines) {
        if (!parser->InsertLine(QString::fromLatin1(line.block), line.key, line.values)) {
            ZLV_LOG(0, "dimg", "Error: can't insert %s into embedded descriptor!", line.key.toUtf8().constData());
            return DiskImageResult::InvalidParam;
        }
    }
    if (parser->Dump(buffer, size, 0) == 0) {
        ZLV_LOG(0, "dimg", "Error: write to buffer failed");
        return DiskImageResult::WriteFailed;
    }
    return DiskImageResult::Ok;
}
