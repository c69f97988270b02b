#pragma once
// The busy dialog shown while a problem report is collected. Cancel, Escape or the window's close
// button emit reportCanceled() and end the dialog; the collector's end calls accept().

#include "platform/zlvgui/CBaseDialog.h"

class CZolvaneWaitForProblemReport : public CBaseDialog {
    Q_OBJECT

public:
    explicit CZolvaneWaitForProblemReport(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

public slots:
    void reject() override;

signals:
    void reportCanceled();
};
