// The reader of one single-instance message: bounded count, partial input, several in a row.

#include "platform/singleapp/SingleAppFrame.h"

#include <QtEndian>

#include <gtest/gtest.h>

namespace {

// Builds a bare count with no text, so that the tests can claim lengths that encode() would refuse
// to write.
QByteArray header(quint32 count)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian(count, bytes.data());
    return bytes;
}

// Two frames lie back to back, and each decode must take exactly one. The first text has 14
// characters but 17 bytes in UTF-8, so a count of characters would cut it short; the second is
// empty, only its count.
TEST(SingleAppFrame, DecodesWhatItEncodes)
{
    const QString text = QStringLiteral("Do I exist? \u00e4\u20ac");
    QByteArray buffer = SingleAppFrame::encode(text) + SingleAppFrame::encode(QString());
    QString message;
    ASSERT_EQ(SingleAppFrame::decode(buffer, &message), SingleAppFrame::Status::Complete);
    EXPECT_EQ(message, text);
    ASSERT_EQ(SingleAppFrame::decode(buffer, &message), SingleAppFrame::Status::Complete);
    EXPECT_TRUE(message.isEmpty());
    EXPECT_TRUE(buffer.isEmpty());
}

TEST(SingleAppFrame, ReadsOnlyWhatTheCountAllows)
{
    struct Row {
        const char* name;
        QByteArray bytes;
        SingleAppFrame::Status status;
    };
    // The half count gives its length explicitly because zero bytes would otherwise end the
    // string. The bound is tried from both sides with the header alone: 65536 waits for text,
    // 65537 is refused.
    const Row rows[] = {
        {"empty", QByteArray(), SingleAppFrame::Status::Incomplete},
        {"half a count", QByteArray("\0\0", 2), SingleAppFrame::Status::Incomplete},
        {"text still coming", header(5) + "abc", SingleAppFrame::Status::Incomplete},
        {"longest allowed, still coming", header(SingleAppFrame::kMaxMessageBytes), SingleAppFrame::Status::Incomplete},
        {"count one beyond the bound", header(SingleAppFrame::kMaxMessageBytes + 1), SingleAppFrame::Status::Invalid},
        {"count of 4 GiB", header(0xFFFFFFFFu) + "x", SingleAppFrame::Status::Invalid},
    };
    for (const Row& row : rows) {
        QByteArray buffer = row.bytes;
        QString message;
        EXPECT_EQ(SingleAppFrame::decode(buffer, &message), row.status) << row.name;
        // Neither an incomplete nor an invalid frame may use up bytes, as a reader appends to the
        // same buffer later.
        EXPECT_EQ(buffer, row.bytes) << row.name << ": nothing may be taken";
    }
}

// Each x is one byte in UTF-8, so the two texts are 65537 and 65536 bytes long, just past the
// bound and just on it.
TEST(SingleAppFrame, RefusesToEncodeTooLongAText)
{
    EXPECT_TRUE(SingleAppFrame::encode(QString(int(SingleAppFrame::kMaxMessageBytes) + 1, QLatin1Char('x'))).isEmpty());
    EXPECT_FALSE(SingleAppFrame::encode(QString(int(SingleAppFrame::kMaxMessageBytes), QLatin1Char('x'))).isEmpty());
}

} // namespace
