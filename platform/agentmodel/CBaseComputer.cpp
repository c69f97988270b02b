/*
 * Keeps the state that request handlers on several threads share: what a client sent, the running
 * tasks and the disks still to clone. Texts, the address and the task map are read and written
 * under one mutex, while flags and counters are atomics. Lists are kept as XML text and parsed
 * anew at each read, outside the lock. The mutex is not recursive, so code that holds it must not
 * call a locking getter or setter of this class.
 */
#include "platform/agentmodel/CBaseComputer.h"

#include "common/Logger.h"

#include <QHostInfo>
#include <QXmlStreamReader>

CBaseComputer::CBaseComputer(QObject* parent) : QObject(parent)
{
    // Queued connections look an argument's type up by the name written in the signal, so the
    // alias is registered under that name.
    qRegisterMetaType<NOTIFICATION_WORKING>("NOTIFICATION_WORKING");
}

CBaseComputer::~CBaseComputer() = default;

QHostAddress CBaseComputer::listenAddress() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_listenAddress;
}

void CBaseComputer::setListenAddress(const QHostAddress& address)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listenAddress = address;
}

void CBaseComputer::terminate()
{
    // Set before the signal, so that a slot called directly by it already sees isTerminated() as
    // true.
    m_bTerminate = true;
    emit signalTerminate(true);
}

void CBaseComputer::addRunningTask(PACKET_TYPE type)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_runningTasks[type];
}

void CBaseComputer::removeRunningTask(PACKET_TYPE type)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_runningTasks.find(type);
    // An entry goes when its count reaches 0, which lets isThereRunningTasks test for an empty
    // map; a type that was never added is ignored.
    if (it != m_runningTasks.end() && --it->second <= 0)
        m_runningTasks.erase(it);
}

bool CBaseComputer::isThereRunningTasks() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_runningTasks.empty();
}

void CBaseComputer::setNumberOfDisksToCapture()
{
    m_nDisksToCapture = countListEntries(diskListXml());
}

qint32 CBaseComputer::countListEntries(const QString& xml)
{
    QXmlStreamReader r(xml);
    qint32 count = 0;
    int depth = 0;
    while (!r.atEnd()) {
        const QXmlStreamReader::TokenType token = r.readNext();
        // A DTD stands before the root element, so a text that has one gives 0 entries.
        if (token == QXmlStreamReader::DTD)
            break;
        // Depth 1 is the list's own element and depth 2 an entry: a list of two disks, one of them
        // with child elements, gives 2. Text that breaks off gives the entries met before the
        // error.
        if (token == QXmlStreamReader::StartElement && ++depth == 2)
            ++count;
        else if (token == QXmlStreamReader::EndElement)
            --depth;
    }
    return count;
}

QString CBaseComputer::generalComputerName() const
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_sGeneralName.isEmpty())
            return m_sGeneralName;
    }
    return QHostInfo::localHostName();
}

#define ZLV_LOCKED_TEXT(getter, setter, member, type)  \
    type CBaseComputer::getter() const                 \
    {                                                  \
        std::lock_guard<std::mutex> lock(m_mutex);     \
        return member;                                 \
    }                                                  \
    void CBaseComputer::setter(const type& value)      \
    {                                                  \
        std::lock_guard<std::mutex> lock(m_mutex);     \
        member = value;                                \
    }

ZLV_LOCKED_TEXT(diskListXml, setDiskListXml, m_sDiskList, QString)
ZLV_LOCKED_TEXT(volumeListXml, setVolumeListXml, m_sVolumeList, QString)
ZLV_LOCKED_TEXT(systemListXml, setSystemListXml, m_sSystemList, QString)
ZLV_LOCKED_TEXT(transferData, setTransferData, m_baTransfer, QByteArray)

#undef ZLV_LOCKED_TEXT

namespace {

template <class List>
List ReadList(const QString& xml)
{
    List list;
    // A failed read may leave some entries behind, so an empty list takes its place.
    if (!xml.isEmpty() && list.fromString(xml) != ZLV_S_OK)
        list = List();
    return list;
}

}   // namespace

CDiskList CBaseComputer::readDiskList(const QString& xml)
{
    return ReadList<CDiskList>(xml);
}

CVolumeList CBaseComputer::readVolumeList(const QString& xml)
{
    return ReadList<CVolumeList>(xml);
}

CDiskList CBaseComputer::diskList() const
{
    return readDiskList(diskListXml());
}

void CBaseComputer::setDiskList(const CDiskList& disks)
{
    setDiskListXml(disks.toString(false, true));
}

CVolumeList CBaseComputer::volumeList() const
{
    return readVolumeList(volumeListXml());
}

void CBaseComputer::setVolumeList(const CVolumeList& volumes)
{
    setVolumeListXml(volumes.toString(false, true));
}

void CBaseComputer::setGeneralComputerName(const QString& name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sGeneralName = name;
}

void CBaseComputer::wipeTransferData()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The bytes may be a copy shared with another holder: only our own storage is overwritten.
    m_baTransfer.fill('\0');
    m_baTransfer.clear();
}

void CBaseComputer::rsmMigProgress(quint32 done, quint32 total)
{
    emit sRsmMigProgress(done, total);
}

bool CBaseComputer::countDiskCloned()
{
    qint32 left = m_nDisksToCapture;
    // A failed exchange reloads left, so each count is taken by one thread only. From 2, the first
    // call returns false and the second, taking 1 to 0, returns true; a call at 0 changes nothing
    // and returns true.
    while (left > 0 && !m_nDisksToCapture.compare_exchange_weak(left, left - 1)) {
    }
    return left <= 1;
}
