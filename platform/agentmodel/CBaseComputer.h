#pragma once
// The computer model of the migration agent: what a computer is to the XML command channel (its
// listening parameters, state flags and the lists a client sent). The handlers of
// the client's requests (PacketHandlerTable.h) use it on the packet workers, several at once:
// every member here is safe to use from any thread.

#include "common/ErrStatus.h"
#include "platform/agentmodel/CDiskList.h"
#include "platform/agentmodel/CVolumeList.h"
#include "platform/agentmodel/CompatibilityInfo.h"
#include "platform/communication/IOChannelTypes.h"

#include <QDateTime>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <atomic>
#include <map>
#include <mutex>

class P2VCFGXml;

class CBaseComputer : public QObject {
    Q_OBJECT
public:
    static constexpr quint32 kHandshakeVersion = 9;

    explicit CBaseComputer(QObject* parent = nullptr);
    ~CBaseComputer() override;

    QHostAddress listenAddress() const;
    void setListenAddress(const QHostAddress& address);
    quint16 listenPort() const { return m_nListenPort; }
    void setListenPort(quint16 port) { m_nListenPort = port; }
    quint16 diskClonePort() const { return m_nDiskClonePort; }
    void setDiskClonePort(quint16 port) { m_nDiskClonePort = port; }
    _ZLV_SECURITY_LEVEL securityLevel() const { return m_nSecurityLevel; }
    void setSecurityLevel(_ZLV_SECURITY_LEVEL level) { m_nSecurityLevel = level; }

    // True while a client is current.
    bool isBusy() const { return m_bBusy; }
    void setBusy(bool busy) { m_bBusy = busy; }
    // The protocol version of this computer: what a new connection's session speaks (a connection's
    // own version is its session's, P2V::Session).
    quint32 handshakeVersion() const { return kHandshakeVersion; }
    quint32 typeCode() const { return m_nTypeCode; }
    void setTypeCode(quint32 code) { m_nTypeCode = code; }

    // The XML command server made for this computer; not owned here.
    P2VCFGXml* xmlServer() const { return m_pXmlServer; }
    void setXmlServer(P2VCFGXml* server) { m_pXmlServer = server; }

    // The terminate flag asks running work to end. Setting it emits signalTerminate(true), which
    // also cancels a disk capture; clearing it emits nothing.
    bool isTerminated() const { return m_bTerminate; }
    void terminate();
    void clearTerminate() { m_bTerminate = false; }

    // Long tasks that the computer runs for a request (a disk clone, say), by packet type.
    void addRunningTask(PACKET_TYPE type);
    void removeRunningTask(PACKET_TYPE type);
    bool isThereRunningTasks() const;

    // Disks the client captures, counted down per cloned disk; without an argument, as many as
    // the computer's disk list names.
    qint32 numberOfDisksToCapture() const { return m_nDisksToCapture; }
    void setNumberOfDisksToCapture();
    void setNumberOfDisksToCapture(qint32 count) { m_nDisksToCapture = count; }
    // The entries of a list's XML (the elements right inside its element), read or not.
    static qint32 countListEntries(const QString& xml);
    // Counts one cloned disk down; true when it was the capture's last (notification 22 is due).
    bool countDiskCloned();

    // The name of the computer to migrate: the one set, else this host's name.
    QString generalComputerName() const;
    void setGeneralComputerName(const QString& name);

    // The client's lists as received (XML of one element each); empty when none came. The disks
    // and volumes are the last capture's, which a capture started without a request clones.
    QString diskListXml() const;
    void setDiskListXml(const QString& xml);
    QString volumeListXml() const;
    void setVolumeListXml(const QString& xml);
    QString systemListXml() const;
    void setSystemListXml(const QString& xml);
    // The client's lists as documents, read from the kept text (empty when none came or it does
    // not read); setting one keeps its text.
    CDiskList diskList() const;
    void setDiskList(const CDiskList& disks);
    CVolumeList volumeList() const;
    void setVolumeList(const CVolumeList& volumes);
    // A list's document read from its XML; an empty one when it does not read.
    static CDiskList readDiskList(const QString& xml);
    static CVolumeList readVolumeList(const QString& xml);

    // The disk list and the layouts describe the disk-API computer held now (set once a
    // computer's description was built for the client).
    bool isDiskListBuilt() const { return m_bDiskListBuilt; }
    void setDiskListBuilt(bool built) { m_bDiskListBuilt = built; }
    bool isLayoutsBuilt() const { return m_bLayoutsBuilt; }
    void setLayoutsBuilt(bool built) { m_bLayoutsBuilt = built; }

    // Bytes handed to the client in one exchange; wiped once it was answered.
    QByteArray transferData() const;
    void setTransferData(const QByteArray& data);
    void wipeTransferData();

    // Progress of a migration step; emits sRsmMigProgress.
    virtual void rsmMigProgress(quint32 done, quint32 total);

signals:
    void sNotification(NOTIFICATION_WORKING notification, quint32 value);
    void sNotificationProgress(NOTIFICATION_WORKING notification, quint16 operation, quint16 operations,
                               quint64 done, quint64 total);
    void sRsmMigProgress(quint32 done, quint32 total);
    // A migration the client asked for could not begin: its status and why, in words.
    void sMigrationRefused(quint32 status, const QString& reason);
    void signalTerminate(bool terminate);

protected:
    // Guards the members without an atomic of their own.
    mutable std::mutex m_mutex;

private:
    QHostAddress m_listenAddress;
    std::atomic<quint16> m_nListenPort{0};
    std::atomic<quint16> m_nDiskClonePort{0};
    std::atomic<_ZLV_SECURITY_LEVEL> m_nSecurityLevel{ZLV_SECURITY_LEVEL_PLAIN};
    std::atomic<bool> m_bBusy{false};
    std::atomic<quint32> m_nTypeCode{0};
    std::atomic<P2VCFGXml*> m_pXmlServer{nullptr};
    std::atomic<bool> m_bTerminate{false};
    std::map<PACKET_TYPE, int> m_runningTasks;
    std::atomic<qint32> m_nDisksToCapture{0};
    std::atomic<bool> m_bDiskListBuilt{false};
    std::atomic<bool> m_bLayoutsBuilt{false};
    QString m_sGeneralName;
    QString m_sDiskList;
    QString m_sVolumeList;
    QString m_sSystemList;
    QByteArray m_baTransfer;
};
