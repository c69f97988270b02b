#pragma once
// The about box of the graphical agent: the application's icon, the maker's logo, the product name
// with its registered-trademark sign, the build, the copyright and legal notices and the support
// link, closed with one OK button. Fixed layout; GUI thread only.

#include <QDialog>
#include <QPixmap>
#include <QString>

#include <memory>

class CAboutDialog : public QDialog {
public:
    explicit CAboutDialog(QWidget* parent = nullptr);
    ~CAboutDialog() override;

    // Runs the box modally over `parent` with the application's name and version; `supportLink`
    // may hold "@LOCALE@".
    static void showAboutDialog(const QPixmap& appIcon, const QString& supportLink, QWidget* parent);

    void setAppIcon(const QPixmap& icon);
    // The title reads "About <name>"; the label carries the registered sign after the first
    // occurrence of each trademarked product word.
    void setProductName(const QString& name);
    void setBuildNumber(const QString& build);
    void setSupportLink(const QString& link);

private:
    struct Form;
    std::unique_ptr<Form> m_ui;
};
