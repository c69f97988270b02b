#pragma once
// A check box whose text wraps over as many lines as it needs. The text is a label beside the
// box, indented by labelIndent pixels ("CMultilineCheckBox { qproperty-labelIndent: 5; }"); a
// click on the text toggles the box like a click on the box.

#include <QWidget>

class QCheckBox;
class QHBoxLayout;
class QLabel;

class CMultilineCheckBox : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)
    Q_PROPERTY(bool checked READ isChecked WRITE setChecked NOTIFY toggled USER true)
    Q_PROPERTY(int labelIndent READ labelIndent WRITE setLabelIndent)
public:
    explicit CMultilineCheckBox(QWidget* parent = nullptr);
    explicit CMultilineCheckBox(const QString& text, QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    bool isChecked() const;
    void setChecked(bool checked);
    Qt::CheckState checkState() const;
    void setCheckState(Qt::CheckState state);
    int labelIndent() const;
    void setLabelIndent(int pixels);

    QCheckBox* checkBox() const;
    QLabel* label() const;

signals:
    void toggled(bool checked);
    void stateChanged(int state);
    // A click by the user, on the box or on its text.
    void clicked(bool checked);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QHBoxLayout* m_layout;
    QCheckBox* m_box;
    QLabel* m_label;
};
