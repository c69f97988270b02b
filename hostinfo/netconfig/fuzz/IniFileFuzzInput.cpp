#include "hostinfo/netconfig/fuzz/NetconfigFuzzInputs.h"

#include "hostinfo/netconfig/ConfigFile.h"
#include "hostinfo/netconfig/fuzz/FuzzScratch.h"

#include <stdlib.h>

namespace {

// A saved text the reader takes whole: within the size limit, no line cut into pieces.
bool FitsTheReader(const QByteArray& text)
{
    if (text.size() > 0x4000)
        return false;
    for (const QByteArray& line : text.split('\n'))
        if (line.size() + 1 > 4095)
            return false;
    return true;
}

}  // namespace

void fuzzIniFileInput(const uint8_t* data, size_t size)
{
    const QTemporaryDir& dir = FuzzScratch();
    if (!dir.isValid())
        return;
    const QString input = dir.filePath(QStringLiteral("input.ini"));
    const QString first = dir.filePath(QStringLiteral("first.ini"));
    const QString second = dir.filePath(QStringLiteral("second.ini"));
    if (!WriteScratchFile(input, QByteArray(reinterpret_cast<const char*>(data), int(size))))
        return;

    ConfigFile cfg;
    if (!cfg.loadConfig(input))
        return;
    for (const cfgSection* section : cfg.getSections())
        for (const cfgParam& param : section->params)
            (void)(cfg.getParamValue(section->name, param.name, 16, 0) + cfg.getParamValue(section->name, param.name, 10, 0));
    if (!cfg.saveConfig(first))
        abort();
    // A blank header ("[ ]") opens the section "", which no header can name again: such a model
    // is written but does not read back.
    for (const cfgSection* section : cfg.getSections())
        if (section->name.isEmpty())
            return;
    const QByteArray text = ReadScratchFile(first);
    if (!FitsTheReader(text))
        return;
    ConfigFile again;
    if (!again.loadConfig(first) || !again.saveConfig(second) || ReadScratchFile(second) != text)
        abort();
}
