// libFuzzer entry over the event readers.
#include "ZolvaneObjects/fuzz/EventFuzzInput.h"

#include "common/Logger.h"

#include <QDir>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Readers log what they reject; keep that out of the machine's trace log.
    static QTemporaryDir logDir;
    static const bool logging = (log_set_file(QFile::encodeName(logDir.path()).constData(), "fuzz.log"), true);
    (void)logging;
    fuzzEventInput(data, size);
    return 0;
}
