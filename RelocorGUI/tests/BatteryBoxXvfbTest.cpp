// The battery box as a user meets it: under a private Xvfb display, on a notebook whose mains
// supply is off line, xdotool presses "Continue anyway" and the check completes at once; the
// picture of the box is taken from the screen.

#include "testsupport/FakePowerSupplies.h"
#include "testsupport/Tool.h"
#include "testsupport/peers/XvfbDisplay.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const int kLineWaitMs = 30000;

// The driver's next line that starts with `prefix`; empty on time-out or exit.
QString waitFor(QProcess& driver, const QString& prefix)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        while (driver.canReadLine()) {
            const QString line = QString::fromUtf8(driver.readLine()).trimmed();
            if (line.startsWith(prefix))
                return line;
        }
        const int left = kLineWaitMs - int(clock.elapsed());
        if (left <= 0 || (driver.state() == QProcess::NotRunning && !driver.canReadLine()))
            return QString();
        driver.waitForReadyRead(qMin(left, 200));
    }
}

TEST(BatteryBoxXvfb, ContinueAnywayPressedWithXdotoolCompletesTheCheck)
{
    XvfbDisplay display;
    QString error;
    ASSERT_TRUE(display.start(&error)) << error.toStdString();
    // The driver reads the tree itself; this process only writes it.
    FakePowerSupplies supplies(false);
    ASSERT_TRUE(supplies.isValid());
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());

    QProcess driver;
    QProcessEnvironment env = display.clientEnvironment();
    env.insert(QStringLiteral("ZLV_ZRAGENT_BACKEND"), QStringLiteral("live"));
    driver.setProcessEnvironment(env);
    driver.start(QStringLiteral(ZLV_BATTERY_BOX_DRIVER), {supplies.root()});
    const QString window = waitFor(driver, QStringLiteral("window ")).section(QLatin1Char(' '), 1);
    ASSERT_FALSE(window.isEmpty()) << driver.readAllStandardError().toStdString();
    const QStringList button = waitFor(driver, QStringLiteral("button ")).split(QLatin1Char(' '));
    ASSERT_EQ(3, button.size());

    const QString shot = work.filePath(QStringLiteral("battery-box.png"));
    QProcessEnvironment xEnv = display.clientEnvironment();
    auto x = [&](const QString& tool, const QStringList& arguments) {
        QProcess p;
        p.setProcessEnvironment(xEnv);
        p.start(tool, arguments);
        return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    };
    ASSERT_TRUE(x(QStringLiteral("import"), {QStringLiteral("-window"), window, shot}));
    const QImage picture(shot);
    EXPECT_GE(picture.width(), 400) << "the box is narrower than its texts";

    ASSERT_TRUE(x(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"), window,
                                              button[1], button[2], QStringLiteral("click"), QStringLiteral("1")}));
    EXPECT_EQ(QStringLiteral("completed"), waitFor(driver, QStringLiteral("completed")));
    ASSERT_TRUE(driver.waitForFinished(20000));
    EXPECT_EQ(0, driver.exitCode()) << driver.readAllStandardError().toStdString();
}

} // namespace
