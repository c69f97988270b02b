#pragma once
// One box of the passcode entry: a picture that shows whether the next digit goes here, and the
// digit typed into it.

#include <QChar>
#include <QWidget>

class CDigitEdit : public QWidget {
public:
    explicit CDigitEdit(QWidget* parent = nullptr);

    // Null while the box is empty.
    QChar digit() const { return m_digit; }
    void setDigit(QChar digit);
    void clear();
    bool isActive() const { return m_active; }
    void setActive(bool active);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QChar m_digit;
    bool m_active = false;
};
