#pragma once
// The client's UDP plug-ins of the live backend (docs/ioc-protocol.md, section 9): 'whoishere'
// finds the agents of the network, 'passcode' offers the passcode the wizard shows and pairs with
// the agent on which it was typed. Both plug-ins of an agent share one endpoint (UDP port 1620,
// broadcasts to 1621) on a thread of its own; what they hear reaches the registered callback as
// events 100 and 101 from the library's thread.

#include "platform/zragent/CallRecord.h"

namespace zrv {

// ZlvZRVUdp_GetPlugin, ZlvZRVUdpWhoIsHere_Lookup and ZlvZRVUdpPasscode_Set of the live backend.
ZLV_INT32 liveUdpGetPlugin(ZRV_HANDLE hAgent, ZLV_UINT32 index, OutNumber<ZRV_HANDLE>& plugin);
ZLV_INT32 liveUdpLookup(ZRV_HANDLE hPlugin);
ZLV_INT32 liveUdpSetPasscode(ZRV_HANDLE hPlugin, const char* passcode);

} // namespace zrv
