// The agent's main window on the screens its users meet, under a private Xvfb display with openbox
// (zlv-mainwindow-probe): on a screen large enough it keeps its size of 1000 x 561 and nothing
// scrolls; at 800 x 600, and at 1024 x 768 scaled by 1.5, it fits the screen and every control
// of each page lies on the screen whole once scrolled into sight. Read from the widgets' and
// items' geometry, not from pictures.

#include "testsupport/ScreenReading.h"
#include "testsupport/ToolLines.h"
#include "testsupport/TraceLogCapture.h"
#include "testsupport/peers/XvfbDisplay.h"

#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace {

class MainWindowScreen : public ::testing::TestWithParam<ScreenSetting> {};

TEST_P(MainWindowScreen, EveryPageIsInReach)
{
    const ScreenSetting& screen = GetParam();
    XvfbDisplay display(screen.width, screen.height);
    QString error;
    ASSERT_TRUE(display.start(&error)) << error.toStdString();
    ASSERT_TRUE(display.startWindowManager(&error)) << error.toStdString();
    const QProcessEnvironment env = screen.scaled(display.clientEnvironment());

    for (const char* state : {"waiting", "nonetwork", "progress"}) {
        SCOPED_TRACE(state);
        ToolLines probe(QStringLiteral(ZLV_MAINWINDOW_PROBE), env, {QString::fromLatin1(state)}, 90000);
        ASSERT_FALSE(probe.waitFor(QStringLiteral("controls end")).isEmpty()) << probe.errors().toStdString();
        EXPECT_EQ(probe.finish(30000, true), 0) << probe.errors().toStdString();
        const ScreenReading reading = parseScreenReading(probe.lines());
        const QString lines = probe.lines().join(QLatin1Char('\n'));
        ASSERT_EQ(reading.windows.size(), 1) << qPrintable(lines);
        const ScreenWindow& window = reading.windows.first();
        EXPECT_EQ(unreachable(reading).join(QLatin1Char('\n')), QString()) << qPrintable(lines);
        // What the pages hold: the help button, and the external storage's button while waiting.
        QStringList names;
        for (const ScreenControl& control : window.controls)
            names << control.name;
        EXPECT_TRUE(names.contains(QStringLiteral("mainWndHelpButton"))) << qPrintable(lines);
        EXPECT_EQ(names.contains(QStringLiteral("m_pbUseExStorage")), qstrcmp(state, "progress") != 0) << qPrintable(lines);
        if (screen.large()) {
            EXPECT_EQ(window.inside.size(), QSize(1000, 561)) << qPrintable(lines);
            EXPECT_TRUE(window.scrollBars.isEmpty()) << qPrintable(lines);
        } else {
            EXPECT_LT(window.inside.width(), 1000) << qPrintable(lines);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Screens, MainWindowScreen, ::testing::ValuesIn(kScreenSettings),
                         [](const ::testing::TestParamInfo<ScreenSetting>& info) { return std::string(info.param.name); });

} // namespace
