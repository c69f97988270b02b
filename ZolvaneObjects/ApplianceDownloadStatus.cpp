#include "ZolvaneObjects/ApplianceDownloadStatus.h"

namespace {

// Queued change signals of appliances carry these types under the names their signatures use.
const int s_downloadStatusType = qRegisterMetaType<ZLV_APPLIANCE_DOWNLOAD_STATUS>("ZLV_APPLIANCE_DOWNLOAD_STATUS");
const int s_stringListType = qRegisterMetaType<QList<QString>>("QList<QString>");

} // namespace
