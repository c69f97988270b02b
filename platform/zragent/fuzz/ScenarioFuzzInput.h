#pragma once
// One fuzz input through the scenario reader: the bytes of a scenario file. A refused file names
// the place of its fault; a read one yields the model's objects for every reading of its source
// computer. Shared by the fuzzer and the test that replays its findings.

#include "platform/zragent/testing/Scenario.h"

#include <cstdlib>

inline void fuzzScenarioInput(const uint8_t* data, size_t size)
{
    zrv::Scenario scenario;
    std::string error;
    if (!zrv::parseScenario(QByteArray(reinterpret_cast<const char*>(data), int(size)), scenario, error)) {
        if (error.empty())
            std::abort();
        return;
    }
    zrv::makeSysCfg(scenario.os, scenario.disks, scenario.volumes);
    for (const zrv::SourceSpec& reading : scenario.reinit)
        zrv::makeSysCfg(scenario.os, reading.disks, reading.volumes);
}
