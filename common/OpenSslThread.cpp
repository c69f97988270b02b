/*
 * Releases only the calling thread's OpenSSL state, so each thread calls it itself.
 */
#include "common/OpenSslThread.h"

#include <openssl/crypto.h>

void releaseOpenSslThreadState()
{
    OPENSSL_thread_stop();
}
