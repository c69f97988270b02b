#pragma once
// Event enumerations. An event stores, writes and converts them as plain 32-bit values and never
// checks them against their enumerators, so each has a fixed 32-bit underlying type: any value
// that arrives in a document or a stream is a valid one.

#include "common/ZlvResult.h"

#include <QMetaType>
#include <QtGlobal>

enum _ZLV_EVENT_TYPE : qint32 {
    ZET_UNSPECIFIED = 100000,
};

enum _ZLV_EVENT_ISSUER_TYPE : qint32 {
    ZEIT_UNSPECIFIED = 0,
};

namespace DKW {
enum VmEventLevel : qint32 {
    VEL_UNSPECIFIED = 0,
};

enum VmEventRespOption : qint32 {
    VERO_NO_RESPONSE = 0,
};
} // namespace DKW

// The meta-type names are those that receivers of queued calls look the types up by.
typedef _ZLV_EVENT_TYPE ZLV_EVENT_TYPE;
typedef _ZLV_EVENT_ISSUER_TYPE ZLV_EVENT_ISSUER_TYPE;
Q_DECLARE_METATYPE(ZLV_EVENT_TYPE)
Q_DECLARE_METATYPE(DKW::VmEventLevel)
Q_DECLARE_METATYPE(DKW::VmEventRespOption)
Q_DECLARE_METATYPE(ZLV_EVENT_ISSUER_TYPE)
