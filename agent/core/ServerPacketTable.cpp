// Every packet type of the XML command channel and what the agent does with it, one row each, in
// type order: the type of its reply, whether a connection may send it before its login, where it
// is handled, whether it interrupts other work, its handler and the default body of its reply.
// The XML server's handler table is filled from it, and docs/ioc-protocol.md is checked against it
// (agent/core/tests/PacketTableTest.cpp).
//
// Acted on where a text comes in (P2VCFGServer::onNotify):
//     12 / 57 / 99   version probes: a refused version is answered there; else ignored
//     36             disk clone stop: posted to the server computer, which stops the clone thread
//     33             migration start: raises the migration-started notification there, then goes on
//                    to its worker
// The agent's own packets (Sent) go to its client through P2VCFGXml::request; the client's
// answers settle them in P2VCFGXml::receive.

#include "agent/core/CNetServerComputer.h"
#include "common/Logger.h"
#include "platform/agentmodel/CRsmMigrationInfo.h"
#include "platform/agentmodel/ComputerEvents.h"
#include "platform/agentmodel/PacketTypes.h"

#include <QCoreApplication>

const std::vector<ServerPacket>& CNetServerComputer::packetTable()
{
    using namespace P2V;
    using C = CNetServerComputer;
    using Packet = ServerPacket;
    const auto serve = [](Reply (C::*handler)(const Incoming&)) {
        return Packet::Request([handler](C& computer, const Incoming& request) { return (computer.*handler)(request); });
    };
    const auto operate = [](ErrorRecord (C::*handler)(const Incoming&)) {
        return Packet::Operation([handler](C& computer, const Incoming& request) { return (computer.*handler)(request); });
    };
    // The resumable migration, of this computer's volumes (75 to 88) or a Xen machine's block
    // devices (102 to 115): each request its own step of the migration's concern.
    const auto migrate = [](Reply (ServerMigration::*step)(const Incoming&)) {
        return Packet::Request([step](C& computer, const Incoming& request) {
            ZLV_LOG(0, "AgentCore", "Process RsmMigration packet type %d", int(request.type()));
            return (computer.m_migration.*step)(request);
        });
    };
    // A capture: the computer opens its disk-clone acceptor on its own thread and answers there.
    const Packet::Request capture = [](C& computer, const Incoming& request) {
        QCoreApplication::postEvent(&computer, new CaptureStartEvent(request));
        return Reply();
    };
    const Packet::Request describe = [](C& computer, const Incoming&) { return computer.describeSystem(); };
    // A refused handshake carries an empty session of this computer; a refused begin or resume an
    // empty migration session.
    const Packet::DefaultBody emptySession = [](const C& computer) {
        return computer.handshakeReplyBody(CHandShake(), CAuthInfo());
    };
    const Packet::DefaultBody emptyMigration = [](const C&) { return Reply::Body{std::make_shared<CRsmMigrationInfo>()}; };
    const Packet::Login before = Packet::BeforeLogin;
    const Packet::Login after = Packet::AfterLogin;
    const Packet::Route receipt = Packet::Receipt;
    const Packet::Route worker = Packet::Worker;
    const Packet::Route sent = Packet::Sent;

    static const std::vector<ServerPacket> table = {
        // type               reply                     login   route    interrupts  request / operation                                     default body
        {PT_STOP,             0,                        after,  sent,    false, {}, {}, {}},
        {PT_PROGRESS,         0,                        after,  sent,    false, {}, {}, {}},
        {PT_VERSION_PROBE_1,  PT_VERSION_PROBE_1_REPLY, before, receipt, false, {}, {}, {}},
        {PT_CREDENTIALS,      PT_CREDENTIALS_REPLY,     after,  worker,  false, serve(&C::handleCredentials), {}, {}},
        {PT_CLONE_FAILED,     0,                        after,  sent,    false, {}, {}, {}},
        {PT_ABORT,            PT_ABORT_REPLY,           after,  worker,  true,  {}, operate(&C::abort), {}},
        {PT_XEN_SOURCE,       PT_XEN_SOURCE_REPLY,      after,  worker,  false, {}, operate(&C::takeXenSource), {}},
        {PT_MIGRATION_START,  0,                        after,  worker,  true,  {}, operate(&C::abortMigration), {}},
        {PT_CAPTURE,          PT_CAPTURE,               after,  worker,  false, capture, {}, {}},
        {PT_CLONE_STOP,       0,                        after,  receipt, false, {}, {}, {}},
        {PT_DISK_CLONED,      0,                        after,  sent,    false, {}, {}, {}},
        {PT_HANDSHAKE,        PT_HANDSHAKE_REPLY,       before, worker,  false, serve(&C::handleHandShake), {}, emptySession},
        {PT_VERSION_PROBE_2,  PT_VERSION_PROBE_2_REPLY, before, receipt, false, {}, {}, {}},
        {PT_RSM_BEGIN,        PT_RSM_BEGIN_REPLY,       after,  worker,  false, migrate(&ServerMigration::beginVolumes), {}, emptyMigration},
        {PT_RSM_RESUME,       PT_RSM_RESUME_REPLY,      after,  worker,  false, migrate(&ServerMigration::resume), {}, emptyMigration},
        {PT_RSM_FINISH,       PT_RSM_FINISH_REPLY,      after,  worker,  false, migrate(&ServerMigration::finish), {}, {}},
        {PT_RSM_NEXT,         PT_RSM_NEXT_REPLY,        after,  worker,  false, migrate(&ServerMigration::nextItem), {}, {}},
        {PT_RSM_QUERY,        PT_RSM_CANCEL,            after,  worker,  false, migrate(&ServerMigration::query), {}, {}},
        {PT_RSM_CANCEL,       PT_RSM_CANCEL_REPLY,      after,  worker,  false, migrate(&ServerMigration::cancelRequest), {}, {}},
        {PT_USER_DATA_SIZE,   PT_USER_DATA_SIZE_REPLY,  after,  worker,  false, serve(&C::handleUserDataSize), {}, {}},
        {PT_BATTERY_CHECK,    PT_BATTERY_CHECK_REPLY,   after,  worker,  false, serve(&C::handleBatteryCheck), {}, {}},
        {PT_VERSION_PROBE_3,  PT_VERSION_PROBE_3_REPLY, before, receipt, false, {}, {}, {}},
        {PT_BLOCK_BEGIN,      PT_BLOCK_BEGIN_REPLY,     after,  worker,  false, migrate(&ServerMigration::beginBlockDevices), {}, emptyMigration},
        {PT_BLOCK_RESUME,     PT_BLOCK_RESUME_REPLY,    after,  worker,  false, migrate(&ServerMigration::resume), {}, emptyMigration},
        {PT_BLOCK_FINISH,     PT_BLOCK_FINISH_REPLY,    after,  worker,  false, migrate(&ServerMigration::finish), {}, {}},
        {PT_BLOCK_NEXT,       PT_BLOCK_NEXT_REPLY,      after,  worker,  false, migrate(&ServerMigration::nextItem), {}, {}},
        {PT_BLOCK_QUERY,      PT_BLOCK_CANCEL,          after,  worker,  false, migrate(&ServerMigration::query), {}, {}},
        {PT_BLOCK_CANCEL,     PT_BLOCK_CANCEL_REPLY,    after,  worker,  false, migrate(&ServerMigration::cancelRequest), {}, {}},
        {PT_DOC_ITEMS_TREE,   PT_DOC_ITEMS_TREE_REPLY,  after,  worker,  false, serve(&C::handleDocItemsTree), {}, {}},
        {PT_SYSTEM_CONFIG,    PT_SYSTEM_CONFIG_REPLY,   after,  worker,  false, describe, {}, {}},
    };
    return table;
}

void CNetServerComputer::addPacketHandlers(PacketHandlerTable& table)
{
    // Every type the agent knows is its row's, and no other is served: the model's own answers go.
    table.clear();
    for (const ServerPacket& packet : packetTable()) {
        if (packet.route == ServerPacket::Sent)
            continue;
        PacketHandlerTable::Entry entry;
        entry.reply = packet.reply;
        entry.beforeLogin = packet.login == ServerPacket::BeforeLogin;
        entry.interrupts = packet.interrupts;
        if (packet.request)
            entry.request = [this, request = packet.request](const P2V::Incoming& in) { return request(*this, in); };
        if (packet.operation)
            entry.operation = [this, operation = packet.operation](const P2V::Incoming& in) { return operation(*this, in); };
        if (packet.body)
            entry.body = [this, body = packet.body] { return body(*this); };
        table.set(packet.type, std::move(entry));
    }
}
