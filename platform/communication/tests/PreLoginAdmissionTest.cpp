// Places before the login and the log's account of idle connections, on clocks the tests move.
#include "platform/communication/IdleCloseLog.h"
#include "platform/communication/PreLoginAdmission.h"
#include "platform/communication/PreLoginLineLog.h"

#include "testsupport/TraceLogCapture.h"

#include <gtest/gtest.h>

namespace {

using Relocor::IOChannel::IdleCloseLog;
using Relocor::IOChannel::PreLoginAdmission;
using Relocor::IOChannel::PreLoginLineLog;

QHostAddress v4(int a, int b)
{
    return QHostAddress(QStringLiteral("10.0.%1.%2").arg(a).arg(b));
}

// Fills `admission` with `count` places from `address`, one per millisecond from `*now`; returns
// the first id.
PreLoginAdmission::Id fill(PreLoginAdmission& admission, const QHostAddress& address, int count,
                           PreLoginAdmission::Id* next, qint64* now)
{
    const PreLoginAdmission::Id first = *next + 1;
    for (int i = 0; i < count; ++i)
        admission.Add(++*next, address, ++*now);
    return first;
}

TEST(PreLoginAdmissionTest, ASourceHoldsFourPlacesAndAnIpv6SourceIsItsSlash64)
{
    PreLoginAdmission admission;
    PreLoginAdmission::Id next = 0, victim = 0;
    qint64 now = 0;
    const struct {
        const char* first;
        const char* sameSource;   // another address of the first one's source
        const char* otherSource;
    } rows[] = {
        {"10.0.0.1", "::ffff:10.0.0.1", "10.0.0.2"},
        {"fd00:98:0:1::1", "fd00:98:0:1:ffff::9", "fd00:98:0:2::1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.first);
        const QHostAddress first{QString::fromLatin1(row.first)};
        fill(admission, first, PreLoginAdmission::kPerSource - 1, &next, &now);
        ASSERT_EQ(admission.Admit(QHostAddress(QString::fromLatin1(row.sameSource)), now, &victim),
                  PreLoginAdmission::Admitted);
        admission.Add(++next, QHostAddress(QString::fromLatin1(row.sameSource)), ++now);
        EXPECT_EQ(admission.CountOf(first), PreLoginAdmission::kPerSource);
        // Refused whoever it is: the source's own places stay, the oldest too.
        EXPECT_EQ(admission.Admit(first, now + 60000, &victim), PreLoginAdmission::SourceFull);
        EXPECT_EQ(admission.Admit(QHostAddress(QString::fromLatin1(row.sameSource)), now, &victim),
                  PreLoginAdmission::SourceFull);
        EXPECT_EQ(admission.Admit(QHostAddress(QString::fromLatin1(row.otherSource)), now, &victim),
                  PreLoginAdmission::Admitted);
        EXPECT_EQ(victim, 0u);
        // A place given up makes room again.
        admission.Remove(next, now);
        EXPECT_EQ(admission.Admit(first, now, &victim), PreLoginAdmission::Admitted);
    }
    EXPECT_EQ(Relocor::IOChannel::SourceText(QHostAddress(QStringLiteral("fd00:98:0:1:ffff::9"))),
              QStringLiteral("fd00:98:0:1::/64"));
    EXPECT_EQ(Relocor::IOChannel::SourceText(QHostAddress(QStringLiteral("::ffff:10.0.0.1"))), QStringLiteral("10.0.0.1"));
}

// With every place taken, a newcomer of a source with fewer places comes in: a place that is not
// being served goes first, of the fullest source, the oldest; sources even out, so that a source
// two places fuller gives way even where every one of its places is served.
TEST(PreLoginAdmissionTest, WhenEveryPlaceIsTakenTheFullestSourceGivesWayUnservedPlacesFirst)
{
    PreLoginAdmission admission(10);
    PreLoginAdmission::Id next = 0, victim = 0;
    qint64 now = 0;
    const PreLoginAdmission::Id busy = fill(admission, v4(1, 1), 4, &next, &now);   // oldest
    const PreLoginAdmission::Id three = fill(admission, v4(1, 2), 3, &next, &now);
    fill(admission, v4(1, 3), 2, &next, &now);
    fill(admission, v4(1, 4), 1, &next, &now);
    ASSERT_EQ(admission.Count(), 10);
    for (PreLoginAdmission::Id id = busy; id < busy + 4; ++id)
        admission.Worked(id, now);

    // The fullest source's places are all served: the next fullest gives its oldest.
    EXPECT_EQ(admission.Admit(v4(2, 1), now, &victim), PreLoginAdmission::Admitted);
    EXPECT_EQ(victim, three);
    EXPECT_EQ(admission.Admit(v4(1, 4), now, &victim), PreLoginAdmission::Admitted);
    EXPECT_EQ(victim, three);
    // Only the fullest holds two more than 10.0.1.3: it gives way, served or not.
    EXPECT_EQ(admission.Admit(v4(1, 3), now, &victim), PreLoginAdmission::Admitted);
    EXPECT_EQ(victim, busy);
    EXPECT_EQ(admission.Admit(v4(1, 2), now, &victim), PreLoginAdmission::AllTaken) << "nobody holds five";
    EXPECT_EQ(admission.Count(), 10) << "judging changes nothing";
}

// Places taken within one millisecond are still in the order of their acceptance: the first goes.
TEST(PreLoginAdmissionTest, OfPlacesTakenInOneMillisecondTheFirstIsTheOldest)
{
    PreLoginAdmission admission(64);
    for (PreLoginAdmission::Id id = 1; id <= 64; ++id)
        admission.Add(id, v4(1, int(id - 1) / PreLoginAdmission::kPerSource), 5);
    PreLoginAdmission::Id victim = 0;
    EXPECT_EQ(admission.Admit(v4(2, 1), 5, &victim), PreLoginAdmission::Admitted);
    EXPECT_EQ(victim, 1u);
}

// Work is served, but only a little of it: a connection keeps its place for kServedMs after each of
// its first kServedRequests requests, and then gives way as an idle one does, whatever it sends.
TEST(PreLoginAdmissionTest, OnlyTheFirstRequestsOfAConnectionAreServed)
{
    PreLoginAdmission admission(4);
    PreLoginAdmission::Id next = 0, victim = 0;
    qint64 now = 0;
    const PreLoginAdmission::Id worker = fill(admission, v4(1, 1), 1, &next, &now);
    for (int i = 2; i <= 4; ++i)
        fill(admission, v4(1, i), 1, &next, &now);
    // Each of the others sends a request every second, for ever.
    const auto everyoneWorks = [&](qint64 at) {
        for (PreLoginAdmission::Id id = worker + 1; id <= next; ++id)
            admission.Worked(id, at);
    };
    for (int request = 1; request <= PreLoginAdmission::kServedRequests; ++request) {
        admission.Worked(worker, now);
        everyoneWorks(now);
        EXPECT_TRUE(admission.IsServed(worker, now + PreLoginAdmission::kServedMs - 1));
        EXPECT_EQ(admission.Admit(v4(2, 1), now + PreLoginAdmission::kServedMs - 1, &victim), PreLoginAdmission::AllTaken);
        now += 1000;
    }
    now += PreLoginAdmission::kServedMs;
    for (int request = 0; request < 10; ++request) {
        admission.Worked(worker, now);
        everyoneWorks(now);
        EXPECT_FALSE(admission.IsServed(worker, now)) << request;
        now += 1000;
    }
    // The first connection of a clean source takes a spent place; of equals, the oldest.
    EXPECT_EQ(admission.Admit(v4(2, 1), now, &victim), PreLoginAdmission::Admitted);
    EXPECT_EQ(victim, worker);
    EXPECT_TRUE(admission.HasWorked(worker));
}

// Sources that end connections without logging in fall behind those that do not, whether those
// connections were idle or sent requests, and a refused login counts as much as a connection; with
// every place taken by sources of one place each, a newcomer of a clean source comes in, one with a
// record of its own not. A good login clears its source's record.
TEST(PreLoginAdmissionTest, ASourceThatEndsConnectionsWithoutALoginGivesWayToACleanOne)
{
    PreLoginAdmission admission(4);
    PreLoginAdmission::Id next = 0, victim = 0;
    qint64 now = 0;
    // 10.0.1.1 has ended one connection idle, one that worked and one with three refused logins;
    // 10.0.1.2 one that worked; 10.0.1.3 none, and 10.0.1.4 logged in.
    admission.Add(++next, v4(1, 1), ++now);
    admission.Remove(next, ++now);
    admission.Add(++next, v4(1, 1), ++now);
    admission.Worked(next, now);
    admission.Remove(next, ++now);
    admission.Add(++next, v4(1, 1), ++now);
    admission.Remove(next, ++now, PreLoginAdmission::Ended, 3);
    admission.Add(++next, v4(1, 2), ++now);
    admission.Worked(next, now);
    admission.Remove(next, ++now);
    for (int i = 0; i < 3; ++i) {
        admission.Add(++next, v4(1, 4), ++now);
        admission.Remove(next, ++now);
    }
    admission.Add(++next, v4(1, 4), ++now);
    admission.Remove(next, ++now, PreLoginAdmission::LoggedIn);
    EXPECT_NEAR(admission.RecordOf(v4(1, 1), now), 5, 0.01);
    EXPECT_NEAR(admission.RecordOf(v4(1, 2), now), 1, 0.01);
    EXPECT_EQ(admission.RecordOf(v4(1, 3), now), 0);
    EXPECT_EQ(admission.RecordOf(v4(1, 4), now), 0);
    EXPECT_TRUE(admission.IsClean(v4(1, 4), now));

    const PreLoginAdmission::Id worst = fill(admission, v4(1, 1), 1, &next, &now);
    const PreLoginAdmission::Id once = fill(admission, v4(1, 2), 1, &next, &now);
    fill(admission, v4(1, 3), 1, &next, &now);
    const PreLoginAdmission::Id clean = fill(admission, v4(1, 4), 1, &next, &now);

    // The administrator's source: the worst record gives way first, and one that is not served
    // before one that is.
    EXPECT_EQ(admission.Admit(v4(2, 1), now, &victim), PreLoginAdmission::Admitted);
    EXPECT_EQ(victim, worst);
    admission.Worked(worst, now);
    EXPECT_EQ(admission.Admit(v4(2, 1), now, &victim), PreLoginAdmission::Admitted);
    EXPECT_EQ(victim, once);
    // Strangers with records of their own do not push each other out.
    EXPECT_EQ(admission.Admit(v4(1, 2), now, &victim), PreLoginAdmission::AllTaken);
    // A source that logged in lately comes in beside its own place, and stays clean a while
    // whatever else it does.
    EXPECT_EQ(admission.Admit(v4(1, 4), now, &victim), PreLoginAdmission::Admitted);
    EXPECT_EQ(victim, once);
    admission.Remove(clean, now);
    admission.Add(++next, v4(1, 4), ++now);
    EXPECT_EQ(admission.Admit(v4(1, 4), now, &victim), PreLoginAdmission::Admitted);
    EXPECT_GE(admission.RecordOf(v4(1, 4), now), PreLoginAdmission::kCleanRecord);
    // Records fade: 80 s later 10.0.1.2 is clean again, 10.0.1.1 not yet.
    const qint64 later = now + 80000;
    EXPECT_TRUE(admission.IsClean(v4(1, 2), later));
    EXPECT_FALSE(admission.IsClean(v4(1, 1), later));
    EXPECT_EQ(admission.Admit(v4(1, 2), later, &victim), PreLoginAdmission::Admitted);
    EXPECT_EQ(victim, worst);
}

// Strangers who time their work to stay served, each source keeping one connection that sends a
// request every `requestMs` and starts afresh every `renewMs`, from more sources than there are
// places: once each has ended a connection, a clean newcomer comes in at any moment, a source that
// logged in lately too, and the first connection of a clean source takes a stranger's place before
// the administrator's, whose login is under way. Strangers with records push out nobody.
TEST(PreLoginAdmissionTest, ACleanSourceComesInWheneverASourceWithARecordHoldsAPlace)
{
    const struct {
        qint64 requestMs, renewMs;
    } rows[] = {{4900, 9800}, {1000, 2000}, {2400, 4900}, {100, 300}, {4900, 20000}};
    const QHostAddress admin(QStringLiteral("10.9.0.1"));
    const QHostAddress returning(QStringLiteral("10.9.0.2"));   // logged in, then failed a few times
    for (const auto& row : rows) {
        SCOPED_TRACE(row.renewMs);
        PreLoginAdmission admission(22);
        PreLoginAdmission::Id next = 0, victim = 0;
        admission.Add(++next, returning, 0);
        admission.Remove(next, 0, PreLoginAdmission::LoggedIn);
        admission.Add(++next, returning, 0);
        admission.Remove(next, 0, PreLoginAdmission::Ended, 3);
        struct Stranger {
            PreLoginAdmission::Id id = 0;
            qint64 since = 0;
        };
        QVector<Stranger> strangers(30);
        int refusedAdmin = 0, checks = 0;
        for (qint64 now = 1; now <= 60000; now += 100) {
            for (int s = 0; s < strangers.size(); ++s) {
                Stranger& stranger = strangers[s];
                if (stranger.id && !admission.Has(stranger.id))
                    stranger.id = 0;   // gave way
                if (stranger.id && now - stranger.since >= row.renewMs) {
                    admission.Remove(stranger.id, now);
                    stranger.id = 0;
                }
                if (stranger.id) {
                    if ((now - stranger.since) % row.requestMs < 100)
                        admission.Worked(stranger.id, now);
                    continue;
                }
                if (admission.Admit(v4(5, s), now, &victim) != PreLoginAdmission::Admitted)
                    continue;
                if (victim) {
                    EXPECT_TRUE(admission.IsClean(v4(5, s), now)) << "a source with a record pushed another out";
                    admission.Remove(victim, now);
                }
                stranger = {++next, now};
                admission.Add(stranger.id, v4(5, s), now);
                admission.Worked(stranger.id, now);
            }
            ASSERT_EQ(admission.Count(), 22);
            // Every stranger has ended a connection by then.
            if (now < 2 * row.renewMs + 1000)
                continue;
            ++checks;
            for (const QHostAddress& clean : {admin, returning}) {
                if (admission.Admit(clean, now, &victim) != PreLoginAdmission::Admitted || !victim)
                    ++refusedAdmin;
            }
        }
        EXPECT_GT(checks, 100);
        EXPECT_EQ(refusedAdmin, 0);

        // The administrator comes in; its place, not served yet, is not the one a clean first
        // connection takes, nor any that a stranger's newcomer takes.
        const qint64 now = 60001;
        ASSERT_EQ(admission.Admit(admin, now, &victim), PreLoginAdmission::Admitted);
        admission.Remove(victim, now);
        const PreLoginAdmission::Id mine = ++next;
        admission.Add(mine, admin, now);
        ASSERT_EQ(admission.Admit(v4(6, 1), now, &victim), PreLoginAdmission::Admitted);
        EXPECT_NE(victim, mine);
        for (int s = 0; s < strangers.size(); ++s) {
            if (!admission.IsClean(v4(5, s), now)) {
                EXPECT_EQ(admission.Admit(v4(5, s), now, &victim), PreLoginAdmission::AllTaken) << s;
            }
        }
    }
}

// A record halves every minute, and a source is clean again once it is below one half.
TEST(PreLoginAdmissionTest, ARecordHalvesEveryMinute)
{
    PreLoginAdmission admission;
    const qint64 half = PreLoginAdmission::kRecordHalfLifeMs;
    admission.Add(1, v4(1, 1), 0);
    admission.Remove(1, 0, PreLoginAdmission::Ended, 4);
    admission.Add(2, v4(1, 2), 0);
    admission.Remove(2, 0);
    for (int minutes = 0; minutes <= 3; ++minutes) {
        SCOPED_TRACE(minutes);
        EXPECT_NEAR(admission.RecordOf(v4(1, 1), minutes * half), 4.0 / (1 << minutes), 1e-6);
        EXPECT_NEAR(admission.RecordOf(v4(1, 2), minutes * half), 1.0 / (1 << minutes), 1e-6);
    }
    EXPECT_FALSE(admission.IsClean(v4(1, 2), half - 1000));
    EXPECT_TRUE(admission.IsClean(v4(1, 2), half + 1000));
    // A connection that ends adds one to what is left.
    admission.Add(3, v4(1, 1), half);
    admission.Remove(3, half);
    EXPECT_NEAR(admission.RecordOf(v4(1, 1), 2 * half), 1.5, 1e-6);
}

// Strangers who take a fresh, clean source for each connection: the first connection of another
// clean source still comes in, the oldest idle place giving way; a source that holds a place, or
// has left one idle, pushes nobody out.
TEST(PreLoginAdmissionTest, AFirstConnectionOfACleanSourceComesInAmongFreshStrangers)
{
    PreLoginAdmission admission(4);
    PreLoginAdmission::Id next = 0, victim = 0;
    qint64 now = 0;
    admission.Add(++next, v4(3, 1), ++now);
    admission.Remove(next, ++now);
    const PreLoginAdmission::Id busy = fill(admission, v4(1, 1), 1, &next, &now);
    const PreLoginAdmission::Id oldestIdle = fill(admission, v4(1, 2), 1, &next, &now);
    fill(admission, v4(1, 3), 1, &next, &now);
    fill(admission, v4(1, 4), 1, &next, &now);
    admission.Worked(busy, now);

    EXPECT_EQ(admission.Admit(v4(2, 1), now, &victim), PreLoginAdmission::Admitted);
    EXPECT_EQ(victim, oldestIdle);
    EXPECT_EQ(admission.Admit(v4(1, 3), now, &victim), PreLoginAdmission::AllTaken);
    EXPECT_EQ(admission.Admit(v4(3, 1), now, &victim), PreLoginAdmission::AllTaken);
}

TEST(PreLoginAdmissionTest, IdleDeadlineShrinksAsThePlacesFillAndSparesThoseThatWorked)
{
    PreLoginAdmission admission(8);
    PreLoginAdmission::Id next = 0;
    qint64 now = 0;
    const PreLoginAdmission::Id first = fill(admission, v4(1, 1), 4, &next, &now);
    EXPECT_EQ(admission.IdleDeadlineMs(), PreLoginAdmission::kIdleMs);
    admission.Worked(first, now);
    EXPECT_TRUE(admission.Expired(now + PreLoginAdmission::kIdleMs - 10).isEmpty());
    const QVector<PreLoginAdmission::Id> expired = admission.Expired(now + PreLoginAdmission::kIdleMs);
    EXPECT_EQ(expired, (QVector<PreLoginAdmission::Id>{first + 1, first + 2, first + 3})) << "oldest first, not the one that worked";
    fill(admission, v4(1, 2), 2, &next, &now);
    EXPECT_LT(admission.IdleDeadlineMs(), PreLoginAdmission::kIdleMs);
    EXPECT_GT(admission.IdleDeadlineMs(), PreLoginAdmission::kPressedIdleMs);
    fill(admission, v4(1, 3), 2, &next, &now);
    EXPECT_EQ(admission.IdleDeadlineMs(), PreLoginAdmission::kPressedIdleMs);
}

TEST(PreLoginAdmissionTest, PlacesFitTheOpenFileLimit)
{
    EXPECT_EQ(PreLoginAdmission::PlacesWithin(1 << 20), PreLoginAdmission::kMaxPlaces);
    EXPECT_EQ(PreLoginAdmission::PlacesWithin(700), (700 - PreLoginAdmission::kReservedDescriptors) / 2);
    EXPECT_EQ(PreLoginAdmission::PlacesWithin(100), PreLoginAdmission::kPerSource);
}

// Under a flood the log names each connection of a source only a few times a minute, and then
// counts them in one line per source.
TEST(IdleCloseLogTest, AFloodIsSummarisedPerSourceOnceTheMinuteIsOver)
{
    TraceLogCapture log;
    IdleCloseLog idle;
    qint64 now = 1000;
    int logged = 0;
    for (int i = 0; i < 50; ++i) {
        const bool each = idle.Logged(QStringLiteral("10.0.0.7"), now);
        logged += each;
        idle.Closed(QStringLiteral("10.0.0.7"), each, ++now);
    }
    EXPECT_EQ(logged, IdleCloseLog::kLinesPerSource);
    ASSERT_TRUE(idle.Logged(QStringLiteral("10.0.0.8"), now)) << "another source has its own lines";
    idle.Closed(QStringLiteral("10.0.0.8"), true, now);
    // No more than kLinesPerMinute one by one, however many sources.
    for (int i = 0; i < 2 * IdleCloseLog::kLinesPerMinute; ++i)
        logged += idle.Logged(QStringLiteral("10.1.%1.%2").arg(i / 250).arg(i % 250), now);
    EXPECT_EQ(logged + 1, IdleCloseLog::kLinesPerMinute);

    EXPECT_TRUE(idle.Flush(now));
    EXPECT_FALSE(log.contains(QStringLiteral("closed idle")));
    EXPECT_FALSE(idle.Flush(1000 + IdleCloseLog::kWindowMs));
    EXPECT_TRUE(log.contains(QStringLiteral("50 connections from 10.0.0.7 closed idle in the last minute")));
    EXPECT_FALSE(log.contains(QStringLiteral("from 10.0.0.8"))) << "its one connection had its own lines";
    // A new minute starts with lines of its own.
    EXPECT_TRUE(idle.Logged(QStringLiteral("10.0.0.7"), 1000 + IdleCloseLog::kWindowMs));
}

TEST(IdleCloseLogTest, SourcesBeyondTheNamedOnesShareOneLine)
{
    TraceLogCapture log;
    IdleCloseLog idle;
    for (int i = 0; i < IdleCloseLog::kSourcesNamed + 10; ++i)
        idle.Closed(QStringLiteral("10.2.%1.%2").arg(i / 250).arg(i % 250), false, 0);
    idle.Flush(IdleCloseLog::kWindowMs);
    EXPECT_EQ(log.count(QStringLiteral("closed idle in the last minute")), IdleCloseLog::kSourcesNamed + 1);
    EXPECT_TRUE(log.contains(QStringLiteral("10 connections from 10 other sources closed idle in the last minute")));
}

// Lines about strangers before their login: a few per source and a minute, no more than
// kLinesPerMinute of all sources, the rest counted per source (sources beyond the named ones
// together) and summarised once the minute is over.
TEST(PreLoginLineLogTest, LinesBeyondAFewAMinuteAreSummarised)
{
    TraceLogCapture log;
    PreLoginLineLog lines;
    qint64 now = 1000;
    int shown = 0;
    for (int i = 0; i < 40; ++i)
        shown += lines.Allow(QStringLiteral("10.0.0.7"), now++);
    EXPECT_EQ(shown, PreLoginLineLog::kLinesPerSource);
    EXPECT_TRUE(lines.Allow(QStringLiteral("10.0.0.8"), now)) << "another source has its own lines";
    for (int i = 0; i < PreLoginLineLog::kSourcesNamed + 10; ++i)
        shown += lines.Allow(QStringLiteral("10.3.%1.%2").arg(i / 250).arg(i % 250), now);
    EXPECT_EQ(shown + 1, PreLoginLineLog::kLinesPerMinute);

    EXPECT_TRUE(lines.Flush(now));
    EXPECT_FALSE(log.contains(QStringLiteral("summarised")));
    EXPECT_FALSE(lines.Flush(1000 + PreLoginLineLog::kWindowMs));
    EXPECT_TRUE(log.contains(QStringLiteral(
        "34 lines about connections from 10.0.0.7 before their login were summarised in the last minute")));
    EXPECT_FALSE(log.contains(QStringLiteral("from 10.0.0.8 "))) << "its one line was shown";
    // 10.0.0.7, 10.0.0.8 and 254 more were named: 12 sources were not.
    EXPECT_TRUE(log.contains(QStringLiteral(
        "12 lines about connections from further sources before their login were summarised in the last minute")));
    // A new minute starts with lines of its own.
    EXPECT_TRUE(lines.Allow(QStringLiteral("10.0.0.7"), 1000 + PreLoginLineLog::kWindowMs));
}

// A source's probes must not push its refused logins out of the log: those have a few a minute of
// their own, and the summary counts both.
TEST(PreLoginLineLogTest, RefusalsHaveAFewAMinuteOfTheirOwn)
{
    TraceLogCapture log;
    PreLoginLineLog lines;
    const QString source = QStringLiteral("10.0.0.9");
    int plain = 0, refusals = 0;
    for (int i = 0; i < 50; ++i)
        plain += lines.Allow(source, 1000 + i);
    for (int i = 0; i < 50; ++i)
        refusals += lines.Allow(source, 2000 + i, PeerLineKind::Refusal);
    EXPECT_EQ(plain, PreLoginLineLog::kLinesPerSource);
    EXPECT_EQ(refusals, PreLoginLineLog::kRefusalsPerSource);
    lines.Flush(1000 + PreLoginLineLog::kWindowMs);
    EXPECT_TRUE(log.contains(QStringLiteral("%1 lines about connections from 10.0.0.9 before their login were summarised")
                                 .arg(100 - plain - refusals)));
}

// A source with a refused login is named whatever else came this minute: more decoy sources that
// only probe than the log names take none of the places of refusing sources, which have a bound
// of their own.
TEST(PreLoginLineLogTest, DecoysThatOnlyProbeHideNoGuesser)
{
    TraceLogCapture log;
    PreLoginLineLog lines;
    const qint64 start = 1000;
    qint64 now = start;
    for (int i = 0; i < PreLoginLineLog::kSourcesNamed + 4; ++i)
        lines.Allow(QStringLiteral("10.4.%1.%2").arg(i / 250).arg(i % 250), now++);
    const QString guesser = QStringLiteral("10.9.9.9");
    EXPECT_FALSE(lines.Allow(guesser, now)) << "a further source's plain line is counted";
    int shown = 0;
    for (int i = 0; i < 2 * PreLoginLineLog::kRefusalsPerSource; ++i)
        shown += lines.Allow(guesser, now++, PeerLineKind::Refusal);
    EXPECT_EQ(shown, PreLoginLineLog::kRefusalsPerSource);
    EXPECT_FALSE(lines.Allow(QStringLiteral("10.5.0.1"), now)) << "a decoy takes no place of a guesser";
    for (int i = 1; i < PreLoginLineLog::kRefusingSourcesNamed; ++i)
        lines.Allow(QStringLiteral("10.6.%1.%2").arg(i / 250).arg(i % 250), now, PeerLineKind::Refusal);
    EXPECT_FALSE(lines.Allow(QStringLiteral("10.7.0.1"), now, PeerLineKind::Refusal)) << "refusing sources are bounded too";

    EXPECT_FALSE(lines.Flush(start + PreLoginLineLog::kWindowMs));
    EXPECT_TRUE(log.contains(QStringLiteral(
        "%1 lines about connections from 10.9.9.9 before their login were summarised in the last minute")
                                 .arg(PreLoginLineLog::kRefusalsPerSource)));
    // Four decoys, the guesser's line before its refusal, one more decoy and one more refusing source.
    EXPECT_TRUE(log.contains(QStringLiteral(
        "7 lines about connections from further sources before their login were summarised in the last minute")));
}

// More sources with one refused login each than the log names, then one that guesses again and
// again: the summary names the sources with the most refused logins, the guesser first with its
// count, however many decoys came before it.
TEST(PreLoginLineLogTest, TheSourcesWithTheMostRefusedLoginsAreNamed)
{
    TraceLogCapture log;
    PreLoginLineLog lines;
    const qint64 start = 1000;
    const auto refuse = [&](const QString& source) {
        // A checked wrong password writes two refusal lines and is one refused login.
        lines.Allow(source, start, PeerLineKind::Refusal);
        lines.Allow(source, start, PeerLineKind::Refusal);
        lines.NoteRefusedLogin(source, start);
    };
    const int decoys = PreLoginLineLog::kRefusingSourcesNamed + PreLoginLineLog::kSourcesNamed + 160;
    for (int i = 0; i < decoys; ++i)
        refuse(QStringLiteral("10.6.%1.%2").arg(i / 250).arg(i % 250));
    const QString guesser = QStringLiteral("10.9.9.9");
    for (int i = 0; i < 6; ++i)
        refuse(guesser);
    EXPECT_FALSE(lines.Allow(guesser, start, PeerLineKind::Refusal)) << "the guesser took no place of its own";
    lines.Flush(start + PreLoginLineLog::kWindowMs);
    const QString text = log.text();
    EXPECT_FALSE(text.contains(QStringLiteral("connections from 10.9.9.9 ")));
    const QString most = QStringLiteral("Most refused logins in the last minute: 10.9.9.9 (6), 10.6.0.0 (1), 10.6.0.1 (1), ");
    EXPECT_TRUE(text.contains(most)) << qPrintable(text.right(600));
    EXPECT_TRUE(text.contains(QStringLiteral(", of %1 refused logins in all").arg(decoys + 6)));
    // Ten are named.
    const int line = text.indexOf(most);
    EXPECT_EQ(text.mid(line, text.indexOf(QLatin1Char('\n'), line) - line).count(QStringLiteral(" (")),
              PreLoginLineLog::kMostRefusingNamed);

    // Without a summary (nothing was cut) no such line; a new minute counts anew.
    log.mark();
    lines.Allow(QStringLiteral("10.0.0.1"), start + 2 * PreLoginLineLog::kWindowMs, PeerLineKind::Refusal);
    lines.NoteRefusedLogin(QStringLiteral("10.0.0.1"), start + 2 * PreLoginLineLog::kWindowMs);
    lines.Flush(start + 3 * PreLoginLineLog::kWindowMs);
    EXPECT_FALSE(log.contains(QStringLiteral("Most refused logins")));
}

// The sources counted are bounded: beyond the bound those with one refused login give way, the
// oldest first, so that a source with more is still named after more decoys than the bound.
TEST(PreLoginLineLogTest, RefusingSourcesCountedAreBoundedAndAGuesserStays)
{
    TraceLogCapture log;
    PreLoginLineLog lines;
    const qint64 start = 1000;
    const QString guesser = QStringLiteral("10.9.9.9");
    lines.NoteRefusedLogin(guesser, start);
    lines.NoteRefusedLogin(guesser, start);
    for (int i = 0; i < 2 * PreLoginLineLog::kRefusingSourcesCounted; ++i) {
        const QString decoy = QStringLiteral("10.%1.%2.%3").arg(10 + i / 62500).arg(i / 250 % 250).arg(i % 250);
        lines.Allow(decoy, start, PeerLineKind::Refusal);
        lines.NoteRefusedLogin(decoy, start);
    }
    lines.Flush(start + PreLoginLineLog::kWindowMs);
    EXPECT_TRUE(log.contains(QStringLiteral("Most refused logins in the last minute: 10.9.9.9 (2), ")));
    EXPECT_TRUE(log.contains(QStringLiteral(", of %1 refused logins in all").arg(2 * PreLoginLineLog::kRefusingSourcesCounted + 2)));
}

// What the thread that works for a stranger writes about it asks the thread's gate; a held scope
// writes every line where the peer logged in, else those the gate lets by, each by its kind; a
// line below the log level is not counted.
TEST(PreLoginLineLogTest, PeerLinesAskTheThreadsGate)
{
    TraceLogCapture log;
    const int level = GetLogLevel();
    SetLogLevel(2);
    PreLoginLineLog lines;
    int asked = 0;
    const PeerLineGate gate = [&](PeerLineKind kind) {
        ++asked;
        return lines.Allow(QStringLiteral("10.0.0.5"), 1000, kind);
    };
    ZLV_PEER_LOG(PeerLineKind::Plain, 0, "Test", "no gate");
    {
        PeerLineScope scope(gate);
        for (int i = 0; i < 10; ++i)
            ZLV_PEER_LOG(PeerLineKind::Plain, 2, "Test", "probe %d", i);
        ZLV_PEER_LOG(PeerLineKind::Plain, 3, "Test", "below the level");
    }
    EXPECT_EQ(asked, 10);
    {
        PeerLineScope scope(gate, true);
        ZLV_PEER_LOG(PeerLineKind::Plain, 2, "Test", "admin checked");
        ZLV_PEER_LOG(PeerLineKind::Plain, 0, "Test", "admin accepted");
        EXPECT_FALSE(log.contains(QStringLiteral("admin checked"))) << "held until the verdict";
        scope.Release(true);
    }
    {
        PeerLineScope scope(gate, true);
        for (int i = 0; i < 30; ++i) {
            ZLV_PEER_LOG(PeerLineKind::Plain, 0, "Test", "refused validation %d", i);
            ZLV_PEER_LOG(PeerLineKind::Refusal, 0, "Test", "wrong password %d", i);
        }
    }
    SetLogLevel(level);
    EXPECT_TRUE(log.contains(QStringLiteral("no gate")));
    EXPECT_EQ(log.count(QStringLiteral("probe ")), PreLoginLineLog::kLinesPerSource);
    EXPECT_FALSE(log.contains(QStringLiteral("below the level")));
    EXPECT_TRUE(log.contains(QStringLiteral("admin checked")) && log.contains(QStringLiteral("admin accepted")));
    EXPECT_EQ(log.count(QStringLiteral("refused validation")), 0);
    EXPECT_EQ(log.count(QStringLiteral("wrong password")), PreLoginLineLog::kRefusalsPerSource);
}

} // namespace
