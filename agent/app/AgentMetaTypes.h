#pragma once

// Registers the value types that the agent's objects pass in queued signals, by the names the
// signals use. Called before the first such object is made.
void registerAgentMetaTypes();
