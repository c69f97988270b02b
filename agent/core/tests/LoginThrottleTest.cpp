// Refused logins per source address, on a clock the test moves.
#include "agent/core/LoginThrottle.h"

#include <gtest/gtest.h>

namespace {

LoginThrottle::Clock::time_point g_now;
LoginThrottle::Clock::time_point fakeNow() { return g_now; }
void advance(int ms) { g_now += std::chrono::milliseconds(ms); }

class LoginThrottleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_now = LoginThrottle::Clock::time_point(std::chrono::hours(24));
        throttle.SetClockForTest(&fakeNow);
    }
    // One check from `from` with that outcome; false when it was not admitted.
    bool check(const QHostAddress& from, LoginThrottle::Outcome outcome)
    {
        if (throttle.Begin(from) != LoginThrottle::Admitted)
            return false;
        throttle.End(from, outcome);
        return true;
    }
    // One refused check, and its cost paid.
    bool refuse(const QHostAddress& from)
    {
        const bool admitted = check(from, LoginThrottle::Refused);
        advance(int(LoginThrottle::kRefusalDelayMs));
        return admitted;
    }
    LoginThrottle throttle;
    const QHostAddress attacker{QStringLiteral("10.0.0.2")};
    const QHostAddress admin{QStringLiteral("10.0.0.1")};
};

TEST_F(LoginThrottleTest, FifthRefusalLocksTheAddressOutForAWindowThatDoubles)
{
    for (int i = 0; i < LoginThrottle::kFreeRefusals - 1; ++i)
        ASSERT_TRUE(refuse(attacker)) << "refusal " << i;
    ASSERT_TRUE(check(attacker, LoginThrottle::Refused));
    // Each window: refused until its last millisecond, admitted after it; the next refusal doubles it.
    for (qint64 window : {5000, 10000, 20000, 40000}) {
        SCOPED_TRACE(window);
        advance(int(window) - 1);
        EXPECT_EQ(throttle.Begin(attacker), LoginThrottle::LockedOut);
        EXPECT_EQ(throttle.Begin(admin), LoginThrottle::Admitted) << "another address is not affected";
        throttle.End(admin, LoginThrottle::Accepted);
        advance(1);
        ASSERT_TRUE(check(attacker, LoginThrottle::Refused));
    }
    EXPECT_EQ(throttle.Refusals(attacker), 9);
}

TEST_F(LoginThrottleTest, WindowIsCappedAndASuccessClearsTheAddress)
{
    for (int i = 0; i < 30; ++i) {
        ASSERT_TRUE(refuse(attacker));
        advance(int(LoginThrottle::kMaxLockoutMs));
    }
    ASSERT_TRUE(check(attacker, LoginThrottle::Refused));
    advance(int(LoginThrottle::kMaxLockoutMs) - 1);
    EXPECT_EQ(throttle.Begin(attacker), LoginThrottle::LockedOut);
    advance(1);
    ASSERT_EQ(throttle.Begin(attacker), LoginThrottle::Admitted);
    throttle.End(attacker, LoginThrottle::Accepted);
    EXPECT_EQ(throttle.Refusals(attacker), 0);
}

// A refusal is paid for by its address, not by the connection that got it: until then every
// login from the address is refused unchecked, and another address is not affected.
TEST_F(LoginThrottleTest, RefusalIsOwedByItsAddressUntilPaid)
{
    ASSERT_TRUE(check(attacker, LoginThrottle::Refused));
    advance(int(LoginThrottle::kRefusalDelayMs) - 1);
    EXPECT_EQ(throttle.Begin(attacker), LoginThrottle::Owing);
    EXPECT_TRUE(check(admin, LoginThrottle::Accepted));
    advance(1);
    EXPECT_TRUE(check(attacker, LoginThrottle::Refused));
    EXPECT_EQ(throttle.Refusals(attacker), 2) << "the unchecked refusal was no guess";
}

// The first stage of a check-file login proves nothing: it neither clears nor adds a refusal.
TEST_F(LoginThrottleTest, PendingOutcomeNeitherClearsNorCounts)
{
    for (int i = 0; i < LoginThrottle::kFreeRefusals - 1; ++i) {
        ASSERT_TRUE(refuse(attacker));
        ASSERT_TRUE(check(attacker, LoginThrottle::Pending));
    }
    EXPECT_EQ(throttle.Refusals(attacker), LoginThrottle::kFreeRefusals - 1);
    ASSERT_TRUE(check(attacker, LoginThrottle::Refused));
    EXPECT_EQ(throttle.Begin(attacker), LoginThrottle::LockedOut);
}

TEST_F(LoginThrottleTest, OneCheckAtATimePerAddressAndIpv6CountsByNetwork)
{
    const QHostAddress a(QStringLiteral("2001:db8:1:2::10"));
    const QHostAddress sameNetwork(QStringLiteral("2001:db8:1:2:ffff::1"));
    const QHostAddress otherNetwork(QStringLiteral("2001:db8:1:3::10"));
    ASSERT_EQ(throttle.Begin(a), LoginThrottle::Admitted);
    EXPECT_EQ(throttle.Begin(sameNetwork), LoginThrottle::Busy);
    EXPECT_EQ(throttle.Begin(otherNetwork), LoginThrottle::Admitted);
    throttle.End(otherNetwork, LoginThrottle::Accepted);
    throttle.End(a, LoginThrottle::Refused);
    EXPECT_EQ(throttle.Begin(sameNetwork), LoginThrottle::Owing);
    advance(int(LoginThrottle::kRefusalDelayMs));
    for (int i = 1; i < LoginThrottle::kFreeRefusals; ++i)
        ASSERT_TRUE(refuse(sameNetwork));
    EXPECT_EQ(throttle.Begin(a), LoginThrottle::LockedOut);
    EXPECT_EQ(throttle.Begin(otherNetwork), LoginThrottle::Admitted);
    throttle.End(otherNetwork, LoginThrottle::Accepted);
}

TEST_F(LoginThrottleTest, QuietAddressesAreForgottenAndTheTableStaysBounded)
{
    ASSERT_TRUE(refuse(attacker));
    advance(2 * 3600 * 1000);
    ASSERT_EQ(throttle.Begin(attacker), LoginThrottle::Admitted);
    EXPECT_EQ(throttle.Refusals(attacker), 0) << "an hour without refusals starts again";
    throttle.End(attacker, LoginThrottle::Refused);

    for (quint32 i = 0; i < 3 * LoginThrottle::kMaxAddresses; ++i)
        ASSERT_TRUE(refuse(QHostAddress(0x0B000000u + i)));
    // Each address was refused once: none locked, so the quietest went.
    EXPECT_EQ(throttle.Refusals(QHostAddress(0x0B000000u)), 0);
    EXPECT_EQ(throttle.Refusals(QHostAddress(0x0B000000u + 3 * LoginThrottle::kMaxAddresses - 1)), 1);
}

// Pruning forgets only addresses that owe nothing: one whose refusal is not paid yet, or that is
// locked out, stays however many quiet addresses come and go meanwhile.
TEST_F(LoginThrottleTest, PruningKeepsAnAddressThatStillOwes)
{
    const QHostAddress owing(QStringLiteral("10.0.0.3"));
    for (int i = 0; i < LoginThrottle::kFreeRefusals; ++i)
        ASSERT_TRUE(refuse(attacker));
    ASSERT_TRUE(check(owing, LoginThrottle::Refused));
    for (quint32 i = 0; i < 3 * LoginThrottle::kMaxAddresses; ++i)
        ASSERT_TRUE(check(QHostAddress(0x0C000000u + i), LoginThrottle::Pending));
    EXPECT_EQ(throttle.Begin(owing), LoginThrottle::Owing);
    EXPECT_EQ(throttle.Begin(attacker), LoginThrottle::LockedOut);
    EXPECT_EQ(throttle.Refusals(attacker), LoginThrottle::kFreeRefusals);
}

} // namespace
