#include "problemreport/crash/CrashHandler.h"

#include "common/BuildConfig.h"
#include "common/FrozenFs.h"
#include "common/Logger.h"
#include "common/ZolvaneDirs.h"
#include "platform/crashhandler/ProgramStart.h"
#include "platform/crashhandler/SafeText.h"
#include "platform/crashhandler/Syscalls.h"
#include "problemreport/crash/CrashDumps.h"
#include "problemreport/crash/LightCore.h"

#include <QFile>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kReportTag = "ZRProblemReporting";
const char* const kTag = "ZlvBreakpad";

constexpr size_t kWorkingDirectorySize = 4096;
constexpr size_t kExecutablePathSize = 4096;
constexpr size_t kDumpPathSize = 8192;

// What the exception handler hands back to its two callbacks.
struct CallbackContext {
    int* crashCounter;
    char* dumpDirectory;
    char* dumpFileName;
    CrashFilterCallback filter;
    CrashDumpWrittenCallback dumpWritten;
};

// Set up at installation, read after a crash without further allocation.
char* g_reportTool = nullptr;
CrashLayer::ExceptionHandler* g_handler = nullptr;
char* g_workingDirectory = nullptr;
char* g_executablePath = nullptr;
size_t g_executablePathLength = 0;
char* g_dumpPath = nullptr;
size_t g_dumpPathSize = 0;
char* g_tag = nullptr;
size_t g_tagLength = 0;
CallbackContext g_context = {};

bool filterAdapter(void* context)
{
    const CallbackContext* c = static_cast<const CallbackContext*>(context);
    if (!c)
        return false;
    return !c->filter || c->filter(c->crashCounter);
}

bool dumpWrittenAdapter(const CrashLayer::DumpDescriptor&, void* context, bool succeeded)
{
    const CallbackContext* c = static_cast<const CallbackContext*>(context);
    if (!c || !c->dumpWritten)
        return false;
    return c->dumpWritten(c->dumpDirectory, c->dumpFileName, c->crashCounter, succeeded);
}

void releaseInstallation()
{
    for (char** buffer : {&g_workingDirectory, &g_executablePath, &g_dumpPath, &g_tag, &g_context.dumpDirectory,
                          &g_context.dumpFileName}) {
        free(*buffer);
        *buffer = nullptr;
    }
    free(g_context.crashCounter);
    g_context = CallbackContext{};
    g_executablePathLength = 0;
    g_dumpPathSize = 0;
    g_tagLength = 0;
}

CrashLayer::ExceptionHandler* failInstallation()
{
    log_release("", kTag, 0, "Error: crash handler will be disabled!");
    releaseInstallation();
    return nullptr;
}

char* mallocCopy(const QByteArray& bytes)
{
    char* copy = static_cast<char*>(malloc(size_t(bytes.size()) + 1));
    if (copy)
        memcpy(copy, bytes.constData(), size_t(bytes.size()) + 1);
    return copy;
}

} // namespace

bool isCrashHandlerTurnedOff(const char* value)
{
    return value && (strchr(value, '0') || strcasestr(value, "off"));
}

void createCrashHandler(const QString& reportToolPath)
{
    if (!reportToolPath.isEmpty()) {
        ZLV_LOG(L_INFO, kReportTag, "Creating crash handler, report tool '%s'", qPrintable(reportToolPath));
        free(g_reportTool);
        g_reportTool = mallocCopy(QFile::encodeName(reportToolPath));
    }
    if (!InstallCrashHandler(nullptr, ZolvaneBreakpad::GenFilenameCallback, onCrashDumpWritten,
                             ZolvaneBreakpad::FilterCallback))
        log_release("", kReportTag, 0, "Error : Failed to create application crash handler.");
}

CrashLayer::ExceptionHandler* InstallCrashHandler(const char* tag, CrashNameCallback nameCallback,
                                                  CrashDumpWrittenCallback dumpWrittenCallback,
                                                  CrashFilterCallback filterCallback)
{
    if (isCrashHandlerTurnedOff(getenv("ZOLVANE_CRASH_HANDLER"))) {
        log_release("", kTag, 0, "Zolvane crash handler is turned off!");
        return nullptr;
    }
    if (g_handler)
        return g_handler;

    setlocale(LC_ALL, "");
    setlocale(LC_NUMERIC, "C");

    if (tag) {
        g_tag = strdup(tag);
        if (!g_tag) {
            log_release("", kTag, 0, "Error: can't allocate enough for crash handler!");
            return failInstallation();
        }
        g_tagLength = strlen(g_tag);
    }

    const QByteArray dumpFolder = QFile::encodeName(ZolvaneDirs::getCrashDumpsPath());
    if (!prepareCrashDumpFolder(dumpFolder)) {
        log_release("", kTag, 0, "Error: can't create directory '%s' for Zolvane dumps", dumpFolder.constData());
        struct stat planted;
        if (lstat(dumpFolder.constData(), &planted) == 0)
            log_release("", kTag, 0,
                        "Error: '%s' is there already, owned by user %u with mode %04o: a name that another user "
                        "made or may change is refused, so no crash dump is written until it is removed",
                        dumpFolder.constData(), unsigned(planted.st_uid), unsigned(planted.st_mode & 07777));
        return failInstallation();
    }

    g_workingDirectory = static_cast<char*>(malloc(kWorkingDirectorySize));
    if (!g_workingDirectory) {
        log_release("", kTag, 0, "Error: can't allocate enough for crash handler!");
        return failInstallation();
    }
    if (!getcwd(g_workingDirectory, kWorkingDirectorySize)) {
        log_release("", kTag, 0, "Error: can't get current working directory!");
        return failInstallation();
    }

    g_dumpPath = static_cast<char*>(calloc(1, kDumpPathSize));
    g_executablePath = static_cast<char*>(calloc(1, kExecutablePathSize));
    if (!g_dumpPath || !g_executablePath) {
        log_release("", kTag, 0, "Error: can't allocate enough for crash handler!");
        return failInstallation();
    }
    g_dumpPathSize = kDumpPathSize;
    const ssize_t length = readlink("/proc/self/exe", g_executablePath, kExecutablePathSize - 1);
    if (length <= 0) {
        log_release("", kTag, 0, "Error: can't get current executable name!");
        return failInstallation();
    }
    g_executablePath[length] = '\0';
    g_executablePathLength = size_t(length);

    g_context.crashCounter = static_cast<int*>(calloc(1, sizeof(int)));
    if (!g_context.crashCounter) {
        log_release("", kTag, 0, "Error: can't allocate enough for crash handler!");
        return failInstallation();
    }
    g_context.filter = filterCallback;
    g_context.dumpWritten = dumpWrittenCallback;

    // A name that cannot be made leaves the dump path empty: the handler stays, and its dump
    // fails to open.
    QByteArray dumpPath;
    if (nameCallback && nameCallback(g_context.dumpDirectory, g_context.dumpFileName))
        dumpPath = QByteArray(g_context.dumpDirectory) + '/' + QByteArray(g_context.dumpFileName);

    g_handler = new (std::nothrow) CrashLayer::ExceptionHandler(
        WriteLightCore, CrashLayer::DumpDescriptor(dumpPath.constData()), filterAdapter, dumpWrittenAdapter,
        &g_context, true);
    if (!g_handler || !g_handler->isReady()) {
        delete g_handler;
        g_handler = nullptr;
        log_release("", kTag, 0, "Error: can't allocate enough for crash handler!");
        return failInstallation();
    }
    return g_handler;
}

bool ZolvaneBreakpad::GenFilenameCallback(char*& directory, char*& fileName)
{
    const QString name = crashDumpFileName(QByteArray(g_executablePath, int(g_executablePathLength)),
                                           QStringLiteral(ZLV_VER_SHORT), g_tag, getpid());
    directory = mallocCopy(QFile::encodeName(ZolvaneDirs::getCrashDumpsPath()));
    if (!directory) {
        log_release("", kTag, 0, "Error: can't allocate enough for path name!");
        return false;
    }
    fileName = mallocCopy(QFile::encodeName(name));
    if (!fileName) {
        free(directory);
        directory = nullptr;
        log_release("", kTag, 0, "Error: can't allocate enough for file name!");
        return false;
    }
    return true;
}

bool ZolvaneBreakpad::FilterCallback(void* crashCounter)
{
    // The dump folder may lie on a file system this process froze for a snapshot.
    frozen_fs_thaw_all();
    int* counter = static_cast<int*>(crashCounter);
    if (!counter)
        return true;
    return (*counter)++ == 0;
}

const char* GetCrashExePath(size_t* length)
{
    if (length)
        *length = g_executablePathLength;
    return g_executablePath;
}

char* GetCrashPathBuffer(size_t* size)
{
    if (size)
        *size = g_dumpPathSize;
    return g_dumpPath;
}

// Runs in the crashed process's signal handler: buffers from the installation, no heap.
bool onCrashDumpWritten(const char* directory, const char* fileName, void*, bool succeeded)
{
    if (!succeeded)
        return false;
    const char* program = g_reportTool && *g_reportTool ? g_reportTool : GetCrashExePath(nullptr);
    size_t size = 0;
    char* path = GetCrashPathBuffer(&size);
    if (!program || !path || !size)
        return false;
    CrashLayer::TextBuffer(path, size).append(directory).appendChar('/').append(fileName);

    static char crashReport[] = "--crash-report";
    static char* arguments[4];
    arguments[0] = const_cast<char*>(program);
    arguments[1] = crashReport;
    arguments[2] = path;
    arguments[3] = nullptr;

    if (CrashLayer::startProgram(program, arguments) < 0)
        return false;
    CrashLayer::sys::exitGroup(1);
    return true;
}
