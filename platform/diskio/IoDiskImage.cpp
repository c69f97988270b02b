/*
 * Default control request handler: ignores its arguments and reports not implemented.
 */
#include "platform/diskio/IoDiskImage.h"

namespace DiskImageFile {

AgentStatus CIoDiskImage::IoControl(int, char*)
{
    return agentStatus(Global::ErrorNotImplemented);
}

}   // namespace DiskImageFile
