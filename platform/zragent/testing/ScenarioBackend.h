#pragma once
// The scenario backend of the tests: ZLV_ZRAGENT_BACKEND=scenario:FILE makes the library answer
// from a scenario file (scenario-format.md) instead of a source computer. The model backend
// answers from the file's description of the source computer; around it, the file's script
// stands in for calls ("results"), sets off events ("notify", "udp") and reads the source
// computer anew ("reinit"). This library adds its maker to the migration-agent library as it
// loads; the programs never link it.

#include "platform/zragent/Runtime.h"

namespace zrv {

// The migration-agent library as this one reaches it.
Runtime& testRuntime();

} // namespace zrv
