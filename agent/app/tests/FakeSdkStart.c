/* Put in front of the SDK with LD_PRELOAD: its start fails ("ZLV_TEST_SDK_START=fail") or hangs
   for 15 seconds first ("sleep"). */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int ZlvApi_InitEx(unsigned int version, int applicationMode, unsigned int flags, unsigned int reserved)
{
    const char* how = getenv("ZLV_TEST_SDK_START");
    (void)version;
    (void)applicationMode;
    (void)flags;
    (void)reserved;
    if (how && strcmp(how, "sleep") == 0)
        sleep(15);
    return -1;
}
