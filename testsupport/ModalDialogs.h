#pragma once
// Drives a modal dialog that the code under test runs with exec(): the action runs on the dialog
// once it is shown, from inside the dialog's own event loop. Header only: the test links Widgets.

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

// Call before the code that opens the dialog. When no modal dialog shows up within the time, the
// test fails and every open top-level window is closed, so that exec() returns.
inline void whenModalShown(std::function<void(QWidget*)> action, int timeoutMs = 20000)
{
    auto* timer = new QTimer(QCoreApplication::instance());
    auto* clock = new QElapsedTimer;
    clock->start();
    QObject::connect(timer, &QTimer::timeout, timer, [timer, clock, action, timeoutMs] {
        QWidget* modal = QApplication::activeModalWidget();
        const bool shown = modal && modal->isVisible();
        if (!shown && clock->elapsed() < timeoutMs)
            return;
        timer->stop();
        timer->deleteLater();
        delete clock;
        if (shown) {
            action(modal);
            return;
        }
        ADD_FAILURE() << "no modal dialog was shown within " << timeoutMs << " ms";
        for (QWidget* window : QApplication::topLevelWidgets())
            window->close();
    });
    timer->start(10);
}
