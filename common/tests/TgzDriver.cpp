// Unpacks one archive: tgz_driver ARCHIVE DESTINATION. Exit status 0 done, 1 failed, 2 cancelled.
#include "common/Logger.h"
#include "common/TarGzExtractor.h"

#include <stdio.h>

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s ARCHIVE DESTINATION\n", argv[0]);
        return 64;
    }
    log_set_file("/dev", "null");
    const int result = tgz_extract(argv[1], argv[2], nullptr, 0);
    return result < 0 ? 2 : result;
}
