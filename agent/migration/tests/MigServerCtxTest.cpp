// The migration context with its items against the python migration client on a real channel
// (rdi_peer.py --serve-images): what a migrate request does when nothing is left, how a failed
// item resumes, and how interrupts meet an item that runs on another thread; and its owner's
// waits when a cancel and a disconnect meet one running step.
#include "agent/migration/RsmMigServerCtx.h"

#include "agent/migration/tests/MigTestKit.h"
#include "agent/migration/tests/ScriptedMigration.h"
#include "platform/communication/XmlCmdService.h"
#include "testsupport/TraceLogCapture.h"
#include "testsupport/peers/RdiPeer.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace MigTest;
using Registry = CRsmMigServerCtx::MigrationRegistry;

constexpr int kPeerMs = 60000;
constexpr auto kDeadline = std::chrono::seconds(30);

// An item that the test steers: it may wait at a gate before its attempt starts; once it has its
// image it either ends at once or runs until an interrupt reaches it.
class SteeredEntry : public CRsmMigServerCtx::IMigrationEntry {
public:
    SteeredEntry(Registry* registry, EventLog& events, const char* image)
        : IMigrationEntry(registry), m_events(events), m_image(QString::fromLatin1(image))
    {
    }

    AgentStatus Migrate() override
    {
        m_events.add(QStringLiteral("entered"));
        {
            std::unique_lock<std::mutex> lock(m_gateMutex);
            m_gateCv.wait(lock, [this] { return m_gateOpen; });
        }
        CRsmMigServerCtx::MigrateAttempt attempt(*this);
        std::unique_ptr<Relocor::IOChannel::Rmdi::ReaderBuilder> rb;
        err_status_t result = toErrStatus(attempt.GetReaderBuilder(m_image, rb));
        if (result != Global::ErrorSuccess) {
            m_events.add(QStringLiteral("refused"));
            return toAgentStatus(result);
        }
        result = toErrStatus(rb->Create(8));
        if (result != Global::ErrorSuccess)
            return toAgentStatus(result);
        m_events.add(QStringLiteral("migrating"));
        if (runUntilInterrupted) {
            const auto end = std::chrono::steady_clock::now() + kDeadline;
            while ((result = toErrStatus(registry->owner->GetStatus())) == Global::ErrorSuccess && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Long enough for an interrupt that does not wait for the item to show itself.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // What these tests watch is the item's status; an interrupted item's close may find the
        // client gone.
        static_cast<void>(rb->Close());
        m_events.add(QStringLiteral("returns"));
        return toAgentStatus(result);
    }

    void SetGate(bool open)
    {
        {
            std::lock_guard<std::mutex> lock(m_gateMutex);
            m_gateOpen = open;
        }
        m_gateCv.notify_all();
    }

    std::atomic<bool> runUntilInterrupted{false};

private:
    EventLog& m_events;
    const QUuid m_image;
    std::mutex m_gateMutex;
    std::condition_variable m_gateCv;
    bool m_gateOpen = true;
};

const char kImage[] = "{5a1c2e3f-0b4d-4c6e-8f70-1a2b3c4d5e6f}";

class MigServerCtxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        computer.reset(new ServerComputer(QHostAddress::LocalHost, 0, ZLV_SECURITY_LEVEL_PLAIN));
        ASSERT_EQ(computer->Listen(), Global::ErrorSuccess);
        m_events = std::thread([this] { computer->RunConnectionEvents([this] { return m_stop.load(); }); });
        peer.start(computer->ListenPort(), {QStringLiteral("--serve-images"), m_dir.path()});
        ASSERT_TRUE(computer->WaitForClients(1, kPeerMs)) << peer.errors().constData();
    }
    void TearDown() override { EndSession(); }
    // Ends the client's connection and waits for its report.
    void EndSession()
    {
        if (!computer)
            return;
        m_stop = true;
        if (m_events.joinable())
            m_events.join();
        ctx.reset();
        computer.reset();
        ASSERT_TRUE(peer.finish(kPeerMs)) << peer.errors().constData();
    }

    // A context of the computer whose registry holds what `fill` queues.
    void MakeContext(std::function<void(Registry&)> fill)
    {
        ctx.reset(new TestMigServerCtx(computer.get(), [fill](TestMigServerCtx&, Registry& registry) {
            fill(registry);
            return Global::ErrorSuccess;
        }));
        ASSERT_EQ(ctx->Init(), Global::ErrorSuccess);
    }
    SteeredEntry* AddSteered(Registry& registry)
    {
        auto* entry = new SteeredEntry(&registry, events, kImage);
        registry.queue.push_back(SmartPtr<CRsmMigServerCtx::IMigrationEntry>(entry));
        return entry;
    }
    // MigrateNextItem on a thread of its own.
    std::future<err_status_t> MigrateInBackground()
    {
        return std::async(std::launch::async, [this] { return toErrStatus(ctx->MigrateNextItem()); });
    }

    TraceLogCapture log;
    EventLog events;
    QTemporaryDir m_dir;
    RdiPeer peer;
    std::unique_ptr<ServerComputer> computer;
    std::unique_ptr<TestMigServerCtx> ctx;

private:
    std::atomic<bool> m_stop{false};
    std::thread m_events;
};

TEST_F(MigServerCtxTest, NothingLeftAnswers0x8B1704AAndChangesNothing)
{
    MakeContext([this](Registry& r) { AddSteered(r); });
    EXPECT_EQ(ctx->MigrateNextItem(), Global::ErrorSuccess);
    EXPECT_TRUE(log.contains("Current item migration succeeded, resetting current migration item"));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(ctx->MigrateNextItem(), MigrationStatus::ErrNothingToMigrate);
        EXPECT_FALSE(ctx->registry()->current);
        EXPECT_TRUE(ctx->registry()->queue.empty());
    }
    EXPECT_TRUE(log.contains("Error : Migration registry is empty and now current migration item, nothing to migrate."));
    EXPECT_EQ(events.count(QStringLiteral("migrating")), 1);
}

TEST_F(MigServerCtxTest, AFailedItemResumesAfterReinitWithoutTheVolumesItFinished)
{
    SnapshotScript first, second;
    first.blocks = second.blocks = Blocks(4, 1000);
    second.failRead = 0x8B20043;
    second.failReadAt = 2;
    ScriptedVolume a(first, events), b(second, events);
    MakeContext([&](Registry& r) {
        auto* entry = new VolumesEntry(&r, QUuid(QString::fromLatin1(kImage)), 100000);
        for (ScriptedVolume* v : {&a, &b}) {
            SmartPtr<VolSnapMig> volume(new VolSnapMig(v, r.progress));
            volume->weight = 4000 * 512;
            entry->AddVolume(volume, v == &a ? 2048 : 40000, 4000);
        }
        r.queue.push_back(SmartPtr<CRsmMigServerCtx::IMigrationEntry>(entry));
        r.progress->SetWeights({4000 * 512, 4000 * 512});
    });

    EXPECT_EQ(toErrStatus(ctx->MigrateNextItem()), 0x8B20043u);
    EXPECT_TRUE(log.contains("Error : Current item migration failed with error 0x8B20043"));
    EXPECT_TRUE(ctx->registry()->current);
    ASSERT_EQ(ctx->Reinit(), Global::ErrorSuccess);
    EXPECT_EQ(ctx->MigrateNextItem(), Global::ErrorSuccess);
    EXPECT_EQ(ctx->MigrateNextItem(), MigrationStatus::ErrNothingToMigrate);
    // The first volume was neither taken nor read again; the second went on where it stopped.
    EXPECT_EQ(first.snapshotsCreated, 1);
    EXPECT_EQ(first.reads, 4);
    EXPECT_EQ(second.snapshotsCreated, 1);
    const std::vector<quint32> reports = computer->ProgressReports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front(), 0u);
    EXPECT_EQ(reports.back(), 100u);
}

TEST_F(MigServerCtxTest, InterruptReturnsOnlyAfterTheRunningItemReturned)
{
    SteeredEntry* entry = nullptr;
    MakeContext([&](Registry& r) { entry = AddSteered(r); });
    entry->runUntilInterrupted = true;
    std::future<err_status_t> step = MigrateInBackground();
    ASSERT_TRUE(events.waitFor(QStringLiteral("migrating"), 1, kPeerMs));
    ctx->Interrupt(agentStatus(Global::ErrMigrationDisconnected));
    events.add(QStringLiteral("interrupt returned"));
    ASSERT_EQ(step.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(step.get(), Global::ErrMigrationDisconnected);
    const QStringList order = events.lines();
    EXPECT_LT(order.indexOf(QStringLiteral("returns")), order.indexOf(QStringLiteral("interrupt returned")));
    EXPECT_EQ(ctx->GetStatus(), Global::ErrorSuccess);
    EXPECT_TRUE(log.contains("We have current migration entry, will interrupt and wait ..."));

    // The item stays current; it reaches the client again only after Reinit.
    entry->runUntilInterrupted = false;
    EXPECT_EQ(ctx->MigrateNextItem(), Global::ErrMigrationDisconnected);
    EXPECT_EQ(events.count(QStringLiteral("refused")), 1);
    ASSERT_EQ(ctx->Reinit(), Global::ErrorSuccess);
    EXPECT_EQ(ctx->MigrateNextItem(), Global::ErrorSuccess);
    EXPECT_EQ(events.count(QStringLiteral("migrating")), 2);
}

TEST_F(MigServerCtxTest, InterruptWithoutARunningItemKeepsTheStatusAndReleasesTheService)
{
    MakeContext([this](Registry& r) { AddSteered(r); });
    ctx->Interrupt(agentStatus(Global::ErrMigrationInterrupted));
    EXPECT_EQ(ctx->GetStatus(), Global::ErrorSuccess);
    EXPECT_FALSE(log.contains("We have current migration entry"));
    EXPECT_EQ(ctx->MigrateNextItem(), Global::ErrMigrationInterrupted);
    EXPECT_EQ(events.count(QStringLiteral("refused")), 1);
    ASSERT_EQ(ctx->Reinit(), Global::ErrorSuccess);
    EXPECT_EQ(ctx->MigrateNextItem(), Global::ErrorSuccess);
}

// The window before an item holds entryMutex: Interrupt finds nothing to wait for, yet the item must
// not run on the service it let go of.
TEST_F(MigServerCtxTest, AnInterruptBeforeTheItemStartsEndsItWithItsCodeUnsent)
{
    SteeredEntry* entry = nullptr;
    MakeContext([&](Registry& r) { entry = AddSteered(r); });
    entry->SetGate(false);
    std::future<err_status_t> step = MigrateInBackground();
    ASSERT_TRUE(events.waitFor(QStringLiteral("entered"), 1, kPeerMs));
    ctx->Interrupt(agentStatus(Global::ErrCancelled));
    entry->SetGate(true);
    ASSERT_EQ(step.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(step.get(), Global::ErrCancelled);
    EXPECT_EQ(events.count(QStringLiteral("refused")), 1);
    EXPECT_EQ(ctx->GetStatus(), Global::ErrorSuccess);
    EndSession();
    EXPECT_EQ(peer.report().value(QStringLiteral("requests")).toInt(), 0) << "the client got a request";
}

// The owner: a cancel and a disconnect that wait on one running step both return, and the context
// is deleted only once the step has ended.
TEST_F(MigServerCtxTest, ACancelAndADisconnectWaitingOnOneStepBothReturn)
{
    SteeredEntry* entry = nullptr;
    ASSERT_EQ(computer->Begin([&](CNetComputer* owner) {
        return new TestMigServerCtx(owner, [&](TestMigServerCtx&, Registry& r) {
            entry = AddSteered(r);
            entry->runUntilInterrupted = true;
            return Global::ErrorSuccess;
        });
    }),
              Global::ErrorSuccess);
    EXPECT_EQ(computer->State(), StateReady);
    std::future<err_status_t> step = std::async(std::launch::async, [this] { return computer->MigrateNext(); });
    ASSERT_TRUE(events.waitFor(QStringLiteral("migrating"), 1, kPeerMs));
    EXPECT_EQ(computer->State(), StateMigrating);
    std::future<err_status_t> cancel = std::async(std::launch::async, [this] { return computer->Cancel(); });
    std::future<void> disconnect = std::async(std::launch::async, [this] {
        computer->interruptMigration(Global::ErrMigrationDisconnected);
    });
    ASSERT_EQ(step.wait_for(kDeadline), std::future_status::ready);
    ASSERT_EQ(cancel.wait_for(kDeadline), std::future_status::ready);
    ASSERT_EQ(disconnect.wait_for(kDeadline), std::future_status::ready);
    const err_status_t result = step.get();
    EXPECT_TRUE(result == Global::ErrCancelled || result == Global::ErrMigrationDisconnected) << std::hex << result;
    EXPECT_EQ(cancel.get(), Global::ErrorSuccess);
    EXPECT_EQ(computer->State(), 0) << "the context outlived its cancel";
    EXPECT_EQ(computer->MigrateNext(), Global::ErrNoMigrationContext);
}

struct NoServiceCase {
    const char* name;
    bool manager;   // a manager without the remote disk image service, or none
};

class NoRmdiServiceTest : public ::testing::TestWithParam<NoServiceCase> {};

class ManagerComputer : public ProgressComputer {
public:
    SmartPtr<Relocor::IOChannel::Service::Manager> getServiceManager() const override { return manager; }
    SmartPtr<Relocor::IOChannel::Service::Manager> manager;
};

TEST_P(NoRmdiServiceTest, InitFailsWithoutBuildingTheRegistry)
{
    TraceLogCapture log;
    ManagerComputer computer;
    if (GetParam().manager) {
        computer.manager.reset(new Relocor::IOChannel::Service::Manager);
        computer.manager->RegService(SmartPtr<Relocor::IOChannel::Service::Base>(new Relocor::IOChannel::XmlCmd::Service));
    }
    TestMigServerCtx ctx(&computer, [](TestMigServerCtx&, Registry&) { return Global::ErrorSuccess; });
    EXPECT_EQ(ctx.Init(), MigrationStatus::ErrRmdiServiceMissing);
    EXPECT_EQ(ctx.InitRegistryCalls(), 0);
    EXPECT_EQ(ctx.registry(), nullptr);
    EXPECT_EQ(ctx.Reinit(), MigrationStatus::ErrRmdiServiceMissing);
    EXPECT_EQ(log.count("Error : Migration server-side context initialization, failed to get Rmdi service"), 2);
    // Nothing to cancel or deinitialise: only their lines.
    ctx.Cancel();
    ctx.Deinit();
    EXPECT_TRUE(log.contains("Migration registry deinitialization - done"));
}

INSTANTIATE_TEST_SUITE_P(Context, NoRmdiServiceTest,
                         ::testing::Values(NoServiceCase{"NoServiceManager", false},
                                           NoServiceCase{"NoRmdiService", true}),
                         [](const ::testing::TestParamInfo<NoServiceCase>& info) { return std::string(info.param.name); });

}   // namespace
