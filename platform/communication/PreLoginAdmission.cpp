/*
 * Keeps three tables in step: the places by id, the number of places per source, and a decaying
 * record per source. Admit only reads them and names a victim; Add and Remove change the places,
 * so the victim has to be removed before the newcomer is added. Records outlive the places they
 * came from and are trimmed in Remove.
 */
#include "platform/communication/PreLoginAdmission.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace Relocor {
namespace IOChannel {

int PreLoginAdmission::PlacesWithin(qint64 openFileLimit)
{
    // A limit of 512 gives (512 - 256) / 2 = 128 places and 1024 gives 384, cut to 256. A limit
    // below the reserve goes negative and is raised to kPerSource.
    const qint64 spare = (openFileLimit - kReservedDescriptors) / kDescriptorsPerPlace;
    return int(qBound<qint64>(kPerSource, spare, kMaxPlaces));
}

PreLoginAdmission::PreLoginAdmission(int maxPlaces) : m_maxPlaces(qMax(1, maxPlaces)) {}

PreLoginAdmission::Verdict PreLoginAdmission::Admit(const QHostAddress& address, qint64 now, Id* victim) const
{
    *victim = 0;
    const Source source = SourceOf(address);
    const int own = m_perSource.value(source);
    // Tested before free room, so the source's limit holds even when the table is nearly empty.
    if (own >= kPerSource)
        return SourceFull;
    if (m_places.size() < m_maxPlaces)
        return Admitted;
    // Every place is taken: any place of a source two places fuller gives way; any of a source
    // with a record, served or not, to a newcomer of a clean source, so that strangers cannot keep
    // the administrator out by timing their work; and one that is not served to the first
    // connection of a clean source, which matters where strangers use a fresh source for each one.
    const bool clean = Clean(source, now);
    const bool first = clean && own == 0;
    struct Candidate {
        bool clean;
        bool served;
        double record;
        int held;
        qint64 since;
        Id id;   // in the order of acceptance: of two accepted within one millisecond, the first is older
        // The smallest tuple gives way first. False sorts before true, so unclean and unserved
        // places lead; record and held are negated so that the larger value comes earlier.
        auto Rank() const { return std::make_tuple(clean, served, -record, -held, since, id); }
    } best{};
    // Computed once per source, as a source may hold several places and each decay costs an
    // exponential.
    QHash<Source, std::pair<double, bool>> records;   // record, clean
    for (auto it = m_places.cbegin(); it != m_places.cend(); ++it) {
        auto known = records.constFind(it->source);
        if (known == records.cend())
            known = records.insert(it->source, {Decayed(it->source, now), Clean(it->source, now)});
        const int held = m_perSource.value(it->source);
        const bool served = IsServed(it.key(), now);
        // With a gap of two, a newcomer holding 1 takes from a source holding 3 and both end at 2.
        // With a gap of one they would merely swap counts and could displace each other in turn.
        const bool mayGo = held >= own + 2 || (clean && !known->second) || (first && !served);
        if (!mayGo)
            continue;
        const Candidate candidate{known->second, served, known->first, held, it->since, it.key()};
        // Zero stands for "no victim yet", so ids in use must start above it.
        if (!*victim || candidate.Rank() < best.Rank()) {
            best = candidate;
            *victim = it.key();
        }
    }
    return *victim ? Admitted : AllTaken;
}

void PreLoginAdmission::Add(Id id, const QHostAddress& address, qint64 now)
{
    // An id added again first gives up its old place, or its source would be counted twice for one
    // place. That removal counts as a miss.
    if (Has(id))
        Remove(id, now);
    Place place;
    place.source = SourceOf(address);
    place.since = now;
    m_places.insert(id, place);
    ++m_perSource[place.source];
}

void PreLoginAdmission::Worked(Id id, qint64 now)
{
    const auto it = m_places.find(id);
    if (it == m_places.end())
        return;
    // Requests beyond kServedRequests are counted but extend nothing: with requests at 0, 3000 and
    // 6000 ms, the place is served until 8000.
    if (++it->requests <= kServedRequests)
        it->servedUntil = now + kServedMs;
}

void PreLoginAdmission::Remove(Id id, qint64 now, Outcome outcome, int refusals)
{
    const auto it = m_places.find(id);
    if (it == m_places.end())
        return;
    const auto held = m_perSource.find(it->source);
    if (held != m_perSource.end() && --*held <= 0)
        m_perSource.erase(held);
    if (outcome == LoggedIn) {
        Record& record = m_records[it->source];
        record = Record();
        record.at = now;
        record.goodLogin = now;
    } else {
        Record& record = m_records[it->source];
        // The old misses are decayed before `at` moves: 2 misses a minute old become 1, plus the
        // new one makes 2. A recent goodLogin is left alone, so that source stays clean.
        record.misses = Decayed(it->source, now) + qMax(1, refusals);
        record.at = now;
    }
    if (m_records.size() > kRecordsKept)
        ForgetBestRecords(now);
    // Erased last, because the steps above still read the source through `it`.
    m_places.erase(it);
}

double PreLoginAdmission::Decayed(const Source& source, qint64 now) const
{
    const auto it = m_records.constFind(source);
    if (it == m_records.cend())
        return 0;
    return it->misses * std::exp2(-double(qMax<qint64>(0, now - it->at)) / kRecordHalfLifeMs);
}

bool PreLoginAdmission::Clean(const Source& source, qint64 now) const
{
    const auto it = m_records.constFind(source);
    if (it == m_records.cend())
        return true;
    // A single miss is exactly 0.5 after one half-life, so the source becomes clean just after
    // that minute.
    return (it->goodLogin >= 0 && now - it->goodLogin < kGoodLoginKeptMs) || Decayed(source, now) < kCleanRecord;
}

double PreLoginAdmission::RecordOf(const QHostAddress& address, qint64 now) const
{
    return Decayed(SourceOf(address), now);
}

void PreLoginAdmission::ForgetBestRecords(qint64 now)
{
    // The sources that ended fewest connections without a login lately go first, down to three
    // quarters; those that logged in lately last.
    QVector<std::tuple<bool, double, Source>> records;
    records.reserve(m_records.size());
    for (auto it = m_records.cbegin(); it != m_records.cend(); ++it) {
        const bool loggedIn = it->goodLogin >= 0 && now - it->goodLogin < kGoodLoginKeptMs;
        records.append({loggedIn, Decayed(it.key(), now), it.key()});
    }
    std::sort(records.begin(), records.end());
    for (const auto& record : records) {
        // Going down to 3072 instead of just under the limit spares a full sort at each further
        // new source.
        if (m_records.size() <= kRecordsKept * 3 / 4)
            break;
        m_records.remove(std::get<2>(record));
    }
}

bool PreLoginAdmission::IsServed(Id id, qint64 now) const
{
    const auto it = m_places.constFind(id);
    return it != m_places.cend() && now < it->servedUntil;
}

bool PreLoginAdmission::HasWorked(Id id) const
{
    const auto it = m_places.constFind(id);
    return it != m_places.cend() && it->requests > 0;
}

int PreLoginAdmission::IdleDeadlineMs() const
{
    const int half = m_maxPlaces / 2;
    if (m_places.size() <= half)
        return kIdleMs;
    const qint64 beyond = qMin(m_places.size(), m_maxPlaces) - half;
    // With 256 places, 128 held still give 10000 ms, 192 give 10000 - 5000 * 64 / 128 = 7500, and
    // a full table gives 5000.
    return int(kIdleMs - (kIdleMs - kPressedIdleMs) * beyond / qMax(1, m_maxPlaces - half));
}

QVector<PreLoginAdmission::Id> PreLoginAdmission::Expired(qint64 now) const
{
    const int deadline = IdleDeadlineMs();
    QVector<std::pair<qint64, Id>> expired;
    for (auto it = m_places.cbegin(); it != m_places.cend(); ++it) {
        // One whole request takes a place out of this deadline for good; such a place is left to
        // Admit.
        if (it->requests == 0 && now - it->since >= deadline)
            expired.append({it->since, it.key()});
    }
    std::sort(expired.begin(), expired.end());
    QVector<Id> ids;
    ids.reserve(expired.size());
    for (const auto& e : expired)
        ids.append(e.second);
    return ids;
}

} // namespace IOChannel
} // namespace Relocor
