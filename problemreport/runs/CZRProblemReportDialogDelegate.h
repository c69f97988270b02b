#pragma once
// The report dialog's delegate of the agent's report runs: help goes to the application's
// showHelp(uint, QWidget*) slot, which only the graphical application has.

#include "problemreport/runs/CProblemReportDialogDelegate.h"

// Help topic of the report dialog.
enum : uint { HELP_TOPIC_PROBLEM_REPORT = 32637 };

class CZRProblemReportDialogDelegate : public CProblemReportDialogDelegate {
    Q_OBJECT

public:
    explicit CZRProblemReportDialogDelegate(QObject* parent = nullptr);

    void helpRequested() override;

signals:
    void showHelp(uint topic, QWidget* window);
};
