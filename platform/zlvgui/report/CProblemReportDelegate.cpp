/*
 * Passes the parent to QObject, which then owns the delegate.
 */
#include "platform/zlvgui/report/CProblemReportDelegate.h"

CProblemReportDelegate::CProblemReportDelegate(QObject* parent) : QObject(parent) {}
