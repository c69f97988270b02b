#pragma once
// Graphical operation of the agent with superuser rights (without them the entry point runs the
// root launcher): the single graphical instance, the report dialog and the main window's
// controllers.

#include "agent/app/AgentOptions.h"

// Runs graphical operation from the point where the mode is decided; the exit code of the run.
// This build has no graphical agent yet: the run is logged and ends with AGENT_EXIT_FAILURE.
int runGraphicalAgent(int& argc, char** argv, const AgentStartState& state);
