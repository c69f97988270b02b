/*
 * Sets glibc's mmap and trim thresholds to four and eight times the first caller's block size;
 * later calls change nothing.
 */
#include "http/TransferBlocks.h"

#include <malloc.h>

#include <mutex>

void KeepTransferBlocksOnHeap(qint64 blockSize)
{
    static std::once_flag once;
    std::call_once(once, [blockSize] {
        mallopt(M_MMAP_THRESHOLD, int(4 * blockSize));
        mallopt(M_TRIM_THRESHOLD, int(8 * blockSize));
    });
}
