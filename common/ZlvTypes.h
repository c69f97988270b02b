#pragma once
/* Fixed-width value types of the platform's C interfaces, shared by the platform libraries'
 * headers. Plain C, so that a C caller can include them. */

#include <stdint.h>

typedef int8_t ZLV_INT8;
typedef uint8_t ZLV_UINT8;
typedef int16_t ZLV_INT16;
typedef uint16_t ZLV_UINT16;
typedef int32_t ZLV_INT32;
typedef uint32_t ZLV_UINT32;
typedef int64_t ZLV_INT64;
typedef uint64_t ZLV_UINT64;

/* A 32-bit boolean: 0 is false, any other value true. */
typedef ZLV_UINT32 ZLV_BOOL;
#define ZLV_FALSE 0u
#define ZLV_TRUE 1u
#define TO_ZLV_BOOL(x) ((x) ? ZLV_TRUE : ZLV_FALSE)

/* A selection that can be partial: a disk whose partitions are chosen in part is undefined. */
#define ZLV_TERNARY_UNDEFINED 0u
#define ZLV_TERNARY_FALSE 1u
#define ZLV_TERNARY_TRUE 2u
