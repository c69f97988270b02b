/*
 * Refuses graphical operation: it logs the report mode and returns failure, leaving the arguments
 * unused.
 */
#include "agent/app/GraphicalAgent.h"

#include "agent/app/AgentExitCode.h"

#include "common/Logger.h"

int runGraphicalAgent(int&, char**, const AgentStartState& state)
{
    ZLV_LOG(0, "hostshifter", "Graphical operation is not available in this build (report mode %d); use -c or -d",
            int(state.reportMode));
    return AGENT_EXIT_FAILURE;
}
