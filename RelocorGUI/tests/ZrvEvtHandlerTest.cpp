// The event handler: which signal each event type gives, with which values, and what a broken
// event gives instead.

#include "RelocorGUI/ZrvEvtHandler.h"

#include "platform/zragent/tests/ScenarioSession.h"

#include "testsupport/TraceLogCapture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>

#include <initializer_list>
#include <vector>

namespace {

// Every signal of the handler as one line, e.g. "sNotify 12 134217728".
class SignalLog : public QObject {
public:
    // A direct connection runs the lambda inside the emit, so the line is there as soon as the
    // callback returns. A queued one runs it on the thread this object lives in, once that thread
    // processes events.
    explicit SignalLog(ZrvEvtHandler& h, Qt::ConnectionType type = Qt::DirectConnection)
    {
        connect(&h, &ZrvEvtHandler::sNotification, this,
                [this](NOTIFICATION_WORKING t, quint32 d) { add(QString("sNotification %1 %2").arg(t).arg(d)); }, type);
        connect(&h, &ZrvEvtHandler::sNotificationProgress, this,
                [this](NOTIFICATION_WORKING t, quint16 a, quint16 b, quint64 c, quint64 d) {
                    add(QString("sNotificationProgress %1 %2 %3 %4 %5").arg(t).arg(a).arg(b).arg(c).arg(d));
                }, type);
        connect(&h, &ZrvEvtHandler::sNotify, this,
                [this](MigrationNotification t, err_status_t s) { add(QString("sNotify %1 %2").arg(int(t)).arg(s)); }, type);
        connect(&h, &ZrvEvtHandler::sNotifyProgress, this,
                [this](MigrationNotification t, int a, int b) { add(QString("sNotifyProgress %1 %2 %3").arg(int(t)).arg(a).arg(b)); },
                type);
        connect(&h, &ZrvEvtHandler::sMigrationStateChanged, this,
                [this](int state) { add(QString("sMigrationStateChanged %1").arg(state)); }, type);
    }
    QStringList lines;

private:
    // The list has no lock, so signals emitted from another thread must come through a queued
    // connection.
    void add(const QString& line) { lines << line; }
};

// The caller receives the event's reference and has to free it.
ZRV_HANDLE makeEvent(ZLV_INT32 type, std::initializer_list<ZLV_UINT64> params)
{
    ZRV_HANDLE hEvent = 0;
    const std::vector<ZLV_UINT64> values(params);
    EXPECT_EQ(ZRV_S_OK, zragent_test_make_event(type, values.data(), ZLV_UINT32(values.size()), &hEvent));
    return hEvent;
}

struct EventCase {
    const char* name;
    ZLV_INT32 type;
    std::vector<ZLV_UINT64> params;
    ZLV_INT32 rc;
    const char* signal;     // empty: none
    const char* logLine;    // empty: none expected
};

void PrintTo(const EventCase& c, std::ostream* os)
{
    *os << c.name;
}

class ZrvEvtHandlerEvents : public testing::TestWithParam<EventCase> {};

TEST_P(ZrvEvtHandlerEvents, SignalsAndResults)
{
    const EventCase& c = GetParam();
    ScenarioSession s("{}");
    ASSERT_EQ(ZRV_S_OK, s.rc);
    ZrvEvtHandler handler;
    SignalLog seen(handler);
    TraceLogCapture log;
    ZRV_HANDLE hEvent = 0;
    ASSERT_EQ(ZRV_S_OK, zragent_test_make_event(c.type, c.params.data(), ZLV_UINT32(c.params.size()), &hEvent));
    // Taken after the event is made, so the event is part of the baseline and only handles left
    // over by the callback can change the count.
    const ZLV_UINT32 handles = zragent_test_live_handles();

    // The callback's pointer argument carries the handle's number itself, not the address of a
    // variable holding it.
    EXPECT_EQ(c.rc, ZrvEvtHandler::ZRV_EVENT_CALLBACK(reinterpret_cast<void*>(uintptr_t(hEvent)), &handler));
    // The whole list is compared, so a second signal or one of the wrong kind fails as well.
    EXPECT_EQ(*c.signal ? QStringList{c.signal} : QStringList(), seen.lines);
    EXPECT_EQ(handles, zragent_test_live_handles());   // every parameter handle freed
    if (*c.logLine) {
        EXPECT_TRUE(log.contains(c.logLine)) << log.text().toStdString();
    } else {
        EXPECT_EQ(QByteArray(), log.bytes());
    }
    // The callback leaves the event alive, as the unchanged handle count shows, so it is freed
    // here.
    ZlvZRVHandle_Free(hEvent);
}

// Parameters are 64 bits wide and are narrowed to the signal's types. For
// NotificationProgressCutTo16Bits 0x12345 becomes 0x2345, which is 9029, and 0xFFFF0064 becomes
// 0x64, which is 100, while 1 << 40 passes in full. In NotifyProgress 0xFFFFFFFF turns into the
// int -1. An unknown type is accepted silently with 0. A missing parameter gives an error and a
// log line but no signal, even when an earlier parameter was there.
const EventCase kEventCases[] = {
    {"Notification", ZRV_EVENT_NOTIFICATION, {50, 0x8000000}, 0, "sNotification 50 134217728", ""},
    {"NotificationProgressCutTo16Bits", ZRV_EVENT_NOTIFICATION_PROGRESS, {31, 0x12345, 0xFFFF0064, 1ull << 40, 5}, 0,
     "sNotificationProgress 31 9029 100 1099511627776 5", ""},
    {"Notify", ZRV_EVENT_MIGRATION_NOTIFY, {MN_HANDSHAKE, 0x8B15001}, 0, "sNotify 3 145838081", ""},
    {"NotifyProgress", ZRV_EVENT_MIGRATION_PROGRESS, {6, 0xFFFFFFFF, 47}, 0, "sNotifyProgress 6 -1 47", ""},
    {"StateChanged", ZRV_EVENT_MIGRATION_STATE, {3}, 0, "sMigrationStateChanged 3", ""},
    {"UnknownType", 99, {1, 2}, 0, "", ""},
    {"NotifyLackingStatus", ZRV_EVENT_MIGRATION_NOTIFY, {MN_CONNECT}, ZRV_E_INVALID_ARG, "",
     "Error: Unable to get event param. error 0x80000003"},
    {"StateLackingAll", ZRV_EVENT_MIGRATION_STATE, {}, ZRV_E_INVALID_ARG, "", "Error: Unable to get event param. error 0x80000003"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ZrvEvtHandlerEvents, testing::ValuesIn(kEventCases),
                         [](const testing::TestParamInfo<EventCase>& info) { return std::string(info.param.name); });

TEST(ZrvEvtHandler, WithoutUserDataOrEventNothingIsRead)
{
    ScenarioSession s("{}");
    ASSERT_EQ(ZRV_S_OK, s.rc);
    ZrvEvtHandler handler;
    SignalLog seen(handler);
    const ZRV_HANDLE hEvent = makeEvent(ZRV_EVENT_MIGRATION_STATE, {3});
    // Read after the event is made, so that making it does not count as a call by the callback.
    const int journalLines = s.journal().size();
    EXPECT_EQ(ZRV_E_INVALID_ARG, ZrvEvtHandler::ZRV_EVENT_CALLBACK(reinterpret_cast<void*>(uintptr_t(hEvent)), nullptr));
    EXPECT_EQ(journalLines, s.journal().size());   // no call into the library

    TraceLogCapture log;
    ZlvZRVHandle_Free(hEvent);   // no longer an event
    // The user data is valid this time, so the callback goes on to ask for the event's type, and
    // that first request fails on the freed handle.
    EXPECT_EQ(ZRV_E_INVALID_HANDLE, ZrvEvtHandler::ZRV_EVENT_CALLBACK(reinterpret_cast<void*>(uintptr_t(hEvent)), &handler));
    EXPECT_TRUE(log.contains("Error: Unable to get event type. error 0x80000007"));
    EXPECT_TRUE(seen.lines.isEmpty());
}

// From the library's thread to a receiver on this thread through queued connections.
TEST(ZrvEvtHandler, EventsReachTheGuiThreadQueued)
{
    // Queued connections copy their arguments through the meta-type system, so the signal's own
    // types must be registered before the connections are made.
    ZrvEvtHandler::registerMetaTypes();
    // The plain pair arrives as sNotify; event 13 carries the three progress values and event 14
    // the new state. The delays are in milliseconds.
    ScenarioSession s(R"({"notify": {"ZlvZRVMigration_Migrate": [
        [13, "0x8000000"], {"event": 13, "params": [6, 40, 20], "delay_ms": 5}, {"event": 14, "params": [4], "delay_ms": 10}]}})");
    ASSERT_EQ(ZRV_S_OK, s.rc);
    ZrvEvtHandler handler;
    SignalLog seen(handler, Qt::QueuedConnection);
    ASSERT_EQ(ZRV_S_OK, ZlvZRVMigration_RegHandler(s.migration, &ZrvEvtHandler::ZRV_EVENT_CALLBACK, &handler));
    ASSERT_EQ(ZRV_S_OK, ZlvZRVMigration_Migrate(s.migration));
    // Waits until the library has finished delivering. The signals are then only posted, and
    // nothing reaches seen until this thread processes its events.
    ASSERT_EQ(ZRV_S_OK, zragent_test_wait_idle(10000));
    QElapsedTimer timer;
    timer.start();
    // Stops at the third line or after ten seconds, so a lost signal shows up as a failed
    // comparison and not as a hang.
    while (seen.lines.size() < 3 && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // Events posted to one receiver keep their order, so the lines must match the script's
    // sequence.
    EXPECT_EQ((QStringList{"sNotify 13 134217728", "sNotifyProgress 6 40 20", "sMigrationStateChanged 4"}), seen.lines);
    // The library holds a raw pointer to handler, which is destroyed before the session because it
    // was declared later, so it must be unregistered first.
    EXPECT_EQ(ZRV_S_OK, ZlvZRVMigration_UnregHandler(s.migration, &ZrvEvtHandler::ZRV_EVENT_CALLBACK, &handler));
}

} // namespace
