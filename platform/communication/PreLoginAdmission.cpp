#include "platform/communication/PreLoginAdmission.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace Relocor {
namespace IOChannel {

int PreLoginAdmission::PlacesWithin(qint64 openFileLimit)
{
    const qint64 spare = (openFileLimit - kReservedDescriptors) / kDescriptorsPerPlace;
    return int(qBound<qint64>(kPerSource, spare, kMaxPlaces));
}

PreLoginAdmission::PreLoginAdmission(int maxPlaces) : m_maxPlaces(qMax(1, maxPlaces)) {}

PreLoginAdmission::Verdict PreLoginAdmission::Admit(const QHostAddress& address, qint64 now, Id* victim) const
{
    *victim = 0;
    const Source source = SourceOf(address);
    const int own = m_perSource.value(source);
    if (own >= kPerSource)
        return SourceFull;
    if (m_places.size() < m_maxPlaces)
        return Admitted;
    // Every place is taken: any place of a source two places fuller gives way, and one that is not
    // served to the first connection of a clean source, or to a newcomer of a clean source if its
    // own source is not clean. A first connection matters where strangers use a fresh source for
    // each one.
    const bool clean = Clean(source, now);
    const bool first = clean && own == 0;
    struct Candidate {
        bool served;
        double record;
        int held;
        qint64 since;
        Id id;   // in the order of acceptance: of two accepted within one millisecond, the first is older
    } best{};
    QHash<Source, std::pair<double, bool>> records;   // record, clean
    for (auto it = m_places.cbegin(); it != m_places.cend(); ++it) {
        const int held = m_perSource.value(it->source);
        const bool served = IsServed(it.key(), now);
        if (served && held < own + 2)
            continue;
        auto known = records.constFind(it->source);
        if (known == records.cend())
            known = records.insert(it->source, {Decayed(it->source, now), Clean(it->source, now)});
        if (held < own + 2 && !first && !(clean && !known->second))
            continue;
        const Candidate candidate{served, known->first, held, it->since, it.key()};
        const bool better = !*victim || (!candidate.served && best.served)
                            || (candidate.served == best.served
                                && std::make_tuple(-candidate.record, -candidate.held, candidate.since, candidate.id)
                                       < std::make_tuple(-best.record, -best.held, best.since, best.id));
        if (better) {
            best = candidate;
            *victim = it.key();
        }
    }
    return *victim ? Admitted : AllTaken;
}

void PreLoginAdmission::Add(Id id, const QHostAddress& address, qint64 now)
{
    if (Has(id))
        Remove(id, now, Dismissed);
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
    } else if (outcome == Ended) {
        Record& record = m_records[it->source];
        record.misses = Decayed(it->source, now) + qMax(1, refusals);
        record.at = now;
    }
    if (m_records.size() > kRecordsKept)
        ForgetBestRecords(now);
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
    return int(kIdleMs - (kIdleMs - kPressedIdleMs) * beyond / qMax(1, m_maxPlaces - half));
}

QVector<PreLoginAdmission::Id> PreLoginAdmission::Expired(qint64 now) const
{
    const int deadline = IdleDeadlineMs();
    QVector<std::pair<qint64, Id>> expired;
    for (auto it = m_places.cbegin(); it != m_places.cend(); ++it) {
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
