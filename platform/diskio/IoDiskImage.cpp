#include "platform/diskio/IoDiskImage.h"

namespace DiskImageFile {

Global::ErrorCode CIoDiskImage::IoControl(int, char*)
{
    return Global::ErrorNotImplemented;
}

}   // namespace DiskImageFile
