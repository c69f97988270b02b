#pragma once
// Base of the library's dialogs: Qt window flags plus the library's custom flags
// (GUI::CustomWindowFlags: modal, not hideable, fixed size).

#include <QDialog>

class CBaseDialog : public QDialog {
    Q_OBJECT
public:
    explicit CBaseDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = {}, int customFlags = 0);

    int customFlags() const;

    // false: the dialog cannot be minimised while it is open.
    void setAllowHide(bool allow);
    bool allowHide() const;

    // Runs the dialog modally; the dialog's own result codes, QDialog::Rejected when it was closed.
    int exec() override;

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    int m_customFlags;
    bool m_allowHide = true;
};
