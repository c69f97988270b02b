/*
 * Reads an event from arbitrary bytes, then takes it through copying, binary writing, reading
 * back, diffing, merging and an XML round trip. No result is compared, so an input shows a fault
 * only by crashing or by tripping a sanitizer.
 */
#include "ZolvaneObjects/fuzz/EventFuzzInput.h"

#include "ZolvaneObjects/CVmEvent.h"

#include <QByteArray>
#include <QDataStream>
#include <QString>

namespace {

QByteArray written(CVmEvent& event)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    event.serialize(out);
    return bytes;
}

} // namespace

void fuzzEventInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return;
    const QByteArray input(reinterpret_cast<const char*>(data) + 1, int(size - 1));
    CVmEvent event;
    if (data[0] & 1) {
        QDataStream in(input);
        event.deserialize(in);
    } else {
        // Bit 0 is clear here, so bit 1 alone sets the second argument.
        event.fromString(QString::fromUtf8(input), data[0] & 2);
    }
    event.syncItemIds();
    CVmEvent copy(&event);
    const QByteArray bytes = written(copy);
    CVmEvent again;
    QDataStream in(bytes);
    again.deserialize(in);
    QStringList paths;
    again.diffFields(&copy, &paths);
    copy.mergeFields(&again, &event, false);
    again.fromString(copy.toString(true, true));
}
