/*
 * Marks a request done, keeping its error bits, before calling its completion.
 */
#include "platform/fileio/ZlvDio.h"

void dio_complete(ZlvDio* dio)
{
    dio->di_status |= ZLV_DIO_STATUS_DONE;
    if (dio->di_complete)
        dio->di_complete(dio);
}
