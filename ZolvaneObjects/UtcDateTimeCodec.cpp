#include "ZolvaneObjects/LocalClock.h"
#include "ZolvaneObjects/NodeSchema.h"

#include <QHash>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// One thread's remembered conversions, forgotten each new second, when they grow many and
// when the TZ variable changes.
template <class Key, class Value>
class ConversionMemo {
public:
    const Value* find(const Key& key)
    {
        const time_t now = time(nullptr);
        const char* tz = getenv("TZ");
        const bool sameZone = tz ? m_bZoneSet && m_zone == tz : !m_bZoneSet;
        if (now != m_stamp || !sameZone || m_entries.size() >= kMaxEntries) {
            m_entries.clear();
            m_stamp = now;
            m_bZoneSet = tz != nullptr;
            m_zone = tz ? tz : "";
        }
        const auto it = m_entries.constFind(key);
        return it == m_entries.constEnd() ? nullptr : &it.value();
    }
    void insert(const Key& key, const Value& value) { m_entries.insert(key, value); }

private:
    static constexpr int kMaxEntries = 1024;
    QHash<Key, Value> m_entries;
    time_t m_stamp = 0;
    bool m_bZoneSet = false;
    std::string m_zone;
};

} // namespace

QDateTime UtcDateTimeCodec::fromText(const QString& s)
{
    // Date and time are parsed apart so that only one time-zone conversion takes place.
    if (s.size() != 19 || s.at(10) != QLatin1Char(' '))
        return QDateTime();
    thread_local ConversionMemo<QString, QDateTime> memo;
    if (const QDateTime* known = memo.find(s))
        return *known;
    const QDate date = QDate::fromString(s.left(10), QStringLiteral("yyyy-MM-dd"));
    const QTime time = QTime::fromString(s.mid(11), QStringLiteral("hh:mm:ss"));
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    const QDateTime local = QDateTime(date, time, Qt::UTC).toLocalTime();
    memo.insert(s, local);
    return local;
}

QString UtcDateTimeCodec::toText(const QDateTime& v)
{
    static const QString format = QStringLiteral("yyyy-MM-dd hh:mm:ss");
    if (!v.isValid() || v.timeSpec() != Qt::LocalTime)
        return v.toUTC().toString(format);
    // A local time names its instant by its wall-clock date and time and whether daylight
    // saving was in force: the same the conversion itself goes by.
    const qint64 key = ((v.date().toJulianDay() * 86400000LL) + v.time().msecsSinceStartOfDay()) * 2 +
                       (v.isDaylightTime() ? 1 : 0);
    thread_local ConversionMemo<qint64, QString> memo;
    if (const QString* known = memo.find(key))
        return *known;
    const QString text = v.toUTC().toString(format);
    memo.insert(key, text);
    return text;
}

QDateTime CurrentLocalSecond()
{
    const time_t now = time(nullptr);
    thread_local ConversionMemo<qint64, QDateTime> memo;
    if (const QDateTime* known = memo.find(qint64(now)))
        return *known;
    const QDateTime local = QDateTime::fromSecsSinceEpoch(qint64(now), Qt::LocalTime);
    memo.insert(qint64(now), local);
    return local;
}
