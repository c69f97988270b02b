// libFuzzer entry: ZLV_FUZZ_ENTRY names the function of KestruneFuzzInput.h that a target runs.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "common/Logger.h"
#include "platform/kestrune/fuzz/KestruneFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Readers log what they reject; keep that out of the machine's trace log.
    static QTemporaryDir logDir;
    static const bool logging =
        (log_set_file(QFile::encodeName(logDir.path()).constData(), "fuzz.log"), SetConsoleLogging(0), true);
    (void)logging;
    ZLV_FUZZ_ENTRY(data, size);
    return 0;
}
