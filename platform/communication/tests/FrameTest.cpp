// The frame reader against the encoder, malformed streams, and the saved fuzz inputs.
#include "platform/communication/Frame.h"
#include "platform/communication/fuzz/FrameFuzzInput.h"
#include "platform/communication/tests/MalformedStreams.h"
#include "testsupport/FuzzRegressions.h"

#include "testsupport/FuzzRegressions.h"


#include <gtest/gtest.h>

namespace {

using namespace Relocor::IOChannel;

// Builds the wire form that the reader tests feed in. FrameLength comes first because it checks
// the limits and yields the total length that EncodeFrameHead writes into the header; the buffers
// then follow in order with nothing between them. A refused package is recorded as a failure here,
// but the test goes on.
QByteArray encode(const Package& p)
{
    quint32 length = 0;
    EXPECT_EQ(FrameLength(p, &length), Global::ErrorSuccess);
    QByteArray out = EncodeFrameHead(p, length);
    for (const QByteArray& b : p.buffers)
        out += b;
    return out;
}

TEST(FrameTest, PackagesSurviveAnyChunking)
{
    Package a;
    a.id = 1;
    a.buffers = {QByteArray("<cmd>grüße</cmd>")};
    Package b;
    b.service = Wire::ServiceRmdi;
    b.flags = 0x8001;
    // Eight different bytes, so a field written or read in the wrong byte order cannot compare
    // equal.
    b.id = 0x1122334455667788ull;
    b.responseTo = 7;
    // The empty buffer has to come back as an entry of its own, and 70000 bytes are more than a
    // 16-bit size could carry.
    b.buffers = {QByteArray(100, 'h'), QByteArray(), QByteArray(70000, '\xff')};
    Package c;   // no buffers at all
    c.service = Wire::ServiceRmdi;
    c.id = 3;
    const QByteArray stream = EncodePreamble(Wire::RoleServer) + encode(a) + encode(b) + encode(c);

    // One byte at a time splits every field, 7 drifts across the header boundaries, and the whole
    // stream in one call must still yield all three packages.
    for (int chunk : {1, 7, 4096, int(stream.size())}) {
        SCOPED_TRACE(chunk);
        FrameReader reader(Wire::RoleServer);
        QVector<Package> got;
        for (int pos = 0; pos < stream.size(); pos += chunk)
            ASSERT_TRUE(reader.Feed(stream.constData() + pos, qMin(chunk, int(stream.size()) - pos), &got)) << qPrintable(reader.Error());
        ASSERT_EQ(got.size(), 3);
        EXPECT_EQ(got[0].buffers, a.buffers);
        EXPECT_EQ(got[1].service, b.service);
        EXPECT_EQ(got[1].flags, b.flags);
        EXPECT_EQ(got[1].id, b.id);
        EXPECT_EQ(got[1].responseTo, b.responseTo);
        EXPECT_EQ(got[1].buffers, b.buffers);
        EXPECT_TRUE(got[2].buffers.isEmpty());
        // The stream ends exactly on a frame boundary, so no partial unit may be left over.
        EXPECT_FALSE(reader.InsideUnit());
    }
}

TEST(FrameTest, SendersRefusePackagesOverTheLimits)
{
    Package xml;
    // The payload alone equals the limit; the 32-byte header and one 8-byte descriptor put the
    // frame 40 bytes above it.
    xml.buffers = {QByteArray(int(Wire::kMaxXmlCmdFrame), 'x')};
    quint32 length = 0;
    EXPECT_EQ(FrameLength(xml, &length), Global::ErrPackageTooLarge);
    xml.service = Wire::ServiceRmdi;   // the same bytes fit the larger limit of other services
    EXPECT_EQ(FrameLength(xml, &length), Global::ErrorSuccess);
    Package many;
    // The added buffers are empty, so only their count can be the reason for the refusal.
    many.buffers.resize(int(Wire::kMaxBuffers) + 1);
    EXPECT_EQ(FrameLength(many, &length), Global::ErrPackageTooLarge);
}

TEST(FrameTest, MalformedStreamsAreRefusedWithTheirReason)
{
    for (const IocTest::MalformedStream& row : IocTest::malformedStreams()) {
        if (row.endsEarly)
            continue;   // only an ended connection shows these
        SCOPED_TRACE(row.name);
        FrameReader reader(Wire::RoleClient);
        QVector<Package> got;
        EXPECT_FALSE(reader.Feed(row.bytes.constData(), row.bytes.size(), &got));
        EXPECT_TRUE(reader.Error().contains(row.reason)) << qPrintable(reader.Error());
        EXPECT_EQ(reader.WantSize(), 0);
    }
}

TEST(FrameTest, CutFrameLeavesTheReaderInsideAUnit)
{
    for (const IocTest::MalformedStream& row : IocTest::malformedStreams()) {
        if (!row.endsEarly)
            continue;
        SCOPED_TRACE(row.name);
        FrameReader reader(Wire::RoleClient);
        QVector<Package> got;
        // A cut is no error to Feed, since more bytes could still come. Whoever sees the
        // connection end has to ask InsideUnit, which holds for a cut preamble as well.
        EXPECT_TRUE(reader.Feed(row.bytes.constData(), row.bytes.size(), &got));
        EXPECT_TRUE(got.isEmpty());
        EXPECT_TRUE(reader.InsideUnit());
    }
}

// A cap set between frames refuses a larger frame on its header alone, before any of its payload
// is wanted; a frame at the cap passes, and so does any frame once the cap is lifted.
TEST(FrameTest, CapRefusesALargerFrameOnItsHeader)
{
    constexpr quint32 cap = 1024;
    Package fits;
    // Header 32, descriptor 8 and payload 984 make exactly 1024, the largest frame the cap lets
    // through.
    fits.buffers = {QByteArray(int(cap - 32 - 8), 'f')};
    Package large;
    large.buffers = {QByteArray(int(cap), 'l')};
    const QByteArray head = EncodePreamble(Wire::RoleServer) + encode(fits);

    FrameReader reader(Wire::RoleServer);
    reader.SetFrameCap(cap);
    QVector<Package> got;
    ASSERT_TRUE(reader.Feed(head.constData(), head.size(), &got)) << qPrintable(reader.Error());
    ASSERT_EQ(got.size(), 1);
    const QByteArray largeFrame = encode(large);
    // Only the fixed header is handed over. Its length field says 32 + 8 + 1024 = 1064, which is
    // enough to refuse the frame.
    EXPECT_FALSE(reader.Feed(largeFrame.constData(), 32, &got));
    EXPECT_EQ(reader.Error(), QStringLiteral("frame length 1064 above the connection's limit 1024"));
    EXPECT_EQ(reader.WantSize(), 0) << "nothing more is read";

    // A second reader is needed because the first one has failed and wants no more input.
    FrameReader lifted(Wire::RoleServer);
    lifted.SetFrameCap(cap);
    ASSERT_TRUE(lifted.Feed(head.constData(), head.size(), &got));
    lifted.SetFrameCap(0);
    EXPECT_TRUE(lifted.Feed(largeFrame.constData(), largeFrame.size(), &got)) << qPrintable(lifted.Error());
    // Both readers append to the same vector: one package from the first, then two from the lifted
    // one.
    EXPECT_EQ(got.size(), 3);
}

TEST(FrameTest, SavedFuzzInputsReadCleanly)
{
    ReplayFuzzRegressions(QStringLiteral(ZLV_SOURCE_DIR "/platform/communication/fuzz/regressions"), fuzzFrameInput);
}

} // namespace
