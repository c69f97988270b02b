#pragma once
// The software packages installed on this computer, as the first package manager that answers
// lists them ("rpm -qa", then "dpkg --get-selections"; no shell). The synchronous form serves the
// reports; the collector object starts the first command that starts and signals its output.

#include <QObject>
#include <QString>
#include <QStringList>

class CInstalledSoftwareCollectorPrivate;

// How long the commands may take. Process-wide; tests shorten them.
struct SoftwareCommandTimeouts {
    int startMs = 30000;      // collector: for a command to start
    int finishMs = 180000;    // synchronous: for a command to end
    int terminateMs = 60000;  // synchronous: after the request to terminate, before the kill
    int collectorMs = 180000; // collector: from construction until a running command is killed
    int killWaitMs = 30000;   // collector: after a kill
};

class CInstalledSoftwareCollector : public QObject {
    Q_OBJECT
public:
    explicit CInstalledSoftwareCollector(QObject* parent = nullptr);
    ~CInstalledSoftwareCollector() override;

    // True when a command started; false while a collection runs or when none starts.
    bool start();
    // Kills the running command; collected follows with what was gathered before (nothing).
    void cancel();
    bool isRunning() const;
    // Read by the next start(): the collector deletes itself once collected is delivered.
    void setDeletionOnComplete(bool deleteOnComplete);

    // The output of the first command that ends with code 0 and prints something; empty when
    // none does. Blocks the calling thread.
    static QString getInstalledSoftwareListSync();

    static const QStringList& commands();
    static SoftwareCommandTimeouts& timeouts();

signals:
    void collected(QString result);

private:
    CInstalledSoftwareCollectorPrivate* d;
};
