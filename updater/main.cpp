#include "common/BuildConfig.h"

#include <cstdio>

int main()
{
    std::printf("%s\n", ZLV_VER_SHORT);
    return 0;
}
