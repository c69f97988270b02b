#pragma once
// A small box that stays up while the wizard waits for something outside its control (line power,
// a browser to quit): message, description, a busy indicator with a status line and up to three
// buttons of the caller's texts. It only reports presses; it never closes itself.

#include <QDialog>

#include <memory>

class QAbstractButton;

class CStatusCheckMessageBox : public QDialog {
    Q_OBJECT
public:
    explicit CStatusCheckMessageBox(QWidget* parent = nullptr);
    ~CStatusCheckMessageBox() override;

    // The bold message and the description; the box grows to fit them at a width of 400 pixels.
    void setTexts(const QString& message, const QString& description);
    // Texts of the first (Yes), second (No) and third (Cancel) button; an empty text hides it.
    void setButtons(const QString& text1, const QString& text2, const QString& text3);
    // The line beside the busy indicator.
    void setStatusText(const QString& text);
    void setAnimation(bool on);
    bool isAnimating() const;

    QString messageText() const;
    QString descriptionText() const;

signals:
    void button1Clicked();
    void button2Clicked();
    void button3Clicked();

private slots:
    void OnButtonClicked(QAbstractButton* button);

private:
    void adjustBoxSize();

    struct Form;
    std::unique_ptr<Form> m_ui;
};
