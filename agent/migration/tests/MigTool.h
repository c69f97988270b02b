#pragma once
// Test-only tool over the migration engine: shell tests drive it against real devices and peers.
// Each command is one function in the table of MigTool.cpp; it gets the words after its name.

#include <stdint.h>

#include <QString>

namespace MigTool {

enum ExitCode { ExitOk = 0, ExitFailed = 1, ExitUsage = 2 };

// A decimal number that fills the whole word.
bool ParseNumber(const char* text, uint64_t& value);
// "HOST:PORT", the port a decimal number below 65536.
bool ParseListen(const char* text, QString& host, uint16_t& port);
// Prints what failed to stderr and gives ExitFailed.
int Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

int BlkParams(int argc, char** argv);
int BlkRead(int argc, char** argv);
int BlkWrite(int argc, char** argv);
int Disks(int argc, char** argv);
int Snapshot(int argc, char** argv);
int MkTable(int argc, char** argv);
int Clone(int argc, char** argv);
int RdiCopy(int argc, char** argv);
int Serve(int argc, char** argv);
int Capture(int argc, char** argv);

}   // namespace MigTool
