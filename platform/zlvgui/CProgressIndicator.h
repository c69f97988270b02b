#pragma once
// A spinning busy indicator. Its type is a property that style sheets can set by name
// ("CProgressIndicator { qproperty-indicatorType: IT_MAC_WHITE; }").

#include <QBasicTimer>
#include <QWidget>

class CProgressIndicator : public QWidget {
    Q_OBJECT
    Q_PROPERTY(IndicatorType indicatorType READ indicatorType WRITE setIndicatorType)
    Q_PROPERTY(int indicatorSize READ indicatorSize WRITE setIndicatorSize)
    Q_PROPERTY(bool animationCentered READ isAnimationCentered WRITE setAnimationCentered)
    Q_PROPERTY(QString text READ text WRITE setText)
    Q_PROPERTY(bool elidingEnabled READ isElidingEnabled WRITE setElidingEnabled)
public:
    enum IndicatorType {
        IT_MAC = 0,         // dark spokes, for light backgrounds
        IT_MAC_WHITE = 1,   // white spokes, for the dark theme
    };
    Q_ENUM(IndicatorType)

    explicit CProgressIndicator(QWidget* parent = nullptr, IndicatorType type = IT_MAC);

    IndicatorType indicatorType() const;
    void setIndicatorType(IndicatorType type);
    // Diameter of the spinner in pixels.
    int indicatorSize() const;
    void setIndicatorSize(int size);
    // true: the spinner stands in the middle of the widget, else at its left.
    bool isAnimationCentered() const;
    void setAnimationCentered(bool centered);
    // Shown to the right of the spinner; empty by default.
    QString text() const;
    void setText(const QString& text);

    // true (the default): a text wider than the widget ends in "…".
    bool isElidingEnabled() const;
    void setElidingEnabled(bool enabled);

    // Starts or stops the spinning; a stopped indicator shows its first frame.
    void toggleAnimation(bool on);
    bool isAnimating() const;

    QSize sizeHint() const override;

signals:
    // A click on a text that holds a link (<a href="…">), with the link's address.
    void linkActivated(const QString& link);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    IndicatorType m_type;
    int m_size = 16;
    bool m_centered = false;
    bool m_eliding = true;
    QString m_text;
    int m_step = 0;
    QBasicTimer m_timer;
};
