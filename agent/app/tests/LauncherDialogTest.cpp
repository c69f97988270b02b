// The launcher dialog's own states (the runs through su and sudo are launcher_test.sh's), and the
// X authority hand-over for sudo against real folders and files.

#include "agent/app/CLauncherDialog.h"
#include "agent/app/RootRelaunch.h"

#include "testsupport/EnvGuard.h"
#include "testsupport/TestFiles.h"
#include "testsupport/TraceLogCapture.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <utility>

#include <cerrno>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The search covers nested children and goes by object name and type. EXPECT is used because the
// fatal ASSERT form cannot stand in a function that returns a value; a failed lookup therefore
// still returns null to the caller.
template <typename T>
T* child(const QWidget& parent, const char* name)
{
    T* found = parent.findChild<T*>(QLatin1String(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

TEST(LauncherDialog, OkNeedsAPasswordAndTheUserFollowsTheCommand)
{
    // The expected name is that of the effective user running the test, so that user needs an
    // entry in the password database.
    const QString user = QString::fromLocal8Bit(getpwuid(geteuid())->pw_name);
    CLauncherDialog dialog;
    QPushButton* ok = child<QDialogButtonBox>(dialog, "m_dlgButtonBox")->button(QDialogButtonBox::Ok);
    auto* password = child<QLineEdit>(dialog, "m_lePassword");
    auto* name = child<QLabel>(dialog, "m_lblNameValue");
    auto* sudo = child<QRadioButton>(dialog, "m_rbSudo");
    auto* su = child<QRadioButton>(dialog, "m_rbSu");

    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Run as root..."));
    EXPECT_EQ(child<QLabel>(dialog, "m_lblPrompt")->text(),
              QStringLiteral("To start Zolvane Relocor Agent, you must type the root password and select the command "
                             "to get root privileges."));
    // Qt adds the title hint to a customized window with buttons.
    EXPECT_EQ(int(dialog.windowFlags() & ~Qt::WindowTitleHint), 0xa006001);
    // Equal minimum and maximum mean that the width is fixed.
    EXPECT_EQ(dialog.minimumWidth(), 410);
    EXPECT_EQ(dialog.maximumWidth(), 410);
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(sudo->isChecked());
    EXPECT_EQ(name->text(), user);
    EXPECT_FALSE(ok->isEnabled());

    // One character is enough to enable OK, and deleting it disables the button again, so the
    // state follows each edit and is not just set once.
    QTest::keyClicks(password, QStringLiteral("x"));
    EXPECT_TRUE(ok->isEnabled());
    QTest::keyClick(password, Qt::Key_Backspace);
    EXPECT_FALSE(ok->isEnabled());

    // su normally asks for root's password and sudo for the caller's own, and the name shown
    // changes with the choice. Switching back checks that the user's name is restored.
    su->setChecked(true);
    EXPECT_EQ(name->text(), QStringLiteral("root"));
    sudo->setChecked(true);
    EXPECT_EQ(name->text(), user);
}

// lstat looks at a link itself instead of its target. The mask drops the file type but keeps the
// set-id and sticky bits, so a comparison with 0700 is exact. A path that cannot be examined gives
// 0, which matches neither expected mode.
mode_t modeOf(const QString& path)
{
    struct stat info;
    return lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

class XauthorityCopy : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        ASSERT_TRUE(QDir().mkpath(home()));
        ASSERT_TRUE(QDir().mkpath(m_tmp.filePath(QStringLiteral("tmp"))));
        // With TMPDIR on a folder of its own, whatever leftInTemp() lists was left there by the
        // code under test. HOME is redirected as well, so the fallback to the home file never
        // reaches the real one.
        m_env.set("TMPDIR", QFile::encodeName(m_tmp.filePath(QStringLiteral("tmp"))));
        m_env.set("HOME", QFile::encodeName(home()));
    }

    QString home() const { return m_tmp.filePath(QStringLiteral("home")); }
    QStringList leftInTemp() const { return QDir(QDir::tempPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden); }

    QTemporaryDir m_tmp;
    EnvGuard m_env;
    TraceLogCapture m_log;
};

TEST_F(XauthorityCopy, APrivateCopyStandsInForTheFileOfXAUTHORITYAndGoesAgain)
{
    // The space and the apostrophe in the name, and the zero byte in the content, would expose a
    // path that is split or quoted wrongly and a copy that stops at the end of a C string. All 15
    // bytes must arrive.
    const QString original = m_tmp.filePath(QStringLiteral("it's mine"));
    ASSERT_TRUE(writeFile(original, QByteArrayLiteral("cookie bytes\0\1\2")));
    m_env.set("XAUTHORITY", QFile::encodeName(original));

    QString folder, copy, oldValue;
    ASSERT_TRUE(copyXauthority(folder, copy, oldValue));
    EXPECT_EQ(oldValue, original);
    EXPECT_EQ(QFileInfo(folder).absolutePath(), QDir::tempPath());
    EXPECT_TRUE(QFileInfo(folder).fileName().startsWith(QLatin1String("XAUTH-")));
    EXPECT_EQ(copy, folder + QStringLiteral("/.Xauthority"));
    // The copy holds the cookie that admits clients to the display, so folder and file must be
    // open to their owner alone.
    EXPECT_EQ(modeOf(folder), mode_t(0700));
    EXPECT_EQ(modeOf(copy), mode_t(0600));
    EXPECT_EQ(readFile(copy), readFile(original));
    EXPECT_EQ(qgetenv("XAUTHORITY"), QFile::encodeName(copy));

    // Restoring takes the three values that copyXauthority filled in. It must put the old variable
    // back and remove both copy and folder, while the original file stays as it was.
    EXPECT_TRUE(restoreXauthority(folder, copy, oldValue));
    EXPECT_EQ(qgetenv("XAUTHORITY"), QFile::encodeName(original));
    EXPECT_TRUE(leftInTemp().isEmpty()) << leftInTemp().join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(readFile(original), QByteArrayLiteral("cookie bytes\0\1\2"));
}

TEST_F(XauthorityCopy, WithoutXAUTHORITYTheHomeFileIsCopiedAndTheVariableUnsetAgain)
{
    m_env.unset("XAUTHORITY");
    ASSERT_TRUE(writeFile(home() + QStringLiteral("/.Xauthority"), QByteArrayLiteral("home cookie")));

    QString folder, copy, oldValue;
    ASSERT_TRUE(copyXauthority(folder, copy, oldValue));
    // An empty old value records that the variable was not set, and restoring then has to unset
    // it. The check asks whether it is set, because qgetenv gives an empty result for an unset
    // variable and for an empty one alike.
    EXPECT_TRUE(oldValue.isEmpty());
    EXPECT_EQ(readFile(copy), QByteArrayLiteral("home cookie"));
    EXPECT_TRUE(restoreXauthority(folder, copy, oldValue));
    EXPECT_FALSE(qEnvironmentVariableIsSet("XAUTHORITY"));
    EXPECT_TRUE(leftInTemp().isEmpty());
}

TEST_F(XauthorityCopy, AFileThatCannotBeReadLeavesNothingAndTheEnvironmentAlone)
{
    m_env.set("XAUTHORITY", QFile::encodeName(m_tmp.filePath(QStringLiteral("missing"))));

    // The outputs start out filled so that the test can tell cleared strings from untouched ones.
    QString folder = QStringLiteral("x"), copy = QStringLiteral("x"), oldValue = QStringLiteral("x");
    EXPECT_FALSE(copyXauthority(folder, copy, oldValue));
    EXPECT_TRUE(folder.isEmpty() && copy.isEmpty() && oldValue.isEmpty());
    EXPECT_EQ(qgetenv("XAUTHORITY"), QFile::encodeName(m_tmp.filePath(QStringLiteral("missing"))));
    EXPECT_TRUE(leftInTemp().isEmpty()) << leftInTemp().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(m_log.contains(QStringLiteral("AG00011.15:")));
}

TEST_F(XauthorityCopy, AFolderThatCannotBeMadeIsLogged)
{
    const QString file = m_tmp.filePath(QStringLiteral("a file"));
    ASSERT_TRUE(writeFile(file, QByteArrayLiteral("x")));
    // A path that runs through a regular file fails with ENOTDIR and one below a missing folder
    // with ENOENT. The log line must carry that errno as a decimal number after the tab, so on
    // Linux the rows expect 20 and 2.
    for (const auto& row : {std::make_pair(file, ENOTDIR), std::make_pair(m_tmp.filePath(QStringLiteral("absent")), ENOENT)}) {
        m_env.set("TMPDIR", QFile::encodeName(row.first));
        m_log.mark();
        QString folder, copy, oldValue;
        EXPECT_FALSE(copyXauthority(folder, copy, oldValue));
        EXPECT_TRUE(m_log.contains(QStringLiteral("AG00011.14:\t%1").arg(row.second))) << m_log.text().toStdString();
    }
}

} // namespace
