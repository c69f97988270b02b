#pragma once
// The proxy between pcscd and the proxy client: a listener on the socket path, one thread per
// client with a PC/SC context of its own, and one thread that reports reader and card changes on
// standard output. Returns when standard input closes: 0, or 1 when it could not start.

int runPcscProxy(const char* socketPath, const char* shmPath);
