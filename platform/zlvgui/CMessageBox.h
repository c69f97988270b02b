#pragma once
// The library's message box: an icon, a title, a message, a longer description and up to three
// buttons. exec() returns 1, 2 or 3 for the pressed button (MessageBoxResult), 0 when the box was
// closed otherwise (Escape, the window's close button).

#include "platform/zlvgui/CBaseDialog.h"

#include <QPixmap>

class QLabel;
class QPushButton;

class CMessageBox : public CBaseDialog {
    Q_OBJECT
public:
    explicit CMessageBox(QWidget* parent = nullptr, Qt::WindowFlags flags = {}, int customFlags = 0);

    void setTitle(const QString& title);
    void setIcon(const QPixmap& icon);
    void setMessage(const QString& message);
    void setDescription(const QString& description);
    // A button with an empty text is not shown.
    void setButton1(const QString& text);
    void setButton2(const QString& text);
    void setButton3(const QString& text);
    // 1 to 3 names the default button; any other value leaves the box without one.
    void setDefaultButton(int id);

    // 1 to 3, 0 when there is no default button.
    int defaultButton() const;
    // 1 to 3; null for other values.
    QPushButton* button(int id) const;

private:
    void setButtonText(int id, const QString& text);

    QLabel* m_icon;
    QLabel* m_message;
    QLabel* m_description;
    QPushButton* m_buttons[3];
    int m_defaultButton = 0;
};
