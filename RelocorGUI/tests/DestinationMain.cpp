// main() of the destination page tests: the process takes a private mount namespace of its own
// before Qt starts any thread, so that its cases may mount file systems of known free space that
// nobody else sees. Without root the cases that mount skip.

#include "testsupport/PrivateMounts.h"
#include "testsupport/QtStartWithoutLeaks.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    enterPrivateMountNamespace();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ZLV_QT_START_WITHOUT_LEAKS(QApplication app(argc, argv));
    return RUN_ALL_TESTS();
}
