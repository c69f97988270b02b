// zlv_pcsc_proxy SOCKET SHM
//
// Serves the readers of the host's pcscd to the proxy client. Standard input and output are the
// monitor socket of the program that started it: one byte goes out on every reader or card
// change, and the proxy ends when that socket closes. Clients connect on SOCKET (mode 0600; peers
// of uid 0 or of the proxy's own uid only). SHM holds the log level as one native int.

#include "platform/pcscproxy/PcscProxy.h"

#include <stdio.h>

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: zlv_pcsc_proxy SOCKET SHM\n");
        return 2;
    }
    return runPcscProxy(argv[1], argv[2]);
}
