#pragma once
// The six-digit passcode entry: a row of digit boxes fed by its owner's key handling. It shows
// where the next digit goes and announces the complete passcode.

#include <QList>
#include <QString>
#include <QWidget>

class CDigitEdit;
class QHBoxLayout;

class CPasscodeEdit : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool inputLocked READ isInputLocked WRITE setInputLocked DESIGNABLE true STORED true)
public:
    static constexpr int kDigits = 6;

    explicit CPasscodeEdit(QWidget* parent = nullptr);

    bool isInputLocked() const { return m_inputLocked; }
    void setInputLocked(bool locked) { m_inputLocked = locked; }

    // The low 16 bits of a Qt key code: '0' to '9' add a digit, Backspace (3) removes the last.
    void handleKey(quint16 key);

    // The typed digits, in box order.
    QString passcode() const;
    // The box the next digit goes to; kDigits when all are filled.
    int currentIndex() const { return m_index; }
    CDigitEdit* box(int index) const { return m_boxes.value(index); }

public slots:
    void reset();

signals:
    // A digit was added.
    void passcodeChanged();
    // The sixth digit was added.
    void entered(const QString& passcode);

private:
    void addDigit(QChar digit);
    void handleBackspace();

    QHBoxLayout* m_layout;
    QList<CDigitEdit*> m_boxes;
    bool m_inputLocked = false;
    int m_index = 0;
};
