#pragma once
// The PC/SC proxy client: plain C functions (unmangled names) that start the proxy beside the
// host's pcscd, list its smart-card readers, connect to a reader, run transactions, poll its event
// notifications and publish the log level through a one-word shared file. Results are 0 for
// success and -1 for failure unless stated; nothing is logged.

#ifdef __cplusplus
extern "C" {
#endif

// A socket connected to the proxy, or -1.
int ZlvPCSCInit(void);
int ZlvPCSCFini(int sock);
// The reader names, each NUL-ended, the whole ended by one more NUL; the caller frees the list.
int ZlvPCSCQuery(char** names, int* length);
// replyLength: the capacity of reply on entry, the length received on return. 1: the proxy
// could not connect to the reader.
int ZlvPCSCConnect(int sock, const char* reader, void* reply, int* replyLength);
// 1: no card connection; 2: the card refused the command.
int ZlvPCSCTransaction(int sock, const void* command, int commandLength, void* reply, int* replyLength);
// 1 an event arrived, 0 nothing yet, -1 the proxy closed its end or the read failed.
int ZlvPCSCPollEvent(int monitor);
// Starts the proxy program as a daemon when pcscd runs; the descriptor it signals events on.
int ZlvPCSCInitMonitor(const char* proxyProgram);
int ZlvPCSCSetLogLevel(int level);
int ZlvPCSCFreeShm(void);
// Copy the path into buffer, cut to size bytes and always NUL-ended; 0.
int ZlvPCSCBinPath(char* buffer, int size);
int ZlvPCSCShmPath(char* buffer, int size);
int ZlvPCSCSocketPath(char* buffer, int size);

#ifdef __cplusplus
}
#endif
