#include "problemreport/runs/CZRProblemReportDialogDelegate.h"

#include "common/Logger.h"

#include <QApplication>

namespace {
const char kLog[] = "ZRProblemReporting";
}

CZRProblemReportDialogDelegate::CZRProblemReportDialogDelegate(QObject* parent) : CProblemReportDialogDelegate(parent)
{
    // By name: the slot belongs to the graphical application class, which this layer cannot see.
    if (!connect(this, SIGNAL(showHelp(uint, QWidget*)), QCoreApplication::instance(), SLOT(showHelp(uint, QWidget*))))
        ZLV_LOG(1, kLog, "Warning : Unable to connect 'showHelp' signal.");
}

void CZRProblemReportDialogDelegate::helpRequested()
{
    emit showHelp(HELP_TOPIC_PROBLEM_REPORT, QApplication::activeWindow());
}
