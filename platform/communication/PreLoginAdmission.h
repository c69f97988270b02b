#pragma once
// Who holds a place among the connections that have not logged in, where a login is asked for.
// Presence buys nothing, and work only a little: a connection is *served* (keeps its place against
// newcomers, but for those below that outrank its source) for kServedMs after each of its first
// kServedRequests whole requests, which is one login with its second stage or a version probe and a
// login; before that it is idle (a silent TCP connection, a TLS handshake and no request, a request
// dripped a byte at a time), after that it is spent. Idle and spent places alike give way to
// newcomers when the places run short.
//
// Places are counted per source (ConnectionSource.h): an IPv4 address, or an IPv6 /64 network. A
// source holds at most kPerSource places, and a newcomer beyond that is refused: its source's own
// connections stay, whoever makes more.
//
// A source also has a record: each of its connections that ends without logging in adds one (or
// its refused logins, when more), those that go because another logged in too, so that a login
// wipes out nothing of the strangers' past; it halves every kRecordHalfLifeMs, and a good login of
// the source clears it.
// A source whose record is below kCleanRecord, or that logged in within kGoodLoginKeptMs, is clean.
// When every place is taken, a newcomer comes in when one of these gives way: any place of a source
// that holds two places more than the newcomer's (served or not: sources even out); for a newcomer
// of a clean source, any place of a source that is not clean, served or not; and for the first
// connection of a clean source (one that holds no place), a place that is not served. Of the
// candidates, one of a source that is not clean goes first, then one that is not served, then that
// of the worst record, then of the fullest source, then the oldest. A newcomer that nobody gives
// way to is refused. So a clean source comes in whenever a source with a record holds a place,
// however that one times its work, and the administrator, whose source is clean and holds no place,
// comes in while strangers hold every place without winning any race: strangers keep a place
// served only by starting afresh every few seconds, and each connection they end adds to their
// record. Once the administrator's login is sent, only the first connection of a clean source
// could take its place, and only after its served time. What this cannot promise: strangers with
// many clean sources (a fresh IPv4 address, or IPv6 /64, for every connection) hold served places
// that a clean newcomer cannot take; their first connections push out the places of sources
// with a record first, then the oldest idle ones, and the administrator's is the newest.
// The idle deadline shrinks from kIdleMs to kPressedIdleMs as the places fill beyond half, so that
// places held by silence turn over sooner.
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
    static constexpr int kServedRequests = 2;
    static constexpr int kServedMs = 5000;
    static constexpr qint64 kRecordHalfLifeMs = 60000;
    static constexpr double kCleanRecord = 0.5;
    static constexpr qint64 kGoodLoginKeptMs = 60 * 60 * 1000;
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

    // A newcomer from `address` at `now`: Admitted, when `*victim` is not 0 once that place has
    // given way (the caller closes it, which Removes it); else why it is refused.
    Verdict Admit(const QHostAddress& address, qint64 now, Id* victim) const;
    // Ids grow with each place added: of places added within one millisecond, the lower is older.
    void Add(Id id, const QHostAddress& address, qint64 now);
    // The place's connection delivered a whole request.
    void Worked(Id id, qint64 now);
    // How a place is given up: its connection logged in (which clears its source's record), or
    // ended without a login, whatever ended it: the peer, a deadline, giving way, or another's login
    // (which counts against its source: one, or `refusals` when more).
    enum Outcome { LoggedIn, Ended };
    void Remove(Id id, qint64 now, Outcome outcome = Ended, int refusals = 0);

    bool Has(Id id) const { return m_places.contains(id); }
    // Within kServedMs of one of its first kServedRequests requests: it does not give way.
    bool IsServed(Id id, qint64 now) const;
    bool HasWorked(Id id) const;
    int Count() const { return m_places.size(); }
    int CountOf(const QHostAddress& address) const { return m_perSource.value(SourceOf(address)); }
    int MaxPlaces() const { return m_maxPlaces; }
    // The source's record at `now`: its connections that ended without a login, each halving every
    // kRecordHalfLifeMs.
    double RecordOf(const QHostAddress& address, qint64 now) const;
    bool IsClean(const QHostAddress& address, qint64 now) const { return Clean(SourceOf(address), now); }
    // The idle deadline that applies now.
    int IdleDeadlineMs() const;
    // Places that have delivered nothing and have had the idle deadline, oldest first.
    QVector<Id> Expired(qint64 now) const;

private:
    using Source = ConnectionSource;
    struct Place {
        Source source;
        qint64 since = 0;
        int requests = 0;         // whole requests delivered
        qint64 servedUntil = -1;
    };
    struct Record {
        double misses = 0;   // connections ended without a login, halved every kRecordHalfLifeMs since `at`
        qint64 at = 0;
        qint64 goodLogin = -1;   // when it last logged in; -1: not lately
    };

    double Decayed(const Source& source, qint64 now) const;
    bool Clean(const Source& source, qint64 now) const;
    void ForgetBestRecords(qint64 now);

    int m_maxPlaces;
    QHash<Id, Place> m_places;
    QHash<Source, int> m_perSource;
    QHash<Source, Record> m_records;
};

} // namespace IOChannel
} // namespace Relocor
