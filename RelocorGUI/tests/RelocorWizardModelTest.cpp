// The wizard model and its logic over the scenario backend: the mode switches, the resources
// registered once, the session's initialisation and its failures as the journal shows them,
// notifications switched on and off, and the routing of notifications to the page at work.

#include "WizardSession.h"

#include "RelocorGUI/CRelocorWizardPageStateController.h"
#include "RelocorGUI/WizardPageId.h"

#include "platform/sdk/ZlvSdkServer.h"

#include "testsupport/EnvGuard.h"

#include <gtest/gtest.h>

namespace {

// Either source is enough to switch a mode on: the flag, or the variable with a value. An empty
// variable counts as not set, and it does not switch off what a flag has switched on, as the last
// row shows.
TEST(RelocorWizardModel, ModeSwitchesByEnvironmentOrFlag)
{
    const struct {
        quint32 flags;
        // For both variables nullptr means unset and "" means set but empty, two states the model
        // must treat alike.
        const char* customVariable;
        const char* dataVariable;
        bool custom;
        bool data;
    } cases[] = {
        {WizardFlags::AgentDefaults, nullptr, nullptr, false, false},
        {WizardFlags::AgentDefaults | WizardFlags::CustomVolumeSelection, nullptr, nullptr, true, false},
        {WizardFlags::AgentDefaults | WizardFlags::DataDisksMode, nullptr, nullptr, false, true},
        {WizardFlags::AgentDefaults, "1", "", true, false},
        {WizardFlags::AgentDefaults, "", "1", false, true},
        {WizardFlags::AgentDefaults | WizardFlags::DataDisksMode | WizardFlags::CustomVolumeSelection, "", "", true, true},
    };
    for (const auto& c : cases) {
        // A new guard for each row, and both variables are set or unset explicitly, so neither the
        // previous row nor the environment of the test run decides the result.
        EnvGuard env;
        for (auto [name, value] : {std::pair{"ZR_CUSTOM_VOLS_SELECT", c.customVariable},
                                   std::pair{"ZR_DATA_DISKS_MODE", c.dataVariable}}) {
            if (value)
                env.set(name, value);
            else
                env.unset(name);
        }
        WizardModelParams params;
        params.flags = c.flags;
        // The model is built after the environment is arranged, so the result is the same whether
        // it reads the variables when constructed or when asked.
        CRelocorWizardModel model(params);
        EXPECT_EQ(model.isCustomVolumesSelection(), c.custom) << c.flags;
        EXPECT_EQ(model.isDataDisksMode(), c.data) << c.flags;
    }
}

TEST(RelocorWizardModel, ResourcesAreRegisteredOncePerProcess)
{
    CRelocorWizardModel first{WizardModelParams()};
    CRelocorWizardModel second{WizardModelParams()};
    // The count belongs to the process and not to a model, so it stays 1 also when earlier tests
    // in the same run have built models.
    EXPECT_EQ(CRelocorWizardModel::resourceRegistrations(), 1);
    // A path that begins with ":/" is looked up in Qt's resource system, so the file is found only
    // if the registration took effect.
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/relocorwizard/qml/RelocorWizardPage.qml")));
}

TEST(RelocorWizardLogic, InitialisationSetsTheDefaultsOfTheEdition)
{
    const struct {
        int side;
        quint32 flags;
        // In the order the calls are made, since the lists are compared element by element. The
        // App Store row differs from the plain client in its browser and docs values and in two
        // further setters at the end.
        QList<QPair<QString, QString>> calls; // function, its arguments after the handle
    } cases[] = {
        {WizardSide::Agent, WizardFlags::AgentDefaults,
         {{"ZlvZRVMigration_SetType", "0"}, {"ZlvZRVMigration_SetVmProfileType", "0"},
          {"ZlvZRVMigration_SetBrowserSettingsMigrationEnabled", "1"}, {"ZlvZRVMigration_SetDocsMigrationMode", "0"}}},
        {WizardSide::Client, 0,
         {{"ZlvZRVMigration_SetType", "0"}, {"ZlvZRVMigration_SetVmProfileType", "0"},
          {"ZlvZRVMigration_SetBrowserSettingsMigrationEnabled", "0"}, {"ZlvZRVMigration_SetDocsMigrationMode", "0"}}},
        {WizardSide::Client, WizardFlags::AppStoreEdition,
         {{"ZlvZRVMigration_SetType", "0"}, {"ZlvZRVMigration_SetVmProfileType", "0"},
          {"ZlvZRVMigration_SetBrowserSettingsMigrationEnabled", "1"}, {"ZlvZRVMigration_SetDocsMigrationMode", "1"},
          {"ZlvZRVMigration_SetIntegrationType", "0"}, {"ZlvZRVMigration_SetSandboxed", "1"}}},
    };
    for (const auto& c : cases) {
        WizardSession session(c.side, c.flags);
        ASSERT_EQ(session.initResult, 0);
        const auto create = session.scenario().calls("ZlvZRVMigration_Create");
        // Exactly one migration per session; this also guards the access to create[0].
        ASSERT_EQ(create.size(), 1);
        const QJsonArray args = create[0].value("args").toArray();
        EXPECT_EQ(args.at(2).toInt(), c.side == WizardSide::Agent ? ZRV_SIDE_AGENT : ZRV_SIDE_CLIENT);
        // Read as a double because toInt() gives 0 for a JSON number that does not fit an int, and
        // a large handle would then look like a missing one.
        EXPECT_NE(args.at(1).toDouble(), 0) << "the SDK server handle goes to the migration";
        QList<QPair<QString, QString>> setters;
        for (const QJsonObject& line : session.scenario().journal()) {
            const QString name = line.value("call").toString();
            // The prefix catches every setter of the migration, so a default added to the
            // initialisation must be added to the rows above as well.
            if (name.startsWith("ZlvZRVMigration_Set"))
                setters << qMakePair(name, QString::number(line.value("args").toArray().at(1).toInt()));
        }
        EXPECT_EQ(setters, c.calls) << "side " << c.side << " flags " << c.flags;
    }
}

TEST(RelocorWizardLogic, OneSessionPerProcessAndFailuresUndoWhatWasMade)
{
    // SDK handles are compared with the count at the start of the test, whereas the migration
    // library's handles must fall to 0.
    const unsigned sdkHandles = ZlvSdk_TestLiveHandles();
    {
        // The inner block ends the first session before the handle counts are checked.
        WizardSession first(WizardSide::Agent, WizardFlags::AgentDefaults);
        ASSERT_EQ(first.initResult, 0);
        const ZRV_HANDLE migration = first.logic()->GetMigrationHandle();
        TraceLogCapture log;
        CRelocorWizardModel second{WizardModelParams()};
        // The code is cast because initWizardModel() returns an int, in which 0x80000016 is the
        // negative number -2147483626.
        EXPECT_EQ(second.initWizardModel(), int(0x80000016));
        EXPECT_EQ(second.getZRLogic(), nullptr);
        EXPECT_EQ(second.pageFlow(), nullptr);
        EXPECT_TRUE(log.contains("Error : One ZR API instance already loaded/initialized!"));
        EXPECT_TRUE(log.contains("Error : Failed to initialize Relocor Wizard logic, 0x80000016"));
        EXPECT_EQ(first.logic()->GetMigrationHandle(), migration);
        EXPECT_EQ(zragent_test_handle_refs(migration), 1u) << "the first session is untouched";
        // The refused second model must not shut down the library that the first one still uses.
        EXPECT_TRUE(first.scenario().calls("ZlvZRVApi_Deinit").isEmpty());
    }
    EXPECT_EQ(zragent_test_live_handles(), 0u);
    EXPECT_EQ(ZlvSdk_TestLiveHandles(), sdkHandles);

    const struct {
        const char* results;
        int expected;
        // How often the library is shut down again: 0 when its own start failed, since there is
        // nothing to undo, and 1 when a later step failed.
        int deinits;
        const char* line;
    } failures[] = {
        {R"("ZlvZRVApi_Init": {"rc": "0x80000001"})", int(0x80000016), 0,
         "Error : ZRV API init failed with error code : 80000001"},
        {R"("ZlvZRAgent_Create": {"rc": "0x80000007"})", int(0x80000002), 1,
         "Error : Failed to create agent handle. error 0x80000007"},
        {R"("ZlvZRVMigration_Create": {"rc": "0x80000003"})", int(0x80000002), 1,
         "Error : Failed to create migration handle. error 0x80000003"},
    };
    // The caller gets the wizard's own code and the library's code goes to the log: a failed
    // ZlvZRAgent_Create logs 0x80000007 but returns 0x80000002.
    for (const auto& f : failures) {
        WizardSession failing(WizardSide::Agent, WizardFlags::AgentDefaults,
                              scenarioWith({}, QByteArray("\"results\": {") + f.results + "}"));
        EXPECT_EQ(failing.initResult, f.expected) << f.results;
        EXPECT_EQ(failing.scenario().calls("ZlvZRVApi_Deinit").size(), f.deinits) << f.results;
        EXPECT_TRUE(failing.log.contains(f.line)) << qPrintable(failing.log.text());
        EXPECT_EQ(failing.model->getZRLogic(), nullptr);
        // Checked while the failed session object still exists, so the initialisation itself must
        // have released its handles and cannot leave that to a destructor.
        EXPECT_EQ(zragent_test_live_handles(), 0u) << f.results;
        EXPECT_EQ(ZlvSdk_TestLiveHandles(), sdkHandles) << f.results;
    }

    // The last logic gone, a new one starts the library again.
    WizardSession again(WizardSide::Agent, WizardFlags::AgentDefaults);
    EXPECT_EQ(again.initResult, 0);
    EXPECT_EQ(again.scenario().calls("ZlvZRVApi_Init").size(), 1);
    // Ends the model but keeps the session object, whose journal is needed to see the shutdown.
    again.model.reset();
    EXPECT_EQ(again.scenario().calls("ZlvZRVApi_Deinit").size(), 1);
}

TEST(RelocorWizardLogic, NotificationsTurnOnOnceAndOffWithTheSession)
{
    {
        WizardSession session(WizardSide::Client, 0);
        ASSERT_EQ(session.initResult, 0);
        CRelocorWizardLogic* logic = session.logic();
        // Switching off what was never on must not reach the library.
        logic->TurnClientNotifications(false);
        EXPECT_TRUE(session.scenario().calls("ZlvZRVMigration_UnregHandler").isEmpty());
        logic->TurnClientNotifications(true);
        // The repeated request is ignored; a second registration would show as a second journal
        // line.
        logic->TurnClientNotifications(true);
        EXPECT_EQ(session.scenario().calls("ZlvZRVMigration_RegHandler").size(), 1);

        session.log.mark();
        // Agent notifications belong to the agent side, so on this client session the request is
        // refused with one logged error.
        logic->TurnAgentNotifications(true);
        EXPECT_EQ(session.log.count("Error : Unable to turn on/off agent notification, invalid current mode."), 1);

        // The session ends with notifications on: they are turned off before the handler goes.
        session.model.reset();
        EXPECT_EQ(session.scenario().calls("ZlvZRVMigration_UnregHandler").size(), 1);
    }
    EXPECT_EQ(zragent_test_live_handles(), 0u);
}

// Counts the notifications it receives.
class ListeningPage : public CRelocorWizardPageLogicWrap {
public:
    using CRelocorWizardPageLogicWrap::CRelocorWizardPageLogicWrap;
    int GetDefNextPageId() override { return -1; }
    // The type is kept as an int, so the lists can be compared with plain numbers; the status is
    // dropped because the test is about routing.
    void OnClientNotification(MigrationNotification type, err_status_t) override { client << int(type); }
    void OnAgentNotification(NOTIFICATION_WORKING type, quint32) override { agent << int(type); }
    QList<int> client;
    QList<int> agent;
};

TEST(RelocorWizardLogic, NotificationsReachThePageThatLastExecutedOrReverted)
{
    WizardSession session(WizardSide::Agent, WizardFlags::AgentDefaults);
    ASSERT_EQ(session.initResult, 0);
    CRelocorWizardLogic* logic = session.logic();
    auto* first = new ListeningPage(*session.model, 30, session.model.get());
    auto* second = new ListeningPage(*session.model, 31, session.model.get());
    CRelocorWizardPageStateController* states = session.model->getPageStateController();
    // Both pages are made known to the state controller first; creating them does not yet make
    // either a receiver.
    states->onPageCreated(first);
    states->onPageCreated(second);

    // Before any page executed a notification reaches nobody.
    logic->onClientNotification(MN_CONNECT, 0x8000000);
    EXPECT_TRUE(first->client.isEmpty());
    EXPECT_TRUE(second->client.isEmpty());

    first->enterPage(GUI::ForwardDirection);
    second->enterPage(GUI::ForwardDirection);
    // Both pages have been entered, but the second is the one that commits, and this makes it the
    // receiver.
    ASSERT_TRUE(second->CommitPage());
    EXPECT_EQ(second->GetPageState(), PS_COMPLETED);
    logic->onClientNotification(MN_HANDSHAKE, 0x8000000);
    logic->onAgentNotification(50, 0x8000000);
    // The list holds one element, so MN_CONNECT, sent before a page had executed, was not kept and
    // delivered later.
    EXPECT_EQ(second->client, QList<int>({MN_HANDSHAKE})) << "the page that executed last, also once completed";
    EXPECT_EQ(second->agent, QList<int>({50}));

    first->RevertPage();
    logic->onClientNotification(MN_DISCONNECT, 0);
    EXPECT_EQ(first->client, QList<int>({MN_DISCONNECT})) << "a page that reverted takes them over";

    // From the library's thread, queued onto the GUI thread.
    logic->TurnClientNotifications(true);
    // The values of the event in order: the notification type, then the status.
    const ZLV_UINT64 params[] = {MN_CHECK_CREDENTIALS, 0x8000000};
    ZRV_HANDLE event = 0;
    ASSERT_EQ(zragent_test_make_event(ZRV_EVENT_MIGRATION_NOTIFY, params, 2, &event), 0);
    ASSERT_EQ(zragent_test_post_event(logic->GetMigrationHandle(), event, 0), 0);
    // The test releases its own handle right after posting; the notification must arrive all the
    // same.
    ZlvZRVHandle_Free(event);
    // Delivery is queued, so the test has to wait for it. The count is 2 because MN_DISCONNECT
    // from the revert is already in the list.
    EXPECT_TRUE(settle([&] { return first->client.size() == 2; }));
    // value() gives 0 when the element is missing, so a wait that failed shows as a failed
    // comparison and not as an access out of range.
    EXPECT_EQ(first->client.value(1), int(MN_CHECK_CREDENTIALS));
}

} // namespace
