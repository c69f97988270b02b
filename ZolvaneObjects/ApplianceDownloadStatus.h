#pragma once
// Download state of an appliance. Documents carry the number only, and any 32-bit value read
// from one is kept as it is: the fixed underlying type makes every such value a valid state.

#include "ZolvaneObjects/NodeSchema.h"

#include <QMetaType>

enum _ZLV_APPLIANCE_DOWNLOAD_STATUS : qint32 {
    ZLV_ADS_NOT_DOWNLOADED = 1, // the state of an appliance nobody has fetched yet
};
typedef _ZLV_APPLIANCE_DOWNLOAD_STATUS ZLV_APPLIANCE_DOWNLOAD_STATUS;
Q_DECLARE_METATYPE(ZLV_APPLIANCE_DOWNLOAD_STATUS)

// Text: signed decimal, read as 64-bit with the low 32 bits kept. Property paths: a signed
// 64-bit number holding the 32-bit code zero-extended.
struct ApplianceDownloadStatusCodec {
    using Value = ZLV_APPLIANCE_DOWNLOAD_STATUS;
    using Arg = ZLV_APPLIANCE_DOWNLOAD_STATUS;
    static Value fromCode(qint64 v) { return Value(qint32(quint32(quint64(v)))); }
    static Value fromText(const QString& s) { return fromCode(s.toLongLong()); }
    static QString toText(Value v) { return QString::number(qint32(v)); }
    static QVariant toVariant(Value v) { return qlonglong(quint32(qint32(v))); }
    static Value fromVariant(const QVariant& v) { return fromCode(v.toLongLong()); }
};
