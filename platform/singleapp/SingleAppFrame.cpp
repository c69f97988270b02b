/*
 * Turns a message into a counted frame and takes frames off the front of a growing buffer; "abc"
 * becomes 00 00 00 03 and three bytes of text.
 */
#include "platform/singleapp/SingleAppFrame.h"

#include <QtEndian>

namespace {

const int kHeaderBytes = 4;

} // namespace

QByteArray SingleAppFrame::encode(const QString& message)
{
    const QByteArray text = message.toUtf8();
    if (quint32(text.size()) > kMaxMessageBytes)
        return QByteArray();
    QByteArray frame(kHeaderBytes, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(text.size()), frame.data());
    return frame + text;
}

// Unless a whole message is there, the buffer and the message stay untouched, so the caller can
// append more bytes and call again.
SingleAppFrame::Status SingleAppFrame::decode(QByteArray& buffer, QString* message)
{
    if (buffer.size() < kHeaderBytes)
        return Status::Incomplete;
    const quint32 count = qFromBigEndian<quint32>(buffer.constData());
    // Checked before waiting for text, so an oversized count is refused from its header alone.
    if (count > kMaxMessageBytes)
        return Status::Invalid;
    if (quint32(buffer.size() - kHeaderBytes) < count)
        return Status::Incomplete;
    *message = QString::fromUtf8(buffer.constData() + kHeaderBytes, int(count));
    buffer.remove(0, kHeaderBytes + int(count));
    return Status::Complete;
}

QByteArray SingleAppFrame::acknowledgement()
{
    return QByteArrayLiteral("ack");
}
