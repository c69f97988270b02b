#include "problemreport/runs/CProblemReportDialogDelegate.h"

#include "agent/app/kit/MessageBoxes.h"
#include "agent/app/kit/UiConstants.h"
#include "common/Logger.h"
#include "platform/zlvgui/report/CZolvaneProblemReportDialog.h"
#include "problemreport/CProblemReportUtils.h"
#include "problemreport/runs/HttpProxySettings.h"

#include <QCoreApplication>
#include <QMetaType>

namespace {
const char kLog[] = "ProblemReportUI";
}

CProblemReportDialogDelegate::CProblemReportDialogDelegate(QObject* parent) : CProblemReportDelegate(parent) {}

void CProblemReportDialogDelegate::detectProxy()
{
    const QString url = CProblemReportUtils::getReportUrlsList(true, false, -1).value(0);
    ZLV_LOG(3, kLog, "Report url: %s", qUtf8Printable(url));
    qRegisterMetaType<ReportResult>("ReportResult");
    QString host;
    unsigned int port = 0;
    QString user;
    QString password;
    if (Zolvane::getHTTPProxySettings(host, port, user, password, false, url.startsWith(QLatin1String("https")),
                                      QString())) {
        ZLV_LOG(2, kLog, "Network proxy is detected, host = '%s', port = %d", qUtf8Printable(host), int(port));
        m_proxy = QNetworkProxy(QNetworkProxy::HttpProxy, host, quint16(port), user, password);
    } else {
        ZLV_LOG(2, kLog, "Network proxy is not detected");
    }
    emit proxyDetected(m_proxy);
}

QString CProblemReportDialogDelegate::getWindowTitle()
{
    return QObject::tr(ID_TEXT_PROBLEM_REPORT_WND_TITLE).arg(QCoreApplication::applicationName());
}

QString CProblemReportDialogDelegate::translateText(const char* text)
{
    return QObject::tr(text);
}

void CProblemReportDialogDelegate::showMessageById(int id, QWidget* parent)
{
    if (id != PRM_POST_REPORT_FAILED) {
        ZLV_LOG(0, kLog, "Unknown message id %x", unsigned(id));
        return;
    }
    showErrorMessage(parent, QCoreApplication::applicationName(), QObject::tr(ID_TEXT_POST_REPORT_ERROR_SHORT),
                     QObject::tr(ID_TEXT_POST_REPORT_ERROR_LONG));
}

void CProblemReportDialogDelegate::reportPosted(const QString& id, QWidget* parent)
{
    ZLV_LOG(2, kLog, "Problem report %s was successfully delivered to Zolvane", qUtf8Printable(id));
    showInfoMessage(parent, QCoreApplication::applicationName(),
                    QObject::tr(ID_TEXT_POST_REPORT_SUCCESS_SHORT).arg(id.toUpper()),
                    QObject::tr(ID_TEXT_POST_REPORT_SUCCESS_LONG));
    emit closeReportDialog();
}
