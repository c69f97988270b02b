// Remote disk image headers: the bytes they write, the bounds of what they read, the parameters
// payload, and the saved fuzz inputs of the parsers.
#include "platform/communication/fuzz/RmdiFuzzInput.h"

#include "testsupport/FuzzRegressions.h"
#include "testsupport/TraceLogCapture.h"

#include <gtest/gtest.h>

namespace {

// Copies buffer 0 out, so the bytes stay usable after the SmartPtr taken here lets go; the
// encoding is fetched but not checked.
QByteArray control(const SmartPtr<IOService::IOPackage>& package)
{
    quint32 encoding = 0, size = 0;
    SmartPtr<char> data;
    package->getBuffer(0, encoding, data, size);
    return QByteArray(data.get(), int(size));
}

SmartPtr<IOService::IOPackage> packageWith(const QByteArray& buffer0)
{
    SmartPtr<IOService::IOPackage> p = IOService::IOPackage::createInstance(1);
    p->setBuffer(0, IOService::IOPackage::RawEncoding, buffer0);
    return p;
}

TEST(RmdiPackagesTest, FieldsAreWrittenLittleEndianInQUuidOrder)
{
    SmartPtr<IOService::IOPackage> request;
    Rmdi::RqsHdr header = Rmdi::CreateRqstPkg(1, request);
    ASSERT_TRUE(header);
    EXPECT_EQ(request->buffersCount(), 2u);
    header.setCode(Rmdi::RequestWrite);
    // The UUID's first three fields are byte-swapped and its last eight bytes keep their order:
    // 00112233 becomes 33221100, while 8899aabbccddeeff stays as written.
    header.appendUuid(QUuid(QStringLiteral("{00112233-4455-6677-8899-aabbccddeeff}")));
    header.appendU64(0x0102030405060708ull);
    EXPECT_EQ(control(request).toHex(), QByteArray("05000000"
                                                   "33221100554477668899aabbccddeeff"
                                                   "0807060504030201"));

    // A reply header is nine bytes: a 4-byte code, a 1-byte failed flag, then the 4-byte error at
    // offset 5, unaligned.
    SmartPtr<IOService::IOPackage> reply;
    Rmdi::RplHdr answer = Rmdi::CreateRplPkg(0, reply);
    answer.setCode(Rmdi::ReplyCreate);
    answer.setFailed(true);
    answer.setError(0x8105007);
    EXPECT_EQ(control(reply).toHex(), QByteArray("02000000" "01" "07501008"));
}

TEST(RmdiPackagesTest, HeadersAreNullWhenBufferZeroIsTooShortAndReadsStopAtItsEnd)
{
    // A null control header passes through the next getter as null, so the calls chain without a
    // check between them. A request needs only its 4-byte code; eight bytes are one short of a
    // reply header.
    EXPECT_FALSE(Rmdi::GetCtrlHdr(IOService::IOPackage::createInstance(0)));
    EXPECT_FALSE(Rmdi::GetRqsHdr(Rmdi::GetCtrlHdr(packageWith(QByteArray(3, '\1')))));
    EXPECT_TRUE(Rmdi::GetRqsHdr(Rmdi::GetCtrlHdr(packageWith(QByteArray(4, '\1')))));
    EXPECT_FALSE(Rmdi::GetRplHdr(Rmdi::GetCtrlHdr(packageWith(QByteArray(8, '\1')))));

    // Eleven bytes: the nine of the header, then 01 and 02 at offsets 9 and 10.
    const Rmdi::RplHdr reply = Rmdi::GetRplHdr(Rmdi::GetCtrlHdr(packageWith(QByteArray::fromHex("0500000000000000080102"))));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply.code(), 5u);
    EXPECT_FALSE(reply.failed());
    EXPECT_EQ(reply.error(), 0x8000000u);
    quint8 byte = 0;
    quint32 word = 0;
    EXPECT_TRUE(reply.readU8(10, byte));
    EXPECT_EQ(byte, 2);
    EXPECT_FALSE(reply.readU8(11, byte));
    // Starts inside the buffer but needs bytes 8 to 11, and the last one is 10.
    EXPECT_FALSE(reply.readU32(8, word));
    // In 32 bits 0xFFFFFFFE + 4 is 2, which a plain end-of-buffer comparison would accept.
    EXPECT_FALSE(reply.readU32(0xFFFFFFFE, word));   // no wrap-around
}

TEST(RmdiPackagesTest, ParametersPayloadIsReadWholeAndChecked)
{
    // 38 bytes without padding: 8 + 4 + 4 + 8 + 4 + 2 + 8. Cutting to 37 below takes one byte off
    // the BIOS cylinder.
    const QByteArray payload = QByteArray::fromHex("0010000000000000"   // 4096 sectors
                                                   "00020000"           // of 512 bytes
                                                   "10000000"           // 16 heads
                                                   "0400000000000000"   // 4 cylinders
                                                   "3f000000"           // 63 sectors per track
                                                   "3f0f"               // BIOS sector 63, head 15
                                                   "0300000000000000"); // BIOS cylinder 3
    // Code 7, not failed, error 0x8000000.
    const QByteArray header = QByteArray::fromHex("070000000000000008");
    Rmdi::ImageParams p;
    ASSERT_TRUE(Rmdi::ReadParams(Rmdi::GetRplHdr(Rmdi::GetCtrlHdr(packageWith(header + payload))), &p));
    EXPECT_EQ(p.disk.sizeInSectors, 4096u);
    EXPECT_EQ(p.disk.sectorSize, 512u);
    EXPECT_EQ(p.disk.heads, 16u);
    EXPECT_EQ(p.disk.cylinders, 4u);
    EXPECT_EQ(p.disk.sectorsPerTrack, 63u);
    EXPECT_EQ(p.bios.sector, 63);
    EXPECT_EQ(p.bios.head, 15);
    EXPECT_EQ(p.bios.cylinder, 3u);
    EXPECT_FALSE(Rmdi::ReadParams(Rmdi::GetRplHdr(Rmdi::GetCtrlHdr(packageWith(header + payload.left(37)))), &p));

    for (const uint32_t size : {512u, 1024u, 2048u, 4096u, 0u, 256u, 513u, 8192u}) {
        p.disk.sectorSize = size;
        p.disk.sizeInSectors = 1;
        // Written for these eight sizes alone: 513 is excluded by name, so another refused size
        // between 512 and 4096 would need its own exclusion.
        EXPECT_EQ(Rmdi::ParamsValid(p), size >= 512 && size <= 4096 && size != 513) << size;
    }
    // The loop ends on 8192, so a valid size is put back to leave the zero sector count as the
    // reason for refusal.
    p.disk.sectorSize = 512;
    p.disk.sizeInSectors = 0;
    EXPECT_FALSE(Rmdi::ParamsValid(p));
}

TEST(RmdiPackagesTest, SavedFuzzInputsParseCleanly)
{
    TraceLogCapture log;
    // ZLV_SOURCE_DIR must be a string literal, as it is joined to the path at compile time.
    ReplayFuzzRegressions(QStringLiteral(ZLV_SOURCE_DIR "/platform/communication/fuzz/regressions/rmdi"), fuzzRmdiInput);
}

} // namespace
