#pragma once
// The packet types of the XML command protocol (docs/ioc-protocol.md, section 8): one row per type
// with its description and the type of its reply. Who serves a request is in the packet handler
// table (PacketHandlerTable.h).

#include "platform/communication/IOChannelTypes.h"

#include <QString>

namespace P2V {

enum PacketType : PACKET_TYPE {
    PT_STOP = 1,                    // agent: it stops serving the client
    PT_PROGRESS = 2,                // agent: progress of an operation
    PT_VERSION_PROBE_1 = 12,
    PT_CREDENTIALS = 13,
    PT_CLONE_FAILED = 15,           // agent: a disk clone failed
    PT_CONFIG_ANSWERED = 21,
    PT_ABORT = 24,
    PT_ABORT_REPLY = 25,
    PT_VERSION_PROBE_1_REPLY = 27,
    PT_CREDENTIALS_REPLY = 28,
    PT_XEN_SOURCE = 29,
    PT_XEN_SOURCE_REPLY = 30,
    PT_MIGRATION_START = 33,
    PT_CAPTURE = 34,                // client: capture these disks; agent: the disk-clone acceptor's port
    PT_CLONE_STOP = 36,
    PT_DISK_CLONED = 48,            // agent: one disk of a capture is done
    PT_HANDSHAKE = 54,
    PT_HANDSHAKE_REPLY = 55,
    PT_VERSION_PROBE_2 = 57,
    PT_VERSION_PROBE_2_REPLY = 58,
    PT_RSM_BEGIN = 75,
    PT_RSM_BEGIN_REPLY = 76,
    PT_RSM_RESUME = 78,
    PT_RSM_RESUME_REPLY = 79,
    PT_RSM_FINISH = 81,
    PT_RSM_FINISH_REPLY = 82,
    PT_RSM_NEXT = 84,
    PT_RSM_NEXT_REPLY = 85,
    PT_RSM_QUERY = 86,
    PT_RSM_CANCEL = 87,             // also the reply of the query
    PT_RSM_CANCEL_REPLY = 88,
    PT_USER_DATA_SIZE = 93,
    PT_USER_DATA_SIZE_REPLY = 94,
    PT_BATTERY_CHECK = 96,
    PT_BATTERY_CHECK_REPLY = 97,
    PT_VERSION_PROBE_3 = 99,
    PT_VERSION_PROBE_3_REPLY = 100,
    PT_BLOCK_BEGIN = 102,
    PT_BLOCK_BEGIN_REPLY = 103,
    PT_BLOCK_RESUME = 105,
    PT_BLOCK_RESUME_REPLY = 106,
    PT_BLOCK_FINISH = 108,
    PT_BLOCK_FINISH_REPLY = 109,
    PT_BLOCK_NEXT = 111,
    PT_BLOCK_NEXT_REPLY = 112,
    PT_BLOCK_QUERY = 113,
    PT_BLOCK_CANCEL = 114,          // also the reply of the query
    PT_BLOCK_CANCEL_REPLY = 115,
    PT_DOC_ITEMS_TREE = 117,
    PT_DOC_ITEMS_TREE_REPLY = 118,
    PT_GPT_TO_GPT = 119,            // compatibility only: the client keeps GPT disks GPT
    PT_SYSTEM_CONFIG = 120,         // this computer's disks, volumes and systems
    PT_SYSTEM_CONFIG_REPLY = 121,
};

struct PacketKind {
    PACKET_TYPE type;
    const char* description;
    PACKET_TYPE reply;              // 0: the request has no reply
};

// The resumable migration's types: every type of these ranges, replies and unnamed ones too, goes
// to the migration's handler, which answers its own requests only.
struct PacketTypeRange {
    PACKET_TYPE first;
    PACKET_TYPE last;
};
constexpr PacketTypeRange kMigrationTypes[] = {{PT_RSM_BEGIN, PT_RSM_CANCEL_REPLY},
                                               {PT_BLOCK_BEGIN, PT_BLOCK_CANCEL_REPLY}};

// The row of a type; null for a type the protocol does not name.
const PacketKind* FindPacketKind(PACKET_TYPE type);
// The type of the reply to a request of `type`; 0 when it has none or is unknown.
PACKET_TYPE ReplyTypeOf(PACKET_TYPE type);
// The description of a type, "packet type N" for an unnamed one.
QString PacketDescription(PACKET_TYPE type);
// Types that a connection may send before its login.
bool IsAdmittedBeforeLogin(PACKET_TYPE type);

} // namespace P2V
