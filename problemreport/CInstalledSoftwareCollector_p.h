#pragma once
// The collector's working part: it owns the command processes (its children) and reports the
// end of a collection through finished, which reaches the public object's collected queued.

#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>

class CInstalledSoftwareCollector;

class CInstalledSoftwareCollectorPrivate : public QObject {
    Q_OBJECT
public:
    explicit CInstalledSoftwareCollectorPrivate(CInstalledSoftwareCollector* collector) : q(collector) {}
    ~CInstalledSoftwareCollectorPrivate() override;

    // Starts the first command that starts; false when none does.
    bool startCollection();

    CInstalledSoftwareCollector* q;
    QString m_result;
    bool m_deleteOnComplete = false;
    bool m_running = false;
    QPointer<QProcess> m_shelProcess;

signals:
    void finished(QString result);

public slots:
    void onInstalledSoftwareCollected();
    void cancel();
    void onShellCommandProcessFinished(int exitCode, QProcess::ExitStatus status);
};
