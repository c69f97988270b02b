#pragma once
// The agent installer for Windows that the product ships in its support folder, for the pages
// that point the user to it.

#include <QString>

// The installer's absolute path ("RelocorAgent/RelocorAgent.exe" in the product's support
// folder), or an empty text when it is not there.
QString getAgentInstallerPath();
