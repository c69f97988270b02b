#include "platform/communication/PreLoginAdmission.h"

#include <algorithm>
#include <cmath>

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
    // Every place is taken: an idle one gives way to the first connection of a clean source, to a
    // newcomer of a clean source if its own source has a record, or to any newcomer if its source
    // is fuller. A first connection matters where strangers use a fresh source for each one.
    const bool clean = Decayed(source, now) < kCleanRecord;
    const bool first = clean && own == 0;
    double worst = 0;
    int fullest = 0;
    qint64 oldest = 0;
    QHash<Source, double> records;
    for (auto it = m_places.cbegin(); it != m_places.cend(); ++it) {
        if (!IsIdle(it.key(), now))
            continue;
        auto known = records.constFind(it->source);
        if (known == records.cend())
            known = records.insert(it->source, Decayed(it->source, now));
        const double theirs = *known;
        const int held = m_perSource.value(it->source);
        if (!first && !(clean && theirs >= kCleanRecord) && held < own + 2)
            continue;
        const bool better = !*victim || theirs > worst || (theirs == worst && held > fullest)
                            || (theirs == worst && held == fullest && it->since < oldest);
        if (better) {
            worst = theirs;
            fullest = held;
            oldest = it->since;
            *victim = it.key();
        }
    }
    return *victim ? Admitted : AllTaken;
}

void PreLoginAdmission::Add(Id id, const QHostAddress& address, qint64 now)
{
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
    if (it != m_places.end())
        it->lastWork = now;
}

void PreLoginAdmission::Remove(Id id, qint64 now)
{
    const auto it = m_places.find(id);
    if (it == m_places.end())
        return;
    const auto held = m_perSource.find(it->source);
    if (held != m_perSource.end() && --*held <= 0)
        m_perSource.erase(held);
    if (it->lastWork < 0) {
        Record& record = m_records[it->source];
        record.idle = Decayed(it->source, now) + 1;
        record.at = now;
        if (m_records.size() > kRecordsKept)
            ForgetBestRecords(now);
    }
    m_places.erase(it);
}

double PreLoginAdmission::Decayed(const Source& source, qint64 now) const
{
    const auto it = m_records.constFind(source);
    if (it == m_records.cend())
        return 0;
    return it->idle * std::exp2(-double(qMax<qint64>(0, now - it->at)) / kRecordHalfLifeMs);
}

double PreLoginAdmission::RecordOf(const QHostAddress& address, qint64 now) const
{
    return Decayed(SourceOf(address), now);
}

void PreLoginAdmission::ForgetBestRecords(qint64 now)
{
    // The sources that left fewest connections idle lately go first, down to three quarters.
    QVector<std::pair<double, Source>> records;
    records.reserve(m_records.size());
    for (auto it = m_records.cbegin(); it != m_records.cend(); ++it)
        records.append({Decayed(it.key(), now), it.key()});
    std::sort(records.begin(), records.end());
    for (const auto& record : records) {
        if (m_records.size() <= kRecordsKept * 3 / 4)
            break;
        m_records.remove(record.second);
    }
}

bool PreLoginAdmission::IsIdle(Id id, qint64 now) const
{
    const auto it = m_places.constFind(id);
    return it != m_places.cend() && (it->lastWork < 0 || now - it->lastWork >= kIdleMs);
}

bool PreLoginAdmission::HasWorked(Id id) const
{
    const auto it = m_places.constFind(id);
    return it != m_places.cend() && it->lastWork >= 0;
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
        if (it->lastWork < 0 && now - it->since >= deadline)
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
