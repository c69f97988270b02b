#pragma once
// The trace log settings of the agent's environment: "ZLV_CONSOLE_LOG" (first character "1": every
// line also goes to the console) and "ZLV_LOG_LEVEL" (0 to 4; unset: 2; anything else is logged
// and gives 2). Runs before the entry point.
void initLoggingFromEnvironment();
