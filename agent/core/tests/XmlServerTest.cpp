// The XML command server between a real listen server and the python client: what it does with
// each received packet, what it lets through before a login, and what each outgoing packet
// raises. Every packet that goes out passes the packet schema.
#include "agent/core/tests/XmlServerHarness.h"
#include "platform/agentmodel/CPercent.h"
#include "testsupport/TestFiles.h"
#include "testsupport/Tool.h"
#include "testsupport/TraceLogCapture.h"
#include "testsupport/peers/IocClientPeer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace XmlServerTest;

// What the client printed: one object for each packet it received, and the word that tells why it
// stopped, such as "expected", "sync" or "closed".
struct Exchange {
    QList<QJsonObject> packets;
    QString end;
};

// Runs the python client's exchange against the harness, with the event loop running.
Exchange runExchange(quint16 port, const QStringList& specs, int expect)
{
    IocClientPeer peer;
    QStringList command{QStringLiteral("exchange"), QStringLiteral("--wait"), QStringLiteral("30")};
    // With expect 1 the arguments are "exchange --wait 30 --expect 1" and then the specs; with 0,
    // --sync takes the place of --expect and its number.
    command << (expect ? QStringList{QStringLiteral("--expect"), QString::number(expect)} : QStringList{QStringLiteral("--sync")});
    peer.start(port, {}, command + specs);
    // Waiting inside the event loop keeps the server on this thread working; a blocking wait for
    // the process would stall it.
    EXPECT_TRUE(spinUntil([&] { return peer.process().state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(peer.exitCode(), 0) << peer.process().readAllStandardError().constData();
    Exchange out;
    // The client prints one JSON object to a line. Splitting at the newlines leaves an empty piece
    // after the last one, which is skipped.
    for (const QByteArray& line : peer.process().readAllStandardOutput().split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.contains(QLatin1String("end")))
            out.end = o.value(QLatin1String("end")).toString();
        else
            out.packets.append(o);
    }
    return out;
}

// Builds the form used in the tables: "55 2 0x8000000 9" is type 55, submit 2, that error code and
// number 9. The number goes through a double because toInt() gives 0 for values beyond int, such
// as 4294967295.
QString replyLine(const QJsonObject& p)
{
    return QStringLiteral("%1 %2 %3 %4")
        .arg(p.value(QLatin1String("type")).toInt())
        .arg(p.value(QLatin1String("submit")).toInt())
        .arg(p.value(QLatin1String("error")).toString())
        .arg(qint64(p.value(QLatin1String("number")).toDouble()));
}

// Every packet text validates against docs/p2v-packet.xsd.
void expectSchemaValid(const QStringList& texts)
{
    // Rows that expect no reply have no text to check.
    if (texts.isEmpty())
        return;
    // The directory and its files go when this function returns, so xmllint has to finish before
    // that. One run takes all files and fails if one of them is invalid.
    QTemporaryDir dir;
    QStringList args{QStringLiteral("--noout"), QStringLiteral("--schema"), QStringLiteral(ZLV_SOURCE_DIR "/docs/p2v-packet.xsd")};
    for (int i = 0; i < texts.size(); ++i) {
        const QString path = dir.filePath(QStringLiteral("p%1.xml").arg(i));
        ASSERT_TRUE(writeFile(path, texts[i].toUtf8()));
        args << path;
    }
    EXPECT_TRUE(toolSucceeds(QStringLiteral("xmllint"), args));
}

// Waits until `log` holds `expected` (in any order), then that nothing more came.
void expectLines(EventLog& log, QStringList expected)
{
    EXPECT_TRUE(log.waitForSize(expected.size()));
    // Gives a surplus entry time to arrive, which matters most for rows that expect nothing.
    QThread::msleep(50);
    QStringList got = log.lines();
    // Handlers may run on worker threads, so the order is not fixed. Sorting keeps duplicates, so
    // a handler called twice still fails the comparison.
    got.sort();
    expected.sort();
    EXPECT_EQ(got, expected);
}

struct ReceiveRow {
    // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* name;
    // JSON texts passed to the client as its last arguments, in this order.
    QStringList specs;
    int expect;                  // packets to wait for; 0: until the sync probe is answered
    QStringList replies;         // "TYPE SUBMIT CODE NUMBER"
    QStringList calls;           // what reached the computer
    QStringList requests;        // what was handed on
    QStringList notifications;
    // Text the trace log must contain; null when the row checks no log line.
    const char* logLine;
};

// GoogleTest prints the parameter through this; without it a failure would show the raw bytes of
// the row.
void PrintTo(const ReceiveRow& row, std::ostream* os)
{
    *os << row.name;
}

// An old version is judged by packet type. Type 57 with version "1" is answered with 58, the code
// 0x8B1600A and its own number 5, and reaches neither receive() nor the computer; type 80 with the
// same version is logged but handed on. Type 36 skips receive() too and only posts event 8194. In
// the last row 145817602 is 0x8B10002 in decimal, and the newline in the description is logged as
// \n, so the entry stays on one line.
const ReceiveRow kReceiveRows[] = {
    {"OldVersionProbeIsAnswered", {R"({"type":57,"version":"1","number":5})"}, 0, {"58 2 0x8B1600A 5"}, {}, {}, {},
     "ERROR: Received package with invalid version : current version 9, package version 1"},
    {"VersionThatIsNoNumber", {R"({"type":57,"version":"x","number":6})"}, 0, {"58 2 0x8B1600A 6"}, {}, {}, {}, nullptr},
    {"NewerVersionProbe", {R"({"type":12,"version":" 3 ","number":7})"}, 0, {"27 2 0x8B16008 7"}, {}, {}, {}, nullptr},
    {"ThirdVersionProbe", {R"({"type":99,"version":"1","number":8})"}, 0, {"100 2 0x8B1600A 8"}, {}, {}, {}, nullptr},
    {"MigrationPacketOfAnotherVersionIsHandedOn", {R"({"type":80,"version":"1"})"}, 0, {}, {"rsm 80", "rsm 80 done"},
     {"request 80 1"}, {}, "ERROR: Received package with invalid version : current version 9, package version 1"},
    {"CloneStopPostsTheEventOnly", {R"({"type":36})"}, 0, {}, {"event 8194"}, {}, {}, "AG00005.06:"},
    {"MigrationStartNotifiesThenIsHandedOn", {R"({"type":33})"}, 0, {}, {"process 33"}, {"request 33 1"}, {"15 0x0"},
     nullptr},
    {"HandshakeRunsOnAWorker",
     {R"({"type":54,"number":9,"body":{"HandShake":{"Version":"9"}}})"}, 1, {"55 2 0x8000000 9"},
     {"handshake worker"}, {"request 54 1"}, {}, nullptr},
    {"HandlerExceptionBecomesAnErrorReply", {R"({"type":96,"number":11})"}, 1, {"97 2 0x8000001 11"}, {"battery"},
     {"request 96 1"}, {}, "Power check (packet type 96, number 11) failed with an exception"},
    {"FailedOperationAnswersWithItsRecord", {R"({"type":29,"number":12})"}, 1, {"30 2 0x8B17020 12"}, {"process 29"},
     {"request 29 1"}, {}, nullptr},
    {"AbortIsAnswered", {R"({"type":24,"number":13})"}, 1, {"25 2 0x8000000 13"}, {"process 24"}, {"request 24 1"}, {},
     "AG00005.10:\t0"},
    {"TextThatIsNoPacketIsIgnored", {R"({"raw":"hello <P2VPacket"})"}, 0, {}, {}, {}, {}, nullptr},
    {"ClientErrorIsLogged", {R"({"type":80,"error":145817602,"module":"client","description":"bad\nline"})"}, 0, {},
     {"rsm 80", "rsm 80 done"}, {"request 80 1"}, {}, "AG00005.03:\tclient;\tbad\\nline;\t145817602"},
};

class ReceiveTest : public ::testing::TestWithParam<ReceiveRow> {};

TEST_P(ReceiveTest, ReceivedPacket)
{
    const ReceiveRow& row = GetParam();
    // Declared before the harness, so it already captures while the server starts and still does
    // while the harness is torn down.
    TraceLogCapture log;
    XmlServerHarness h;
    // The harness listens on port 0, so the real port is known only once the server has started.
    ASSERT_TRUE(h.listen());
    const Exchange ex = runExchange(h.port(), row.specs, row.expect);
    EXPECT_EQ(ex.end, row.expect ? QStringLiteral("expected") : QStringLiteral("sync"));

    QStringList replies;
    QStringList texts;
    for (const QJsonObject& p : ex.packets) {
        replies << replyLine(p);
        texts << p.value(QLatin1String("text")).toString();
    }
    // Replies are compared in the order they arrived, unlike the logs below. The logs are waited
    // for, because a packet without a reply, such as type 80, may still be with its handler when
    // the client has ended.
    EXPECT_EQ(replies, row.replies);
    expectLines(h.computer.calls, row.calls);
    expectLines(h.xml->requests, row.requests);
    expectLines(h.xml->notifications, row.notifications);
    if (row.logLine) {
        EXPECT_TRUE(log.contains(QString::fromUtf8(row.logLine))) << qPrintable(log.text());
    }
    expectSchemaValid(texts);
}

// The row's name replaces the index, as in XmlServer/ReceiveTest.ReceivedPacket/AbortIsAnswered,
// so a single row can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(XmlServer, ReceiveTest, ::testing::ValuesIn(kReceiveRows),
                         [](const ::testing::TestParamInfo<ReceiveRow>& info) { return std::string(info.param.name); });

// Like ReceiveRow, but with the login setting and the expected end spelled out, since a dropped
// connection ends with "closed" whatever expect says.
struct GateRow {
    const char* name;
    bool loginRequired;
    QStringList specs;
    int expect;
    const char* end;
    QStringList replies;
    QStringList calls;
    QStringList notifications;
};

void PrintTo(const GateRow& row, std::ostream* os)
{
    *os << row.name;
}

// With a login required, types 13, 33, 36 and 75 each close the connection and reach no handler,
// while the version probe is still answered. In CredentialsAfterLogin the accepted handshake marks
// the connection as authenticated, so type 13 then gets its reply 28, here with an error code. In
// the last row the four commands pass without a handshake, and expect is 1 because only type 13 is
// answered.
const GateRow kGateRows[] = {
    {"CredentialsBeforeLogin", true, {R"({"type":13})"}, 0, "closed", {}, {}, {}},
    {"MigrationStartBeforeLogin", true, {R"({"type":33})"}, 0, "closed", {}, {}, {}},
    {"CloneStopBeforeLogin", true, {R"({"type":36})"}, 0, "closed", {}, {}, {}},
    {"MigrationBeginBeforeLogin", true, {R"({"type":75})"}, 0, "closed", {}, {}, {}},
    {"VersionProbeBeforeLogin", true, {R"({"type":57,"version":"1","number":3})"}, 0, "sync", {"58 2 0x8B1600A 3"}, {}, {}},
    {"CredentialsAfterLogin", true, {R"({"type":54,"number":1,"await":1})", R"({"type":13,"number":2})"}, 1, "expected",
     {"55 2 0x8000000 1", "28 2 0x8B17065 2"}, {"handshake worker"}, {}},
    {"AllPassWithoutLogin", false, {R"({"type":36})", R"({"type":33})", R"({"type":75})", R"({"type":13,"number":4})"}, 1,
     "expected", {"28 2 0x8B17065 4"}, {"event 8194", "process 33", "rsm 75", "rsm 75 done"}, {"15 0x0"}},
};

class GateTest : public ::testing::TestWithParam<GateRow> {};

TEST_P(GateTest, CommandsAndTheLogin)
{
    const GateRow& row = GetParam();
    TraceLogCapture log;
    XmlServerHarness h;
    // Set before listening, so the first client already meets the right rule.
    h.computer.loginRequired = row.loginRequired;
    ASSERT_TRUE(h.listen());
    const Exchange ex = runExchange(h.port(), row.specs, row.expect);
    EXPECT_EQ(ex.end, QString::fromLatin1(row.end));
    QStringList replies;
    for (const QJsonObject& p : ex.packets)
        replies << replyLine(p);
    EXPECT_EQ(replies, row.replies);
    expectLines(h.computer.calls, row.calls);
    expectLines(h.xml->notifications, row.notifications);
    // Checked both ways: the line must be there when the connection was dropped and absent
    // otherwise. The QLatin1String wrappers compare the text; two bare char pointers would compare
    // addresses.
    EXPECT_EQ(log.contains(QStringLiteral("before the client logged in: the connection is dropped")),
              QLatin1String(row.end) == QLatin1String("closed"));
}

INSTANTIATE_TEST_SUITE_P(XmlServer, GateTest, ::testing::ValuesIn(kGateRows),
                         [](const ::testing::TestParamInfo<GateRow>& info) { return std::string(info.param.name); });

// Outgoing packets, written by the agent, read by the client end of the communication library.
class SendTest : public ::testing::Test {
protected:
    // The harness gives the service manager its channel just before it logs "connected". Waiting
    // for that line makes sure that what a test sends has a client to go to.
    void SetUp() override
    {
        ASSERT_TRUE(h.listen());
        ASSERT_EQ(c.client.Connect(QHostAddress::LocalHost, h.port(), 10000), Global::ErrorSuccess);
        ASSERT_TRUE(h.events.waitFor(QStringLiteral("connected")));
    }
    // Sends a marker answer after what the test sent and returns what the client got before it.
    QStringList sentUntilMarker()
    {
        // The marker takes the same way out as the packets before it, so once it has arrived, they
        // have too. This also proves that a packet was held back, without waiting for a timeout.
        P2VXML marker;
        marker.setPacketType(9999);
        marker.setPacketSubmit(PACKET_SUBMIT_ANSWER);
        // A new number makes each marker's text unique; otherwise waitFor() would be met by an
        // earlier marker.
        marker.setPacketNumber(++m_marker);
        const QString text = marker.xmlDocumentString();
        h.xml->sendOut(text);
        EXPECT_TRUE(c.commands.waitFor(text));
        QStringList got = c.commands.lines();
        got = got.mid(m_seen, got.indexOf(text, m_seen) - m_seen);
        m_seen = c.commands.lines().size();
        return got;
    }

    TraceLogCapture log;
    // Members are destroyed in reverse order, so the client below goes before the server it is
    // connected to.
    XmlServerHarness h;
    IocTest::ClientHarness c;
    quint32 m_marker = 0;
    // How many of the client's lines earlier calls have already dealt with, markers included.
    int m_seen = 0;
};

// The module "m" is fixed so that the log check for failed packets can look for it.
QString packetText(PACKET_TYPE type, err_status_t code, quint32 submit, quint32 number = 1)
{
    P2VXML p;
    p.setPacketVersion(QStringLiteral("9"));
    p.setPacketType(type);
    p.setErrorCode(code);
    p.setErrorModule(QStringLiteral("m"));
    p.setPacketSubmit(submit);
    p.setPacketNumber(number);
    return p.xmlDocumentString();
}

TEST_F(SendTest, OutgoingPacketsRaiseTheirNotifications)
{
    const err_status_t ok = Global::ErrorSuccess;
    const err_status_t failed = Global::ErrMigrationContextState;
    // A notification carries the packet's own error code. Types 82 and 85 share notification 31:
    // 82 raises it on success and 85 on failure, so each stays silent in the other case; 109 and
    // 112 do the same with 83. Type 33 is the one row that never reaches the client, and type 1
    // with submit 1 is the one that stays pending.
    const struct {
        PACKET_TYPE type;
        err_status_t code;
        quint32 submit;
        QStringList notifications;
        bool sent;
        bool awaitsAnswer;
    } rows[] = {
        {33, ok, 2, {}, false, false},
        {76, failed, 2, {"29 0x8B1704E"}, true, false},
        {79, ok, 2, {"30 0x8000000"}, true, false},
        {82, ok, 2, {"31 0x8000000"}, true, false},
        {82, failed, 2, {}, true, false},
        {85, ok, 2, {}, true, false},
        {85, failed, 2, {"31 0x8B1704E"}, true, false},
        {88, ok, 2, {"32 0x8000000"}, true, false},
        {103, ok, 2, {"81 0x8000000"}, true, false},
        {106, failed, 2, {"82 0x8B1704E"}, true, false},
        {109, ok, 2, {"83 0x8000000"}, true, false},
        {109, failed, 2, {}, true, false},
        {112, ok, 2, {}, true, false},
        {112, failed, 2, {"83 0x8B1704E"}, true, false},
        {115, ok, 2, {"84 0x8000000"}, true, false},
        {1, ok, 1, {}, true, true},
        {48, ok, 2, {}, true, false},
    };
    QStringList sent;
    for (const auto& row : rows) {
        SCOPED_TRACE(QStringLiteral("type %1 code 0x%2").arg(row.type).arg(row.code, 0, 16).toStdString());
        // Leaves only this row's notifications for the comparison below.
        h.xml->notifications.clear();
        // The number identifies the packet in isRequestPending(): type 1 goes out as number 101.
        const QString text = packetText(row.type, row.code, row.submit, 100 + row.type);
        h.xml->sendOut(text);
        const QStringList got = sentUntilMarker();
        EXPECT_EQ(got, row.sent ? QStringList{text} : QStringList{});
        EXPECT_EQ(h.xml->notifications.lines(), row.notifications);
        EXPECT_EQ(h.xml->isRequestPending(100 + row.type), row.awaitsAnswer);
        sent << got;
    }
    // The log has the code in decimal, 145846350 for 0x8B1704E, after the module and an empty
    // description.
    EXPECT_TRUE(log.contains(QStringLiteral("AG00005.08:\tm;\t;\t%1").arg(int(failed))));

    // What the agent makes itself: a request that waits for its answer, and answers with parameters.
    h.xml->requestStop();
    h.xml->request(0, 34, PACKET_SUBMIT_ANSWER, {{QStringLiteral("port"), 1623}});
    // The progress signal below uses the same notification number, 15, and its 50 comes back as
    // the parameter "done".
    gvPercent.setNotification(15);
    emit gvPercent.clientNotifiy(15, 1, 2, 50, 100);
    const QStringList own = sentUntilMarker();
    // The packets are read by position below, so there must be exactly three, in the order they
    // were made.
    ASSERT_EQ(own.size(), 3);
    P2VXML stop;
    P2VXML port;
    P2VXML progress;
    ASSERT_TRUE(stop.loadXML(own[0]) && port.loadXML(own[1]) && progress.loadXML(own[2]));
    EXPECT_EQ(stop.packetType(), 1u);
    EXPECT_EQ(stop.notification(), 3u);
    EXPECT_TRUE(h.xml->isRequestPending(stop.packetNumber()));
    EXPECT_EQ(port.param(QStringLiteral("port")), QVariant(1623));
    EXPECT_EQ(port.packetVersion(), QStringLiteral("9"));
    EXPECT_EQ(progress.packetType(), 2u);
    EXPECT_EQ(progress.notification(), 15u);
    EXPECT_EQ(progress.param(QStringLiteral("done")), QVariant(qulonglong(50)));
    sent << own;

    // The client's answer to the agent's request settles it and goes to no operation.
    ASSERT_EQ(c.xml->SendCommand(packetText(1, Global::ErrorSuccess, PACKET_SUBMIT_ANSWER, stop.packetNumber())),
              Global::ErrorSuccess);
    // The answer travels back over the socket, so the request is settled only after the event loop
    // has run.
    EXPECT_TRUE(spinUntil([&] { return !h.xml->isRequestPending(stop.packetNumber()); }));
    expectSchemaValid(sent);
}

TEST_F(SendTest, AnswersTopUpTheSemaphoreClearTheTerminateFlagAndWipeTransfers)
{
    // Two units are taken. The first answer of type 21 brings the count to 2 and the second leaves
    // it there, so surplus answers do not raise it further.
    ASSERT_TRUE(h.xml->semaphoreAcquire());
    ASSERT_TRUE(h.xml->semaphoreAcquire());
    h.xml->sendOut(packetText(21, Global::ErrorSuccess, 2));
    EXPECT_EQ(h.xml->semaphoreAvailable(), 2);
    h.xml->sendOut(packetText(21, Global::ErrorSuccess, 2));
    EXPECT_EQ(h.xml->semaphoreAvailable(), 2);

    // 25 while a task runs keeps the flag; once nothing runs, it clears it and gives a unit back.
    ASSERT_TRUE(h.xml->semaphoreAcquire());
    h.computer.terminate();
    // Stands for work still in progress: while it is registered, the answer 25 must leave both the
    // terminate flag and the count of 1 alone.
    h.computer.addRunningTask(48);
    h.xml->sendOut(packetText(25, Global::ErrorSuccess, 2));
    EXPECT_TRUE(h.computer.isTerminated());
    EXPECT_EQ(h.xml->semaphoreAvailable(), 1);
    h.computer.removeRunningTask(48);
    h.xml->sendOut(packetText(25, Global::ErrorSuccess, 2));
    EXPECT_FALSE(h.computer.isTerminated());
    EXPECT_EQ(h.xml->semaphoreAvailable(), 2);
    EXPECT_TRUE(log.contains(QStringLiteral("AG00005.09:\t0")));
    EXPECT_TRUE(log.contains(QStringLiteral("AG00005.10:\t1")));

    // The data must be gone as soon as the answer 30 has been sent out, so it is checked right
    // after the call, without waiting for the client.
    h.computer.setTransferData(QByteArray("secret"));
    h.xml->sendOut(packetText(30, Global::ErrorSuccess, 2));
    EXPECT_TRUE(h.computer.transferData().isEmpty());
    // Two packets of type 21, two of 25 and one of 30: the side effects above held none of them
    // back.
    EXPECT_EQ(sentUntilMarker().size(), 5);
}

} // namespace
