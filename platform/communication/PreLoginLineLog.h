#pragma once
// The log's account of what connections that have not logged in send, kept bounded under a flood:
// a stranger's every probe must not write root's log without end nor push the lines that matter
// (its refused logins) out of it. Of each source's lines a minute the first kLinesPerSource go to
// the log, and no more than kLinesPerMinute of all sources; the others are counted, and once the
// minute is over every source with counted lines gets one line: "N lines about connections from A
// before their login were summarised in the last minute". Beyond kSourcesNamed sources the rest
// share one line. A refused login (a wrong password checked, an address locked out) has a count of
// its own (kRefusalsPerSource, kRefusalsPerMinute): a source's probes must not push its guesses out
// of the log. A source with a refused login is evidence and is named, in places of its own
// (kRefusingSourcesNamed) that sources which only probe cannot take. Beyond those places, refused
// logins are counted per source, and a minute's summaries end with the sources that had the most
// ("Most refused logins in the last minute: A (6), B (1), ..."): one that guesses more than its
// decoys is named whatever their number.
//
// Plain bookkeeping on a clock in milliseconds that the caller gives; one thread at a time. The
// agent's layers share one account (Shared), so a source's lines count together wherever written.

#include "common/PeerLines.h"
#include "platform/communication/Link.h"

#include <QHash>
#include <QString>
#include <QVector>

namespace Relocor {
namespace IOChannel {

class PreLoginLineLog {
public:
    static constexpr int kLinesPerSource = 6;
    static constexpr int kLinesPerMinute = 120;
    // Two lines a checked password, one an unchecked refusal: a few guesses a minute, the lock-out.
    static constexpr int kRefusalsPerSource = 20;
    static constexpr int kRefusalsPerMinute = 120;
    static constexpr int kSourcesNamed = 256;
    // Of sources with a refused login, besides kSourcesNamed: each refusal costs its address a
    // wait, which probing costs none.
    static constexpr int kRefusingSourcesNamed = 1024;
    static constexpr qint64 kWindowMs = 60000;
    // Outside texts in such lines are cut to this many characters.
    static constexpr int kTextShown = 64;

    // Whether a line about a connection from `source` goes to the log; else it is counted.
    bool Allow(const QString& source, qint64 now, PeerLineKind kind = PeerLineKind::Plain);
    // A login from `source` was refused (its proof checked and wrong, or refused unchecked).
    void NoteRefusedLogin(const QString& source, qint64 now);
    // Writes the minute's summaries once it is over (all of them with a `now` past every window);
    // true while counts wait for them.
    bool Flush(qint64 now);

    // The process's one account, on its own clock. Any thread.
    static bool AllowShared(const QString& source, PeerLineKind kind = PeerLineKind::Plain);
    // `all`: every summary now, as the process or its listener ends.
    static bool FlushShared(bool all = false);
    // The gate of lines about `link` (common/PeerLines.h) while it has not logged in, on the shared
    // account; none for no connection.
    static PeerLineGate GateFor(const LinkRef& link);
    // A refused login on `link`, on the shared account.
    static void NoteRefusedLoginShared(const LinkRef& link);

    // Sources named with their refused logins in a summary.
    static constexpr int kMostRefusingNamed = 10;
    // Sources whose refused logins a minute counts; beyond them, those with one refusal give way
    // (the oldest first), and when none has only one, a further source is not counted.
    static constexpr int kRefusingSourcesCounted = 16384;

private:
    struct Counts {
        int shown = 0;
        int refusals = 0;
        int summarised = 0;
    };

    void openWindow(qint64 now);
    void writeMostRefusing();

    qint64 m_windowStart = -1;   // -1: no window open
    int m_shownInWindow = 0;
    int m_refusalsInWindow = 0;
    QHash<QString, Counts> m_sources;
    int m_namedForLines = 0;       // sources named for a plain line, up to kSourcesNamed
    int m_namedForRefusals = 0;    // for a refusal, up to kRefusingSourcesNamed
    int m_unnamedSummarised = 0;   // of sources beyond those
    QHash<QString, int> m_refusedLogins;
    QVector<QString> m_refusedOnce;  // sources with one refused login, oldest first (some may have more by now)
    int m_refusedOnceRead = 0;       // of those, the first not given way nor looked at yet
    int m_refusedLoginsInWindow = 0;
};

} // namespace IOChannel
} // namespace Relocor
