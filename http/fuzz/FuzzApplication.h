#pragma once
// The Qt application object that fuzz entries over Qt's event loop need: the test's own when
// a test runs them, else one made once for the fuzzer process (named as the update controller).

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
