#include "testsupport/ScreenReading.h"

namespace {

QString rectText(const QRect& r)
{
    return QStringLiteral("%1 %2 %3 %4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Four numbers of `fields` from `at` on.
QRect rectAt(const QStringList& fields, int at)
{
    return QRect(fields.value(at).toInt(), fields.value(at + 1).toInt(), fields.value(at + 2).toInt(),
                 fields.value(at + 3).toInt());
}

} // namespace

const ScreenSetting kScreenSettings[3] = {{"Large", 1600, 1200, nullptr}, {"Small", 800, 600, nullptr},
                                          {"Scaled", 1024, 768, "1.5"}};

QProcessEnvironment ScreenSetting::scaled(QProcessEnvironment env) const
{
    if (scale)
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(scale));
    return env;
}

void PrintTo(const ScreenSetting& setting, std::ostream* os)
{
    *os << setting.name;
}

QStringList screenReadingLines(const ScreenReading& reading)
{
    QStringList lines{QStringLiteral("screen ") + rectText(reading.screen)};
    for (const ScreenWindow& window : reading.windows) {
        lines << QStringLiteral("window %1 %2 %3").arg(window.name, rectText(window.frame), rectText(window.inside));
        for (const ScreenControl& control : window.controls)
            lines << QStringLiteral("control %1 %2 %3 %4")
                         .arg(control.name, rectText(control.rect), rectText(control.shown), rectText(control.area));
        for (const ScreenControl& bar : window.scrollBars)
            lines << QStringLiteral("scrollbar %1 %2").arg(bar.name, rectText(bar.rect));
    }
    return lines;
}

ScreenReading parseScreenReading(const QStringList& lines)
{
    ScreenReading reading;
    for (const QString& line : lines) {
        const QStringList f = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const QString kind = f.value(0);
        if (kind == QLatin1String("screen") && f.size() == 5) {
            reading.screen = rectAt(f, 1);
        } else if (kind == QLatin1String("window") && f.size() == 10) {
            reading.windows << ScreenWindow{f[1], rectAt(f, 2), rectAt(f, 6), {}, {}};
        } else if (kind == QLatin1String("control") && f.size() == 14 && !reading.windows.isEmpty()) {
            reading.windows.last().controls << ScreenControl{f[1], rectAt(f, 2), rectAt(f, 6), rectAt(f, 10)};
        } else if (kind == QLatin1String("scrollbar") && f.size() == 6 && !reading.windows.isEmpty()) {
            reading.windows.last().scrollBars << ScreenControl{f[1], rectAt(f, 2), rectAt(f, 2), rectAt(f, 2)};
        }
    }
    return reading;
}

QStringList unreachable(const ScreenReading& reading)
{
    QStringList faults;
    const QRect screen = reading.screen;
    if (screen.isEmpty())
        return {QStringLiteral("no screen was reported")};
    // Positions of a fractional scale round to whole pixels: one pixel is no part of a control.
    auto about = [](int a, int b) { return qAbs(a - b) <= 1; };
    for (const ScreenWindow& window : reading.windows) {
        if (!screen.contains(window.frame))
            faults << QStringLiteral("window %1 at %2 leaves the screen %3")
                          .arg(window.name, rectText(window.frame), rectText(screen));
        for (const ScreenControl& control : window.controls) {
            const QSize whole = control.rect.size().boundedTo(control.area.size());
            if (!screen.contains(control.shown))
                faults << QStringLiteral("%1 of %2 shows at %3, outside the screen %4")
                              .arg(control.name, window.name, rectText(control.shown), rectText(screen));
            else if (!about(control.shown.width(), whole.width()) || !about(control.shown.height(), whole.height()))
                faults << QStringLiteral("%1 of %2 at %3 shows only %4 in %5")
                              .arg(control.name, window.name, rectText(control.rect), rectText(control.shown),
                                   rectText(control.area));
        }
    }
    return faults;
}
