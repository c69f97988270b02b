#include "agent/app/AgentLogging.h"
#include "agent/app/AgentMain.h"

// Before main(): the log level and console logging of the run come from its environment.
static const bool g_loggingReady = (initLoggingFromEnvironment(), true);

int main(int argc, char** argv)
{
    (void)g_loggingReady;
    return AgentMain(argc, argv);
}
