// zlv-migtool [--log DIR] COMMAND ...: logs to stderr, or to DIR/migtool.log.
// Exit status 0 success, 1 failure, 2 bad command line.

#include "agent/migration/tests/MigTool.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common/Logger.h"

namespace MigTool {

// Dispatches the tool's command line and holds the parsing and failure helpers that the commands
// share. main takes an optional leading --log pair, sets the log target before a command runs,
// then looks the next word up in kCommands and checks how many words follow it. A command gets
// just those words, so its argv[0] is its first argument, and its result becomes the exit status.
// A command that finds its words malformed returns ExitUsage, and main prints the usage text for
// it.
bool ParseNumber(const char* text, uint64_t& value)
{
    // strtoull would skip leading blanks and accept a sign, turning "-1" into a huge value, so the
    // first character must be a digit.
    if (!text || *text < '0' || *text > '9')
        return false;
    char* end = nullptr;
    // Overflow shows only in errno, which strtoull doesn't clear on success; a stale error would
    // reject a good number.
    errno = 0;
    const unsigned long long parsed = strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0')
        return false;
    value = parsed;
    return true;
}

bool ParseListen(const char* text, QString& host, uint16_t& port)
{
    // Splitting at the last colon lets the host contain colons itself: "::1:8000" gives host "::1"
    // and port 8000. An empty host passes here.
    const char* colon = strrchr(text, ':');
    uint64_t number = 0;
    if (!colon || !ParseNumber(colon + 1, number) || number > 0xFFFF)
        return false;
    host = QString::fromLocal8Bit(text, int(colon - text));
    port = uint16_t(number);
    return true;
}

int Fail(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    fputs("zlv-migtool: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
    return ExitFailed;
}

namespace {

struct Command {
    const char* name;
    const char* arguments;
    int minArgs;   // words after the name
    int maxArgs;   // -1: any number
    int (*run)(int argc, char** argv);
};

const Command kCommands[] = {
    {"blk-params", "PATH", 1, 1, BlkParams},
    {"blk-read", "PATH START COUNT OUT", 4, 4, BlkRead},
    {"blk-write", "PATH START IN", 3, 3, BlkWrite},
    {"disks", "", 0, 0, Disks},
    {"snapshot", "[--hold] [--stall-limit MS] DISK:PART|VG/LV OUT", 2, 5, Snapshot},
    {"mktable", "FILE SIZE...", 2, -1, MkTable},
    {"clone", "[--cancel-after N] DISK|mixed PARTS|none FILE", 3, 5, Clone},
    {"rdi-copy", "--listen HOST:PORT [--level N] [--allow ADDR] SOURCE", 3, 7, RdiCopy},
    {"serve", "--listen HOST:PORT [--level N] --volume DISK:PART --image {UUID} | --select all [--no-gpt]", 4, 8,
     Serve},
    {"capture", "--listen HOST:PORT [--allow ADDR] --select DISK:PART|DISK:|VG/LV,...", 4, 6, Capture},
};

int Usage()
{
    fputs("usage: zlv-migtool [--log DIR] COMMAND ...\n", stderr);
    for (const Command& command : kCommands)
        fprintf(stderr, "  %s %s\n", command.name, command.arguments);
    return ExitUsage;
}

}   // namespace

}   // namespace MigTool

int main(int argc, char** argv)
{
    using namespace MigTool;
    int i = 1;
    const char* logDir = nullptr;
    if (i + 1 < argc && !strcmp(argv[i], "--log")) {
        logDir = argv[i + 1];
        i += 2;
    }
    if (logDir) {
        log_set_file(logDir, "migtool.log");
    } else {
        // Standard error only.
        SetConsoleLogging(1);
        log_set_file("/dev", "null");
    }
    if (i >= argc)
        return Usage();
    for (const Command& command : kCommands) {
        if (strcmp(argv[i], command.name) != 0)
            continue;
        const int words = argc - i - 1;
        if (words < command.minArgs || (command.maxArgs >= 0 && words > command.maxArgs))
            return Usage();
        const int result = command.run(argc - i - 1, argv + i + 1);
        return result == ExitUsage ? Usage() : result;
    }
    return Usage();
}
