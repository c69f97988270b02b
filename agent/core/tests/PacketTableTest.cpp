// The agent's packet table (ServerPacketTable.cpp) against docs/ioc-protocol.md, section 8, against
// the protocol's description of each type (PacketTypes.h), and as the server computer's XML server
// serves it.

#include "agent/core/CNetServerComputer.h"
#include "platform/agentmodel/PacketTypes.h"
#include "testsupport/EnvGuard.h"
#include "testsupport/TestFiles.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

using Types = std::set<PACKET_TYPE>;

// The numbers of a text such as "75, 78 and 81"; "none" reads as no number.
std::vector<PACKET_TYPE> numbers(const QString& text)
{
    std::vector<PACKET_TYPE> found;
    QRegularExpressionMatchIterator it = QRegularExpression(QStringLiteral("\\d+")).globalMatch(text);
    while (it.hasNext())
        found.push_back(it.next().captured(0).toUInt());
    return found;
}

// The section of the document from `heading` to the next heading.
QString section(const QString& document, const QString& heading)
{
    const int start = document.indexOf(heading);
    if (start < 0)
        return QString();
    const int end = document.indexOf(QRegularExpression(QStringLiteral("\n#")), start + heading.size());
    return document.mid(start, end < 0 ? -1 : end - start);
}

// The cells of a section's table rows, the header and the rule left out.
std::vector<QStringList> tableRows(const QString& text)
{
    std::vector<QStringList> rows;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (!line.startsWith(QLatin1Char('|')) || line.startsWith(QLatin1String("|---")))
            continue;
        QStringList cells = line.split(QLatin1Char('|'));
        cells = cells.mid(1, cells.size() - 2);
        for (QString& cell : cells)
            cell = cell.trimmed();
        rows.push_back(cells);
    }
    if (!rows.empty())
        rows.erase(rows.begin());
    return rows;
}

struct Documented {
    std::map<PACKET_TYPE, PACKET_TYPE> served;   // request -> reply (0: none)
    std::map<PACKET_TYPE, PACKET_TYPE> probes;   // answered at once when their version differs
    Types beforeLogin;
    Types sent;
};

Documented readDocument()
{
    const QString document = QString::fromUtf8(readFile(QStringLiteral(ZLV_SOURCE_DIR "/docs/ioc-protocol.md")));
    Documented d;
    for (const QStringList& row : tableRows(section(document, QStringLiteral("### Requests the agent serves")))) {
        const std::vector<PACKET_TYPE> requests = numbers(row.value(0));
        const std::vector<PACKET_TYPE> replies = numbers(row.value(1));
        EXPECT_TRUE(replies.empty() || replies.size() == requests.size()) << qPrintable(row.join('|'));
        for (size_t i = 0; i < requests.size(); ++i)
            d.served[requests[i]] = replies.empty() ? 0 : replies[i];
    }
    const QRegularExpressionMatch before = QRegularExpression(QStringLiteral("may send only types ([^.]*?) until"))
                                               .match(section(document, QStringLiteral("### Before the login")).simplified());
    EXPECT_TRUE(before.hasMatch());
    for (PACKET_TYPE type : numbers(before.captured(1)))
        d.beforeLogin.insert(type);
    const QRegularExpressionMatch probes = QRegularExpression(QStringLiteral("for types ([^(]*?) \\(with ([^,]*, [^,]*),"))
                                               .match(section(document, QStringLiteral("### Versions")).simplified());
    EXPECT_TRUE(probes.hasMatch());
    const std::vector<PACKET_TYPE> asked = numbers(probes.captured(1)), answered = numbers(probes.captured(2));
    EXPECT_EQ(asked.size(), answered.size());
    for (size_t i = 0; i < asked.size() && i < answered.size(); ++i)
        d.probes[asked[i]] = answered[i];
    for (const QStringList& row : tableRows(section(document, QStringLiteral("### Packets the agent sends on its own"))))
        d.sent.insert(row.value(0).toUInt());
    return d;
}

const ServerPacket* rowOf(PACKET_TYPE type)
{
    for (const ServerPacket& packet : CNetServerComputer::packetTable()) {
        if (packet.type == type)
            return &packet;
    }
    return nullptr;
}

// Each type of the document is in the table as the document says, and each the table serves or
// sends is in the document.
TEST(PacketTable, IsWhatTheProtocolDocumentSays)
{
    const Documented d = readDocument();
    ASSERT_GE(d.served.size(), 20u);
    ASSERT_FALSE(d.sent.empty());
    for (const auto& [request, reply] : d.served) {
        const ServerPacket* row = rowOf(request);
        ASSERT_NE(row, nullptr) << request;
        EXPECT_NE(row->route, ServerPacket::Sent) << request;
        EXPECT_EQ(row->reply, reply) << request;
    }
    for (const auto& [probe, reply] : d.probes) {
        const ServerPacket* row = rowOf(probe);
        ASSERT_NE(row, nullptr) << probe;
        EXPECT_EQ(row->route, ServerPacket::Receipt) << probe;
        EXPECT_EQ(row->reply, reply) << probe;
    }
    Types before, sent;
    for (const ServerPacket& row : CNetServerComputer::packetTable()) {
        if (row.login == ServerPacket::BeforeLogin)
            before.insert(row.type);
        if (row.route == ServerPacket::Sent)
            sent.insert(row.type);
        else
            EXPECT_TRUE(d.served.count(row.type) || d.probes.count(row.type)) << row.type << " is not documented";
    }
    EXPECT_EQ(before, d.beforeLogin);
    EXPECT_EQ(sent, d.sent);
}

// One row per type, in type order, each a type of the protocol with its reply; a worker's row has
// one handler, another none; only what runs on a worker interrupts.
TEST(PacketTable, RowsAreTheProtocolsTypes)
{
    PACKET_TYPE last = 0;
    for (const ServerPacket& row : CNetServerComputer::packetTable()) {
        EXPECT_GT(row.type, last);
        last = row.type;
        ASSERT_NE(P2V::FindPacketKind(row.type), nullptr) << row.type;
        EXPECT_EQ(row.reply, P2V::ReplyTypeOf(row.type)) << row.type;
        EXPECT_EQ(P2V::IsAdmittedBeforeLogin(row.type), row.login == ServerPacket::BeforeLogin) << row.type;
        const int handlers = (row.request ? 1 : 0) + (row.operation ? 1 : 0);
        EXPECT_EQ(handlers, row.route == ServerPacket::Worker ? 1 : 0) << row.type;
        EXPECT_TRUE(!row.interrupts || row.route == ServerPacket::Worker) << row.type;
        EXPECT_TRUE(!row.body || row.reply) << row.type;
    }
}

// The server computer's XML server serves its rows and nothing else.
TEST(PacketTable, TheXmlServerServesItsRows)
{
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    EnvGuard env;
    env.set("ZOLVANE_CONFIG_DIR", QFile::encodeName(config.path()));
    CNetServerComputer computer;
    const PacketHandlerTable& table = computer.getXmlServer()->handlers();
    std::vector<PACKET_TYPE> served;
    for (const ServerPacket& row : CNetServerComputer::packetTable()) {
        const PacketHandlerTable::Entry entry = table.find(row.type);
        if (row.route == ServerPacket::Worker)
            served.push_back(row.type);
        EXPECT_EQ(bool(entry), row.route == ServerPacket::Worker) << row.type;
        if (row.route == ServerPacket::Sent)
            continue;
        EXPECT_EQ(entry.reply, row.reply) << row.type;
        EXPECT_EQ(entry.beforeLogin, row.login == ServerPacket::BeforeLogin) << row.type;
        EXPECT_EQ(entry.interrupts, row.interrupts) << row.type;
        EXPECT_EQ(bool(entry.body), bool(row.body)) << row.type;
    }
    EXPECT_EQ(table.types(), served) << "the model's own answers are gone";
}

} // namespace
