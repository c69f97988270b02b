#include "ZolvaneObjects/VmEventTypes.h"

#include "ZolvaneObjects/CBaseNode.h"

#include <QList>
#include <QString>

namespace {

// Registered when the library loads, before any document can hand out a value of these types.
int registerEventMetaTypes()
{
    qRegisterMetaType<QList<QString>>("QList<QString>");
    qRegisterMetaType<DKW::ParamFieldDataType>("DKW::ParamFieldDataType");
    qRegisterMetaType<ZLV_EVENT_TYPE>("ZLV_EVENT_TYPE");
    qRegisterMetaType<DKW::VmEventLevel>("DKW::VmEventLevel");
    qRegisterMetaType<int>("ZLV_RESULT");
    qRegisterMetaType<DKW::VmEventRespOption>("DKW::VmEventRespOption");
    qRegisterMetaType<ZLV_EVENT_ISSUER_TYPE>("ZLV_EVENT_ISSUER_TYPE");
    return 0;
}

const int s_eventMetaTypes = registerEventMetaTypes();

} // namespace
