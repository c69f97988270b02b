#pragma once
// Sparse bitmap of the platform: pages of bits allocated on first set, so a map of every block
// of a large, mostly empty image stays small. Errors are negative errno values (-22: bad index).

#include <stdint.h>

struct sp_bitmap;

// null when memory is exhausted or bits is 0.
sp_bitmap* sp_bitmap_create(uint64_t bits);
void sp_bitmap_destroy(sp_bitmap* map);
uint64_t sp_bitmap_size(const sp_bitmap* map);
void sp_bitmap_clear_all(sp_bitmap* map);
// 0, or -22 for an index out of range, -12 when a page cannot be allocated.
int sp_bitmap_set(sp_bitmap* map, uint64_t index);
int sp_bitmap_clear(sp_bitmap* map, uint64_t index);
// 1 set, 0 clear, -22 out of range.
int sp_bitmap_is_set(const sp_bitmap* map, uint64_t index);
// The lowest clear index below limit; limit when every bit below it is set; -22 for a bad limit.
int64_t sp_bitmap_find_first_clear(const sp_bitmap* map, uint64_t limit);
// The highest set index below limit; -1 when none; -22 for a bad limit.
int64_t sp_bitmap_find_last_set(const sp_bitmap* map, uint64_t limit);
