#pragma once
// A controller in the test process: its configuration, temporary and settings folders inside a
// private temporary folder, its trace log captured. The test program's one application object
// (zlv_add_test APP core) runs its event loop.

#include "testsupport/EnvGuard.h"
#include "testsupport/TraceLogCapture.h"
#include "updater/CUpdater.h"
#include "updater/CUpdaterCommandLine.h"
#include "updater/UpdaterOptions.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

class InProcessUpdaterTest : public ::testing::Test
{
protected:
    InProcessUpdaterTest()
    {
        env.set("ZOLVANE_CONFIG_DIR", (dir.path() + "/etc").toUtf8());
        env.set("TMPDIR", dir.path().toUtf8());
        env.set("XDG_CONFIG_HOME", (dir.path() + "/config").toUtf8());
    }

    static std::unique_ptr<CUpdater> makeUpdater(const QStringList& args)
    {
        const CUpdaterCommandLine cmd(QStringList{"patchwarden"} + args);
        return std::make_unique<CUpdater>(UpdaterOptions::fromCommandLine(cmd));
    }

    QTemporaryDir dir;
    EnvGuard env;
    TraceLogCapture log;
};
