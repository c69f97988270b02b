#pragma once
// The live backend's objects for one test: the library, an agent configured for the agent side's
// address (127.0.0.1:1622, plain) and a migration of the agent side whose events are recorded as
// lines: notifications "N 0xS", progress "progress STAGE PERCENT OVERALL", states "state S".

#include "platform/zragent/zragent.h"
#include "platform/zragent/testing/zragent_test.h"

#include "testsupport/EnvGuard.h"
#include "testsupport/EventLog.h"

#include <gtest/gtest.h>

class LiveClient {
public:
    LiveClient() = default;
    ~LiveClient() { close(); }
    LiveClient(const LiveClient&) = delete;
    LiveClient& operator=(const LiveClient&) = delete;

    void open()
    {
        m_env.set("ZLV_ZRAGENT_BACKEND", "live");
        ASSERT_GE(ZlvZRVApi_Init(0, 0, nullptr), 0);
        m_initialised = true;
        ASSERT_GE(ZlvZRAgent_Create(&agent), 0);
        const char host[] = "127.0.0.1";
        const ZLV_UINT32 port = 1622, level = 0;
        ASSERT_GE(ZlvZRAgent_Configure(agent, ZRV_AGENT_PARAM_HOST, host, 0, 0), 0);
        ASSERT_GE(ZlvZRAgent_Configure(agent, ZRV_AGENT_PARAM_PORT, &port, sizeof port, 0), 0);
        ASSERT_GE(ZlvZRAgent_Configure(agent, ZRV_AGENT_PARAM_SEC_LEVEL, &level, sizeof level, 0), 0);
        ASSERT_GE(ZlvZRVMigration_Create(agent, 0, ZRV_SIDE_AGENT, &migration), 0);
        ASSERT_GE(ZlvZRVMigration_RegHandler(migration, &record, &notes), 0);
    }
    // Ends the agent's session of a migration made elsewhere (a wizard's) whose events went to
    // `log`: one left to the library's end would outlive Qt.
    static void endSession(ZRV_HANDLE migration, EventLog* log)
    {
        ZlvZRVMigration_ClearComputer(migration);
        ZlvZRVMigration_UnregHandler(migration, &record, log);
    }
    // Everything freed: no handle may be left.
    void close()
    {
        if (migration) {
            endSession(migration, &notes);
            ZlvZRVHandle_Free(migration);
            migration = 0;
        }
        if (agent)
            ZlvZRVHandle_Free(agent);
        agent = 0;
        if (m_initialised) {
            EXPECT_EQ(zragent_test_wait_idle(15000), ZRV_S_OK);
            EXPECT_EQ(zragent_test_live_handles(), 0u);
            ZlvZRVApi_Deinit();
        }
        m_initialised = false;
    }

    EventLog notes;
    ZRV_HANDLE agent = 0;
    ZRV_HANDLE migration = 0;

    // The recorder RegHandler takes, with an EventLog: also for a migration made elsewhere (a wizard's).
    static ZLV_INT32 record(void* hEvent, void* user)
    {
        const ZRV_HANDLE event = ZRV_EVENT_HANDLE(hEvent);
        auto* log = static_cast<EventLog*>(user);
        ZLV_INT32 type = 0;
        ZlvZRVEvent_GetType(event, &type);
        if (type == ZRV_EVENT_MIGRATION_NOTIFY)
            log->add(QStringLiteral("%1 0x%2").arg(param(event, 0)).arg(QString::number(param(event, 1), 16).toUpper()));
        else if (type == ZRV_EVENT_MIGRATION_PROGRESS)
            log->add(QStringLiteral("progress %1 %2 %3").arg(param(event, 0)).arg(param(event, 1)).arg(param(event, 2)));
        else if (type == ZRV_EVENT_MIGRATION_STATE)
            log->add(QStringLiteral("state %1").arg(param(event, 0)));
        return 0;
    }

private:
    static ZLV_UINT32 param(ZRV_HANDLE event, ZLV_UINT32 index)
    {
        ZRV_HANDLE handle = 0;
        ZLV_UINT32 value = 0;
        if (ZlvZRVEvent_GetParam(event, index, &handle) >= 0) {
            ZlvZRVEvtPrm_ToUint32(handle, &value);
            ZlvZRVHandle_Free(handle);
        }
        return value;
    }

    EnvGuard m_env;
    bool m_initialised = false;
};
