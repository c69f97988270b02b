#pragma once
// The agent's part of the report dialog: the report server's proxy from the environment, the
// window title and the messages after a post.

#include "platform/zlvgui/report/CProblemReportDelegate.h"

#include <QNetworkProxy>

class CProblemReportDialogDelegate : public CProblemReportDelegate {
    Q_OBJECT

public:
    explicit CProblemReportDialogDelegate(QObject* parent = nullptr);

    void detectProxy() override;
    void showMessageById(int id, QWidget* parent) override;
    void reportPosted(const QString& id, QWidget* parent) override;
    QString getWindowTitle() override;
    QString translateText(const char* text) override;

private:
    QNetworkProxy m_proxy;
};
