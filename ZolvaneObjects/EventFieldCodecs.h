#pragma once
// Text and property forms of the event's 32-bit fields: written as signed decimal, read as a
// 64-bit number of which the low 32 bits are kept. Their property value is a qlonglong of the
// 32 bits taken as unsigned or as signed.

#include <QString>
#include <QVariant>

template <class E, bool Unsigned>
struct Int32PropertyCodec {
    using Value = E;
    using Arg = E;
    static E fromBits(quint32 bits) { return E(qint32(bits)); }
    static E fromText(const QString& s) { return fromBits(quint32(quint64(s.toLongLong()))); }
    static QString toText(E v) { return QString::number(qint32(quint32(v))); }
    static QVariant toVariant(E v)
    {
        return Unsigned ? qlonglong(quint32(v)) : qlonglong(qint32(quint32(v)));
    }
    static E fromVariant(const QVariant& v) { return fromBits(quint32(quint64(v.toLongLong()))); }
};
