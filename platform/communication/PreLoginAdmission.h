#pragma once
// Who holds a place among the connections that have not logged in, where a login is asked for.
// Work counts, presence does not: a connection that has sent nothing whole (a TCP connection that
// is silent, a TLS handshake and no request, a request dripped a byte at a time) costs a place and
// its idle deadline only, and gives way to newcomers when the places run short; one that has sent a
// whole request is served and never gives way.
//
// Places are counted per source (ConnectionSource.h): an IPv4 address, or an IPv6 /64 network. A
// source holds at most kPerSource places, and a newcomer beyond that is refused: its source's own
// connections stay, whoever makes more.
//
// A source also has a record: each of its connections that closes idle adds one to it, and it
// halves every kRecordHalfLifeMs; a source whose record is below kCleanRecord is clean. When every
// place is taken, an idle place gives way to the first connection of a clean source (one that
// holds no place), to a newcomer of a clean source when its own source is not clean, or to any
// newcomer whose source holds two places less: of the candidates, that of the worst record, then
// of the fullest source, then the oldest. A newcomer that nobody gives way to is refused. So the
// administrator, whose connections work, comes in while strangers hold every place, without
// winning any race: their sources' records grow with every connection they leave idle, while
// strangers among themselves only even out their places; strangers who take a fresh source for
// each connection push out the oldest idle places, and the administrator's is the newest.
// Once in, nobody of a fuller source takes its place. The idle deadline shrinks from kIdleMs to
// kPressedIdleMs as the places fill beyond half, so that places held by silence turn over sooner.
//
// Plain bookkeeping on a clock in milliseconds that the caller gives; one thread.

#include "platform/communication/ConnectionSource.h"

#include <QHash>
#include <QHostAddress>
#include <QVector>

namespace Relocor {
namespace IOChannel {

class PreLoginAdmission {
public:
    static constexpr int kPerSource = 4;
    static constexpr int kMaxPlaces = 256;
    static constexpr int kIdleMs = 10000;
    static constexpr int kPressedIdleMs = 5000;
    static constexpr qint64 kRecordHalfLifeMs = 60000;
    static constexpr double kCleanRecord = 0.5;
    // Records kept at most; the best ones are forgotten first.
    static constexpr int kRecordsKept = 4096;
    // Descriptors the rest of the process keeps for itself out of its open-file limit.
    static constexpr qint64 kReservedDescriptors = 256;
    // A connection holds two descriptors: its socket and its wake-up event.
    static constexpr int kDescriptorsPerPlace = 2;

    using Id = quint64;
    enum Verdict { Admitted, SourceFull, AllTaken };

    // The places that fit in an open-file limit beside what the process keeps (at most kMaxPlaces).
    static int PlacesWithin(qint64 openFileLimit);
    explicit PreLoginAdmission(int maxPlaces = kMaxPlaces);

    // A newcomer from `address` at `now`: Admitted, when `*victim` is not 0 once that idle place has
    // given way (the caller closes it, which Removes it); else why it is refused.
    Verdict Admit(const QHostAddress& address, qint64 now, Id* victim) const;
    void Add(Id id, const QHostAddress& address, qint64 now);
    // The place's connection delivered a whole request.
    void Worked(Id id, qint64 now);
    // The place is given up; one that never worked counts against its source's record.
    void Remove(Id id, qint64 now);

    bool Has(Id id) const { return m_places.contains(id); }
    // Nothing whole delivered since it came, or for kIdleMs since its last request.
    bool IsIdle(Id id, qint64 now) const;
    bool HasWorked(Id id) const;
    int Count() const { return m_places.size(); }
    int CountOf(const QHostAddress& address) const { return m_perSource.value(SourceOf(address)); }
    int MaxPlaces() const { return m_maxPlaces; }
    // The source's record at `now`: its idle closes, each halving every kRecordHalfLifeMs.
    double RecordOf(const QHostAddress& address, qint64 now) const;
    // The idle deadline that applies now.
    int IdleDeadlineMs() const;
    // Places that have delivered nothing and have had the idle deadline, oldest first.
    QVector<Id> Expired(qint64 now) const;

private:
    using Source = ConnectionSource;
    struct Place {
        Source source;
        qint64 since = 0;
        qint64 lastWork = -1;   // when it last delivered a whole request; -1: never
    };
    struct Record {
        double idle = 0;   // idle closes, halved every kRecordHalfLifeMs since `at`
        qint64 at = 0;
    };

    double Decayed(const Source& source, qint64 now) const;
    void ForgetBestRecords(qint64 now);

    int m_maxPlaces;
    QHash<Id, Place> m_places;
    QHash<Source, int> m_perSource;
    QHash<Source, Record> m_records;
};

} // namespace IOChannel
} // namespace Relocor
