#pragma once
/* Test interface of the migration-agent library: what tests need to see or cause that the
 * library's own interface does not offer. Not for the programs. */

#include "platform/zragent/zragent.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Handles that hold at least one reference, the library's own (an event being delivered)
 * included. */
ZRV_API ZLV_UINT32 zragent_test_live_handles(void);

/* References held on a handle; 0 when it is not live. */
ZRV_API ZLV_UINT32 zragent_test_handle_refs(ZRV_HANDLE handle);

/* Makes an event of the given type whose parameters are the given numbers, in order; the caller
 * owns the returned reference. */
ZRV_API ZLV_INT32 zragent_test_make_event(ZLV_INT32 nType, const ZLV_UINT64* pParams, ZLV_UINT32 nCount,
                                          ZRV_HANDLE* phEvent);

/* Delivers the event to the callback registered on the migration or UDP plug-in, from the
 * library's thread, after the delay. The library keeps its own reference until then. */
ZRV_API ZLV_INT32 zragent_test_post_event(ZRV_HANDLE hTarget, ZRV_HANDLE hEvent, ZLV_UINT32 nDelayMs);

/* Waits until every event posted so far has been delivered (or dropped); ZRV_E_TIMEOUT when that
 * takes longer than the limit. */
ZRV_API ZLV_INT32 zragent_test_wait_idle(ZLV_UINT32 nTimeoutMs);

/* The bytes of the last resource of this kind added to the reconfiguration parameters of a
 * migration (a migration handle, or its reconfiguration parameters), read with the string getter
 * convention except that no terminator is added: *pnSize is the exact length. */
ZRV_API ZLV_INT32 zragent_test_reconfig_resource(ZRV_HANDLE hMigration, ZLV_INT32 nResource, void* pBuf,
                                                 ZLV_UINT32* pnSize);

/* Adds a basic disk to the system configuration of the agent: its number in the agent's disk
 * list, whether it has a GUID partition table, its sector size and its partitions by number, in
 * the disk's order, each selected. It replaces a disk of that number the agent described. */
ZRV_API ZLV_INT32 zragent_test_add_disk(ZRV_HANDLE hAgent, ZLV_UINT32 nNumber, ZLV_BOOL bGpt,
                                        ZLV_UINT32 nSectorSize, const ZLV_UINT32* pPartitions, ZLV_UINT32 nCount);

/* Live backend: ends the connection of the migration to its agent as a network failure would. */
ZRV_API ZLV_INT32 zragent_test_drop_connection(ZRV_HANDLE hMigration);

#ifdef __cplusplus
}
#endif
