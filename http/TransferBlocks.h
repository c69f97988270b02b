#pragma once
// Blocks of about a megabyte cross between buffers on every transfer. With glibc's defaults
// each freed block is handed back to the kernel and the next one faults its pages in again,
// which costs about half the throughput on a fast link; blocks of that size stay on the heap
// instead, and at most a few of them are kept free. Set once for the process.

#include <QtGlobal>

void KeepTransferBlocksOnHeap(qint64 blockSize);
