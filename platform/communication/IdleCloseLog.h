#pragma once
// The log's account of connections that leave before their login without having sent a whole
// request, kept readable under a flood. Each source's first kLinesPerSource such connections of a
// minute, and no more than kLinesPerMinute of all sources, are logged one by one (accepted, then
// why they closed); the others are only counted, and once the minute is over every source with
// connections that were only counted gets one line: "N connections from A closed idle in the last
// minute". Beyond kSourcesNamed sources the rest share one line.
//
// Plain bookkeeping on a clock in milliseconds that the caller gives; one thread.

#include <QHash>
#include <QSet>
#include <QString>

namespace Relocor {
namespace IOChannel {

class IdleCloseLog {
public:
    static constexpr int kLinesPerSource = 5;
    static constexpr int kLinesPerMinute = 120;
    static constexpr int kSourcesNamed = 256;
    static constexpr qint64 kWindowMs = 60000;

    // Whether the lines of a newcomer from `source` go to the log one by one.
    bool Logged(const QString& source, qint64 now);
    // A connection from `source` closed without a whole request; `logged`: as Logged answered for it.
    void Closed(const QString& source, bool logged, qint64 now);
    // Writes the minute's summaries once it is over; true while counts wait for them.
    bool Flush(qint64 now);

private:
    struct Counts {
        int logged = 0;   // connections logged one by one
        int closed = 0;   // closed idle, logged or not
        int quiet = 0;    // closed idle without their own lines
    };
    void Begin(qint64 now);

    qint64 m_windowStart = -1;   // -1: no window open
    int m_loggedInWindow = 0;
    QHash<QString, Counts> m_sources;
    int m_unnamedClosed = 0;      // of sources beyond kSourcesNamed
    QSet<QString> m_unnamed;
};

} // namespace IOChannel
} // namespace Relocor
