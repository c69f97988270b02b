#pragma once
// Frees what OpenSSL keeps for the calling thread (error queue, random generators). A thread that
// used TLS calls it as its last step: QThread::wait() returns before the thread's own clean-up
// runs, so a process that exits right after the wait cleans OpenSSL up first, and the state the
// thread still held is never freed. OpenSSL sets it up again if the thread uses it afterwards.
void releaseOpenSslThreadState();
