#pragma once
// Block tables: a chain of images resolves, block by block, which storage holds the data.

#include <stdint.h>

struct BLOCKS_TABLE {
    uint64_t Offset;   // file sector of the block, all ones when unknown
    int32_t Level;     // level of the storage that supplied Offset, -1 when none
    uint32_t Owner;    // disk the entry belongs to
};

struct BlocksTableDesc {
    BLOCKS_TABLE* Table;
    int32_t Level;     // -1 matches any request level
};
