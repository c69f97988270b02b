#pragma once
// A long operation as a progress item shows it (QML ProgressItem): a name, a description of the
// current step, a progress of 0 to 100 and, when the operation can pause, a pause button.
// Subclasses do the work; the base keeps the values and the paused state.

#include <QObject>
#include <QString>

class CAbstractProgressOperation : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString description READ description WRITE setDescription NOTIFY descriptionChanged)
    Q_PROPERTY(int progress READ progress WRITE setProgress NOTIFY progressChanged)
    Q_PROPERTY(bool pausable READ isPausable WRITE setPausable NOTIFY pausableChanged)
    Q_PROPERTY(bool paused READ isPaused NOTIFY pausedChanged)
public:
    explicit CAbstractProgressOperation(QObject* parent = nullptr);

    QString name() const;
    void setName(const QString& name);
    QString description() const;
    void setDescription(const QString& description);
    int progress() const;
    // Kept within 0 to 100.
    void setProgress(int percent);
    bool isPausable() const;
    void setPausable(bool pausable);
    bool isPaused() const;

    // Starts over: progress 0, not paused.
    Q_INVOKABLE virtual void start();
    // A pausable operation pauses; the others ignore it.
    Q_INVOKABLE virtual void pause();
    Q_INVOKABLE virtual void resume();
    // Emits cancelled().
    Q_INVOKABLE virtual void cancel();

signals:
    void nameChanged();
    void descriptionChanged();
    void progressChanged();
    void pausableChanged();
    void pausedChanged();
    void cancelled();

protected:
    void setPaused(bool paused);

private:
    QString m_name;
    QString m_description;
    int m_progress = 0;
    bool m_pausable = false;
    bool m_paused = false;
};
