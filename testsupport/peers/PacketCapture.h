#pragma once
// tshark writing what crosses an interface into a pcap file, for tests that look at the wire.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

class PacketCapture {
public:
    PacketCapture() = default;
    ~PacketCapture();
    PacketCapture(const PacketCapture&) = delete;
    PacketCapture& operator=(const PacketCapture&) = delete;

    // Empty when tshark can capture here (it is installed and the test runs as root).
    static QString unavailable();

    // Starts capturing (capture filter `filter`) into `file` and waits until tshark says it captures.
    bool start(const QString& interface, const QString& filter, const QString& file);
    QString error() const { return m_error; }
    // Ends the capture (after a short wait for the last packets) and returns the file's bytes.
    QByteArray stop();
    // One line per packet that passes the display filter, the fields separated by tabs.
    QStringList fields(const QString& displayFilter, const QStringList& fieldNames) const;

private:
    QProcess m_tshark;
    QString m_file;
    QString m_error;
};
