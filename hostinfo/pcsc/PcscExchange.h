#pragma once
// The client's exchanges on an open socket, for the tests and the fuzzer that feed it replies
// directly, and the waits that tests shorten.

// The wait for a reader list (10000 ms) and for a connect or transaction reply (30000 ms).
void ZlvPCSCSetWaits(int queryMs, int exchangeMs);
// The reader-list exchange of ZlvPCSCQuery on a connected socket (not closed here).
int ZlvPCSCQueryOn(int sock, char** names, int* length);
