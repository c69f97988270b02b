// capture: the disk clone thread of a minimal server computer over this host's disks, until
// SIGTERM (or SIGINT) or until a failed clone ends the thread. What the computer would send the
// client is printed, one flushed line each: "packet 48 {UUID}", "notification 22",
// "notification 15 OP/OPS PCT", "clone failed".

#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QSet>
#include <QSocketNotifier>

#include <mutex>

#include "agent/migration/CloneDiskThread.h"
#include "agent/migration/tests/MigTool.h"
#include "platform/agentmodel/CLocalComputer.h"
#include "platform/agentmodel/CPercent.h"
#include "platform/kestrune/Computer.h"
#include "platform/kestrune/Disk.h"

namespace MigTool {

namespace {

using namespace Zolvane::Kestrune;

// Runs one capture session from the command line and prints its events. Capture turns the options
// into marked disk and volume lists, hands them with the listen address and port to a
// CaptureComputer, and starts a CCloneDiskThread on it. Events come back through the computer's
// notify methods and the gvPercent signal, and both end in Say. A signal travels from OnSignal
// through the pipe to the notifier in the Qt event loop, which calls terminate and so cancels the
// thread; the thread's end then quits the loop.
std::mutex g_SayMutex;

void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Say(const char* format, ...)
{
    // The lock covers the text, the newline and the flush, so lines from different threads can't
    // mix. The flush matters when stdout is a pipe, where output would otherwise sit in the
    // buffer.
    std::lock_guard<std::mutex> lock(g_SayMutex);
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    putchar('\n');
    fflush(stdout);
}

class CaptureComputer : public CLocalComputer, public ICloneHost {
public:
    explicit CaptureComputer(const QHostAddress& allowed) : m_allowed(allowed) {}

    void notifyDiskCloned(const QUuid& disk) override
    {
        Say("packet 48 %s", qPrintable(disk.toString()));
        if (countDiskCloned())
            Say("notification 22");
    }
    void notifyCloneFailed(AgentStatus, const QString& reason) override
    {
        if (reason.isEmpty())
            Say("clone failed");
        else
            Say("clone failed: %s", qPrintable(reason));
    }
    QHostAddress cloneClientAddress() const override { return m_allowed; }

private:
    const QHostAddress m_allowed;
};

struct CaptureOptions {
    QHostAddress host;
    quint16 port = 0;
    QHostAddress allowed;
    QSet<QPair<quint32, quint32>> partitions;   // disk number, partition number
    QSet<quint32> disks;                        // every disk named
    QStringList lvmVolumes;
};

// DISK:PART, DISK: (the disk, nothing marked) or vg/lv.
bool ParseSelection(const QByteArray& word, CaptureOptions& o)
{
    if (word.contains('/')) {
        o.lvmVolumes.append(QString::fromLocal8Bit(word));
        return true;
    }
    const int colon = word.indexOf(':');
    uint64_t disk = 0, part = 0;
    // The range is checked before the cast to 32 bits, where 4294967296 would turn into disk 0.
    if (colon < 0 || !ParseNumber(word.left(colon).constData(), disk) || disk > UINT32_MAX)
        return false;
    // A disk is recorded for both forms, once however often it is named: "0:1,0:2,1:" gives two
    // partitions and two disks, and the second number is what goes to setNumberOfDisksToCapture.
    o.disks.insert(quint32(disk));
    if (colon + 1 == word.size())
        return true;
    if (!ParseNumber(word.mid(colon + 1).constData(), part) || part > UINT32_MAX)
        return false;
    o.partitions.insert(qMakePair(quint32(disk), quint32(part)));
    return true;
}

bool ParseOptions(int argc, char** argv, CaptureOptions& o)
{
    bool selected = false;
    for (int i = 0; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (!strcmp(argv[i], "--listen") && hasValue) {
            QString host;
            if (!ParseListen(argv[++i], host, o.port) || !o.host.setAddress(host))
                return false;
        } else if (!strcmp(argv[i], "--allow") && hasValue) {
            if (!o.allowed.setAddress(QString::fromLocal8Bit(argv[++i])))
                return false;
        } else if (!strcmp(argv[i], "--select") && hasValue) {
            for (const QByteArray& word : QByteArray(argv[++i]).split(',')) {
                if (!ParseSelection(word, o))
                    return false;
            }
            selected = true;
        } else {
            return false;
        }
    }
    // Decided after the loop because the options may come in any order: without --allow, the
    // listen address itself is the client address.
    if (o.allowed.isNull())
        o.allowed = o.host;
    return selected && !o.host.isNull();
}

// This host's disks as the client would list them, with the selected partitions marked.
CDiskList BuildDiskList(const IComputer& api, const CaptureOptions& o, int& marked)
{
    CDiskList list;
    marked = 0;
    for (uint32_t i = 0; i < api.GetDiskCount(); ++i) {
        const IDisk* source = api.GetDisk(i);
        CDisk disk(QUuid(source->GetUuid().toString()), source->GetType(), source->GetNumber());
        for (uint32_t p = 0; p < source->GetPartitionCount(); ++p) {
            // Matching uses the numbers that the disk and partition report, not their positions i
            // and p in the lists, which may differ.
            const bool mark = o.partitions.contains(qMakePair(source->GetNumber(), source->GetPartition(p)->GetNumber()));
            disk.GetPartitions().addPartition(source->GetPartition(p)->GetNumber(), mark);
            marked += mark;
        }
        list.append(disk);
    }
    return list;
}

int g_SignalPipe[2] = {-1, -1};

// A signal handler may call only async-signal-safe functions. write is one, while terminate and Qt
// calls are not, so the handler just makes the pipe readable.
void OnSignal(int)
{
    const char byte = 1;
    (void)!write(g_SignalPipe[1], &byte, 1);
}

}   // namespace

int Capture(int argc, char** argv)
{
    CaptureOptions o;
    if (!ParseOptions(argc, argv, o))
        return ExitUsage;
    // QCoreApplication keeps references to the argument count and array, so these locals are
    // declared before it and outlive it.
    int qargc = 1;
    char name[] = "zlv-migtool";
    char* qargv[] = {name, nullptr};
    QCoreApplication app(qargc, qargv);

    CLocalComputer::StartDaApi();
    CaptureComputer computer(o.allowed);
    computer.createIComputer();
    if (!computer.getIComputer())
        return Fail("the local computer cannot be opened");
    int marked = 0;
    computer.setDiskList(BuildDiskList(*computer.getIComputer(), o, marked));
    CVolumeList volumes;
    for (const QString& name : o.lvmVolumes)
        volumes.addVolume(CVolumeItem::KindLvm, QUuid(), name, true);
    computer.setVolumeList(volumes);
    // The set holds no duplicates, so each selected partition that exists adds exactly one mark.
    // "0:1,0:9" on a disk without partition 9 gives 1 mark against 2 and stops here, before the
    // thread starts.
    if (marked != o.partitions.size())
        return Fail("a selected partition is not on this host");
    computer.setListenAddress(o.host);
    computer.setDiskClonePort(o.port);
    computer.setNumberOfDisksToCapture(o.disks.size());
    // A direct connection runs the lambda on the thread that emits the signal, so progress can be
    // printed while another thread is in Say.
    QObject::connect(&gvPercent, &CPercent::clientNotifiy, &gvPercent,
                     [](NOTIFICATION_WORKING n, quint16 op, quint16 ops, quint64 percent, quint64) {
                         Say("notification %u %u/%u %llu", unsigned(n), unsigned(op), unsigned(ops),
                             (unsigned long long)percent);
                     },
                     Qt::DirectConnection);

    // The write end doesn't block, so a signal handler can't hang on a full pipe.
    if (pipe2(g_SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return Fail("no pipe: %s", strerror(errno));
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    // System calls that a signal interrupts are restarted where the system allows it, instead of
    // failing with EINTR in the middle of the clone.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    QSocketNotifier notifier(g_SignalPipe[0], QSocketNotifier::Read);
    // As the server computer does: its terminate signal cancels the capture.
    QObject::connect(&notifier, &QSocketNotifier::activated, &computer, [&computer] { computer.terminate(); });

    // The thread is given the lists here, so both must have been set on the computer before this
    // point.
    CCloneDiskThread thread(&computer, computer, {computer.diskList(), computer.volumeList()});
    QObject::connect(&computer, &CBaseComputer::signalTerminate, &thread, &CCloneDiskThread::setCancel);
    // finished is emitted on the worker thread. Queuing the quit also covers a thread that ends
    // before exec is reached: the event waits for the loop, whereas a direct quit would come too
    // early and be lost.
    QObject::connect(&thread, &QThread::finished, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    const err_status_t started = toErrStatus(thread.Start());
    if (started != Global::ErrorSuccess)
        return Fail("the clone thread did not start: 0x%X", started);
    app.exec();
    const err_status_t stopped = toErrStatus(thread.Stop());
    // Goes to stderr so that stdout carries only the event lines. A failed clone shows up here and
    // in its "clone failed" line; the exit status stays 0.
    fprintf(stderr, "stopped 0x%X, last clone 0x%X\n", stopped, toErrStatus(thread.cloneResult()));
    CLocalComputer::StopDaApi();
    return ExitOk;
}

}   // namespace MigTool
