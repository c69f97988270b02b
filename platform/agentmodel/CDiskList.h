#pragma once
// The disks of a computer as the disk capture sees them: per disk its UUID, its kind, its number
// in the disk API's computer and its partitions in the disk API's order, each marked when it is to
// be cloned; and the LVM volumes selected for a clone into a new basic disk.

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

class CPartitionList {
public:
    void append(bool marked) { m_marks.append(marked); }
    int GetCount() const { return m_marks.size(); }
    bool IsMarked(int index) const { return index >= 0 && index < m_marks.size() && m_marks[index]; }
    void SetMarked(int index, bool marked) { m_marks[index] = marked; }

private:
    QList<bool> m_marks;
};

class CDisk {
public:
    // Kinds as the client's disk list names them.
    enum Kind : quint32 { KindBasic = 0, KindDynamic = 1, KindGpt = 2 };

    CDisk() = default;
    CDisk(const QUuid& uuid, quint32 kind, quint32 number) : m_uuid(uuid), m_kind(kind), m_number(number) {}

    const QUuid& getUuid() const { return m_uuid; }
    quint32 getKind() const { return m_kind; }
    // The disk's number in the disk API's computer.
    quint32 getNumber() const { return m_number; }
    const CPartitionList& getPartitionList() const { return m_partitions; }
    CPartitionList& partitionList() { return m_partitions; }

private:
    QUuid m_uuid;
    quint32 m_kind = KindBasic;
    quint32 m_number = 0;
    CPartitionList m_partitions;
};

class CDiskList {
public:
    int GetCount() const { return m_disks.size(); }
    // Null outside the list.
    const CDisk* GetDisk(int index) const
    {
        return index >= 0 && index < m_disks.size() ? &m_disks[index] : nullptr;
    }
    void append(const CDisk& disk) { m_disks.append(disk); }

    // LVM volumes ("vg/lv") selected for the clone.
    const QStringList& selectedLvmVolumes() const { return m_lvmVolumes; }
    void setSelectedLvmVolumes(const QStringList& names) { m_lvmVolumes = names; }

private:
    QList<CDisk> m_disks;
    QStringList m_lvmVolumes;
};
