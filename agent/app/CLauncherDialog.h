#pragma once
// Shown instead of the agent when an ordinary user starts it graphically: the user types a
// password and picks sudo or su; the dialog first proves the choice with the harmless command
// "date", then hides and runs this program as root through the same command until it ends.

#include <QDialog>
#include <QString>

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QRadioButton;

class CLauncherDialog : public QDialog {
    Q_OBJECT
public:
    explicit CLauncherDialog(QWidget* parent = nullptr);

private slots:
    void OnUserChanged(bool checked);
    void OnEnableOkButton(QString text);
    void OnOk();

private:
    void setupUi();
    void showStartError();

    QLabel* m_lblPrompt = nullptr;
    QLabel* m_lblName = nullptr;
    QLabel* m_lblNameValue = nullptr;
    QLabel* m_lblPassword = nullptr;
    QLineEdit* m_lePassword = nullptr;
    QLabel* m_lblUsing = nullptr;
    QRadioButton* m_rbSudo = nullptr;
    QRadioButton* m_rbSu = nullptr;
    QDialogButtonBox* m_dlgButtonBox = nullptr;
    // The effective user's name; empty when it cannot be looked up.
    QString m_userName;
};
