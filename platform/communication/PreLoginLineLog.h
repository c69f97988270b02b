#pragma once
// The log's account of what connections that have not logged in send, kept bounded under a flood:
// a stranger's every probe must not write root's log without end nor push the lines that matter
// (its refused logins) out of it. Of each source's lines a minute the first kLinesPerSource go to
// the log, and no more than kLinesPerMinute of all sources; the others are counted, and once the
// minute is over every source with counted lines gets one line: "N lines about connections from A
// before their login were summarised in the last minute". Beyond kSourcesNamed sources the rest
// share one line.
//
// Plain bookkeeping on a clock in milliseconds that the caller gives; one thread at a time.

#include <QHash>
#include <QString>

namespace Relocor {
namespace IOChannel {

class PreLoginLineLog {
public:
    static constexpr int kLinesPerSource = 6;
    static constexpr int kLinesPerMinute = 120;
    static constexpr int kSourcesNamed = 256;
    static constexpr qint64 kWindowMs = 60000;
    // Outside texts in such lines are cut to this many characters.
    static constexpr int kTextShown = 64;

    // Whether a line about a connection from `source` goes to the log; else it is counted.
    bool Allow(const QString& source, qint64 now);
    // Writes the minute's summaries once it is over (all of them with a `now` past every window);
    // true while counts wait for them.
    bool Flush(qint64 now);

private:
    struct Counts {
        int shown = 0;
        int summarised = 0;
    };

    qint64 m_windowStart = -1;   // -1: no window open
    int m_shownInWindow = 0;
    QHash<QString, Counts> m_sources;
    int m_unnamedSummarised = 0;  // of sources beyond kSourcesNamed
};

} // namespace IOChannel
} // namespace Relocor
