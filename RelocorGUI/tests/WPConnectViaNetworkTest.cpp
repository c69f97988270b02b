// The network connection page over the scenario backend, its view loaded from the product's QML:
// discovery rows, the passcode offer, the address choice, the connection by address with the
// credentials dialog, the connection by passcode, and the failures of each step.

#include "NetworkPageView.h"
#include "WizardSession.h"

#include "agent/app/kit/MessageBoxes.h"

#include <QJsonArray>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Compared with the whole message, whereas kPorts is only searched for within the description.
const char kConnectionError[] = "Unable to connect to Zolvane Relocor Agent.";
const char kPorts[] = "the following ports should be open: 1620, 1621, 1622, 1623.";
// Expected after the refusal status 0x8B1A002; kNotAdmin belongs to 0x8B1A004.
const char kInvalid[] = "You entered an invalid name or password.";
const char kNotAdmin[] = "Administrator's password is required.";

// The source computer of these tests: a Windows guest, no documents tree, named for the dialog;
// closing its connection reports the end of it. `notify` holds further members of "notify".
QByteArray scenario(const QByteArray& notify, const QByteArray& rest)
{
    // Leaves the "notify" object open. The next statement adds the caller's members, with a comma
    // only if there are some, and closes it. Callers therefore pass members without braces or a
    // leading comma, and should not name CloseComputer again, which would put a duplicate key in
    // the object.
    QByteArray members = R"("notify": {"ZlvZRVMigration_CloseComputer": [[2, "0x8B15001", 0]])";
    members += (notify.isEmpty() ? "" : ", " + notify) + "}";
    if (!rest.isEmpty())
        members += ", " + rest;
    // "SRC1" is the name the credentials dialog is expected to show in its title.
    return scenarioWith(R"("hostName": "SRC1", "compatibility": {"docItemsTree": 0})", members);
}

// The page of a client wizard that went from the method page to the network page, with its view.
class NetworkPage {
public:
    explicit NetworkPage(const QByteArray& notify, const QByteArray& rest = QByteArray())
        : wizard(WizardSide::Client, 0, scenario(notify, rest))
    {
        // Leaves `page` and `view` null, so a test has to assert ready() before it touches either.
        if (wizard.initResult != 0)
            return;
        // The two raw pointers taken from this object are shortcuts; the view is owned by m_view
        // and is gone once that is reset.
        m_view = std::make_unique<NetworkPageView>(wizard.model.get());
        page = m_view->page;
        view = m_view->view.get();
    }

    // The checks run left to right, so a failed session or a missing view is reported as not ready
    // instead of being dereferenced.
    bool ready() const { return wizard.initResult == 0 && m_view && m_view->ready() && wizard.ctrl()->currentPageId() == WP_CONNECT_VIA_NETWORK; }
    QString state() const { return view->property("state").toString(); }
    void setState(const char* state) { view->setProperty("state", QString::fromLatin1(state)); }
    // The rows the view's list shows.
    int shownRows() const { return view->findChild<QQuickItem*>("agentList")->property("count").toInt(); }
    bool connecting() const { return view->property("connecting").toBool(); }
    void chooseAddress(const char* text)
    {
        // The state goes first because an address given in "usePasscode" does not complete the
        // page.
        setState("useIPAddress");
        // The view's signal is reached by name and the result of invokeMethod() is dropped, so a
        // renamed signal would show up only as a failed expectation later.
        QMetaObject::invokeMethod(view, "agentChanged", Q_ARG(QString, QString::fromLatin1(text)));
    }
    void submit(const char* text) { m_view->submit(text); }
    QJsonObject authInfo() const { return authInfoAt(-1); }
    // The values last set on the authentication info, before the call with index `before` (-1: all).
    QJsonObject authInfoAt(int before) const
    {
        QJsonObject info;
        // The authentication info is rebuilt by replaying the recorded calls in order, which shows
        // what is in force at a given moment and not merely what was once set.
        const QList<QJsonObject> lines = const_cast<WizardSession&>(wizard).scenario().journal();
        for (int i = 0; i < lines.size() && (before < 0 || i < before); ++i) {
            const QString call = lines[i].value("call").toString();
            const QJsonArray args = lines[i].value("args").toArray();
            // A clear discards everything before it, so an empty result means nothing was set
            // since. Otherwise the name after the prefix becomes the key: ZlvZRAuthInfo_SetUser
            // with "admin1" as second argument gives "User": "admin1", and a later call replaces
            // an earlier one.
            if (call == "ZlvZRAuthInfo_Clear")
                info = QJsonObject();
            else if (call.startsWith("ZlvZRAuthInfo_Set"))
                info.insert(call.mid(int(strlen("ZlvZRAuthInfo_Set"))), args.at(1));
        }
        return info;
    }

    WizardSession wizard;
    // Borrowed, and null if the session failed to start.
    CWPConnectViaNetwork* page = nullptr;
    QQuickItem* view = nullptr;
    // Goes before the wizard.
    std::unique_ptr<NetworkPageView> m_view;
};

TEST(WPConnectViaNetwork, DiscoveryListsEachAgentOnce)
{
    // In the order delivered: two agents, the first again under another name, a foreign endpoint,
    // an agent of other modes, a withdrawal of an address never listed, and the older agent's own.
    NetworkPage net("", R"("udp": {"whoishere": [
        {"packet": 0, "addr": "192.0.2.7", "host": "PC1", "proto": 9, "delay_ms": 0},
        {"packet": 2, "addr": "192.0.2.8", "host": "OLD", "proto": 8, "delay_ms": 10},
        {"packet": 2, "addr": "192.0.2.7", "host": "RENAMED", "proto": 8, "delay_ms": 20},
        {"packet": 0, "addr": "192.0.2.9", "host": "CLIENT", "endpoint": 1, "delay_ms": 30},
        {"packet": 0, "addr": "192.0.2.10", "host": "USBONLY", "modes": 2, "delay_ms": 40},
        {"packet": 1, "addr": "192.0.2.11", "delay_ms": 50},
        {"packet": 2, "addr": "192.0.2.12", "host": "GONE", "delay_ms": 60},
        {"packet": 1, "addr": "192.0.2.12", "delay_ms": 70}]})");
    ASSERT_TRUE(net.ready());
    // Two rows can already be there after 10 ms, before the entries that must be ignored have
    // arrived. That is why the list is read again after the wait.
    ASSERT_TRUE(settle([&] { return net.page->agentList().size() == 2; }));
    // Wait past the last delivery, then read the rows the view holds.
    QTest::qWait(300);
    const QList<QObject*> rows = net.page->agentList();
    ASSERT_EQ(rows.size(), 2);
    // The page's list and the number of rows in the QML list are checked separately, as one could
    // change without the other following.
    EXPECT_EQ(net.shownRows(), 2);
    EXPECT_EQ(rows[0]->property("name").toString(), "PC1");
    EXPECT_EQ(rows[0]->property("ip").toString(), "192.0.2.7");
    EXPECT_TRUE(rows[0]->property("enabled").toBool());
    EXPECT_EQ(rows[1]->property("name").toString(), "OLD");
    // Protocol 8 makes the row disabled, protocol 9 leaves it enabled.
    EXPECT_FALSE(rows[1]->property("enabled").toBool()) << "an older protocol is flagged, still listed";
    EXPECT_EQ(net.wizard.scenario().calls("ZlvZRVUdpWhoIsHere_Lookup").size(), 1) << "one lookup per entry";
}

TEST(WPConnectViaNetwork, PasscodeOfferFollowsTheViewState)
{
    NetworkPage net("");
    ASSERT_TRUE(net.ready());
    EXPECT_EQ(net.state(), "usePasscode");
    const QString first = net.view->property("passcode").toString();
    // The passcode is compared as text, so leading zeros count towards the six digits.
    EXPECT_TRUE(QRegularExpression("^[0-9]{6}$").match(first).hasMatch()) << first.toStdString();
    EXPECT_FALSE(net.view->property("downloadAgentUrl").toString().contains("@LOCALE@"));

    // Leaving and re-entering the state gives the three calls counted below: the offer made on
    // entry, its withdrawal, and the second offer.
    net.setState("useIPAddress");
    net.setState("usePasscode");
    const QString second = net.view->property("passcode").toString();
    EXPECT_NE(first, second) << "every offer is new";
    // One offer per entry into "usePasscode", one withdrawal on leaving it; never the digits in the log.
    EXPECT_EQ(net.wizard.scenario().calls("ZlvZRVUdpPasscode_Set").size(), 3);
    // Both passcodes are looked for, the withdrawn one as well as the current one.
    EXPECT_FALSE(net.wizard.log.contains(first));
    EXPECT_FALSE(net.wizard.log.contains(second));
}

// A passcode that answered all the asks it may pairs no more: the view says so instead of showing
// it, and a new one is offered only when the user asks for it.
TEST(WPConnectViaNetwork, SpentPasscodeIsShownAnewOnRequest)
{
    // The scenario reports the offer as spent at once, without any request to connect.
    NetworkPage net("", R"("udp": {"passcode": [{"spent": 1, "delay_ms": 0}]})");
    ASSERT_TRUE(net.ready());
    const QString first = net.view->property("passcode").toString();
    // The report arrives through the event loop, so it has to be waited for.
    ASSERT_TRUE(settle([&] { return net.view->property("passcodeSpent").toBool(); }));
    EXPECT_TRUE(net.wizard.log.contains("The passcode on offer was asked for too often: it pairs no more until a new one is shown"));
    // isVisible() also depends on the parent items, so this tells what the user can really see.
    const auto shown = [&](const char* name) { return net.view->findChild<QQuickItem*>(name)->isVisible(); };
    EXPECT_FALSE(shown("passcodeText"));
    EXPECT_TRUE(shown("passcodeSpentText"));
    EXPECT_EQ(net.wizard.scenario().calls("ZlvZRVUdpPasscode_Set").size(), 1) << "no new offer by itself";

    // The request is checked without settle(): the page has to replace the passcode before
    // invokeMethod() returns.
    QMetaObject::invokeMethod(net.view, "newPasscodeRequested");
    EXPECT_FALSE(net.view->property("passcodeSpent").toBool());
    EXPECT_TRUE(shown("passcodeText"));
    EXPECT_NE(net.view->property("passcode").toString(), first);
    // Only one call more than before: the spent passcode is replaced directly, without a separate
    // withdrawal.
    EXPECT_EQ(net.wizard.scenario().calls("ZlvZRVUdpPasscode_Set").size(), 2);
}

TEST(WPConnectViaNetwork, NextNeedsAnAddressOutsideThePasscodeState)
{
    // The connection itself fails, before any handshake. The delay leaves time to observe the page
    // while it is connecting.
    NetworkPage net(R"("ZlvZRVMigration_ConnectComputer": [[1, "0x8B01015", 200]])");
    ASSERT_TRUE(net.ready());
    QMetaObject::invokeMethod(net.view, "agentChanged", Q_ARG(QString, "192.0.2.7"));
    EXPECT_FALSE(net.page->isComplete()) << "usePasscode";
    // The last row must be valid, because its address is still chosen when goNext() is called and
    // is the one expected in the configuration below.
    const struct {
        const char* text;
        bool valid;
    } rows[] = {{"192.0.2.7", true}, {"192.0.2", false}, {"host.example", false}, {"", false}, {"10.0.0.1", true}};
    for (const auto& row : rows) {
        net.chooseAddress(row.text);
        EXPECT_EQ(net.page->isComplete(), row.valid) << row.text;
    }
    MessageBoxResponder boxes;
    // Starts the attempt and returns while it is still running, so the state during the connection
    // can be checked directly.
    net.wizard.ctrl()->goNext();
    EXPECT_TRUE(net.connecting());
    EXPECT_FALSE(net.page->isComplete()) << "while connecting";
    ASSERT_TRUE(settle([&] { return !boxes.boxes().isEmpty(); }));
    EXPECT_EQ(boxes.boxes()[0].message, kConnectionError);
    EXPECT_TRUE(boxes.boxes()[0].description.contains(kPorts)) << boxes.boxes()[0].description.toStdString();
    EXPECT_FALSE(net.connecting());
    EXPECT_TRUE(net.page->isComplete()) << "the user can try again";
    EXPECT_EQ(net.page->GetPageState(), PS_EXECUTING);

    // What the attempt configured: the typed address, the agent's port, TLS, user and password.
    const QList<QJsonObject> configure = net.wizard.scenario().calls("ZlvZRAgent_Configure");
    // One call each for address, port and TLS; the fixed count also shows that the attempt was
    // configured only once.
    ASSERT_EQ(configure.size(), 3);
    EXPECT_EQ(configure[0].value("args").toArray().at(2).toString(), "10.0.0.1");
    EXPECT_EQ(configure[1].value("args").toArray().at(2).toInt(), 1622);
    EXPECT_EQ(configure[2].value("args").toArray().at(2).toInt(), 2);
    EXPECT_EQ(net.authInfo().value("AuthType").toInt(), 1);
}

// Four attempts, three dialogs, two boxes. The first attempt goes out without credentials and its
// refusal opens the dialog silently. The refusals of "wrong" and of "user1" each show a box before
// the next dialog, and the fourth attempt is accepted.
TEST(WPConnectViaNetwork, CredentialsLoopUntilTheAgentAcceptsThem)
{
    // The number after # selects the answer for that call, so each attempt gets its own outcome.
    // Only after the accepted handshake does the page go on to initialise the computer.
    NetworkPage net(R"(
        "ZlvZRVMigration_ConnectComputer#1": [[1, "0x8000000", 0], [3, "0x8B1A002", 0]],
        "ZlvZRVMigration_ConnectComputer#2": [[1, "0x8000000", 0], [3, "0x8B1A002", 0]],
        "ZlvZRVMigration_ConnectComputer#3": [[1, "0x8000000", 0], [3, "0x8B1A004", 0]],
        "ZlvZRVMigration_ConnectComputer#4": [[1, "0x8000000", 0], [3, "0x8000000", 0]],
        "ZlvZRVMigration_InitializeComputer": [[5, "0x8000000", 0]])");
    ASSERT_TRUE(net.ready());
    MessageBoxResponder boxes;
    DialogResponder dialogs;
    // Answers are used in the order they are queued, one for each dialog.
    dialogs.answer(DialogResponder::credentials("ACME\\admin1", "wrong"));
    dialogs.answer(DialogResponder::credentials("user1", "user1pass"));
    dialogs.answer(DialogResponder::credentials("admin1", "right"));
    net.submit("192.0.2.7");
    ASSERT_TRUE(settle([&] { return net.page->GetPageState() == PS_COMPLETED; }));

    ASSERT_EQ(dialogs.shown.size(), 3);
    EXPECT_EQ(dialogs.shown[0].entry, "") << "the first attempt carried no user";
    EXPECT_EQ(dialogs.shown[0].focus, "m_lnUsername");
    // With no user name entered there is nothing to submit.
    EXPECT_FALSE(dialogs.shown[0].okEnabled);
    EXPECT_TRUE(dialogs.shown[0].title.contains("\"SRC1\""));
    EXPECT_EQ(dialogs.shown[1].entry, "ACME\\admin1") << "the refused entry comes back";
    // The user name is already filled in, so typing goes straight to the password, which is
    // selected for replacement.
    EXPECT_EQ(dialogs.shown[1].focus, "m_lnPassword");
    EXPECT_TRUE(dialogs.shown[1].passwordSelected);
    // No box before the first dialog; a box before each later one, by the refusal.
    ASSERT_EQ(boxes.boxes().size(), 2);
    EXPECT_EQ(boxes.boxes()[0].message, kInvalid);
    EXPECT_EQ(boxes.boxes()[1].message, kNotAdmin);

    const QJsonObject auth = net.authInfo();
    EXPECT_EQ(auth.value("AuthType").toInt(), 1);
    EXPECT_EQ(auth.value("User").toString(), "admin1");
    // The first entry had the domain ACME. An empty domain here shows that it does not linger when
    // a later entry has none.
    EXPECT_EQ(auth.value("Domain").toString(), "");
    // The journal holds a mask instead of the password; the loop below checks that the log does
    // not contain any of the three either.
    EXPECT_EQ(auth.value("Password").toString(), "***");
    EXPECT_EQ(net.wizard.scenario().calls("ZlvZRVMigration_ConnectComputer").size(), 4);
    for (const char* secret : {"wrong", "user1pass", "right"})
        EXPECT_FALSE(net.wizard.log.contains(secret)) << secret;
}

TEST(WPConnectViaNetwork, CancelledCredentialsRollThePageBack)
{
    NetworkPage net(R"("ZlvZRVMigration_ConnectComputer": [[1, "0x8000000", 0], [3, "0x8B1A002", 0]])");
    ASSERT_TRUE(net.ready());
    DialogResponder dialogs;
    dialogs.cancel();
    net.submit("192.0.2.7");
    // The page looks for agents once per entry, so a second lookup means that it was left and
    // entered again. Waiting for the end of the rollback as well keeps the checks below from
    // seeing a state in between.
    ASSERT_TRUE(settle([&] { return dialogs.shown.size() == 1 && !net.wizard.ctrl()->isRollingBack() &&
                                    net.wizard.scenario().calls("ZlvZRVUdpWhoIsHere_Lookup").size() == 2; }));
    EXPECT_EQ(net.wizard.ctrl()->currentPageId(), WP_CONNECT_VIA_NETWORK);
    EXPECT_EQ(net.page->GetPageState(), PS_EXECUTING) << "entered again";
    EXPECT_TRUE(net.authInfo().isEmpty()) << "the authentication info is cleared";
}

// Message and log line must be empty strings, not null, when nothing is expected: the test reads
// their first character.
struct HandshakeCase {
    const char* name;
    const char* status;
    const char* message;      // empty: no box
    const char* logLine;
};

void PrintTo(const HandshakeCase& c, std::ostream* os)
{
    *os << c.name;
}

class WPConnectViaNetworkHandshake : public testing::TestWithParam<HandshakeCase> {};

TEST_P(WPConnectViaNetworkHandshake, GivesUpWithItsMessage)
{
    const HandshakeCase& c = GetParam();
    // The status is spliced into the answer to the handshake; the connection before it succeeds in
    // each case.
    NetworkPage net(QByteArray(R"("ZlvZRVMigration_ConnectComputer": [[1, "0x8000000", 0], [3, ")") + c.status +
                    R"(", 0]])");
    ASSERT_TRUE(net.ready());
    MessageBoxResponder boxes;
    net.submit("192.0.2.7");
    // The second lookup marks the return to the page. It is used here because two of the cases
    // show no box that could be waited for.
    ASSERT_TRUE(settle([&] { return net.wizard.scenario().calls("ZlvZRVUdpWhoIsHere_Lookup").size() == 2; }));
    if (*c.message) {
        ASSERT_EQ(boxes.boxes().size(), 1);
        EXPECT_EQ(boxes.boxes()[0].message, c.message);
    } else {
        EXPECT_TRUE(boxes.boxes().isEmpty());
    }
    if (*c.logLine) {
        EXPECT_TRUE(net.wizard.log.contains(c.logLine));
    }
    // These statuses end the attempt, unlike refused credentials, which lead to another
    // connection.
    EXPECT_EQ(net.wizard.scenario().calls("ZlvZRVMigration_ConnectComputer").size(), 1);
}

// The log prints the status in lower case, so 0x8B1A016 in the scenario is expected as 0x8b1a016.
INSTANTIATE_TEST_SUITE_P(
    Statuses, WPConnectViaNetworkHandshake,
    testing::Values(HandshakeCase{"BuildMismatch", "0x8B16009", "Zolvane Relocor has detected that Zolvane Relocor Agent "
                                                                "has a build number other than Zolvane Relocor.", ""},
                    HandshakeCase{"PasscodeRefused", "0x8B1A016", "", "Handshake passcode error, 0x8b1a016"},
                    HandshakeCase{"Unknown", "0x8B17049", "", "Unknown handshake error, 0x8b17049"}),
    [](const testing::TestParamInfo<HandshakeCase>& info) { return std::string(info.param.name); });

TEST(WPConnectViaNetwork, OlderProtocolReconnectsOnTheSameAttempt)
{
    // The first handshake is answered with the status for an older protocol and the second is
    // accepted. The test submits only once, so the page has to reconnect by itself.
    NetworkPage net(R"(
        "ZlvZRVMigration_ConnectComputer#1": [[1, "0x8000000", 0], [3, "0x8B1600B", 0]],
        "ZlvZRVMigration_ConnectComputer#2": [[1, "0x8000000", 0], [3, "0x8000000", 0]],
        "ZlvZRVMigration_InitializeComputer": [[5, "0x8000000", 0]])");
    ASSERT_TRUE(net.ready());
    net.submit("192.0.2.7");
    ASSERT_TRUE(settle([&] { return net.page->GetPageState() == PS_COMPLETED; }));
    const QList<QJsonObject> configure = net.wizard.scenario().calls("ZlvZRAgent_Configure");
    // Three calls from the first connection plus one for the protocol version: the reconnection
    // keeps the address, port and TLS settings already made.
    ASSERT_EQ(configure.size(), 4);
    EXPECT_EQ(configure[3].value("args").toArray().at(1).toInt(), ZRV_AGENT_PARAM_USED_PROTOCOL_VERSION);
    EXPECT_EQ(configure[3].value("args").toArray().at(2).toInt(), 8);
    const QList<QJsonObject> types = net.wizard.scenario().calls("ZlvZRVMigration_SetType");
    ASSERT_FALSE(types.isEmpty());
    // The type is set more than once, so only the last value counts; it has to be the one for the
    // older agent.
    EXPECT_EQ(types.last().value("args").toArray().at(1).toInt(), MT_P2V_WITHIN_NET_NO_RSM);
}

TEST(WPConnectViaNetwork, PasscodeRequestConnectsWithItsProof)
{
    // Two requests for the offer: the second comes while the first attempt runs.
    NetworkPage net(R"("ZlvZRVMigration_ConnectComputer": [[1, "0x8000000", 0], [3, "0x8000000", 0]],
                       "ZlvZRVMigration_InitializeComputer": [[5, "0x8000000", 400]])",
                    R"("udp": {"passcode": [
            {"addr": "192.0.2.7", "port": 1700, "digest": "ZGlnZXN0", "salt": "c2FsdA==", "delay_ms": 0},
            {"addr": "192.0.2.8", "port": 1622, "digest": "b3RoZXI=", "salt": "b3RoZXI=", "delay_ms": 150}]})");
    // Nothing is submitted here: the incoming request alone starts the connection.
    ASSERT_TRUE(net.ready());
    ASSERT_TRUE(settle([&] { return net.page->GetPageState() == PS_COMPLETED; }));
    // The second request arrives at 150 ms, while the first attempt is still waiting for its
    // initialisation, and must be dropped, not queued.
    EXPECT_TRUE(net.wizard.log.contains(
        "Ignoring 'connect with the passcode' request, connection is already in progress."));
    EXPECT_EQ(net.wizard.scenario().calls("ZlvZRVMigration_ConnectComputer").size(), 1);
    const QList<QJsonObject> configure = net.wizard.scenario().calls("ZlvZRAgent_Configure");
    ASSERT_EQ(configure.size(), 3);
    EXPECT_EQ(configure[0].value("args").toArray().at(2).toString(), "192.0.2.7");
    // The port comes from the request and not from the usual 1622, which the ignored request
    // carries.
    EXPECT_EQ(configure[1].value("args").toArray().at(2).toInt(), 1700);
    const QJsonObject auth = net.authInfo();
    // A connection by passcode uses type 4 with digest and salt, where one by address uses type 1
    // with user and password. The digest is masked in the journal, so its value cannot be
    // compared.
    EXPECT_EQ(auth.value("AuthType").toInt(), 4);
    EXPECT_EQ(auth.value("Digest").toString(), "***");
    EXPECT_TRUE(auth.contains("Salt"));
}

// `description` is only the beginning of the expected text, since the comparison uses
// startsWith().
struct InitCase {
    const char* status;
    const char* description;
};

TEST(WPConnectViaNetwork, InitialisationFailuresExplainAndDisconnect)
{
    const InitCase rows[] = {
        {"0x8B17037", "The necessary drivers for Zolvane Relocor Agent could not be found."},
        {"0x8B17039", "You do not have the permission to access the source computer hard disks."},
        {"0x8B1703C", "Zolvane Relocor Agent cannot access the required libraries."},
        {"0x8B1703D", "Please contact the Zolvane support team for assistance."},
    };
    for (const InitCase& row : rows) {
        // A new page for each row, so the calls counted below belong to this failure alone.
        NetworkPage net(QByteArray(R"("ZlvZRVMigration_ConnectComputer": [[1, "0x8000000", 0], [3, "0x8000000", 0]],
                                      "ZlvZRVMigration_InitializeComputer": [[5, ")") + row.status + R"(", 0]])");
        ASSERT_TRUE(net.ready());
        MessageBoxResponder boxes;
        net.submit("192.0.2.7");
        ASSERT_TRUE(settle([&] { return !boxes.boxes().isEmpty(); })) << row.status;
        EXPECT_TRUE(boxes.boxes()[0].description.startsWith(row.description)) << boxes.boxes()[0].description.toStdString();
        // The connection had been accepted, so a failed initialisation must also close it, exactly
        // once.
        ASSERT_TRUE(settle([&] { return net.wizard.scenario().calls("ZlvZRVMigration_CloseComputer").size() == 1; }));
        EXPECT_EQ(net.page->GetPageState(), PS_EXECUTING) << row.status;
    }
}

TEST(WPConnectViaNetwork, DestroyedPageGetsNoLateEvents)
{
    // Announcements keep coming after the page is gone; nothing may reach it.
    QByteArray many = R"("udp": {"whoishere": [)";
    // Builds 40 announcements 5 ms apart, from 0 to 195 ms, each with its own address; the comma
    // is left out before the first.
    for (int i = 0; i < 40; ++i)
        many += QByteArray(i ? "," : "") + R"({"addr": "192.0.2.)" + QByteArray::number(i + 1) + R"(", "host": "H", "delay_ms": )" +
                QByteArray::number(i * 5) + "}";
    many += "]}";
    auto net = std::make_unique<NetworkPage>("", many);
    ASSERT_TRUE(net->ready());
    // Roughly the first dozen announcements arrive while the page lives; the rest fall due after
    // it is deleted.
    QTest::qWait(60);
    // The view goes before the page it displays. After the delete, net->page is left dangling, so
    // nothing below may use it.
    net->m_view->view.reset();
    delete net->page;
    // Outlasts the last announcement at 195 ms. The test passes if none of them touches the
    // deleted page, which would show as a crash.
    QTest::qWait(300);
    SUCCEED();
}

// ---- The credentials dialog ----

TEST(ClientAuthDlg, SplitsTheEntryAtTheFirstBackslash)
{
    // Only the first backslash separates: "a\b\c" gives the domain "a" and the user "b\c". Without
    // a backslash the whole entry is the user, and either part may be empty.
    const struct {
        const char* entry;
        const char* domain;
        const char* user;
    } rows[] = {{"dom\\user", "dom", "user"}, {"\\user", "", "user"}, {"dom\\", "dom", ""},
                {"a\\b\\c", "a", "b\\c"},     {"user", "", "user"}};
    for (const auto& row : rows) {
        CClientAuthDlg dialog("App", "host", nullptr);
        dialog.findChild<QLineEdit*>("m_lnUsername")->setText(row.entry);
        QString user, domain, password;
        dialog.getCredentials(user, domain, password);
        EXPECT_EQ(domain, row.domain) << row.entry;
        EXPECT_EQ(user, row.user) << row.entry;
        // Back through setCredentials the entry is the same.
        CClientAuthDlg again("App", "host", nullptr);
        again.setCredentials(user, domain, password);
        if (QByteArray(row.entry) != "\\user") {
            EXPECT_EQ(again.findChild<QLineEdit*>("m_lnUsername")->text(), row.entry);
        }
    }
}

TEST(ClientAuthDlg, OkNeedsAUserAndThePasswordStaysHidden)
{
    CClientAuthDlg dialog("App", "PC1", nullptr);
    EXPECT_EQ(dialog.windowTitle(), "App");
    EXPECT_EQ(dialog.findChild<QLabel*>("m_lblTitle")->text(),
              "To establish connection to \"PC1\", specify the remote computer user credentials:");
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowContextHelpButtonHint);
    auto* password = dialog.findChild<QLineEdit*>("m_lnPassword");
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    // The button box keeps ownership of the button; it is fetched once and its state is read after
    // each change.
    QPushButton* ok = dialog.findChild<QDialogButtonBox*>("m_dlgButtonBox")->button(QDialogButtonBox::Ok);
    QLineEdit* user = dialog.findChild<QLineEdit*>("m_lnUsername");
    // Typed as key events, the way a user does it, so OK has to follow the editing itself. Two
    // backspaces then remove the two characters.
    QTest::keyClicks(user, "ab");
    EXPECT_TRUE(ok->isEnabled());
    QTest::keyClick(user, Qt::Key_Backspace);
    QTest::keyClick(user, Qt::Key_Backspace);
    EXPECT_FALSE(ok->isEnabled()) << "deleting everything disables OK";
}

} // namespace
