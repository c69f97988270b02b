#pragma once
// Refused logins counted per source address across connections. Every refusal costs its address
// kRefusalDelayMs: until that is paid the address's logins are refused unchecked, however many
// connections it opens, so it tests at most one guess per delay. The first kFreeRefusals of an
// address cost only that delay; each further one locks the address out for a window that doubles
// up to kMaxLockoutMs. While an address is locked out, or another of its checks is under way, its
// logins are refused unchecked too. Only an accepted login clears its address; a login that is
// neither accepted nor refused (the first stage of a check-file login) changes nothing. Other
// addresses are never affected. IPv6 addresses count by their /64 network, which one host may
// hold whole.
//
// Thread-safe; its own mutex is held only for the table, never across a check.

#include "platform/communication/ConnectionSource.h"

#include <QHostAddress>

#include <chrono>
#include <map>
#include <mutex>

class LoginThrottle {
public:
    static constexpr qint64 kRefusalDelayMs = 2000;
    static constexpr int kFreeRefusals = 5;
    static constexpr qint64 kFirstLockoutMs = 5000;
    static constexpr qint64 kMaxLockoutMs = 15 * 60 * 1000;
    // Addresses kept at most; the quiet ones are forgotten first.
    static constexpr size_t kMaxAddresses = 4096;

    using Clock = std::chrono::steady_clock;

    // Owing: the address's last refusal is not paid for yet.
    enum Admission { Admitted, LockedOut, Busy, Owing };
    // Pending: the check proved nothing yet (a first stage).
    enum Outcome { Accepted, Refused, Pending };

    // Before checking a login from `from`; an admitted check must be ended with End.
    Admission Begin(const QHostAddress& from);
    void End(const QHostAddress& from, Outcome outcome);

    // Refusals counted for `from` (for the log).
    int Refusals(const QHostAddress& from) const;

    // Tests move the clock.
    void SetClockForTest(Clock::time_point (*now)()) { m_now = now; }

private:
    using Key = Relocor::IOChannel::ConnectionSource;
    struct Entry {
        int refusals = 0;
        bool checking = false;
        Clock::time_point paidAt{};
        Clock::time_point lockedUntil{};
        Clock::time_point lastSeen{};
    };

    void forgetQuiet(Clock::time_point now);

    mutable std::mutex m_mutex;
    std::map<Key, Entry> m_entries;
    Clock::time_point (*m_now)() = &Clock::now;
};
