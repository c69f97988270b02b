/*
 * Runs one migration over a session's connection: it asks the agent to begin, to migrate item
 * after item and to finish, while the agent's image requests are answered through a hook.
 * Starting, resuming and removing are queued as steps on m_steps; a cancel gets a thread of its
 * own, because a running step may be waiting for the agent. The session id, guarded by
 * m_sessionMutex, ties these together: begin() sets it, a finish or a cancel resets it, and null
 * means there is nothing to resume. States and results go out as library events.
 */
#include "platform/zragent/live/LiveMigration.h"

#include "common/ErrStatus.h"
#include "platform/zragent/Library.h"
#include "platform/zragent/live/LiveSession.h"

#include "platform/agentmodel/CDiskList.h"
#include "platform/agentmodel/CRsmMigrationInfo.h"
#include "platform/agentmodel/CSystemList.h"
#include "platform/agentmodel/CVmCommonOptions.h"
#include "platform/agentmodel/CVmConfiguration.h"
#include "platform/agentmodel/CVmHardDisk.h"
#include "platform/agentmodel/CVmHardware.h"
#include "platform/agentmodel/CVmSettings.h"
#include "platform/agentmodel/CVolumeList.h"
#include "platform/agentmodel/PacketTypes.h"
#include "platform/agentmodel/VolumeSetImages.h"

#include "common/Logger.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace zrv {

namespace {

const char kCategory[] = "ZRAgent";

constexpr uint64_t kLvmPhysicalVolume = 0x8E;

// The stage of the progress events: the data migration.
constexpr uint64_t kDataStage = 6;
// Begin, resume, finish and cancel are answered once the agent has set its session up or down.
constexpr int kStepTimeoutMs = 300000;
// An item takes as long as its disk: only the end of the connection ends the wait.
constexpr int kItemTimeoutMs = 7 * 24 * 3600 * 1000;

// Disk types of the system configuration: dynamic disks are not migrated as disks; a basic disk
// with "gpt" set is partitioned by a GUID table.
enum SysCfgDiskType : uint64_t { SysCfgDiskBasic = 1, SysCfgDiskDynamic = 2 };

// A property that is missing or does not read as a number gives `def`, so callers cannot tell the
// two cases apart.
uint64_t numberOf(const Props& props, const char* name, uint64_t def)
{
    const auto it = props.find(name);
    uint64_t value = def;
    return it != props.end() && it->second.toNumber(value) ? value : def;
}

std::string textOf(const Props& props, const char* name)
{
    const auto it = props.find(name);
    return it != props.end() ? it->second.text : std::string();
}

bool validSectorSize(uint64_t size)
{
    return size == 512 || size == 1024 || size == 2048 || size == 4096;
}

// An LVM volume as the agent names it: "group/volume".
QString lvmName(const SVolume& volume)
{
    // The group replaces whatever path stands before the last slash. With the group "vg0", both
    // "/dev/vg0/root" and "root" become "vg0/root"; without a group the name stays as it is.
    std::string name = textOf(volume.props, "lvmName");
    const std::string group = textOf(volume.props, "lvmGroup");
    const size_t slash = name.rfind('/');
    if (!group.empty() && slash != std::string::npos)
        name = group + "/" + name.substr(slash + 1);
    else if (!group.empty() && name.find('/') == std::string::npos)
        name = group + "/" + name;
    return QString::fromStdString(name);
}

// The logical volumes have the sectors of the disks that hold their physical volumes.
quint32 lvmSectorSize(const SSysCfg& sysCfg)
{
    // The first disk with an LVM partition decides for all volumes; later disks are not looked at.
    // A size that validSectorSize() refuses, or no such disk, gives 512.
    for (const auto& disk : sysCfg.disks)
        for (const auto& layout : disk->layouts)
            if (numberOf(layout->props, "partitionType", 0) == kLvmPhysicalVolume) {
                const uint64_t size = numberOf(disk->props, "sectorSize", 512);
                return validSectorSize(size) ? quint32(size) : 512;
            }
    return 512;
}

// The systems whose root volume is migrated, as the agent described them.
void addSelectedSystems(const SSysCfg& sysCfg, CSystemList& systems)
{
    // A volume that is only partly selected does not count. A system whose description does not
    // parse is skipped, and the migration goes on without it.
    const auto add = [&](const SVolume& volume) {
        if (volume.selection != ZLV_TERNARY_TRUE)
            return;
        for (const auto& os : volume.osList) {
            QDomDocument document;
            if (!document.setContent(QString::fromStdString(textOf(os->props, "system"))))
                continue;
            QDomElement element = document.documentElement();
            auto* system = new CSystem;
            // The list gets the pointer only once the element was read; until then the object
            // belongs to this function, which has to delete it on failure.
            if (system->readXml(&element, QString(), false) != ZLV_S_OK) {
                delete system;
                continue;
            }
            log_release("", kCategory, 2, "The system '%s' is migrated", qUtf8Printable(system->getName()));
            systems.m_lstSystem.append(system);
        }
    };
    for (const auto& disk : sysCfg.disks)
        for (const auto& layout : disk->layouts)
            add(*layout);
    for (const auto& volume : sysCfg.volumes)
        add(*volume);
}

// A null session gives a packet without a body, which begin() needs as it has no session yet and
// adds its own documents.
P2VXML packetOf(quint32 type, const QUuid& session)
{
    P2VXML packet;
    packet.setPacketType(type);
    if (!session.isNull()) {
        CRsmMigrationInfo info;
        info.setSessionId(session);
        packet.setBodyDocument(info);
    }
    return packet;
}

} // namespace

LiveMigration::LiveMigration(std::weak_ptr<SMigration> migration, LiveSession& session)
    : m_migration(std::move(migration)), m_session(session)
{
    // Both hooks capture `this` and are called from the connection's side, so the destructor has
    // to take them back before the members they use go away.
    m_session.setMigrationHooks([this](const QVector<QByteArray>& request) { return m_images.answer(request); },
                                [this](quint64 done, quint64 total) { progress(done, total); });
}

LiveMigration::~LiveMigration()
{
    // The owner closed the connection first: no request of the agent is being answered, and a
    // step waiting for the agent has ended.
    m_session.setMigrationHooks(nullptr, nullptr);
    m_steps.stop();
    // Destroying a std::thread that is still joinable ends the program, so a cancel that was ever
    // started is joined here.
    if (m_canceller.joinable())
        m_canceller.join();
}

void LiveMigration::notify(ZLV_INT32 notification, quint32 status)
{
    // The migration is held weakly: once its last handle is gone there is nobody to tell, and the
    // event is dropped.
    if (const std::shared_ptr<SMigration> migration = m_migration.lock()) {
        std::vector<EventValue> params{{uint64_t(notification), nullptr}, {status, nullptr}};
        library().events().post(migration, std::make_shared<Event>(ZRV_EVENT_MIGRATION_NOTIFY, std::move(params)), 0);
    }
}

void LiveMigration::setState(ZLV_INT32 state)
{
    // The exchange sets the new state and fetches the old one in one step, so setting the same
    // state again posts no second event, even when two threads do it.
    if (m_state.exchange(state) == state)
        return;
    if (const std::shared_ptr<SMigration> migration = m_migration.lock()) {
        std::vector<EventValue> params{{uint64_t(state), nullptr}};
        library().events().post(migration, std::make_shared<Event>(ZRV_EVENT_MIGRATION_STATE, std::move(params)), 0);
    }
}

// On the connection's I/O thread; the agent sends a percentage of the whole migration.
void LiveMigration::progress(quint64 done, quint64 total)
{
    // Besides avoiding a division by zero, this drops the progress the agent sends while a step is
    // resuming, finishing or removing, as the state is not MigrationActive then.
    if (!total || m_state != MigrationActive)
        return;
    // Rounded down and capped: 3 of 8 gives 300 / 8 = 37, and 9 of 8 counts as 8 of 8, which is
    // 100.
    const uint64_t percent = std::min<quint64>(done, total) * 100 / total;
    if (const std::shared_ptr<SMigration> migration = m_migration.lock()) {
        std::vector<EventValue> params{{kDataStage, nullptr}, {percent, nullptr}, {percent, nullptr}};
        library().events().post(migration, std::make_shared<Event>(ZRV_EVENT_MIGRATION_PROGRESS, std::move(params)), 0);
    }
}

std::string LiveMigration::imageBaseName() const
{
    const std::shared_ptr<SMigration> migration = m_migration.lock();
    if (!migration)
        return "Disk";
    // generalHddName wins over vmName. A text with a slash, or one that is "." or "..", is passed
    // over, because the result becomes the start of a file name inside the destination folder.
    for (const char* name : {"generalHddName", "vmName"}) {
        const std::string text = textOf(migration->props, name);
        if (!text.empty() && text.find('/') == std::string::npos && text != "." && text != "..")
            return text;
    }
    return "Disk";
}

// Called directly by the backend, which returns the status to its caller, and by migrateStep(),
// which reports it in a notification. That is why it posts no event itself.
err_status_t LiveMigration::prepare()
{
    const std::shared_ptr<SMigration> migration = m_migration.lock();
    const std::string destination = migration ? textOf(migration->props, "destinationDir") : std::string();
    if (destination.empty()) {
        log_release("", kCategory, 0, "Error: No destination folder was set for the migration");
        return Global::ErrDestinationNotCreated;
    }
    return m_created.createFolder(destination);
}

void LiveMigration::migrate()
{
    // Cleared here and not in the step, so that a cancel called while the step still waits in the
    // queue is not undone when the step starts.
    m_cancelling = false;
    m_steps.post([this] { migrateStep(); });
}

void LiveMigration::resume()
{
    m_steps.post([this] { resumeStep(); });
}

void LiveMigration::removeCreatedData()
{
    m_steps.post([this] { removeStep(false); });
}

// The cancel goes to the agent at once, beside an item that runs; the migration's thread removes
// the data once that item has given up.
void LiveMigration::cancel()
{
    // Set before anything is waited for, so that migrateItems() asks for no further item and
    // leaves the report to the cancel.
    m_cancelling = true;
    // Assigning to a std::thread that is still joinable ends the program, so the thread of an
    // earlier cancel is joined first. A second cancel can therefore block its caller until the
    // first has its answer.
    if (m_canceller.joinable())
        m_canceller.join();
    m_canceller = std::thread([this] {
        QUuid session;
        {
            // The id is copied and the lock let go before the request, which can take up to
            // kStepTimeoutMs (five minutes); the steps need the same mutex meanwhile.
            std::lock_guard<std::mutex> lock(m_sessionMutex);
            session = m_sessionId;
        }
        // Without a session the agent has nothing to cancel, but the created data is still removed
        // and the cancel still reported below.
        if (!session.isNull()) {
            P2VXML request = packetOf(P2V::PT_RSM_CANCEL, session);
            const err_status_t status = m_session.request(request, P2V::PT_RSM_CANCEL_REPLY, nullptr, kStepTimeoutMs);
            log_release("", kCategory, 2, "Migration cancel answered 0x%X", status);
        }
        m_steps.post([this] { removeStep(true); });
    });
}

// The disks with their partitions in the agent's order, the selected ones marked, and the
// selected LVM volumes; every disk with a selected partition gets an image.
bool LiveMigration::begin(err_status_t& status)
{
    const std::shared_ptr<SMigration> migration = m_migration.lock();
    const std::shared_ptr<SSysCfg> sysCfg = migration ? migration->agent->sysCfg : nullptr;
    CDiskList disks;
    CVolumeList volumes;
    CSystemList systems;
    // Images announced by an earlier attempt are closed and forgotten, so that the agent can reach
    // only those of this one and writeConfig() lists no others.
    m_images.clear();
    const std::string base = imageBaseName();
    int item = 0;
    if (sysCfg) {
        for (const auto& disk : sysCfg->disks) {
            const uint64_t sysType = numberOf(disk->props, "type", SysCfgDiskBasic);
            if (sysType == SysCfgDiskDynamic)
                continue;
            // A disk without a selected partition gets no image and is left out of the list sent
            // to the agent altogether.
            bool any = false;
            for (const auto& layout : disk->layouts)
                any = any || layout->selection == ZLV_TERNARY_TRUE;
            if (!any)
                continue;
            const uint64_t sectorSize = numberOf(disk->props, "sectorSize", 512);
            // Refused before anything is sent, so the agent holds no session that would have to be
            // cancelled. Images already announced for earlier disks are forgotten by the next
            // begin() or removal.
            if (!validSectorSize(sectorSize)) {
                log_release("", kCategory, 0, "Error: Disk %llu has sectors of %llu bytes",
                            (unsigned long long)numberOf(disk->props, "number", 0), (unsigned long long)sectorSize);
                status = Global::ErrorFailed;
                return false;
            }
            const bool gpt = numberOf(disk->props, "gpt", 0) != 0;
            CDisk entry(QUuid::createUuid(), gpt ? CDisk::TypeGpt : CDisk::TypeBasic,
                        quint32(numberOf(disk->props, "number", 0)));
            for (const auto& layout : disk->layouts)
                entry.GetPartitions().addPartition(quint32(numberOf(layout->props, "partitionNumber", 0)),
                                                   layout->selection == ZLV_TERNARY_TRUE);
            // Counts the images, not the disks. With the base name "web" and partitions selected
            // on the first and third of three disks, the images are web-1.hdd and web-2.hdd, and
            // the LVM image, if there is one, is web-3.hdd.
            ++item;
            const std::string name = base + "-" + std::to_string(item) + ".hdd";
            // The image is announced under the same UUID the disk list carries, as the agent's
            // later requests name it by that UUID.
            m_images.announce(entry.getUuid(), name, quint32(sectorSize));
            log_release("", kCategory, 2, "Disk %u goes to the image '%s'", entry.getNumber(), name.c_str());
            disks.append(entry);
        }
        bool anyLvm = false;
        // Each LVM volume goes into the list with its mark, also the unselected ones; volumes of
        // other types are left out.
        for (const auto& volume : sysCfg->volumes)
            if (numberOf(volume->props, "type", 0) == 4) {
                volumes.addVolume(CVolumeItem::KindLvm, QUuid(), lvmName(*volume),
                                  volume->selection == ZLV_TERNARY_TRUE);
                anyLvm = anyLvm || volume->selection == ZLV_TERNARY_TRUE;
            }
        // The agent writes the selected LVM volumes into one new disk image of its own naming.
        if (anyLvm) {
            const std::string name = base + "-" + std::to_string(++item) + ".hdd";
            // This image has no entry in the disk list, so no UUID is made up for it here: the
            // agent asks for it by the one from VolumeSetImages.
            m_images.announce(VolumeSetImages::LvmImageUuid(), name, lvmSectorSize(*sysCfg));
            log_release("", kCategory, 2, "The LVM volumes go to the image '%s'", name.c_str());
        }
        addSelectedSystems(*sysCfg, systems);
    }
    P2VXML request = packetOf(P2V::PT_RSM_BEGIN, QUuid());
    // Without a configuration the three lists go out empty, and it is left to the agent's answer
    // whether the migration begins.
    request.setBodyDocument(disks);
    request.setBodyDocument(volumes);
    request.setBodyDocument(systems);
    P2VXML answer;
    status = m_session.request(request, P2V::PT_RSM_BEGIN_REPLY, &answer, kStepTimeoutMs);
    if (status != Global::ErrorSuccess)
        return false;
    CRsmMigrationInfo info;
    // An answer that reports success but names no session is a failure here: every later request
    // has to carry the id, and a null id means "no session" throughout this class.
    QDomElement element = answer.bodyElement(QStringLiteral("RsmMigrationInfo"));
    if (element.isNull() || info.readXml(&element, QString(), false) != ZLV_S_OK || info.getSessionId().isNull()) {
        log_release("", kCategory, 0, "Error: The agent began the migration without a session");
        status = Global::ErrorFailed;
        return false;
    }
    std::lock_guard<std::mutex> lock(m_sessionMutex);
    m_sessionId = info.getSessionId();
    log_release("", kCategory, 2, "Migration session %s began", qUtf8Printable(m_sessionId.toString()));
    return true;
}

void LiveMigration::migrateStep()
{
    setState(MigrationActive);
    // A folder made by an earlier prepare call is used as it is; otherwise it is made now, so that
    // migrate() also works without one.
    if (!m_created.hasFolder()) {
        const err_status_t prepared = prepare();
        if (prepared != Global::ErrorSuccess) {
            notify(MN_MIGRATION_STARTED, prepared);
            return;
        }
    }
    err_status_t status = Global::ErrorSuccess;
    if (!begin(status)) {
        notify(MN_MIGRATION_STARTED, status);
        return;
    }
    // Posted before the first item is asked for, so that a listener hears of the start before any
    // result of the data.
    notify(MN_MIGRATION_STARTED, Global::ErrorSuccess);
    migrateItems();
}

void LiveMigration::migrateItems()
{
    // One request per item, answered when the agent is done with it; its reads and writes of the
    // images are served on the connection's thread meanwhile. Success asks for the next item,
    // ErrNothingToMigrate leads to the finish, and any other status ends the loop through
    // failed().
    for (;;) {
        if (m_cancelling)
            return;
        QUuid session;
        {
            std::lock_guard<std::mutex> lock(m_sessionMutex);
            session = m_sessionId;
        }
        P2VXML request = packetOf(P2V::PT_RSM_NEXT, session);
        const err_status_t status = m_session.request(request, P2V::PT_RSM_NEXT_REPLY, nullptr, kItemTimeoutMs);
        // An item stopped by the cancel ends here; the cancel reports.
        if (m_cancelling)
            return;
        if (status == Global::ErrorSuccess)
            continue;
        if (status == Global::ErrNothingToMigrate)
            break;
        failed(status);
        return;
    }
    finishStep();
}

// The agent leaves a session whose items are done as an interrupted one: resumed, it finishes.
void LiveMigration::finishStep()
{
    // Leaving MigrationActive also makes progress() drop what the agent reports during the finish.
    setState(MigrationBusy);
    QUuid session;
    {
        std::lock_guard<std::mutex> lock(m_sessionMutex);
        session = m_sessionId;
    }
    P2VXML resume = packetOf(P2V::PT_RSM_RESUME, session);
    err_status_t status = m_session.request(resume, P2V::PT_RSM_RESUME_REPLY, nullptr, kStepTimeoutMs);
    if (status == Global::ErrorSuccess) {
        P2VXML finish = packetOf(P2V::PT_RSM_FINISH, session);
        status = m_session.request(finish, P2V::PT_RSM_FINISH_REPLY, nullptr, kStepTimeoutMs);
    }
    // The session id is kept on this path, so that a later resume() can take the same session up
    // again.
    if (status != Global::ErrorSuccess) {
        setState(MigrationActive);
        failed(status);
        return;
    }
    {
        // From here on a resume() answers ErrNoMigrationContext and a cancel() sends nothing to
        // the agent.
        std::lock_guard<std::mutex> lock(m_sessionMutex);
        m_sessionId = QUuid();
    }
    // Written while the state is still MigrationBusy, so that the write has been tried before
    // anyone is told that the migration finished.
    writeConfig();
    setState(MigrationFinished);
    log_release("", kCategory, 2, "Migration into '%s' finished", m_created.folder().c_str());
    notify(MN_MIGRATION_FINISHED, Global::ErrorSuccess);
}

void LiveMigration::failed(err_status_t status)
{
    setState(MigrationActive);
    // The agent only learns that a write was refused; the reason lies here.
    if (m_images.ranOutOfSpace() && status != Global::ErrMigrationDisconnected) {
        log_release("", kCategory, 0, "Error: The destination ran out of space (agent status 0x%X)", status);
        status = ZRV_STATUS_DESTINATION_FULL;
    } else if (const int error = m_images.storageError(); error && status != Global::ErrMigrationDisconnected) {
        log_release("", kCategory, 0, "Error: The destination could not be written: %s (agent status 0x%X)",
                    strerror(error), status);
        // A full file system was dealt with in the branch above, so ENOSPC here comes from a
        // device that filled up below a file system with room. A lost connection keeps its own
        // status in both branches, whatever the storage reported.
        status = error == ENOSPC ? ZRV_STATUS_DESTINATION_DEVICE_FULL : ZRV_STATUS_DESTINATION_WRITE_FAILED;
    }
    log_release("", kCategory, 0, "Error: The migration stopped with 0x%X", status);
    // A lost connection is told as MN_MIGRATE_DATA and any other reason as MN_MIGRATION_ERROR, so
    // a listener can tell the two apart by the notification alone.
    if (status == Global::ErrMigrationDisconnected)
        notify(MN_MIGRATE_DATA, status);
    else
        notify(MN_MIGRATION_ERROR, status);
}

void LiveMigration::resumeStep()
{
    m_cancelling = false;
    setState(MigrationBusy);
    QUuid session;
    {
        std::lock_guard<std::mutex> lock(m_sessionMutex);
        session = m_sessionId;
    }
    // Stays the result when no session is held: before a successful begin, after a finish or after
    // a cancel.
    err_status_t status = Global::ErrNoMigrationContext;
    if (!session.isNull()) {
        P2VXML request = packetOf(P2V::PT_RSM_RESUME, session);
        status = m_session.request(request, P2V::PT_RSM_RESUME_REPLY, nullptr, kStepTimeoutMs);
    }
    // Has to come before migrateItems(), as progress() posts nothing in any state but
    // MigrationActive.
    setState(MigrationActive);
    notify(MN_MIGRATION_RESUMED, status);
    if (status == Global::ErrorSuccess)
        migrateItems();
}

void LiveMigration::removeStep(bool cancelled)
{
    setState(MigrationBusy);
    {
        // Only a cancel forgets the session; a plain removal leaves the id in place.
        std::lock_guard<std::mutex> lock(m_sessionMutex);
        if (cancelled)
            m_sessionId = QUuid();
    }
    // The images are closed before their files are removed, so that no descriptor keeps a removed
    // file's space in use.
    m_images.clear();
    // A plain removal posts one MN_ROLLBACK_STEP, with ErrorCancelled when the data is gone and
    // ErrorFailed when it is not. A cancel posts that notification only for a failed removal, and
    // then MN_MIGRATION_CANCELLED in either case.
    const bool removed = m_created.removeAll();
    setState(MigrationIdle);
    // A cancel ends as cancelled either way; a failed removal is told first, so that what is left
    // on the storage can be named.
    if (!removed || !cancelled)
        notify(MN_ROLLBACK_STEP, removed ? Global::ErrorCancelled : Global::ErrorFailed);
    if (cancelled)
        notify(MN_MIGRATION_CANCELLED, Global::ErrorSuccess);
}

// A bundle that holds a virtual machine describes it in config.zvs, the VM configuration the
// configuration-file reader takes: name, system type and version, and its disk images.
void LiveMigration::writeConfig()
{
    const std::shared_ptr<SMigration> migration = m_migration.lock();
    // Without a vmName the result is plain disk images, and no configuration is written.
    if (!migration || textOf(migration->props, "vmName").empty())
        return;
    const std::shared_ptr<SSysCfg> sysCfg = migration->agent->sysCfg;
    const Props none;
    // Binds to the configuration's own properties, or to the empty `none`, which must live as long
    // as `os`. Without a known system, type and version are both written as 0.
    const Props& os = sysCfg && sysCfg->vmOs ? sysCfg->vmOs->props : none;
    auto* general = new CVmCommonOptions;
    general->setName(QString::fromStdString(textOf(migration->props, "vmName")));
    general->setOsType(uint(numberOf(os, "type", 0)));
    general->setOsVersion(uint(numberOf(os, "version", 0)));
    auto* settings = new CVmSettings;
    settings->setVmCommonOptions(general);
    auto* hardware = new CVmHardware;
    // The names come in the order begin() announced them: the disks first, the LVM image last.
    for (const std::string& name : m_images.names()) {
        auto* disk = new CVmHardDisk;
        disk->setSystemName(QString::fromStdString(name));
        hardware->addHardDisk(disk);
    }
    CVmConfiguration config;
    config.setVmSettings(settings);
    config.setVmHardwareList(hardware);
    const QByteArray text = config.toString(true, false).toUtf8();
    const int fd = m_created.createFile("config.zvs");
    // A short write counts as a failure, and so does data that fsync() cannot bring to the
    // storage.
    bool ok = fd >= 0 && ::write(fd, text.constData(), size_t(text.size())) == text.size() && ::fsync(fd) == 0;
    // close() stands first in the condition so that it runs even when the write has failed; the
    // other way round the descriptor would stay open.
    if (fd >= 0)
        ok = ::close(fd) == 0 && ok;
    if (!ok)
        log_release("", kCategory, 0, "Error: Unable to write config.zvs: %s", strerror(errno));
}

} // namespace zrv
