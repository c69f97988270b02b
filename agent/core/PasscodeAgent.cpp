/*
 * Runs one passcode permission at a time as an exchange over UDP. PermitPasscode sends an ask with
 * this side's share, and OnHaveThePasscode judges each reply against it; a good one puts a key in
 * the computer's key store and sends a connect-me back. ClearPasscode ends a permission, whether
 * by time-out, wrong replies or BlockPasscode, and the signal follows after it. Separately, a
 * periodic ask feeds a counter of have and had reports, and sSeePasscode fires when that count
 * leaves or returns to zero.
 */
#include "agent/core/PasscodeAgent.h"

#include "agent/core/CPasscodeAuthKey.h"
#include "agent/core/IUdpAgentHost.h"
#include "common/Logger.h"
#include "platform/communication/Spake2.h"

#include <climits>

namespace Relocor {

namespace {

const char kLog[] = "AgentCore";
using Guard = std::lock_guard<std::recursive_mutex>;

} // namespace

PasscodeAgent::PasscodeAgent(IUdpAgentHost* computer) : Passcode(computer), m_pComputer(computer)
{
    m_counterTimer.setSingleShot(false);
    connect(this, &Passcode::sHavePasscode, this, &PasscodeAgent::OnHavePasscode);
    connect(this, &Passcode::sHadPasscode, this, &PasscodeAgent::OnHadPasscode);
    connect(this, &Passcode::sHaveThePasscode, this, &PasscodeAgent::OnHaveThePasscode);
    connect(&m_permitTimer, &QTimer::timeout, this, &PasscodeAgent::OnPermitTimeout);
    connect(&m_counterTimer, &QTimer::timeout, this, &PasscodeAgent::ResetCounter);
}

PasscodeAgent::~PasscodeAgent()
{
    Guard lock(m_mutex);
    if (!m_expected.isEmpty())
        ForgetPasscodeData(m_expected);
}

bool PasscodeAgent::PermitPasscode(const QByteArray& passcode, int timeoutSeconds)
{
    ZLV_LOG(2, kLog, "Permitting passcode ...");
    Guard lock(m_mutex);
    if (!m_passcode.isEmpty()) {
        ZLV_LOG(0, kLog, "Error : Unable to permit passcode, one already set at the moment.");
        return false;
    }
    if (passcode.isEmpty()) {
        ZLV_LOG(0, kLog, "Error : Unable to permit passcode, empty passcode is not allowed.");
        return false;
    }
    // Below 1 or past the timer's range the permission would never end.
    if (timeoutSeconds <= 0 || timeoutSeconds > INT_MAX / 1000) {
        ZLV_LOG(0, kLog, "Error : Unable to permit passcode, invalid timeout %d specified.", timeoutSeconds);
        return false;
    }
    Data data;
    if (!MakeNextPasscodeData(passcode, QByteArray(), data)) {
        ZLV_LOG(0, kLog, "Error : Unable to permit passcode, failed to compose passcode data.");
        return false;
    }
    if (!AskWhoHasThePasscode(data)) {
        // m_expected is not set yet, so ClearPasscode could not reach this data later; it has to
        // be dropped here by its own share.
        ForgetPasscodeData(data.share);
        ZLV_LOG(0, kLog, "Error : Unable to permit passcode, passcode lookup request send failed.");
        return false;
    }
    m_permitTimer.setSingleShot(true);
    // The range check above keeps the product within an int: the largest accepted value, 2147483,
    // gives 2147483000 ms, while 2147484 would overflow.
    m_permitTimer.start(timeoutSeconds * 1000);
    m_passcode = passcode;
    m_expected = data.share;
    m_keyValue.clear();
    m_nInvalidReplies = 0;
    ZLV_LOG(2, kLog, "Passcode was permitted, timeout set to %d.", timeoutSeconds);
    return true;
}

bool PasscodeAgent::ClearPasscode()
{
    Guard lock(m_mutex);
    if (m_passcode.isEmpty())
        return false;
    m_pComputer->GetPasscodeAuthKey().Reset();
    m_permitTimer.stop();
    // Must come before m_expected is cleared, because the share is what the data is looked up by.
    ForgetPasscodeData(m_expected);
    m_passcode.clear();
    m_expected.clear();
    m_keyValue.clear();
    return true;
}

// Pairing does not stop the permit timer, so the time-out also removes a key already set for a
// client, unless BlockPasscode came first.
void PasscodeAgent::OnPermitTimeout()
{
    ClearPasscode();
    ZLV_LOG(2, kLog, "Passcode permit timeout, emitting signal ...");
    emit sPermitPasscodeTimeout();
}

void PasscodeAgent::BlockPasscode()
{
    if (!ClearPasscode())
        return;
    ZLV_LOG(2, kLog, "Passcode blocked, emitting signal ...");
    emit sBlockPasscode();
}

void PasscodeAgent::OnHaveThePasscode(const UDP::SenderInfo& sender, const Data& data)
{
    if (!handleAnswer(sender, data))
        return;
    // Signalled outside the lock, as the time-out does.
    ZLV_LOG(2, kLog, "Passcode permit ended after %d invalid replies, emitting signal ...", kMaxInvalidReplies);
    emit sPermitPasscodeTimeout();
}

bool PasscodeAgent::handleAnswer(const UDP::SenderInfo& sender, const Data& data)
{
    Guard lock(m_mutex);
    // Once m_keyValue is set a client has paired, and further replies are dropped without being
    // counted, right or wrong.
    if (m_passcode.isEmpty() || !m_keyValue.isEmpty() || !CheckSenderData(sender, data))
        return false;
    // connect-me goes back where the answer came from: a reply pair naming another host would have
    // the agent send to it for whoever replays a valid answer.
    QHostAddress address;
    quint16 port = 0;
    if (!UDP::Service::GetBackAddr(UDP::AddrPair{}, sender.source, address, port)) {
        ZLV_LOG(3, kLog, "Error : Unable to extract back address, sender info is invalid, ignoring.");
        return false;
    }
    if (!ValidatePasscodeData(m_passcode, m_expected, data)) {
        ZLV_LOG(3, kLog, "Error : Invalid 'who has the passcode' reply, ignoring.");
        // With a limit of 5, wrong replies one to four return false; the fifth clears the
        // permission and returns true. Later replies then stop at the empty m_passcode, so the
        // signal goes out once.
        if (++m_nInvalidReplies < kMaxInvalidReplies)
            return false;
        ClearPasscode();
        return true;
    }
    Data next;
    // The ask passed an empty peer share; this round uses the client's. A failure here or in
    // ComposeKey leaves m_keyValue empty, so another reply can still pair.
    if (!MakeNextPasscodeData(m_passcode, data.share, next)) {
        ZLV_LOG(0, kLog, "Error : Failed to compose 'connect' request passcode data.");
        return false;
    }
    QByteArray key;
    if (!ComposeKey(m_passcode, next.share, key)) {
        ZLV_LOG(3, kLog, "Error : Failed to compose pass key.");
        return false;
    }
    m_keyValue = next.share;
    // The key is in the store before the connect-me leaves, so a client that connects at once
    // finds it.
    m_pComputer->GetPasscodeAuthKey().Set(key, true);
    ::Passcode::Wipe(key);
    if (!TellConnectMeThePasscode(next, address, port))
        ZLV_LOG(0, kLog, "Error : 'Connect with passcode' request send failed.");
    // False only means that there is nothing to signal; a successful pairing ends here too.
    return false;
}

void PasscodeAgent::onStarted()
{
    ResetCounter();
    m_counterTimer.start(m_timing.counterPeriodMs);
}

void PasscodeAgent::onStopped()
{
    m_counterTimer.stop();
    m_nCounter = 0;
}

void PasscodeAgent::ResetCounter()
{
    // Zeroed directly, not through AffectCounter: otherwise each period would signal false and
    // then true again while clients are still answering.
    m_nCounter = 0;
    AskWhoHasPasscode();
    QTimer::singleShot(m_timing.evaluationMs, this, qOverload<>(&PasscodeAgent::AffectCounter));
}

void PasscodeAgent::AffectCounter(int iDiff)
{
    // The sum is taken in 64 bits and clamped, so a had report at 0 stays at 0 and a have report
    // at INT_MAX does not wrap. Going from 0 to 1 signals true, from 1 to 2 nothing.
    m_nCounter = int(qBound<qint64>(0, qint64(m_nCounter) + iDiff, INT_MAX));
    const bool seen = m_nCounter > 0;
    if (seen == m_bSeePasscode)
        return;
    m_bSeePasscode = seen;
    emit sSeePasscode(seen);
}

void PasscodeAgent::AffectCounter()
{
    // Adds nothing but repeats the comparison: if nobody answered the last ask, the count is still
    // 0 and an earlier true turns to false.
    AffectCounter(0);
}

void PasscodeAgent::OnHavePasscode(const UDP::SenderInfo&)
{
    AffectCounter(1);
}

void PasscodeAgent::OnHadPasscode(const UDP::SenderInfo&)
{
    AffectCounter(-1);
}

} // namespace Relocor
