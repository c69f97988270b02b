// The automatic logon page over the scenario backend, its view loaded from the product's QML: the
// user shown and whether the password is known, Next with a known password, a typed password
// checked on the source (wrong, then right), an unchecked box, an empty user, the failures of the
// credentials reads, the lost connection, and no password in the trace log or the journal. Then
// the view alone: the password area's states and what returns it to "enterPassword".

#include "WizardSession.h"

#include "RelocorGUI/WPEnableAutoLogon.h"
#include "RelocorGUI/WizardPageId.h"

#include "agent/app/kit/MessageBoxes.h"
#include "platform/zlvgui/DeclarativeWidgets.h"
#include "testsupport/TestFiles.h"

#include <QJsonArray>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Upper limit for each wait on the event loop. The waits end as soon as their condition holds, so
// the full 20 seconds pass only when a test is failing.
const int kWaitMs = 20000;

// A source computer named PC1; `computer` adds members.
QByteArray source(const QByteArray& computer, const QByteArray& rest = QByteArray())
{
    // The fixed name member ends in a comma, so `computer` must hold at least one JSON member,
    // written without outer braces. `rest` is handed on unchanged and carries further sections
    // such as "notify" or "results".
    return scenarioWith(R"("name": "PC1", )" + computer, rest);
}

// The page of an agent-side wizard, entered in a migration of `type` (1 network, 2 USB), with its
// view.
class AutoLogonPage {
public:
    // Failures do not throw: an unusable wizard, a page of another class or a view that does not
    // load leaves `page` or `view` null. Tests must therefore assert ready() before they touch
    // either.
    AutoLogonPage(int type, const QByteArray& scenario) : wizard(WizardSide::Agent, WizardFlags::AgentDefaults, scenario)
    {
        DeclarativeWidgets::initialize();
        if (wizard.initResult != 0)
            return;
        // The type has to be set before the page is entered, because entry depends on it: a
        // network migration reads the connection's credentials there, a USB one does not.
        ZlvZRVMigration_SetType(wizard.logic()->GetMigrationHandle(), type);
        wizard.logic()->TurnClientNotifications(true);
        page = qobject_cast<CWPEnableAutoLogon*>(wizard.page(WP_ENABLE_AUTO_LOGON));
        // Without a page the URL is empty, so creation gives null and ready() reports false
        // instead of a null page being dereferenced.
        QQmlComponent component(&engine, page ? page->pageQml() : QUrl());
        view.reset(qobject_cast<QQuickItem*>(component.create()));
        if (!view)
            qWarning("%s", qPrintable(component.errorString()));
        if (page && view) {
            // Entry comes first, then the page is given its view. After this pair the tests can
            // read `userName` and `passwordRequired` from the view.
            page->enterPage(GUI::ForwardDirection);
            page->processPageContentChange(view.get());
        }
    }
    // The view goes first, while the page, the wizard and the engine still exist. Notifications
    // are turned off under the same condition under which the constructor went on to turn them on.
    ~AutoLogonPage()
    {
        view.reset();
        if (wizard.initResult == 0)
            wizard.logic()->TurnClientNotifications(false);
    }

    bool ready() const { return page && view; }
    QString passwordState() const { return view->property("passwordState").toString(); }
    // Stands in for the user's input by writing the view's properties. `password` is UTF-8.
    // Changing it also puts the password area back to "enterPassword", so call this before
    // CommitPage, not during a check.
    void check(bool on, const char* password = "")
    {
        view->setProperty("autoLogonChecked", on);
        view->setProperty("password", QString::fromUtf8(password));
    }
    // Counts since the wizard was started, so calls made while the page was being entered are
    // included.
    int calls(const char* name) { return wizard.scenario().calls(name).size(); }
    // The automatic-logon resource as the library holds it, exact length.
    QByteArray resource() const
    {
        // `size` goes in as the capacity of the buffer and comes back as the length used. The
        // result is cut to that length because the data has zero bytes inside it. A failed read
        // gives an empty array, which the tests take as "nothing stored".
        char buffer[256];
        ZLV_UINT32 size = sizeof buffer;
        const ZLV_INT32 rc = zragent_test_reconfig_resource(const_cast<WizardSession&>(wizard).logic()->GetMigrationHandle(),
                                                            OA_RSRC_AUTOLOGON_USER_INFO, buffer, &size);
        return rc == ZRV_S_OK ? QByteArray(buffer, int(size)) : QByteArray();
    }
    QList<int> actions()
    {
        // Collects the second argument of each recorded call, in call order. An empty list means
        // that no action was added to the reconfiguration.
        QList<int> added;
        for (const QJsonObject& call : wizard.scenario().calls("ZlvZRVReconfigParams_AddReconfigAction"))
            added << call.value("args").toArray().at(1).toInt();
        return added;
    }

    // Members are destroyed in reverse order, so the wizard outlives the engine, and the engine
    // outlives the view created from it. Keep this order.
    WizardSession wizard;
    QQmlEngine engine;
    std::unique_ptr<QQuickItem> view;
    CWPEnableAutoLogon* page = nullptr;
};

TEST(AutoLogonPage, UserShownAndWhetherThePasswordIsKnown)
{
    // `known` is expected only for a network migration whose connection has auth type 1 and the
    // same user as the computer. Case is ignored, and a domain equal to the computer's name counts
    // as none: "jdoe" in "PC1" matches "JDOE" in "pc1", and is shown as plain "jdoe".
    const struct {
        const char* name;
        int type;
        QByteArray computer;
        QString shown;
        bool known;
    } cases[] = {
        {"DomainOfTheComputerDropped", 2, R"("user": {"name": "jdoe", "domain": "pc1"})", "jdoe", false},
        {"DomainKept", 2, R"("user": {"name": "jdoe", "domain": "ACME"})", "ACME\\jdoe", false},
        {"PrincipalNameWins", 2, R"("user": {"name": "jdoe", "domain": "ACME", "principal": "jdoe@acme.example"})",
         "jdoe@acme.example", false},
        {"DisplayName", 2, R"("user": {"name": "jdoe", "displayName": "John Doe"})", "John Doe (jdoe)", false},
        {"DisplayNameOfTheUserName", 2, R"("user": {"name": "jdoe", "displayName": "jdoe"})", "jdoe", false},
        {"DisplayNameOtherCase", 2, R"("user": {"name": "jdoe", "displayName": "JDoe"})", "JDoe (jdoe)", false},
        {"ConnectedAsTheUser", 1,
         R"("user": {"name": "jdoe", "domain": "acme"}, "auth": {"type": 1, "user": "jdoe", "domain": "ACME", "password": "pw"})",
         "acme\\jdoe", true},
        {"ConnectedAsTheComputersUser", 1,
         R"("user": {"name": "jdoe", "domain": "PC1"}, "auth": {"type": 1, "user": "JDOE", "domain": "pc1"})", "jdoe", true},
        {"ConnectedByPrincipalName", 1,
         R"("user": {"name": "jdoe", "domain": "ACME", "principal": "jdoe@acme.example"}, "auth": {"type": 1, "user": "JDoe@Acme.Example"})",
         "jdoe@acme.example", true},
        {"ConnectedAsAnotherUser", 1,
         R"("user": {"name": "jdoe", "domain": "ACME"}, "auth": {"type": 1, "user": "admin", "domain": "ACME"})",
         "ACME\\jdoe", false},
        {"ConnectedByPasscode", 1, R"("user": {"name": "jdoe"}, "auth": {"type": 4, "user": "jdoe"})", "jdoe", false},
        {"ConnectedWithoutUser", 1, R"("user": {"name": ""}, "auth": {"type": 1})", "", false},
        {"UsbAsksAlways", 2, R"("user": {"name": "jdoe"}, "auth": {"type": 1, "user": "jdoe"})", "jdoe", false},
    };
    for (const auto& c : cases) {
        // Each row gets its own wizard, so the call counts below start from zero.
        AutoLogonPage p(c.type, source(c.computer));
        ASSERT_TRUE(p.ready()) << c.name;
        EXPECT_EQ(QString("Automatic Logon"), p.page->title());
        EXPECT_EQ(c.shown, p.view->property("userName").toString()) << c.name;
        EXPECT_EQ(!c.known, p.view->property("passwordRequired").toBool()) << c.name;
        // For USB the connection's credentials must not be read at all, even in the last row,
        // where they would match the user.
        EXPECT_EQ(c.type == 1 ? 1 : 0, p.calls("ZlvZRAgent_GetAuthInfo")) << c.name;
    }
}

TEST(AutoLogonPage, KnownPasswordGoesIntoTheReconfiguration)
{
    // The two domains differ in case on purpose: the checks below show that the stored one is the
    // connection's "ACME", not the computer's "acme".
    AutoLogonPage p(1, source(R"("user": {"name": "jdoe", "domain": "acme"},
                                "auth": {"type": 1, "user": "jdoe", "domain": "ACME", "password": "Conn3ction-pw"})"));
    ASSERT_TRUE(p.ready());
    EXPECT_FALSE(p.view->findChild<QQuickItem*>("passwordArea")->isVisible());
    p.check(true);
    // With a known password the commit finishes inside the call: it returns true at once and no
    // credentials check is started on the source.
    EXPECT_TRUE(p.page->CommitPage());
    EXPECT_EQ(PS_COMPLETED, p.page->GetPageState());
    EXPECT_EQ(0, p.calls("ZlvZRVMigration_CheckCredentials"));
    EXPECT_EQ(QList<int>{OA_ENABLE_AUTOLOGON}, p.actions());
    // User, domain and password are separated by zero bytes, with none after the last: 4 + 1 + 4 +
    // 1 + 13 = 23. The length is given explicitly because the literal would otherwise end at its
    // first zero.
    EXPECT_EQ(QByteArray("jdoe\0ACME\0Conn3ction-pw", 23), p.resource());
    EXPECT_EQ(1, p.wizard.log.count("Add autologon info: user - 'jdoe', domain - 'ACME'."));
    EXPECT_EQ(WP_EXCLUDE_DOCS_MIGRATION, p.page->GetNextPageId());
}

TEST(AutoLogonPage, TypedPasswordIsCheckedOnTheSource)
{
    const char typed[] = "Wr0ng-typed";
    // Ends in a two-byte UTF-8 letter, so a conversion to another encoding on the way to the
    // resource would change the stored bytes.
    const char right[] = "R1ght-typed\xC3\xA9";
    // Auth type 4 leaves the password unknown, so the page must ask for it. The "#1" and "#2" keys
    // give each check its own answer: the first carries an error, the second lets the page
    // complete.
    AutoLogonPage p(1, source(R"("user": {"name": "jdoe", "domain": "PC1", "displayName": "John Doe"},
                                "auth": {"type": 4, "user": "passcode"})",
                           R"("notify": {"ZlvZRVMigration_CheckCredentials#1": [[17, "0x8B1A002", 20]],
                                         "ZlvZRVMigration_CheckCredentials#2": [[17, "0x8000000", 20]]})"));
    ASSERT_TRUE(p.ready());
    EXPECT_TRUE(p.view->property("passwordRequired").toBool());
    // Created before the first commit so that no pageFinished signal can be missed.
    QSignalSpy finished(p.page, &CAbstractWizardPage::pageFinished);

    p.check(true, typed);
    // False here means "not yet": the check is running, and its result arrives later as a
    // notification while the event loop runs.
    EXPECT_FALSE(p.page->CommitPage());
    EXPECT_EQ("checkingPassword", p.passwordState());
    EXPECT_EQ(1, p.calls("ZlvZRVMigration_CheckCredentials"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.passwordState() == "wrongPassword"; }, kWaitMs));
    // A wrong password leaves the page executing with nothing added, so the same page can be
    // committed again.
    EXPECT_EQ(PS_EXECUTING, p.page->GetPageState());
    EXPECT_EQ(1, p.wizard.log.count("Checking credentials for enabling autologon failed, errCode 8B1A002"));
    EXPECT_TRUE(p.actions().isEmpty());

    // Editing the password alone clears the error state; the test does not set `passwordState`
    // itself.
    p.view->setProperty("password", QString::fromUtf8(right));
    EXPECT_EQ("enterPassword", p.passwordState());
    EXPECT_FALSE(p.page->CommitPage());
    // The second commit also returns false; completion is announced by the signal, not by the
    // return value.
    ASSERT_TRUE(finished.wait(kWaitMs));
    EXPECT_EQ(PS_COMPLETED, p.page->GetPageState());
    EXPECT_EQ(QList<int>{OA_ENABLE_AUTOLOGON}, p.actions());
    // The domain is empty because "PC1" is the computer itself, which leaves two zeros in a row: 4
    // + 1 + 0 + 1 + 13 = 19 bytes.
    EXPECT_EQ(QByteArray("jdoe\0\0R1ght-typed\xC3\xA9", 19), p.resource());
    // The credentials checked were the current user's, the domain of the computer dropped.
    const QList<QJsonObject> users = p.wizard.scenario().calls("ZlvZRAuthInfo_SetUser");
    // One SetUser call for each of the two checks; index 1 belongs to the second.
    ASSERT_EQ(2, users.size());
    EXPECT_EQ("jdoe", users[1].value("args").toArray().at(1).toString());
    EXPECT_EQ("", p.wizard.scenario().calls("ZlvZRAuthInfo_SetDomain")[1].value("args").toArray().at(1).toString());

    // Neither password reached the trace log or the journal.
    const QByteArray journal = readFile(p.wizard.scenario().journalPath());
    EXPECT_FALSE(journal.isEmpty());
    // The plain ASCII part of the right password is searched for as well, since the full one would
    // be missed if its last letter were written in escaped form.
    for (const char* secret : {typed, right, "R1ght-typed"}) {
        EXPECT_FALSE(p.wizard.log.contains(QString::fromUtf8(secret))) << secret;
        EXPECT_FALSE(journal.contains(secret)) << secret;
    }
    // The mask must be present: it shows that a hidden value was journaled, so the searches above
    // did not pass merely because nothing was recorded.
    EXPECT_TRUE(journal.contains(R"("***")"));
}

TEST(AutoLogonPage, UncheckedBoxTouchesNothing)
{
    AutoLogonPage p(1, source(R"("user": {"name": "jdoe"}, "auth": {"type": 1, "user": "jdoe", "password": "pw"})"));
    ASSERT_TRUE(p.ready());
    // Entering the page already reads the credentials in a network migration. Only the calls after
    // this point belong to the commit.
    const int from = p.wizard.scenario().journal().size();
    p.check(false, "typed");
    EXPECT_TRUE(p.page->CommitPage());
    EXPECT_EQ(PS_COMPLETED, p.page->GetPageState());
    QStringList calls;
    for (const QJsonObject& call : p.wizard.scenario().journal().mid(from))
        calls << call.value("call").toString();
    // Matching a part of the name covers the whole family of calls, such as ZlvZRAgent_GetAuthInfo
    // and ZlvZRAuthInfo_SetUser.
    EXPECT_FALSE(calls.join(' ').contains("AuthInfo")) << calls.join(' ').toStdString();
    EXPECT_FALSE(calls.join(' ').contains("Reconfig")) << calls.join(' ').toStdString();
    EXPECT_TRUE(p.resource().isEmpty());
}

TEST(AutoLogonPage, EmptyUserIsRefused)
{
    // The scripted check reports success, so the refusal is due to the empty user name and not to
    // a wrong password.
    AutoLogonPage p(2, source(R"("user": {"name": ""})",
                           R"("notify": {"ZlvZRVMigration_CheckCredentials": [[17, "0x8000000", 0]]})"));
    ASSERT_TRUE(p.ready());
    p.check(true, "pw");
    EXPECT_FALSE(p.page->CommitPage());
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.wizard.log.contains("Internal error: can't enable autologon for empty user"); },
                                kWaitMs));
    EXPECT_EQ(PS_EXECUTING, p.page->GetPageState());
    EXPECT_EQ("checkingPassword", p.passwordState());
    EXPECT_TRUE(p.actions().isEmpty());
    // The page must stop before it even asks for the reconfiguration parameters.
    EXPECT_EQ(0, p.calls("ZlvZRVMigration_GetReconfigParams"));
}

TEST(AutoLogonPage, FailedCredentialReadsKeepThePage)
{
    const QByteArray known = R"("user": {"name": "jdoe"}, "auth": {"type": 1, "user": "jdoe", "password": "pw"})";
    // The calls numbered after those of the page's entry (a string read is two calls).
    const struct {
        const char* failing;
        const char* line;
    } cases[] = {
        {"ZlvZRAgent_GetAuthInfo#2", "Error: Unable to get auth info. error 0x80000001"},
        {"ZlvZRAuthInfo_GetAuthType#2", "Error: Unable to get auth type. error 0x80000001"},
        {"ZlvZRAuthInfo_GetUser#3", "Error : Unable to get auth info user name error 0x80000001"},
        {"ZlvZRAuthInfo_GetDomain#2", "Error : Unable to get auth info user domain error 0x80000001"},
        {"ZlvZRAuthInfo_GetPassword", "Error : Unable to get auth info user password error 0x80000001"},
    };
    for (const auto& c : cases) {
        // Builds, for example, "results": {"ZlvZRAuthInfo_GetAuthType#2": {"rc": "0x80000001"}},
        // so that one numbered call fails and the others answer normally.
        AutoLogonPage p(1, source(known, QByteArray(R"("results": {")") + c.failing + R"(": {"rc": "0x80000001"}})"));
        ASSERT_TRUE(p.ready()) << c.failing;
        // A password taken as known proves that the reads during entry succeeded, so the scripted
        // failure is met by CommitPage.
        ASSERT_FALSE(p.view->property("passwordRequired").toBool()) << c.failing;
        p.check(true);
        EXPECT_FALSE(p.page->CommitPage()) << c.failing;
        EXPECT_EQ(PS_EXECUTING, p.page->GetPageState()) << c.failing;
        // Exactly one line: the commit stops at the first failed read and does not go on to the
        // next.
        EXPECT_EQ(1, p.wizard.log.count(c.line)) << c.failing;
        EXPECT_TRUE(p.actions().isEmpty()) << c.failing;
    }
}

TEST(AutoLogonPage, LostConnectionIsHandled)
{
    // Instead of an answer to the check, the backend sends a notification of type 2 with an error,
    // which the page must handle as a lost connection.
    AutoLogonPage p(1, source(R"("user": {"name": "jdoe"})",
                           R"("notify": {"ZlvZRVMigration_CheckCredentials": [[2, "0x8B15001", 0]]})"));
    ASSERT_TRUE(p.ready());
    // Must exist before the commit, so that it is in place when the message box appears.
    MessageBoxResponder responder;
    p.check(true, "pw");
    EXPECT_FALSE(p.page->CommitPage());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !responder.boxes().isEmpty(); }, kWaitMs));
    EXPECT_EQ("Network connection was lost.", responder.boxes()[0].message);
    EXPECT_EQ(1, p.wizard.log.count("Client computer notification, type = 2, error = 0x8b15001"));
}

// The view alone, as the wizard's pages show it: the password area follows its state.
class AutoLogonView : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so the tests can use `view`
    // without checking it for null.
    void SetUp() override
    {
        DeclarativeWidgets::initialize();
        QQmlComponent component(&engine, QUrl("qrc:/qml/WPEnableAutoLogon.qml"));
        view.reset(qobject_cast<QQuickItem*>(component.create()));
        ASSERT_NE(nullptr, view) << component.errorString().toStdString();
    }
    // Searches by objectName and gives null when nothing matches. The tests use the result
    // directly, so renaming an object in the QML means renaming it here.
    QQuickItem* item(const char* name) const { return view->findChild<QQuickItem*>(name); }

    // Declared before the view so that it is destroyed after it.
    QQmlEngine engine;
    std::unique_ptr<QQuickItem> view;
};

TEST_F(AutoLogonView, PasswordAreaStates)
{
    // The rows share one view and their order matters: each is a transition from the state before
    // it. The last two enter the busy state again and leave it directly, without passing through
    // "wrongPassword".
    const struct {
        const char* state;
        double busyOpacity;
        bool wrongShown;
    } cases[] = {
        {"checkingPassword", 1.0, false},
        {"wrongPassword", 0.0, true},
        {"enterPassword", 0.0, false},
        {"checkingPassword", 1.0, false},
        {"enterPassword", 0.0, false},
    };
    EXPECT_EQ("enterPassword", view->property("passwordState").toString());
    EXPECT_FALSE(view->property("autoLogonChecked").toBool());
    for (const auto& c : cases) {
        view->setProperty("passwordState", QString(c.state));
        // The opacity is waited for, as it need not reach its final value at once. qFuzzyCompare
        // does not work against zero, so 1.0 is added to both sides: an expected 0.0 is compared
        // as 1.0.
        EXPECT_TRUE(QTest::qWaitFor([&] { return qFuzzyCompare(1.0 + item("busyIndicator")->opacity(), 1.0 + c.busyOpacity); },
                                    kWaitMs))
            << c.state << " opacity " << item("busyIndicator")->opacity();
        EXPECT_EQ(c.wrongShown, item("crossImage")->isVisible()) << c.state;
        EXPECT_EQ(c.wrongShown, item("wrongPasswordText")->isVisible()) << c.state;
        EXPECT_EQ("Incorrect password", item("wrongPasswordText")->property("text").toString());
    }
    EXPECT_EQ(QUrl("qrc:/pixmaps/ZF10_Theme/cross.png"), item("crossImage")->property("source").toUrl());
    // The right URL alone would not show that the picture exists; the Ready status means it was
    // actually loaded from the resources.
    EXPECT_EQ(1 /* QQuickImage::Ready */, item("crossImage")->property("status").toInt());
}

TEST_F(AutoLogonView, EditingOrClickingReturnsToEnterPassword)
{
    view->setProperty("passwordState", QString("wrongPassword"));
    view->setProperty("password", QString("again"));
    EXPECT_EQ("enterPassword", view->property("passwordState").toString());
    EXPECT_EQ(346, item("passwordField")->width());
    EXPECT_EQ(2 /* TextInput.Password */, item("passwordField")->property("echoMode").toInt());

    // The edit above has already reset the state, so it is set again to test the click on its own.
    view->setProperty("passwordState", QString("wrongPassword"));
    // Emits the check box's signal by name through the meta-object, as its type is defined in QML
    // and no mouse event is simulated.
    QMetaObject::invokeMethod(item("autoLogonCheckBox"), "clicked");
    EXPECT_EQ("enterPassword", view->property("passwordState").toString());
}

TEST_F(AutoLogonView, PromptIntroAndAreaAvailability)
{
    // The name holds markup and a placeholder. It must be shown literally: "<b>" becomes
    // "&lt;b&gt;", and "%2" must survive the building of the prompt.
    view->setProperty("userName", QString("A <b>%2</b> & B"));
    QQuickItem* area = item("passwordArea");
    QQuickItem* prompt = item("promptText");
    EXPECT_TRUE(area->isVisible());
    // While the box is unchecked the area stays visible but is disabled. Checking the box enables
    // it and also colors the name in the prompt.
    EXPECT_FALSE(area->isEnabled());
    EXPECT_EQ("Type the password for <b>A &lt;b&gt;%2&lt;/b&gt; &amp; B</b>:", prompt->property("text").toString());
    view->setProperty("autoLogonChecked", true);
    EXPECT_TRUE(area->isEnabled());
    EXPECT_EQ("Type the password for <b><span style=\"color:#ffffff\">A &lt;b&gt;%2&lt;/b&gt; &amp; B</span></b>:",
              prompt->property("text").toString());
    // The box is still checked here, so a known password alone is enough to hide and disable the
    // area.
    view->setProperty("passwordRequired", false);
    EXPECT_FALSE(area->isVisible());
    EXPECT_FALSE(area->isEnabled());

    EXPECT_EQ("", item("introText")->property("text").toString());
    view->setProperty("appExecuteMode", QString("sorvi"));
    EXPECT_TRUE(item("introText")->property("text").toString().startsWith(
        "To avoid typing your Windows password each time you open a Windows application"));
}

} // namespace
