#pragma once
// hostshifter's entry point: logging and product directories, the stderr capture of the first
// application start, the options (the daemon split first), crash handling, the choice between
// graphical and console operation, the rights check, and then one report action or the SDK and
// the Qt event loop until the agent ends.

int AgentMain(int argc, char** argv);
