#pragma once
// Crash handling of the agent. The entry point calls, once at start-up in the main thread and
// only when it does not run in a report mode itself:
//
//     createCrashHandler(QString());   // empty: the program itself is the report tool
//
// From then on a crash of any thread (SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS) writes a light
// core (LightCore.h) of the process to
//
//     /tmp/zolvane_crash_dumps/<program>.<version with dashes>.<pid>.lin.lcore
//
// starts "<report tool> --crash-report <that path>" and ends the process with exit status 1.
// Only the first crash is dumped; a dump folder replaced since installation by a link, or by a
// folder that another user made or may change, is not written to. When the dump cannot be
// written the crash goes on to the handlers installed before (by default: the process dies by
// the signal). The environment
// variable "ZOLVANE_CRASH_HANDLER" set to a value that holds "0" or "off" (any case) turns crash
// handling off. Installation logs under "ZlvBreakpad"; nothing of Qt runs after a crash.

#include "platform/crashhandler/ExceptionHandler.h"

#include <QByteArray>
#include <QString>

#include <stddef.h>

// Installs the process's crash handler with the agent's callbacks. A non-empty path names the
// report tool (else the program's own executable is started).
void createCrashHandler(const QString& reportToolPath);

// Gives the dump's folder and file name, both allocated with malloc.
using CrashNameCallback = bool (*)(char*& directory, char*& fileName);
// After the dump: `context` is the crash counter; true when the crash is dealt with.
using CrashDumpWrittenCallback = bool (*)(const char* directory, const char* fileName, void* context, bool succeeded);
// Before the dump: `context` is the crash counter; false passes the crash on undumped.
using CrashFilterCallback = bool (*)(void* context);

// Installs the handler once and returns it (a later call returns the first handler unchanged);
// null when crash handling is turned off or cannot be set up. The tag, when given, becomes part
// of the dump's name.
CrashLayer::ExceptionHandler* InstallCrashHandler(const char* tag, CrashNameCallback nameCallback,
                                                  CrashDumpWrittenCallback dumpWrittenCallback,
                                                  CrashFilterCallback filterCallback);

namespace ZolvaneBreakpad {
// The agent's name callback: the dump folder and the dump's name (CrashDumps.h).
bool GenFilenameCallback(char*& directory, char*& fileName);
// The agent's filter: only the first crash of the process is dumped.
bool FilterCallback(void* crashCounter);
} // namespace ZolvaneBreakpad

// The agent's dump-written callback: starts the report tool with the dump and ends the process.
// Returns (false) only when the dump failed or the tool could not be started.
bool onCrashDumpWritten(const char* directory, const char* fileName, void* context, bool succeeded);

// The target of /proc/self/exe read at installation, and the scratch buffer for the dump path.
const char* GetCrashExePath(size_t* length);
char* GetCrashPathBuffer(size_t* size);

// Whether a value of "ZOLVANE_CRASH_HANDLER" turns crash handling off (null: unset).
bool isCrashHandlerTurnedOff(const char* value);
