#pragma once
// Scripted stand-ins around the volume pipeline: a volume whose snapshot delivers the blocks a
// test lists (with failures where it says), an image I/O object that records every request and
// fails where it is told, and a computer that keeps the progress reports. Every call is recorded
// in one EventLog ("read 0 4096", "write 0 4096", "sent 0", "reply 0", "flush", "reply flush",
// "image-read"), so that a test sees the order of the pipeline's steps.

#include <QString>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "agent/migration/RsmMigServerCtx.h"
#include "platform/agentmodel/CNetComputer.h"
#include "platform/communication/RmdiImage.h"
#include "platform/kestrune/Volume.h"
#include "testsupport/EventLog.h"

namespace MigTest {

struct SnapshotScript {
    struct Block {
        uint64_t offset;
        uint64_t count;
    };
    std::vector<Block> blocks;
    uint32_t unit = 1;
    uint32_t sectorSize = 512;
    uint64_t volumeSectors = 0;   // the volume's size when larger than the blocks reach
    Zolvane::Kestrune::FsType fsType = Zolvane::Kestrune::FsExt4;
    // Failures: a status, or 0 for none; reads count from 1 across attempts.
    err_status_t failCreate = 0;
    err_status_t failInit = 0;
    err_status_t failQuery = 0;
    int failQueryAt = 0;   // the query before the n-th block read
    err_status_t failRead = 0;
    int failReadAt = 0;
    int readDelayMs = 1;   // each read takes this long, so that the statistics have a time
    bool lend = false;     // the snapshot lends blocks of its own instead of reading into the caller's
    bool frozen = false;   // it holds file systems frozen; its release is the event "thaw"
    std::string failReadWords;   // the words of the read's failure
    std::function<void()> onFailedRead;   // called as the read fails

    // What happened.
    int snapshotsCreated = 0;
    int snapshotsReleased = 0;
    int reads = 0;
    std::vector<uint64_t> capacities;   // of every read with a buffer
    std::map<uint64_t, const void*> lent;   // every lent block's bytes, by offset
    bool rawMode = false;
    uint32_t freezeMode = 0;
};

class ScriptedVolume : public Zolvane::Kestrune::IVolume {
public:
    ScriptedVolume(SnapshotScript& script, EventLog& events) : m_script(script), m_events(events) {}
    ~ScriptedVolume() override = default;

    uint32_t GetKind() const override { return Zolvane::Kestrune::VolumePartition; }
    const void* GetIdentity() const override { return nullptr; }
    uint64_t GetSizeInSectors() const override;
    uint32_t GetSectorSize() const override { return m_script.sectorSize; }
    Zolvane::Kestrune::FsInfo GetFsInfo() override;
    const char* GetFsName() override { return "scripted"; }
    bool CheckFs(Zolvane::Kestrune::CWrapError&) override { return true; }
    Zolvane::Kestrune::ISnapshot* CreateSnapshot(Zolvane::Kestrune::CWrapError& error) override;

private:
    SnapshotScript& m_script;
    EventLog& m_events;
};

// An image that takes every request in memory and answers as the test says.
class ScriptedIo : public Rmdi::ImageIo {
public:
    ScriptedIo(EventLog& events, uint32_t sectorSize, uint64_t sectors);

    AgentStatus Read(uint64_t start, void* buffer, uint64_t count) override;
    AgentStatus Write(uint64_t start, const void* buffer, uint64_t count) override;
    bool GetParams(DiskImageFile::DiskParameters& out) override;
    bool Flush() override { return true; }
    AgentStatus WriteAsync(uint64_t start, uint64_t count, const void* buffer, SmartPtr<Job>& job) override;
    AgentStatus WaitReply(const SmartPtr<Job>& job) override;
    AgentStatus FlushAsync(SmartPtr<Job>& job) override;
    AgentStatus WaitSent(const SmartPtr<Job>& job) override;

    // Failures, counted from 1 across attempts: the n-th call of each fails with the status.
    err_status_t failWrite = 0;
    int failWriteAt = 0;
    err_status_t failSent = 0;
    int failSentAt = 0;
    err_status_t failReply = 0;
    int failReplyAt = 0;
    err_status_t failFlush = 0;
    err_status_t failFlushReply = 0;
    int failFlushReplyAt = 0;
    AgentStatus failImageRead = AgentStatus::Success;
    // Runs after each recorded event, with the event's text.
    std::function<void(const QString&)> onEvent;

    // Sectors acknowledged by a reply, by start: their counts.
    std::map<uint64_t, uint64_t> acknowledged;
    // A write was posted while an earlier one was not yet confirmed sent.
    bool twoUnsent = false;
    // The bytes every write was posted from, by start: the last post of each.
    std::map<uint64_t, const void*> postedBytes;

private:
    class Job;
    void Record(const QString& event);

    EventLog& m_events;
    int m_writes = 0, m_sents = 0, m_replies = 0, m_flushReplies = 0;
    int m_unsent = 0;
};

// A computer without services that keeps the progress reports it gets.
class ProgressComputer : public CNetComputer {
public:
    void rsmMigProgress(quint32 done, quint32 total) override
    {
        reports.push_back(done);
        CNetComputer::rsmMigProgress(done, total);
    }
    std::vector<quint32> reports;
};

// Blocks of `count` sectors one after the other from offset 0.
std::vector<SnapshotScript::Block> Blocks(int number, uint64_t count);

}   // namespace MigTest
