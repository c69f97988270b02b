/*
 * Tests password logins through PAM, lookups of users, administrators and file owners, and the
 * masks that describe what a user may do with a file. Most tests build on WithUsers, which
 * installs private account files and captures the trace log, so expected ids, group members and
 * log lines are fixed. PamConversation is called directly, with no account files. Tables of cases
 * drive the larger groups, and the name of a case becomes the suffix of its test. Several tests
 * change file owners or the file-system user id, so they need a process with root's rights.
 */
#include "common/CAuthHelper.h"
#include "common/Logger.h"
#include "testsupport/PrivateEtc.h"
#include "testsupport/TraceLogCapture.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <security/pam_appl.h>

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

using LogCapture = TraceLogCapture;


// m_log is declared first, so it is built before the account files are installed and destroyed
// after they are released. A failed install skips the test body.
class WithUsers : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString failure = m_etc.install(PrivateEtc::standardFiles());
        if (!failure.isEmpty())
            GTEST_SKIP() << failure.toStdString();
    }
    LogCapture m_log;
    PrivateEtc m_etc;
};

// ---- PAM conversation, called as PAM would call it ----

struct ConversationCase {
    const char* name;
    // One message style for each message of the call; an empty list means a call with no messages.
    std::vector<int> styles;
    int expected;
};

// Found by GoogleTest through the argument's type, so a failure shows the name of the case and not
// the raw bytes of the struct.
void PrintTo(const ConversationCase& c, std::ostream* os) { *os << c.name; }

class PamConversationTest : public ::testing::TestWithParam<ConversationCase> {
protected:
    LogCapture m_log;
};

TEST_P(PamConversationTest, AnswersOnlyHiddenPrompts)
{
    const ConversationCase& c = GetParam();
    // Sized once and never grown, because messages holds pointers into it.
    std::vector<pam_message> records(c.styles.size());
    std::vector<const pam_message*> messages;
    for (size_t i = 0; i < c.styles.size(); ++i) {
        records[i].msg_style = c.styles[i];
        records[i].msg = "Password: ";
        messages.push_back(&records[i]);
    }
    // A writable array, since PAM passes application data as a plain void pointer. The two escaped
    // bytes are one UTF-8 character, which has to come back unchanged.
    char password[] = "p\xc3\xa4ss";
    pam_response* responses = nullptr;
    int rc = CAuth::PamConversation(int(c.styles.size()), messages.data(), &responses, password);
    ASSERT_EQ(rc, c.expected);
    if (rc != PAM_SUCCESS) {
        // A refused conversation must leave the caller no array, as the caller would not know to
        // free it.
        EXPECT_EQ(responses, nullptr);
        return;
    }
    // Each answer is a separate copy that PAM frees; the array is as wide as PAM's own records.
    for (size_t i = 0; i < c.styles.size(); ++i) {
        // Equal text at a different address shows a copy; handing out the password buffer itself
        // would make the free below invalid.
        EXPECT_STREQ(responses[i].resp, password);
        EXPECT_NE(responses[i].resp, password);
        EXPECT_EQ(responses[i].resp_retcode, 0);
        free(responses[i].resp);
    }
    free(responses);
}

// A call succeeds when it has at least one message and all of them are hidden prompts. One message
// of another style fails the whole call, even after prompts that could be answered.
INSTANTIATE_TEST_SUITE_P(
    Styles, PamConversationTest,
    ::testing::Values(ConversationCase{"one_prompt", {PAM_PROMPT_ECHO_OFF}, PAM_SUCCESS},
                      ConversationCase{"three_prompts", {PAM_PROMPT_ECHO_OFF, PAM_PROMPT_ECHO_OFF, PAM_PROMPT_ECHO_OFF},
                                       PAM_SUCCESS},
                      ConversationCase{"none", {}, PAM_CONV_ERR},
                      ConversationCase{"echo_on", {PAM_PROMPT_ECHO_ON}, PAM_CONV_ERR},
                      // Answers given before the bad message must be released, not leaked.
                      ConversationCase{"info_after_prompts", {PAM_PROMPT_ECHO_OFF, PAM_PROMPT_ECHO_OFF, PAM_TEXT_INFO},
                                       PAM_CONV_ERR},
                      ConversationCase{"error_text", {PAM_ERROR_MSG}, PAM_CONV_ERR}),
    [](const auto& info) { return std::string(info.param.name); });

// Shares the fixture but runs without a parameter, so GetParam() must not be used here. The 4 in
// the expected line is the value of PAM_TEXT_INFO.
TEST_F(PamConversationTest, LogsUnknownStyle)
{
    pam_message record{PAM_TEXT_INFO, "hello"};
    const pam_message* messages[] = {&record};
    pam_response* responses = nullptr;
    char password[] = "x";
    EXPECT_EQ(CAuth::PamConversation(1, messages, &responses, password), PAM_CONV_ERR);
    EXPECT_TRUE(m_log.contains("Unknown message style: 4"));
}

// ---- Authentication against the real PAM stack ----

struct AuthCase {
    const char* name;
    const char* service;
    const char* user;
    const char* password;
    bool ok;
    // Whether the modules of the service could be loaded, which is separate from the outcome: a
    // wrong password gives ok false and this true.
    bool moduleAvailable;
    // Expected user id and also group id, -1 after a failed login. A user whose two ids differ,
    // such as bob with 2002 and 2100, would need a second field.
    int uid;
};

void PrintTo(const AuthCase& c, std::ostream* os) { *os << c.name; }

class AuthUserTest : public WithUsers, public ::testing::WithParamInterface<AuthCase> {};

TEST_P(AuthUserTest, AuthenticatesThroughPam)
{
    const AuthCase& c = GetParam();
    CAuth auth(QString::fromLatin1(c.service));
    EXPECT_EQ(auth.AuthUser(QString::fromUtf8(c.user), QString::fromUtf8(c.password), QString()), c.ok);
    EXPECT_EQ(auth.isAuthModuleAvailable(), c.moduleAvailable);
    // The object is new for each case, so a failed login leaves the ids at their initial -1.
    EXPECT_EQ(auth.getUserId(), c.uid);
    EXPECT_EQ(auth.getGroupId(), c.uid);
    if (!c.ok) {
        EXPECT_TRUE(m_log.contains("Auth failed: "));
    }
}

// The locked and expired accounts are given the same password as the successful login, so it is
// the state of the account that refuses them. Only the last row names a service with a missing
// module, and only there is the module reported as unavailable.
INSTANTIATE_TEST_SUITE_P(
    Accounts, AuthUserTest,
    ::testing::Values(AuthCase{"right_password", "zragent", "alice", TestUser::kPassword, true, true, 2001},
                      AuthCase{"wrong_password", "zragent", "alice", "s3crex", false, true, -1},
                      AuthCase{"empty_password", "zragent", "alice", "", false, true, -1},
                      AuthCase{"unknown_user", "zragent", "nosuchuser", TestUser::kPassword, false, true, -1},
                      AuthCase{"locked_account", "zragent", "erin", TestUser::kPassword, false, true, -1},
                      AuthCase{"expired_account", "zragent", "dave", TestUser::kPassword, false, true, -1},
                      AuthCase{"non_ascii_password", "zragent", "carol", TestUser::kNonAsciiPassword, true, true,
                               2003},
                      // The probe the agent makes before offering password logins.
                      AuthCase{"module_probe", "zragent", "root", "", false, true, -1},
                      AuthCase{"missing_module", "zragent-broken", "alice", TestUser::kPassword, false, false, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// The probe tells a service whose modules load from one whose module is missing, and is no login:
// nothing is refused, so no "Auth failed" line is written.
TEST_F(WithUsers, ProbeAttemptsNoLogin)
{
    CAuth probe(QStringLiteral("zragent"));
    EXPECT_TRUE(probe.ProbeAuthModule());
    EXPECT_TRUE(probe.isAuthModuleAvailable());
    // A successful probe sets the module flag but no identity.
    EXPECT_EQ(probe.getUserId(), -1);
    CAuth broken(QStringLiteral("zragent-broken"));
    EXPECT_FALSE(broken.ProbeAuthModule());
    EXPECT_FALSE(broken.isAuthModuleAvailable());
    EXPECT_FALSE(m_log.contains("Auth failed"));
}

TEST_F(WithUsers, FailedAttemptKeepsPreviousIdentity)
{
    CAuth auth(QStringLiteral("zragent-broken"));
    EXPECT_FALSE(auth.AuthUser(QStringLiteral("alice"), QString::fromLatin1(TestUser::kPassword), QString()));
    EXPECT_FALSE(auth.isAuthModuleAvailable());

    // The refused login names bob, yet the id stays alice's 2001. Callers must therefore go by the
    // result of AuthUser and not by the id, which may come from an earlier login.
    CAuth good(QStringLiteral("zragent"));
    ASSERT_TRUE(good.AuthUser(QStringLiteral("alice"), QString::fromLatin1(TestUser::kPassword), QString()));
    EXPECT_FALSE(good.AuthUser(QStringLiteral("bob"), QStringLiteral("wrong"), QString()));
    EXPECT_TRUE(good.isAuthModuleAvailable());
    EXPECT_EQ(good.getUserId(), 2001);
}

TEST_F(WithUsers, HelperAuthenticatesNameWithDomain)
{
    // The part before the backslash is dropped: the login runs for carol, and the domain is
    // reported as a dot.
    CAuthHelper helper(QStringLiteral("CORP\\carol"));
    EXPECT_TRUE(helper.AuthUser(QString::fromUtf8(TestUser::kNonAsciiPassword)));
    EXPECT_EQ(helper.getUserName(), QStringLiteral("carol"));
    EXPECT_EQ(helper.getUserDomain(), QStringLiteral("."));
    EXPECT_EQ(helper.getAuth()->getUserId(), 2003);
    // A separate helper, so that the login above cannot affect the result of the wrong password.
    EXPECT_FALSE(CAuthHelper(QStringLiteral("carol")).AuthUser(QStringLiteral("passwort")));
}

// ---- Users by id, administrators, owners ----

struct AdminCase {
    const char* name;
    const char* user;
    bool admin;
};

void PrintTo(const AdminCase& c, std::ostream* os) { *os << c.name; }

class AdministratorTest : public WithUsers, public ::testing::WithParamInterface<AdminCase> {};

// Asks by name with no login before it. The right comes from user id 0 or from being listed in an
// administrators' group, so bob, who has wheel only as his primary group, is refused.
TEST_P(AdministratorTest, ListedMembersOnly)
{
    EXPECT_EQ(CAuth(QStringLiteral("zragent")).isLocalAdministrator(QString::fromLatin1(GetParam().user)),
              GetParam().admin);
}

INSTANTIATE_TEST_SUITE_P(Users, AdministratorTest,
                         ::testing::Values(AdminCase{"uid_0", "root", true}, AdminCase{"wheel_member", "alice", true},
                                           AdminCase{"wheel_primary_only", "bob", false},
                                           AdminCase{"large_admin_group", "frank", true},
                                           AdminCase{"root_group_member", "grace", true},
                                           AdminCase{"ordinary", "carol", false},
                                           AdminCase{"unknown", "nosuchuser", false},
                                           AdminCase{"empty", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WithUsers, HelperAdministrator)
{
    // A helper built without a name stands for the default application user, which counts as an
    // administrator. The other two show that the domain is cut off before the lookup, whichever
    // side of the name it is on.
    EXPECT_TRUE(CAuthHelper().isLocalAdministrator());
    EXPECT_TRUE(CAuthHelper(QStringLiteral("alice@CORP")).isLocalAdministrator());
    EXPECT_FALSE(CAuthHelper(QStringLiteral("CORP/bob")).isLocalAdministrator());
}

TEST_F(WithUsers, HelperByUid)
{
    CAuthHelper helper;
    // The int overload looks the user up by id and takes no password. It fills in the name, both
    // ids and the home folder, and the full name is joined as user@domain, here with the dot as
    // domain.
    ASSERT_TRUE(helper.AuthUser(int(TestUser::bob)));
    EXPECT_EQ(helper.getUserName(), QStringLiteral("bob"));
    EXPECT_EQ(helper.getUserDomain(), QStringLiteral("."));
    EXPECT_EQ(helper.getAuth()->getUserId(), 2002);
    EXPECT_EQ(helper.getAuth()->getGroupId(), 2100);
    EXPECT_EQ(helper.getFullUserName(), QStringLiteral("bob@."));
    EXPECT_EQ(helper.getHomePath(), QStringLiteral("/home/bob"));

    // A failed lookup returns false and leaves bob's data in place.
    EXPECT_FALSE(helper.AuthUser(31337));
    EXPECT_EQ(helper.getUserName(), QStringLiteral("bob"));
    EXPECT_TRUE(m_log.contains("Couldn't to find user with id 31337"));
}

TEST_F(WithUsers, OwnerOfFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f"));
    // The temporary QFile closes at the end of the statement and leaves an empty file behind.
    ASSERT_TRUE(QFile(path).open(QIODevice::WriteOnly));
    ASSERT_EQ(chown(QFile::encodeName(path).constData(), TestUser::alice, TestUser::alice), 0);

    // Ownership needs a user set by AuthUser: the default application user is refused with a log
    // line, and a helper that merely has alice's name is refused as well.
    EXPECT_FALSE(CAuthHelper().isOwnerOfFile(path));
    EXPECT_TRUE(m_log.contains("isOwnerOfFile error: isDefaultAppUser()"));

    CAuthHelper unauthenticated(QStringLiteral("alice"));
    EXPECT_FALSE(unauthenticated.isOwnerOfFile(path));

    CAuthHelper alice, bob;
    ASSERT_TRUE(alice.AuthUser(int(TestUser::alice)));
    ASSERT_TRUE(bob.AuthUser(int(TestUser::bob)));
    EXPECT_TRUE(alice.isOwnerOfFile(path));
    EXPECT_FALSE(bob.isOwnerOfFile(path));
    // A file that cannot be queried counts as not owned.
    EXPECT_FALSE(alice.isOwnerOfFile(dir.filePath(QStringLiteral("missing"))));
    EXPECT_TRUE(m_log.contains("isOwnerOfFile error: stat() system call failed"));

    EXPECT_EQ(CAuthHelper::GetFileOwnerFullName(path, true), QStringLiteral(".\\alice"));
    EXPECT_EQ(CAuthHelper::GetFileOwnerFullName(path, false), QStringLiteral("alice@."));
}

TEST_F(WithUsers, CloneSpeaksThroughDefaultService)
{
    CAuth auth(QStringLiteral("zragent"));
    ASSERT_TRUE(auth.AuthUser(QStringLiteral("alice"), QString::fromLatin1(TestUser::kPassword), QString()));
    // The caller owns the clone. It carries over both ids, but takes the default service name and
    // starts with the module flag unset, although the source had used its module.
    std::unique_ptr<CAuth> copy(auth.Clone());
    EXPECT_EQ(copy->getServiceName(), QString::fromLatin1(CAuth::s_defaultPamService));
    EXPECT_EQ(copy->getUserId(), 2001);
    EXPECT_EQ(copy->getGroupId(), 2001);
    EXPECT_FALSE(copy->isAuthModuleAvailable());

    CAuthHelper source(QStringLiteral("alice")), target;
    ASSERT_TRUE(source.AuthUser(int(TestUser::alice)));
    // Copying a helper onto itself is refused.
    EXPECT_FALSE(target.CopyFrom(target));
    ASSERT_TRUE(target.CopyFrom(source));
    EXPECT_EQ(target.getUserName(), QStringLiteral("alice"));
    EXPECT_EQ(target.getAuth()->getUserId(), 2001);
}

// ---- Names ----

TEST(CAuthHelperName, SplitsDomainAndDropsIt)
{
    // The text is split at one separator and what follows stays whole: a/b/c gives b/c, and a\b@c
    // gives b@c. With the at sign alone, the name is the part in front. The domain reads as a dot
    // in each row, whatever was given.
    const struct {
        const char* given;
        const char* user;
    } rows[] = {{"CORP\\alice", "alice"}, {"CORP/alice", "alice"}, {"alice@CORP", "alice"},
                {"alice", "alice"},       {"a/b/c", "b/c"},        {"a\\b@c", "b@c"},
                {"", ""}};
    for (const auto& row : rows) {
        CAuthHelper helper{QString::fromLatin1(row.given)};
        EXPECT_EQ(helper.getUserName(), QString::fromLatin1(row.user)) << row.given;
        EXPECT_EQ(helper.getUserDomain(), QStringLiteral(".")) << row.given;
    }
    EXPECT_TRUE(CAuthHelper().isDefaultAppUser());
}

// ---- Access masks ----

struct MaskCase {
    const char* name;
    const char* user;       // null: the default application user
    const char* entry;      // under the test directory; null: the directory itself
    bool isDir;
    uid_t uid;
    gid_t gid;
    mode_t mode;
    // Expected bits: 0x02 read, 0x04 write, 0x08 execute and 0x10 for a directory; 0x40 stands for
    // a missing path and 0x80 for an unknown user.
    unsigned int mask;
};

void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }

class CheckFileTest : public WithUsers, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(CheckFileTest, Mask)
{
    const MaskCase& c = GetParam();
    QTemporaryDir dir;
    QString path = dir.path();
    // Without an entry name the temporary directory itself is checked and the row's owner and mode
    // are not applied. With kMissing the path is formed but nothing is created there.
    if (c.entry) {
        path = dir.filePath(QString::fromLatin1(c.entry));
        if (c.isDir) {
            ASSERT_EQ(mkdir(QFile::encodeName(path).constData(), 0700), 0);
        } else if (c.mode != mode_t(-1)) {
            ASSERT_TRUE(QFile(path).open(QIODevice::WriteOnly));
        }
        if (c.mode != mode_t(-1)) {
            ASSERT_EQ(chown(QFile::encodeName(path).constData(), c.uid, c.gid), 0);
            ASSERT_EQ(chmod(QFile::encodeName(path).constData(), c.mode), 0);
        }
    }
    CAuthHelper helper = c.user ? CAuthHelper(QString::fromLatin1(c.user)) : CAuthHelper();
    EXPECT_EQ(helper.CheckFile(path), c.mask);
}

// Not a possible file mode, so it can mark the row whose file must not exist.
constexpr mode_t kMissing = mode_t(-1);

// One class of mode bits decides, as in the kernel: the owner's, else the group's, else the
// others'. So alice gets nothing from her own file with mode 0077. Her directory with mode 0500
// gives read and execute, 0x0A, plus 0x10, hence 0x1A. Unlike the administrator check, a primary
// group counts here: bob gets 0x0A from the 5 in 0654.
INSTANTIATE_TEST_SUITE_P(
    Files, CheckFileTest,
    ::testing::Values(MaskCase{"missing", "alice", "none", false, 0, 0, kMissing, 0x40},
                      MaskCase{"root_directory", nullptr, nullptr, true, 0, 0, 0, 0x1E},
                      MaskCase{"unknown_user", "nosuchuser", "f", false, 0, 0, 0644, 0x80},
                      MaskCase{"owner_bits", "alice", "f", false, TestUser::alice, 0, 0604, 0x06},
                      MaskCase{"owner_unreadable", "alice", "f", false, TestUser::alice, 0, 0077, 0x00},
                      MaskCase{"owner_directory", "alice", "d", true, TestUser::alice, 0, 0500, 0x1A},
                      MaskCase{"primary_group", "bob", "f", false, 0, TestUser::wheel, 0654, 0x0A},
                      MaskCase{"listed_group", "alice", "f", false, 0, TestUser::staff, 0070, 0x0E},
                      MaskCase{"foreign_others", "alice", "f", false, TestUser::bob, 0, 0604, 0x02},
                      MaskCase{"foreign_private", "alice", "f", false, 0, 0, 0600, 0x00}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WithUsers, CheckFileStatFailures)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("f"));
    ASSERT_TRUE(QFile(file).open(QIODevice::WriteOnly));
    CAuthHelper alice(QStringLiteral("alice"));
    // A path that runs through a plain file fails with a different error than an absent name, but
    // is reported as missing too.
    EXPECT_EQ(alice.CheckFile(file + QStringLiteral("/child")), 0x40u);

    // A path the process itself may not search: the status query is refused.
    const QString closed = dir.filePath(QStringLiteral("closed"));
    ASSERT_EQ(mkdir(QFile::encodeName(closed).constData(), 0700), 0);
    // On Linux this changes the id used for file access alone, and leaving 0 also drops the rights
    // that bypass mode bits. The real and effective ids stay root's, so it can be undone. That
    // must happen before the checks and before the directory is removed.
    setfsuid(TestUser::bob);
    unsigned int mask = alice.CheckFile(closed + QStringLiteral("/x"));
    setfsuid(0);
    EXPECT_EQ(mask, 0x20u);
    EXPECT_TRUE(m_log.contains("stat64() has returned error: "));
}

TEST_F(WithUsers, SimplePermissions)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f"));
    ASSERT_TRUE(QFile(path).open(QIODevice::WriteOnly));
    // The others value holds the rights that group and others have in common: 0163 gives group 6
    // and others 3, which share just write, hence 0x04. The flag is true when these two digits
    // differ, as 5 and 4 do in 0754.
    const struct {
        mode_t mode;
        unsigned int owner;
        unsigned int others;
        bool groupDiffers;
    } rows[] = {{0754, 0x0E, 0x02, true}, {0640, 0x06, 0x00, true}, {0077, 0x00, 0x0E, false},
                {0163, 0x08, 0x04, true}, {0000, 0x00, 0x00, false}};
    for (const auto& row : rows) {
        ASSERT_EQ(chmod(QFile::encodeName(path).constData(), row.mode), 0);
        // Start values that differ from each expected result, so a parameter left unwritten fails
        // the test.
        unsigned int owner = 99, others = 99;
        bool differs = !row.groupDiffers;
        EXPECT_TRUE(CAuth::GetSimplePermissionsToFile(path, owner, others, differs));
        EXPECT_EQ(owner, row.owner) << std::oct << row.mode;
        EXPECT_EQ(others, row.others) << std::oct << row.mode;
        EXPECT_EQ(differs, row.groupDiffers) << std::oct << row.mode;
    }
    unsigned int owner = 1, others = 1;
    bool differs = true;
    EXPECT_FALSE(CAuth::GetSimplePermissionsToFile(dir.filePath(QStringLiteral("none")), owner, others, differs));
    // On failure both masks are cleared, so a caller that ignores the result sees no rights.
    EXPECT_EQ(owner | others, 0u);
    EXPECT_TRUE(m_log.contains("GetSimplePermissionsToFile(): stat( '"));
}

TEST_F(WithUsers, SetUserPermissions)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f"));
    ASSERT_TRUE(QFile(path).open(QIODevice::WriteOnly));
    const QByteArray native = QFile::encodeName(path);
    // Reads the mode from disk at each call; the mask strips the file type and keeps the
    // permission bits.
    auto modeOf = [&] {
        struct stat st;
        stat(native.constData(), &st);
        return st.st_mode & 07777;
    };
    // alice owns the file and its group is wheel, bob's primary group; carol has no tie to either.
    ASSERT_EQ(chown(native.constData(), TestUser::alice, TestUser::wheel), 0);
    ASSERT_EQ(chmod(native.constData(), 0777), 0);

    // The new rights go into the digit of the class the user falls in, and the other digits are
    // cleared: 0777 becomes 0600 for alice as owner, then 0040 for bob through the group, which
    // takes away alice's access.
    EXPECT_TRUE(CAuth::SetUserPermissionsToFile(ZLV_SIMPLE_READ | ZLV_SIMPLE_WRITE, QStringLiteral("alice"), path));
    EXPECT_EQ(modeOf(), 0600u);
    EXPECT_TRUE(CAuth::SetUserPermissionsToFile(ZLV_SIMPLE_READ, QStringLiteral("bob"), path));
    EXPECT_EQ(modeOf(), 0040u);
    // carol is neither owner nor in the group, so the call fails. For root it succeeds without a
    // change, and the mode is still 0040 after both calls.
    EXPECT_FALSE(CAuth::SetUserPermissionsToFile(ZLV_SIMPLE_READ, QStringLiteral("carol"), path));
    EXPECT_TRUE(CAuth::SetUserPermissionsToFile(0, QStringLiteral("root"), path));
    EXPECT_EQ(modeOf(), 0040u);
    EXPECT_FALSE(CAuth::SetUserPermissionsToFile(0, QStringLiteral("nosuchuser"), path));
    EXPECT_TRUE(m_log.contains("An error 0 occured on extracting info for user 'nosuchuser'"));
}

} // namespace
