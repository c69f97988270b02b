/*
 * Turns two environment variables into trace log settings, the console switch first, so a
 * complaint about the level already follows it.
 */
#include "agent/app/AgentLogging.h"

#include "common/Logger.h"

#include <cstdlib>

namespace {
constexpr int kDefaultLogLevel = L_INFO;
constexpr unsigned long kMaxLogLevel = L_TRACE;
} // namespace

void initLoggingFromEnvironment()
{
    const char* console = getenv("ZLV_CONSOLE_LOG");
    SetConsoleLogging(console && console[0] == '1');

    const char* level = getenv("ZLV_LOG_LEVEL");
    if (!level) {
        SetLogLevel(kDefaultLogLevel);
        return;
    }
    // Text that is no number reads as 0; negative values fail the unsigned comparison.
    const long value = strtol(level, nullptr, 10);
    // Trailing text is ignored, so "3x" gives 3; a number too large for long is clamped to its
    // maximum and refused.
    if (static_cast<unsigned long>(value) <= kMaxLogLevel) {
        SetLogLevel(int(value));
        return;
    }
    ZLV_LOG(1, "hostshifter", "Incorrect log level value (%s) in ZLV_LOG_LEVEL", level);
    SetLogLevel(kDefaultLogLevel);
}
