#pragma once
// One message between two instances: a 32-bit big-endian byte count, then the text in UTF-8.
// The receiver answers a whole message with the acknowledgement bytes.

#include <QByteArray>
#include <QString>

namespace SingleAppFrame {

// Longest message text in bytes; a longer count marks the stream as invalid.
constexpr quint32 kMaxMessageBytes = 64 * 1024;

enum class Status {
    Incomplete,   // more bytes are needed
    Complete,     // one message taken from the front of the buffer
    Invalid,      // the count is out of bounds; drop the connection
};

// Empty when the text is longer than kMaxMessageBytes in UTF-8.
QByteArray encode(const QString& message);
Status decode(QByteArray& buffer, QString* message);

QByteArray acknowledgement();

} // namespace SingleAppFrame
