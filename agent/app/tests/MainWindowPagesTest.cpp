// The main window's pages over a server model without a server: the waiting page's passcode state
// machine driven by typed keys and the model's signals, the address hint's text, and the
// progress page's status rules.

#include "agent/app/CPageMigrationProgress.h"
#include "agent/app/CPageWaitingForConnect.h"
#include "agent/app/CPasscodeEdit.h"
#include "agent/app/CServerModel.h"
#include "platform/zlvgui/CProgressIndicator.h"

#include "testsupport/Settle.h"
#include "testsupport/TraceLogCapture.h"

#include <QLabel>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace {

using Relocor::CPageMigrationProgress;
using Relocor::CPageWaitingForConnect;
using Relocor::CServerModel;

constexpr quint32 kOk = 0x8000000;
constexpr quint32 kFailed = 0x8000001;

template <typename T>
T* child(const QWidget& parent, const char* name)
{
    T* found = parent.findChild<T*>(QLatin1String(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// The slot is found by name at run time and called directly, so the model has changed when this
// returns. The extra parentheses around the StateDesc are needed: without them the preprocessor
// would take the commas inside the braces as separators between macro arguments.
void setNetwork(CServerModel& model, quint32 mode, quint32 hardware, quint32 connection)
{
    QMetaObject::invokeMethod(&model, "onStateChanged", Q_ARG(IOChannel::StateDesc, (IOChannel::StateDesc{mode, hardware, connection})));
}

class WaitingPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The network is reported usable and listening before the page is shown, so each test
        // starts in the view that accepts a passcode, with no status text and no running check.
        setNetwork(model, IOChannel::ModeNetwork, IOChannel::HwStateUsable, IOChannel::CnStateListening);
        page.show();
        ASSERT_TRUE(settle([&] { return stateText() == QString() && !child<QWidget>(page, "m_passcodeCheck")->isVisible(); }));
    }

    QString stateText() const { return page.findChild<QLabel*>(QStringLiteral("m_passcodeState"))->text(); }
    CPasscodeEdit* edit() const { return page.findChild<CPasscodeEdit*>(QStringLiteral("m_passcodeEdit")); }
    QLabel* hint() const { return page.findChild<QLabel*>(QStringLiteral("m_useIPAddress")); }
    // isVisible() is true only if every ancestor is shown too, so these checks depend on the page
    // having been shown in SetUp.
    bool visible(const char* name) const { return page.findChild<QWidget*>(QLatin1String(name))->isVisible(); }
    // The keys go to the page and not to the entry field, so the tests also cover the way the page
    // passes them on.
    void type(const QString& digits) { QTest::keyClicks(&page, digits); }
    // The timeout signal carries no argument, so the flag saying whether a client offered a
    // passcode must be in the model before the signal is sent. In the other order the page would
    // judge by the previous flag.
    void timeOut(bool passcodeSeen)
    {
        QMetaObject::invokeMethod(&model, "onSeePasscode", Q_ARG(bool, passcodeSeen));
        emit model.passcodeTimeout();
    }

    // The page keeps using the model, so the model is declared first and destroyed last.
    CServerModel model{nullptr};
    CPageWaitingForConnect page{&model};
};

TEST_F(WaitingPage, SixDigitsSubmitOnceAndVerify)
{
    QSignalSpy submitted(&page, &CPageWaitingForConnect::passcodeSubmitted);
    type("123456");
    // The submission is expected as soon as the sixth key is handled, without waiting. The
    // assertion also guards the access to the first recorded signal in the next line.
    ASSERT_EQ(submitted.count(), 1);
    EXPECT_EQ(submitted.at(0).at(0).toString(), QStringLiteral("123456"));
    ASSERT_TRUE(settle([&] { return stateText() == QStringLiteral("Verifying..."); }));
    auto* check = child<CProgressIndicator>(page, "m_passcodeCheck");
    EXPECT_TRUE(check->isVisible());
    EXPECT_TRUE(check->isAnimating());
    EXPECT_FALSE(visible("m_invalidPasscode"));
}

TEST_F(WaitingPage, TimeoutWithoutOfferingClientWarnsAndADigitReturns)
{
    // The usual hint depends on the addresses of the machine, so it is saved here and compared
    // later instead of being spelled out.
    const QString normalHint = hint()->text();
    type("123456");
    ASSERT_TRUE(settle([&] { return stateText() == QStringLiteral("Verifying..."); }));
    timeOut(false);
    ASSERT_TRUE(settle([&] { return stateText() == QStringLiteral("Unable to use a passcode."); }));
    EXPECT_TRUE(visible("m_invalidPasscode"));
    EXPECT_TRUE(visible("m_useIPAddressWrn"));
    EXPECT_FALSE(visible("m_passcodeCheck"));
    EXPECT_TRUE(hint()->property("warningColor").toBool());
    EXPECT_TRUE(hint()->text().startsWith(QStringLiteral("This computer and Mac are connected to different networks.")));
    EXPECT_EQ(edit()->passcode(), QString());

    // The first digit after a failure does two things: it clears the warning state and it becomes
    // the first digit of the new entry, so it need not be typed again.
    type("7");
    ASSERT_TRUE(settle([&] { return stateText().isEmpty(); }));
    EXPECT_FALSE(visible("m_invalidPasscode"));
    EXPECT_FALSE(visible("m_useIPAddressWrn"));
    EXPECT_FALSE(hint()->property("warningColor").toBool());
    EXPECT_EQ(hint()->text(), normalHint);
    EXPECT_EQ(edit()->passcode(), QStringLiteral("7"));
}

// An offering client that did not match, and a passcode the controller refused, look alike.
TEST_F(WaitingPage, TimeoutWithOfferingClientOrRefusalIsInvalid)
{
    // Round 0 is a timeout although a client had offered a passcode, round 1 a refusal passed on
    // by the controller. Both must end in the same text, without the network warning.
    for (int round = 0; round < 2; ++round) {
        type("123456");
        ASSERT_TRUE(settle([&] { return stateText() == QStringLiteral("Verifying..."); }));
        if (round == 0)
            timeOut(true);
        else
            model.reportPasscodeInvalid();
        ASSERT_TRUE(settle([&] { return stateText() == QStringLiteral("Invalid passcode. Please try again."); }))
            << "round " << round;
        EXPECT_TRUE(visible("m_invalidPasscode"));
        EXPECT_FALSE(visible("m_useIPAddressWrn"));
        EXPECT_EQ(edit()->passcode(), QString());
        type("1");
        ASSERT_TRUE(settle([&] { return stateText().isEmpty(); }));
        // The digit typed to clear the message has to go before the next round. With a leading 1
        // still in place, typing 123456 would fill the entry as 112345 and submit the wrong
        // passcode.
        QTest::keyClick(&page, Qt::Key_Backspace);
    }
}

TEST_F(WaitingPage, OnlyDigitKeysAndBackspaceReachTheEntry)
{
    // Function keys, a letter and Delete must leave the entry empty; only then do two digits and a
    // Backspace show that the same path accepts the permitted keys, leaving 4 from 42.
    for (int key = Qt::Key_F1; key <= Qt::Key_F10; ++key)
        QTest::keyClick(&page, Qt::Key(key));
    QTest::keyClick(&page, Qt::Key_A);
    QTest::keyClick(&page, Qt::Key_Delete);
    EXPECT_EQ(edit()->passcode(), QString());
    type("42");
    QTest::keyClick(&page, Qt::Key_Backspace);
    EXPECT_EQ(edit()->passcode(), QStringLiteral("4"));
}

TEST_F(WaitingPage, HardwareStateChoosesTheView)
{
    auto* stack = child<QStackedWidget>(page, "m_stackedWidget");
    EXPECT_EQ(stack->currentWidget()->objectName(), QStringLiteral("m_pageWaitForConnect"));
    // The connection state stays at listening throughout, so the change of view can only come from
    // the hardware state. The views are compared without waiting, since setNetwork calls the slot
    // directly.
    setNetwork(model, IOChannel::ModeNetwork, IOChannel::HwStateNotUsable, IOChannel::CnStateListening);
    EXPECT_EQ(stack->currentWidget()->objectName(), QStringLiteral("m_pageNoNetwork"));
    // The USB cable's state is not the network's.
    setNetwork(model, IOChannel::ModeUsbCable, IOChannel::HwStateUsable, IOChannel::CnStateListening);
    EXPECT_EQ(stack->currentWidget()->objectName(), QStringLiteral("m_pageNoNetwork"));
    setNetwork(model, IOChannel::ModeNetwork, IOChannel::HwStateUsable, IOChannel::CnStateListening);
    EXPECT_EQ(stack->currentWidget()->objectName(), QStringLiteral("m_pageWaitForConnect"));
}

// A listener that could not start leaves nothing to offer: no passcode, no address, and the page
// says why; digits typed meanwhile go nowhere. It is offered again once the listener starts.
TEST_F(WaitingPage, AFailedListenerOffersNoPasscodeAndSaysWhy)
{
    auto* stack = child<QStackedWidget>(page, "m_stackedWidget");
    auto* reason = child<QLabel>(page, "label");
    // The same label shows the plain no-network text and the reason for a failed listener. Its
    // text is read before any failure so that the end of the test can check that it comes back.
    const QString noNetwork = reason->text();
    const struct {
        quint32 status;
        QString text;
    } failures[] = {
        {0x8B01010, QStringLiteral("Not available. Another program uses the network port 1622 of this computer. Quit "
                                   "that program and open %1 again.")
                        .arg(QCoreApplication::applicationName())},
        {0x8B01012, QStringLiteral("Not available. This computer cannot accept connections from the network on port "
                                   "1622.")},
    };
    for (const auto& failure : failures) {
        // The failures arrive as notification 50 with the status as its value. The second one
        // follows without a success in between, so its text must replace the first one.
        QMetaObject::invokeMethod(&model, "onNotification", Q_ARG(NOTIFICATION_WORKING, NOTIFICATION_WORKING(50)),
                                  Q_ARG(quint32, failure.status));
        EXPECT_EQ(stack->currentWidget()->objectName(), QStringLiteral("m_pageNoNetwork"));
        EXPECT_EQ(reason->text(), failure.text);
        EXPECT_FALSE(hint()->isVisible());
        // A new spy in each round counts only that round's digits. Both checks are needed: the
        // field must stay empty, and a full six digits must not be announced either.
        QSignalSpy entered(edit(), &CPasscodeEdit::entered);
        type(QStringLiteral("123456"));
        EXPECT_EQ(edit()->passcode(), QString());
        EXPECT_TRUE(entered.isEmpty());
    }
    // The same notification with the success status ends the failure. The entry then holds just
    // the two digits typed afterwards, so none of the earlier ones were kept for later.
    QMetaObject::invokeMethod(&model, "onNotification", Q_ARG(NOTIFICATION_WORKING, NOTIFICATION_WORKING(50)),
                              Q_ARG(quint32, kOk));
    EXPECT_EQ(stack->currentWidget()->objectName(), QStringLiteral("m_pageWaitForConnect"));
    EXPECT_EQ(reason->text(), noNetwork);
    type(QStringLiteral("12"));
    EXPECT_EQ(edit()->passcode(), QStringLiteral("12"));
}

TEST(ServerModel, IgnoresTheUsbCableAndKeepsTheOfferFlag)
{
    CServerModel model(nullptr);
    QSignalSpy changed(&model, &CServerModel::networkStateChanged);
    // A USB cable report must change neither the signal count nor the stored state, which still
    // has its initial value of not listening. The same connection state reported for the network
    // then does both.
    setNetwork(model, IOChannel::ModeUsbCable, IOChannel::HwStateUsable, IOChannel::CnStateClientConnected);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(model.networkState().connectionState, quint32(IOChannel::CnStateNotListening));
    setNetwork(model, IOChannel::ModeNetwork, IOChannel::HwStateUsable, IOChannel::CnStateClientConnected);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(model.networkState().connectionState, quint32(IOChannel::CnStateClientConnected));
    EXPECT_FALSE(model.passcodeSeen());
    QMetaObject::invokeMethod(&model, "onSeePasscode", Q_ARG(bool, true));
    EXPECT_TRUE(model.passcodeSeen());
}

TEST(HostAddressHint, FirstAddressThenTheOthersInParentheses)
{
    EXPECT_EQ(Relocor::formatHostAddresses({}), QString());
    // A single address stands alone; parentheses appear only from the second one on, and all
    // further addresses share one pair, separated by commas. An empty list gives an empty string.
    EXPECT_EQ(Relocor::formatHostAddresses({"192.0.2.10"}), QStringLiteral("192.0.2.10"));
    EXPECT_EQ(Relocor::formatHostAddresses({"192.0.2.10", "198.51.100.7"}), QStringLiteral("192.0.2.10 (198.51.100.7)"));
    EXPECT_EQ(Relocor::formatHostAddresses({"192.0.2.10", "198.51.100.7", "203.0.113.5"}),
              QStringLiteral("192.0.2.10 (198.51.100.7, 203.0.113.5)"));
}

// The notes are pairs of notification number and status, sent in the order given; the status text
// and the spinner are what must be seen after the last one. The name becomes part of the test's
// name, so it has to be unique and made of letters and digits.
struct ProgressCase {
    const char* name;
    std::vector<std::pair<quint32, quint32>> notes;
    const char* status;
    bool spinning;
};

class ProgressPage : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressPage, StatusFollowsTheMigrationAnswers)
{
    CServerModel model(nullptr);
    CPageMigrationProgress page(&model);
    page.show();
    // The signal is emitted on the model itself, so no server is needed and the page has handled
    // each note before the next is sent. Only the final state is compared.
    for (const auto& note : GetParam().notes)
        emit model.notification(note.first, note.second);
    EXPECT_EQ(child<QLabel>(page, "m_migrationStatus")->text(), QString::fromUtf8(GetParam().status));
    auto* indicator = child<CProgressIndicator>(page, "m_progressIndicator");
    EXPECT_EQ(indicator->isVisible(), GetParam().spinning);
    EXPECT_EQ(indicator->isAnimating(), GetParam().spinning);
    // The result icon and the spinner exclude each other: exactly one of them is visible in every
    // row.
    EXPECT_EQ(child<QLabel>(page, "m_resultIndicator")->isVisible(), !GetParam().spinning);
}

const char kReady[] = "Please go to your Mac to continue the migration.";
const char kTransferring[] = "Transferring...";
const char kInterrupted[] = "Migration interrupted. Check your Mac for details.";

// A failed 29 or 31 interrupts, but a failed 30 or 32 changes nothing. For example, 29 succeeding
// gives the transferring text, and a failed 32 after it leaves text and spinner alone, while a
// successful 32 after a failed 29 brings back the ready text and the spinner. Numbers such as 56
// and 81 are ignored even when they report a failure.
INSTANTIATE_TEST_SUITE_P(
    Table, ProgressPage,
    ::testing::Values(ProgressCase{"Fresh", {}, kReady, true},
                      ProgressCase{"BeginOk", {{29, kOk}}, kTransferring, true},
                      ProgressCase{"BeginFailed", {{29, kFailed}}, kInterrupted, false},
                      ProgressCase{"ResumeFailedWhileTransferring", {{29, kOk}, {30, kFailed}}, kTransferring, true},
                      ProgressCase{"FinishOk", {{29, kOk}, {31, kOk}}, kReady, true},
                      ProgressCase{"ItemFailed", {{29, kOk}, {31, kFailed}}, kInterrupted, false},
                      ProgressCase{"CancelFailedChangesNothing", {{29, kOk}, {32, kFailed}}, kTransferring, true},
                      ProgressCase{"CancelOkAfterFailure", {{29, kFailed}, {32, kOk}}, kReady, true},
                      ProgressCase{"OtherNotesIgnored", {{29, kOk}, {56, kFailed}, {81, kFailed}}, kTransferring, true}),
    [](const ::testing::TestParamInfo<ProgressCase>& info) { return info.param.name; });

} // namespace
