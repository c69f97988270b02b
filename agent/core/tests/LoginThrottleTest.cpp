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
    // One refused check from `from`; false when it was not admitted.
    bool refuse(const QHostAddress& from)
    {
        if (throttle.Begin(from) != LoginThrottle::Admitted)
            return false;
        throttle.End(from, false);
        return true;
    }
    LoginThrottle throttle;
    const QHostAddress attacker{QStringLiteral("10.0.0.2")};
    const QHostAddress admin{QStringLiteral("10.0.0.1")};
};

TEST_F(LoginThrottleTest, FifthRefusalLocksTheAddressOutForAWindowThatDoubles)
{
    for (int i = 0; i < LoginThrottle::kFreeRefusals; ++i)
        ASSERT_TRUE(refuse(attacker)) << "refusal " << i;
    // Each window: refused until its last millisecond, admitted after it; the next refusal doubles it.
    for (qint64 window : {5000, 10000, 20000, 40000}) {
        SCOPED_TRACE(window);
        advance(int(window) - 1);
        EXPECT_EQ(throttle.Begin(attacker), LoginThrottle::LockedOut);
        EXPECT_EQ(throttle.Begin(admin), LoginThrottle::Admitted) << "another address is not affected";
        throttle.End(admin, true);
        advance(1);
        ASSERT_TRUE(refuse(attacker));
    }
    EXPECT_EQ(throttle.Refusals(attacker), 9);
}

TEST_F(LoginThrottleTest, WindowIsCappedAndASuccessClearsTheAddress)
{
    for (int i = 0; i < 30; ++i) {
        ASSERT_TRUE(refuse(attacker));
        advance(int(LoginThrottle::kMaxLockoutMs));
    }
    ASSERT_TRUE(refuse(attacker));
    advance(int(LoginThrottle::kMaxLockoutMs) - 1);
    EXPECT_EQ(throttle.Begin(attacker), LoginThrottle::LockedOut);
    advance(1);
    ASSERT_EQ(throttle.Begin(attacker), LoginThrottle::Admitted);
    throttle.End(attacker, true);
    EXPECT_EQ(throttle.Refusals(attacker), 0);
}

TEST_F(LoginThrottleTest, OneCheckAtATimePerAddressAndIpv6CountsByNetwork)
{
    const QHostAddress a(QStringLiteral("2001:db8:1:2::10"));
    const QHostAddress sameNetwork(QStringLiteral("2001:db8:1:2:ffff::1"));
    const QHostAddress otherNetwork(QStringLiteral("2001:db8:1:3::10"));
    ASSERT_EQ(throttle.Begin(a), LoginThrottle::Admitted);
    EXPECT_EQ(throttle.Begin(sameNetwork), LoginThrottle::Busy);
    EXPECT_EQ(throttle.Begin(otherNetwork), LoginThrottle::Admitted);
    throttle.End(otherNetwork, true);
    throttle.End(a, false);
    for (int i = 1; i < LoginThrottle::kFreeRefusals; ++i)
        ASSERT_TRUE(refuse(sameNetwork));
    EXPECT_EQ(throttle.Begin(a), LoginThrottle::LockedOut);
    EXPECT_EQ(throttle.Begin(otherNetwork), LoginThrottle::Admitted);
    throttle.End(otherNetwork, true);
}

TEST_F(LoginThrottleTest, QuietAddressesAreForgottenAndTheTableStaysBounded)
{
    ASSERT_TRUE(refuse(attacker));
    advance(2 * 3600 * 1000);
    ASSERT_EQ(throttle.Begin(attacker), LoginThrottle::Admitted);
    EXPECT_EQ(throttle.Refusals(attacker), 0) << "an hour without refusals starts again";
    throttle.End(attacker, false);

    for (quint32 i = 0; i < 3 * LoginThrottle::kMaxAddresses; ++i) {
        ASSERT_TRUE(refuse(QHostAddress(0x0B000000u + i)));
        advance(1);
    }
    // Each address was refused once: none locked, so the quietest went.
    EXPECT_EQ(throttle.Refusals(QHostAddress(0x0B000000u)), 0);
    EXPECT_EQ(throttle.Refusals(QHostAddress(0x0B000000u + 3 * LoginThrottle::kMaxAddresses - 1)), 1);
}

} // namespace
