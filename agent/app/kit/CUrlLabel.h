#pragma once
// A label that reads as a link: a pointing-hand cursor and clicked() on a left press. Other
// buttons pass through to the parent, so a context menu of the window still opens over it.

#include <QLabel>

class QMouseEvent;

class CUrlLabel : public QLabel {
    Q_OBJECT
public:
    explicit CUrlLabel(QWidget* parent = nullptr);

signals:
    void clicked();

protected slots:
    void mousePressEvent(QMouseEvent* pEvent) override;
};
