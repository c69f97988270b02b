/*
 * Keeps a fixed number of bits in 4 KiB pages reached through a table of pointers, where a null
 * pointer stands for a page of zeros. Only setting a bit allocates a page; tests, clears and
 * searches take a null page as all clear. An index splits into page, word and bit. Nothing here
 * locks, so callers on several threads must serialise their calls.
 */
#include "platform/fileio/SparseBitmap.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr uint64_t kPageBits = 32768;              // one 4 KiB page of bits
constexpr uint64_t kWordsPerPage = kPageBits / 64;

}  // namespace

struct sp_bitmap {
    uint64_t bits;
    uint64_t pageCount;
    uint64_t** pages;   // null page: all bits clear
};

sp_bitmap* sp_bitmap_create(uint64_t bits)
{
    if (bits == 0)
        return nullptr;
    sp_bitmap* map = static_cast<sp_bitmap*>(calloc(1, sizeof(sp_bitmap)));
    if (!map)
        return nullptr;
    map->bits = bits;
    // Rounds up so that a partial last page gets a slot: 32769 bits need 2 pages.
    map->pageCount = (bits + kPageBits - 1) / kPageBits;
    map->pages = static_cast<uint64_t**>(calloc(map->pageCount, sizeof(uint64_t*)));
    if (!map->pages) {
        free(map);
        return nullptr;
    }
    return map;
}

void sp_bitmap_destroy(sp_bitmap* map)
{
    if (!map)
        return;
    sp_bitmap_clear_all(map);
    free(map->pages);
    free(map);
}

uint64_t sp_bitmap_size(const sp_bitmap* map)
{
    return map ? map->bits : 0;
}

void sp_bitmap_clear_all(sp_bitmap* map)
{
    if (!map)
        return;
    for (uint64_t p = 0; p < map->pageCount; ++p) {
        free(map->pages[p]);
        map->pages[p] = nullptr;
    }
}

int sp_bitmap_set(sp_bitmap* map, uint64_t index)
{
    if (!map || index >= map->bits)
        return -EINVAL;
    // A reference to the slot, so the new page lands in the table; if calloc fails the slot stays
    // null.
    uint64_t*& page = map->pages[index / kPageBits];
    if (!page) {
        page = static_cast<uint64_t*>(calloc(kWordsPerPage, sizeof(uint64_t)));
        if (!page)
            return -ENOMEM;
    }
    const uint64_t bit = index % kPageBits;
    page[bit / 64] |= 1ULL << (bit % 64);
    return 0;
}

int sp_bitmap_clear(sp_bitmap* map, uint64_t index)
{
    if (!map || index >= map->bits)
        return -EINVAL;
    uint64_t* page = map->pages[index / kPageBits];
    // A null page is clear already. A page emptied here stays allocated until sp_bitmap_clear_all.
    if (page) {
        const uint64_t bit = index % kPageBits;
        page[bit / 64] &= ~(1ULL << (bit % 64));
    }
    return 0;
}

int sp_bitmap_is_set(const sp_bitmap* map, uint64_t index)
{
    if (!map || index >= map->bits)
        return -EINVAL;
    const uint64_t* page = map->pages[index / kPageBits];
    if (!page)
        return 0;
    const uint64_t bit = index % kPageBits;
    return (page[bit / 64] >> (bit % 64)) & 1;
}

int64_t sp_bitmap_find_first_clear(const sp_bitmap* map, uint64_t limit)
{
    if (!map || limit > map->bits)
        return -EINVAL;
    for (uint64_t i = 0; i < limit;) {
        const uint64_t* page = map->pages[i / kPageBits];
        if (!page)
            return (int64_t)i;
        // Bits below i in this word count as set: they were searched already.
        const uint64_t word = page[(i % kPageBits) / 64] | ((1ULL << (i % 64)) - 1);
        if (word != ~0ULL) {
            // The lowest zero of word is the lowest one of ~word. In the last word it may lie past
            // limit, hence the cap below.
            const uint64_t at = i - i % 64 + __builtin_ctzll(~word);
            return (int64_t)(at < limit ? at : limit);
        }
        i = i - i % 64 + 64;
    }
    return (int64_t)limit;
}

int64_t sp_bitmap_find_last_set(const sp_bitmap* map, uint64_t limit)
{
    if (!map || limit > map->bits)
        return -EINVAL;
    uint64_t i = limit;
    while (i > 0) {
        const uint64_t last = i - 1;
        const uint64_t* page = map->pages[last / kPageBits];
        if (!page) {
            // Skips the null page: last 40000 gives i 32768, so bit 32767 comes next.
            i = last - last % kPageBits;
            continue;
        }
        uint64_t word = page[(last % kPageBits) / 64];
        const unsigned keep = (unsigned)(last % 64) + 1;
        // Drops the bits from limit up. Limit 70 gives last 69 and keep 6, leaving bits 64 to 69;
        // a shift by 64 would be undefined.
        if (keep < 64)
            word &= (1ULL << keep) - 1;
        if (word)
            return (int64_t)(last - last % 64 + 63 - __builtin_clzll(word));
        i = last - last % 64;
    }
    return -1;
}
