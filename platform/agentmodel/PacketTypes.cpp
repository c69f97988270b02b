/*
 * Answers questions about a packet type from one constant table: its description and the type of
 * its reply. ReplyTypeOf and PacketDescription both go through FindPacketKind and supply their own
 * fallback for a type without a row. The login rule stands apart from the table, as a fixed list
 * of types. Nothing here changes at run time, so the functions need no lock.
 */
#include "platform/agentmodel/PacketTypes.h"

namespace P2V {

namespace {

// A reply of 0 does not by itself mark a row as an answer: Stop and Disk clone stop have 0 as
// well. Nor is a type that serves as a reply always without one: 86 is answered by 87, which as a
// request is answered by 88, and 34 is answered by its own type. The search takes the first row
// that matches, so a type needs exactly one row; the order of the rows does not matter.
const PacketKind kPacketKinds[] = {
    {PT_STOP, "Stop", 0},
    {PT_PROGRESS, "Progress", 0},
    {PT_VERSION_PROBE_1, "Version probe 1", PT_VERSION_PROBE_1_REPLY},
    {PT_CREDENTIALS, "Credentials check", PT_CREDENTIALS_REPLY},
    {PT_CLONE_FAILED, "Disk clone failed", 0},
    {PT_ABORT, "Migration abort", PT_ABORT_REPLY},
    {PT_ABORT_REPLY, "Migration abort answered", 0},
    {PT_VERSION_PROBE_1_REPLY, "Version probe 1 answered", 0},
    {PT_CREDENTIALS_REPLY, "Credentials check answered", 0},
    {PT_XEN_SOURCE, "Xen source", PT_XEN_SOURCE_REPLY},
    {PT_XEN_SOURCE_REPLY, "Xen source answered", 0},
    {PT_MIGRATION_START, "Migration start", 0},
    {PT_CAPTURE, "Disk capture", PT_CAPTURE},
    {PT_CLONE_STOP, "Disk clone stop", 0},
    {PT_DISK_CLONED, "Disk cloned", 0},
    {PT_HANDSHAKE, "Handshake", PT_HANDSHAKE_REPLY},
    {PT_HANDSHAKE_REPLY, "Handshake answered", 0},
    {PT_VERSION_PROBE_2, "Version probe 2", PT_VERSION_PROBE_2_REPLY},
    {PT_VERSION_PROBE_2_REPLY, "Version probe 2 answered", 0},
    {PT_RSM_BEGIN, "Migration begin", PT_RSM_BEGIN_REPLY},
    {PT_RSM_BEGIN_REPLY, "Migration begin answered", 0},
    {PT_RSM_RESUME, "Migration resume", PT_RSM_RESUME_REPLY},
    {PT_RSM_RESUME_REPLY, "Migration resume answered", 0},
    {PT_RSM_FINISH, "Migration finish", PT_RSM_FINISH_REPLY},
    {PT_RSM_FINISH_REPLY, "Migration finish answered", 0},
    {PT_RSM_NEXT, "Migration next item", PT_RSM_NEXT_REPLY},
    {PT_RSM_NEXT_REPLY, "Migration next item answered", 0},
    {PT_RSM_QUERY, "Migration query", PT_RSM_CANCEL},
    {PT_RSM_CANCEL, "Migration cancel", PT_RSM_CANCEL_REPLY},
    {PT_RSM_CANCEL_REPLY, "Migration cancel answered", 0},
    {PT_USER_DATA_SIZE, "User data size", PT_USER_DATA_SIZE_REPLY},
    {PT_USER_DATA_SIZE_REPLY, "User data size answered", 0},
    {PT_BATTERY_CHECK, "Power check", PT_BATTERY_CHECK_REPLY},
    {PT_BATTERY_CHECK_REPLY, "Power check answered", 0},
    {PT_VERSION_PROBE_3, "Version probe 3", PT_VERSION_PROBE_3_REPLY},
    {PT_VERSION_PROBE_3_REPLY, "Version probe 3 answered", 0},
    {PT_BLOCK_BEGIN, "Block-device migration begin", PT_BLOCK_BEGIN_REPLY},
    {PT_BLOCK_BEGIN_REPLY, "Block-device migration begin answered", 0},
    {PT_BLOCK_RESUME, "Block-device migration resume", PT_BLOCK_RESUME_REPLY},
    {PT_BLOCK_RESUME_REPLY, "Block-device migration resume answered", 0},
    {PT_BLOCK_FINISH, "Block-device migration finish", PT_BLOCK_FINISH_REPLY},
    {PT_BLOCK_FINISH_REPLY, "Block-device migration finish answered", 0},
    {PT_BLOCK_NEXT, "Block-device migration next item", PT_BLOCK_NEXT_REPLY},
    {PT_BLOCK_NEXT_REPLY, "Block-device migration next item answered", 0},
    {PT_BLOCK_QUERY, "Block-device migration query", PT_BLOCK_CANCEL},
    {PT_BLOCK_CANCEL, "Block-device migration cancel", PT_BLOCK_CANCEL_REPLY},
    {PT_BLOCK_CANCEL_REPLY, "Block-device migration cancel answered", 0},
    {PT_DOC_ITEMS_TREE, "Documents tree", PT_DOC_ITEMS_TREE_REPLY},
    {PT_DOC_ITEMS_TREE_REPLY, "Documents tree answered", 0},
    {PT_GPT_TO_GPT, "GPT to GPT migration", 0},
    {PT_SYSTEM_CONFIG, "System configuration", PT_SYSTEM_CONFIG_REPLY},
    {PT_SYSTEM_CONFIG_REPLY, "System configuration answered", 0},
};

} // namespace

// The returned row lies in the static table, so the pointer stays valid and the caller does not
// own it.
const PacketKind* FindPacketKind(PACKET_TYPE type)
{
    for (const PacketKind& kind : kPacketKinds) {
        if (kind.type == type)
            return &kind;
    }
    return nullptr;
}

PACKET_TYPE ReplyTypeOf(PACKET_TYPE type)
{
    const PacketKind* kind = FindPacketKind(type);
    // Zero covers both a row without a reply and a missing row; a caller that must tell them apart
    // asks FindPacketKind.
    return kind ? kind->reply : 0;
}

QString PacketDescription(PACKET_TYPE type)
{
    const PacketKind* kind = FindPacketKind(type);
    // The descriptions are read as Latin-1, so the table's strings must keep to that character
    // set. A type without a row, say 26, gives "packet type 26".
    return kind ? QString::fromLatin1(kind->description) : QStringLiteral("packet type %1").arg(type);
}

// A type not listed here needs a login, the credentials check included. PacketHandlerTable copies
// the result when it creates an entry by itself; an entry given whole to its set carries its own
// flag.
bool IsAdmittedBeforeLogin(PACKET_TYPE type)
{
    return type == PT_HANDSHAKE || type == PT_VERSION_PROBE_1 || type == PT_VERSION_PROBE_2
        || type == PT_VERSION_PROBE_3;
}

} // namespace P2V
