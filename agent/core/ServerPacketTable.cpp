// Every packet type of the XML command channel and who handles it in the agent. The requests a
// worker serves are set into the XML server's handler table here, over the model's own answers;
// the rest are listed for the reader.
//
// Handled where a text comes in (P2VCFGServer::onNotify), never on a worker:
//     12 / 57 / 99   version probes: a refused version is answered there, else as below (none)
//     36             disk clone stop: posted to the server computer, which stops the clone thread
//     33             migration start: also raises the migration-started notification there
// The agent's own packets to the client (P2VCFGXml::request): 1 stop, 2 progress, 15 clone
// failed, 34 clone port, 48 disk cloned. Answers of the client settle those in P2VCFGXml::receive.

#include "agent/core/CNetServerComputer.h"
#include "common/Logger.h"
#include "platform/agentmodel/PacketTypes.h"

void CNetServerComputer::addPacketHandlers(PacketHandlerTable& table)
{
    using namespace P2V;
    const auto request = [&table, this](PACKET_TYPE type, Reply (CNetServerComputer::*handler)(const Incoming&)) {
        table.setRequest(type, [this, handler](const Incoming& packet) { return (this->*handler)(packet); });
    };
    const auto operation = [&table, this](PACKET_TYPE type, ErrorRecord (CNetServerComputer::*handler)(const Incoming&)) {
        table.setOperation(type, [this, handler](const Incoming& packet) { return (this->*handler)(packet); });
    };

    // Login and the checks of this computer.
    request(PT_HANDSHAKE, &CNetServerComputer::handleHandShake);
    request(PT_CREDENTIALS, &CNetServerComputer::handleCredentials);
    request(PT_BATTERY_CHECK, &CNetServerComputer::handleBatteryCheck);
    request(PT_USER_DATA_SIZE, &CNetServerComputer::handleUserDataSize);
    request(PT_DOC_ITEMS_TREE, &CNetServerComputer::handleDocItemsTree);
    table.setRequest(PT_SYSTEM_CONFIG, [this](const Incoming&) { return describeSystem(); });

    // The resumable migration, of this computer's volumes (75 to 88) or a Xen machine's block
    // devices (102 to 115); the reply types in those ranges travel the other way.
    const auto migration = [&table, this](PACKET_TYPE type, Reply (ServerMigration::*step)(const Incoming&)) {
        table.setRequest(type, [this, type, step](const Incoming& packet) {
            ZLV_LOG(0, "AgentCore", "Process RsmMigration packet type %d", int(type));
            return (m_migration.*step)(packet);
        });
    };
    migration(PT_RSM_BEGIN, &ServerMigration::beginVolumes);
    migration(PT_RSM_RESUME, &ServerMigration::resume);
    migration(PT_RSM_FINISH, &ServerMigration::finish);
    migration(PT_RSM_NEXT, &ServerMigration::nextItem);
    migration(PT_RSM_QUERY, &ServerMigration::query);
    migration(PT_RSM_CANCEL, &ServerMigration::cancelRequest);
    migration(PT_BLOCK_BEGIN, &ServerMigration::beginBlockDevices);
    migration(PT_BLOCK_RESUME, &ServerMigration::resume);
    migration(PT_BLOCK_FINISH, &ServerMigration::finish);
    migration(PT_BLOCK_NEXT, &ServerMigration::nextItem);
    migration(PT_BLOCK_QUERY, &ServerMigration::query);
    migration(PT_BLOCK_CANCEL, &ServerMigration::cancelRequest);

    // Operations: no documents; the error record each returns is its reply.
    operation(PT_XEN_SOURCE, &CNetServerComputer::takeXenSource);
    operation(PT_ABORT, &CNetServerComputer::abort);
    operation(PT_MIGRATION_START, &CNetServerComputer::abortMigration);
}
