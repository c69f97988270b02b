#pragma once
// The Qt application object the updater's fuzz entries need: the test's own when a test runs
// them, else one made once for the fuzzer process.

#include <QCoreApplication>

inline void EnsureFuzzApplication()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "patchwarden";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
}
