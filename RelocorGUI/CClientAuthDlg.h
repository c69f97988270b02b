#pragma once
// Asks for the name and password of an account on the remote computer. It only edits them: the
// user field takes "domain\user" and splits it at the first backslash; OK needs a user name.

#include <QDialog>

class QDialogButtonBox;
class QLabel;
class QLineEdit;

class CClientAuthDlg : public QDialog {
    Q_OBJECT
public:
    CClientAuthDlg(const QString& title, const QString& host, QWidget* parent);
    ~CClientAuthDlg() override;

    // The user field shows "domain\user", or the user alone without a domain.
    void setCredentials(const QString& user, const QString& domain, const QString& password);
    // The user field split at its first backslash (empty parts kept); the domain is empty without one.
    void getCredentials(QString& user, QString& domain, QString& password) const;
    // Focus on the user field when it is empty, else on the password with its text selected; then modal.
    int exec() override;

public slots:
    void OnUsernameChanged(QString text);

private:
    QLabel* m_lblTitle;
    QLineEdit* m_lnUsername;
    QLineEdit* m_lnPassword;
    QDialogButtonBox* m_dlgButtonBox;
};
