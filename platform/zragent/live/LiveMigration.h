#pragma once
// The run of one migration on the live backend: the destination folder, the agent's migration
// packets (begin, next item, finish, resume, cancel) with the notifications and progress they
// give, the images the agent writes, and the removal of what the run created. The long steps run
// on the migration's own thread, so that the calls which start them return at once; a cancel is
// sent beside a running item.

#include "platform/zragent/Model.h"
#include "platform/zragent/live/CreatedData.h"
#include "platform/zragent/live/ImageKeeper.h"
#include "platform/zragent/live/StepThread.h"

#include "common/ErrStatus.h"

#include <QUuid>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace zrv {

class LiveSession;

// What ZlvZRVMigration_GetMigrationState answers.
enum MigrationState : ZLV_INT32 {
    MigrationIdle = 0,       // not started, cancelled or its data removed
    MigrationActive = 1,     // running, or stopped by an error: a revert acts at once
    MigrationBusy = 3,       // finishing, resuming or removing: a revert waits for the next state
    MigrationFinished = 4,
};

class LiveMigration {
public:
    LiveMigration(std::weak_ptr<SMigration> migration, LiveSession& session);
    ~LiveMigration();
    LiveMigration(const LiveMigration&) = delete;
    LiveMigration& operator=(const LiveMigration&) = delete;

    // Creates the destination folder the migration names: its status (0x8B52003 when it cannot).
    err_status_t prepare();
    void migrate();
    void resume();
    void cancel();
    void removeCreatedData();
    ZLV_INT32 state() const { return m_state; }

private:
    void migrateStep();
    void resumeStep();
    void removeStep(bool cancelled);
    // Items until none is left, then finish; false when it stopped.
    void migrateItems();
    void finishStep();
    void failed(err_status_t status);
    bool begin(err_status_t& status);
    void writeConfig();

    void setState(ZLV_INT32 state);
    void notify(ZLV_INT32 notification, quint32 status);
    void progress(quint64 done, quint64 total);
    std::string imageBaseName() const;

    const std::weak_ptr<SMigration> m_migration;
    LiveSession& m_session;
    CreatedData m_created;
    ImageKeeper m_images{m_created};

    std::atomic<ZLV_INT32> m_state{MigrationIdle};
    std::atomic<bool> m_cancelling{false};
    std::mutex m_sessionMutex;
    QUuid m_sessionId;   // the agent's migration session; null before begin and after cancel

    std::thread m_canceller;
    StepThread m_steps;   // last: it starts once the rest is made
};

} // namespace zrv
