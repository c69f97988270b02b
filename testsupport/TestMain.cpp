// main() of the test programs that need a Qt application object: one for the whole program,
// made before the first case and destroyed after the last. ZLV_TEST_GUI picks QApplication,
// on the offscreen platform unless the run names another (an Xvfb display, say).

#include "testsupport/QtStartWithoutLeaks.h"

#include <gtest/gtest.h>

#ifdef ZLV_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
#ifdef ZLV_TEST_GUI
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
#endif
    ZLV_QT_START_WITHOUT_LEAKS(TestApplication app(argc, argv));
    return RUN_ALL_TESTS();
}
